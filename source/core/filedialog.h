#pragma once
// File and folder dialogs that remember the last folder per purpose in the user settings.

#include <QString>
#include <functional>

class QWidget;

namespace Quendrix {

// settingsKey names the user setting that holds the folder to start in (one key per purpose);
// defaultDir is used while the setting is missing. A choice stores its folder under the key;
// a cancelled dialog returns an empty text and leaves the setting alone.

QString openDirectoryDialog(QWidget* parent, const QString& settingsKey, const QString& caption,
                            const QString& defaultDir = QString());
QString openFileDialog(QWidget* parent, const QString& settingsKey, const QString& caption,
                       const QString& filter, QString* selectedFilter = nullptr,
                       const QString& defaultDir = QString());
QString saveFileDialog(QWidget* parent, const QString& settingsKey, const QString& caption,
                       const QString& filter, QString* selectedFilter = nullptr,
                       const QString& defaultDir = QString());

/// What a dialog would have shown.
struct FileDialogRequest
{
    enum Kind { Directory, OpenFile, SaveFile };
    Kind kind = OpenFile;
    QWidget* parent = nullptr;
    QString caption;
    QString startDir;
    QString filter;
    QString* selectedFilter = nullptr;
};

/// Replaces the platform dialog: the hook returns the user's choice (empty for cancel) and may
/// write the selected filter. Tests use it so that no dialog ever waits for a user. An empty
/// hook restores the real dialogs. GUI thread only.
using FileDialogHook = std::function<QString(const FileDialogRequest& request)>;
void setFileDialogHook(FileDialogHook hook);

/// Installs a hook for its lifetime and restores the previous one afterwards.
class ScopedFileDialogHook
{
  public:
    explicit ScopedFileDialogHook(FileDialogHook hook);
    ~ScopedFileDialogHook();
    ScopedFileDialogHook(const ScopedFileDialogHook&) = delete;
    ScopedFileDialogHook& operator=(const ScopedFileDialogHook&) = delete;

  private:
    FileDialogHook m_previous;
};

} // namespace Quendrix
