#include "core/filedialog.h"

#include "core/paths.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace Quendrix {

namespace {

FileDialogHook& fileDialogHook()
{
    static FileDialogHook hook;
    return hook;
}

QSettings userSettings()
{
    return QSettings(QString::fromUtf8(kOrganizationName), QString::fromUtf8(kApplicationName));
}

QString runDialog(FileDialogRequest::Kind kind, QWidget* parent, const QString& settingsKey,
                  const QString& caption, const QString& filter, QString* selectedFilter,
                  const QString& defaultDir)
{
    FileDialogRequest request;
    request.kind = kind;
    request.parent = parent;
    request.caption = caption;
    request.filter = filter;
    request.selectedFilter = selectedFilter;
    request.startDir = userSettings().value(settingsKey, defaultDir).toString();

    QString choice;
    const FileDialogHook hook = fileDialogHook();
    if (hook) {
        choice = hook(request);
    } else {
        switch (kind) {
        case FileDialogRequest::Directory:
            choice = QFileDialog::getExistingDirectory(parent, caption, request.startDir,
                                                       QFileDialog::ShowDirsOnly);
            break;
        case FileDialogRequest::OpenFile:
            choice = QFileDialog::getOpenFileName(parent, caption, request.startDir, filter, selectedFilter,
                                                  QFileDialog::Options());
            break;
        case FileDialogRequest::SaveFile:
            choice = QFileDialog::getSaveFileName(parent, caption, request.startDir, filter, selectedFilter,
                                                  QFileDialog::Options());
            break;
        }
    }
    if (choice.isEmpty())
        return choice;

    const QString folder = kind == FileDialogRequest::Directory ? choice : QFileInfo(choice).absolutePath();
    userSettings().setValue(settingsKey, folder);
    return choice;
}

} // namespace

QString openDirectoryDialog(QWidget* parent, const QString& settingsKey, const QString& caption,
                            const QString& defaultDir)
{
    return runDialog(FileDialogRequest::Directory, parent, settingsKey, caption, QString(), nullptr,
                     defaultDir);
}

QString openFileDialog(QWidget* parent, const QString& settingsKey, const QString& caption,
                       const QString& filter, QString* selectedFilter, const QString& defaultDir)
{
    return runDialog(FileDialogRequest::OpenFile, parent, settingsKey, caption, filter, selectedFilter,
                     defaultDir);
}

QString saveFileDialog(QWidget* parent, const QString& settingsKey, const QString& caption,
                       const QString& filter, QString* selectedFilter, const QString& defaultDir)
{
    return runDialog(FileDialogRequest::SaveFile, parent, settingsKey, caption, filter, selectedFilter,
                     defaultDir);
}

void setFileDialogHook(FileDialogHook hook)
{
    fileDialogHook() = std::move(hook);
}

ScopedFileDialogHook::ScopedFileDialogHook(FileDialogHook hook) : m_previous(fileDialogHook())
{
    setFileDialogHook(std::move(hook));
}

ScopedFileDialogHook::~ScopedFileDialogHook()
{
    setFileDialogHook(std::move(m_previous));
}

} // namespace Quendrix
