#pragma once
// File and folder dialogs that remember the last folder per purpose in the user settings.

#include <QString>
#include <QStringList>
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

/// What the save dialog's second check needs to know of the files a choice leads to.
struct SaveFileOptions
{
    /// A name whose extension is none of the selected filter's gets the filter's as well
    /// ("desk.v2" becomes "desk.v2.tvs"); otherwise only a name without extension gets it.
    bool requireFilterSuffix = false;
    /// The files written beside the completed name under the selected filter (the material and
    /// texture of a textured OBJ); none when empty.
    std::function<QStringList(const QString& path, const QString& selectedFilter)> companions;
};

/// The save dialog completes the chosen name with the selected filter's extension (the first
/// filter when none is selected) and checks the completed name and the companion files: when
/// any of them exists and was not the name the dialog itself confirmed, a question box (title:
/// the caption) asks before anything is replaced; No gives an empty result, as a cancel does.
QString saveFileDialog(QWidget* parent, const QString& settingsKey, const QString& caption,
                       const QString& filter, QString* selectedFilter = nullptr,
                       const QString& defaultDir = QString(), const SaveFileOptions& options = {});

/// Asks before files are replaced: when any of them exists, a question box (title: the caption)
/// names the existing ones; true when none exists or the answer is Yes.
bool confirmReplacingFiles(QWidget* parent, const QString& caption, const QStringList& files);

/// The extensions of a filter's "*.ext" patterns without the dot, in order ({"ply"} for
/// "Meshes (*.ply)"); empty when it has none.
QStringList filterSuffixes(const QString& filter);

/// path with the filter's first extension appended when its file name has none, or, with
/// requireFilterSuffix, when its extension is none of the filter's (compared without regard to
/// case). "scan." takes the extension after its dot.
QString completeSaveName(const QString& path, const QString& filter, bool requireFilterSuffix = false);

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
