/*
 * Runs folder, open and save dialogs through one shared path, runDialog, which reads the start
 * folder from the user settings, asks either the installed hook or the Qt dialog, and stores the
 * chosen folder. Saving adds two steps after the choice: the name is completed from the effective
 * filter, then files that the dialog did not ask about are checked for replacement. The hook is
 * process-wide state, which ScopedFileDialogHook swaps in and out. Paths are compared in the form
 * resolvedPath gives them, while the caller gets the path as it was chosen or completed.
 */
#include "core/filedialog.h"

#include "core/messagebox.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>

namespace Quendrix {

namespace {

// Holds the one hook as a function-local static, built on first use, so it can be set at any point
// of the start-up. The reference lets setFileDialogHook assign to it.
FileDialogHook& fileDialogHook()
{
    static FileDialogHook hook;
    return hook;
}

QSettings userSettings()
{
    // QSettings cannot be copied; returning the temporary directly works because C++17 builds it
    // in the caller's place.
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
    // Calling a copy keeps the running function alive even if the hook installs another hook
    // meanwhile.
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

    // The folder the choice lies in as the system reaches it (a cleaned "link/../x" is another).
    const QString folder =
        resolvedPath(kind == FileDialogRequest::Directory ? choice : QFileInfo(choice).path());
    // This happens before saveFileDialog asks its own question, so the folder stays remembered
    // even when that question is answered with No.
    userSettings().setValue(settingsKey, folder);
    return choice;
}

/// The selected filter when it is one of the list, else the first (as the dialog shows it).
QString effectiveFilter(const QString& filter, const QString& selected)
{
    // Qt separates filters with two semicolons: "Meshes (*.ply);;Models (*.obj)" gives two
    // entries, and an empty or unknown selection falls back to the first.
    const QStringList filters = filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    if (filters.contains(selected))
        return selected;
    return filters.isEmpty() ? QString() : filters.first();
}

/// The second check: asks before the completed name or a companion replaces an existing file
/// that the dialog did not confirm (the dialog asked about its own answer only). True: go on.
bool confirmReplacing(QWidget* parent, const QString& caption, const QString& choice,
                      const QString& completed, const QStringList& companions)
{
    // With a *.ply filter, the answer "scan" becomes "scan.ply", which differs from what the
    // dialog confirmed and is checked here. The answer "scan.ply" stays as it is and is not asked
    // about twice. Companions are checked in either case unless they resolve to the confirmed
    // file.
    const QString confirmed = resolvedPath(choice);
    QStringList unconfirmed;
    for (const QString& file : QStringList{completed} + companions) {
        if (resolvedPath(file) != confirmed)
            unconfirmed << file;
    }
    return confirmReplacingFiles(parent, caption, unconfirmed);
}

} // namespace

bool confirmReplacingFiles(QWidget* parent, const QString& caption, const QStringList& files)
{
    // The files that writing would replace: "link/../x" is the x beside the link's target, not
    // the one beside the link that a cleaned path names.
    QStringList existing;
    // Grows in step with existing: that list finds duplicates by resolved path, this one holds the
    // text for the question.
    QStringList names;
    for (const QString& file : files) {
        const QString resolved = resolvedPath(file);
        if (!existing.contains(resolved) && QFileInfo::exists(resolved)) {
            existing << resolved;
            names << QFileInfo(QDir::cleanPath(file)).fileName(); // as the user named it
        }
    }
    if (existing.isEmpty())
        return true;
    const QString text =
        names.size() == 1
            ? QCoreApplication::translate("FileDialog", "%1 already exists.\nDo you want to replace it?")
                  .arg(names.first())
            : QCoreApplication::translate("FileDialog",
                                          "These files already exist:\n%1\nDo you want to replace them?")
                  .arg(names.join(QLatin1Char('\n')));
    // Plain text keeps a file name containing markup characters from being rendered as rich text.
    return showQuestionMessage(parent, caption, text, QString(), QString(), Qt::PlainText) ==
           QMessageBox::Yes;
}

QStringList filterSuffixes(const QString& filter)
{
    // Only letters, digits and underscores after "*." count, so "*.*" yields nothing and
    // "*.tar.gz" yields "tar".
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
    QStringList suffixes;
    for (auto it = pattern.globalMatch(filter); it.hasNext();)
        suffixes << it.next().captured(1);
    return suffixes;
}

QString completeSaveName(const QString& path, const QString& filter, bool requireFilterSuffix)
{
    const QStringList suffixes = filterSuffixes(filter);
    const QString name = QFileInfo(path).fileName();
    // Without a concrete extension to add, as with "*.*", or without a file name, as in a path
    // ending in a slash, the path passes through unchanged.
    if (suffixes.isEmpty() || name.isEmpty())
        return path;
    // This is the part after the last dot: "desk.v2" has the suffix "v2". That is enough to keep
    // the name by default, but with requireFilterSuffix it must also be among the filter's
    // extensions.
    const QString suffix = QFileInfo(name).suffix();
    const bool keep =
        requireFilterSuffix ? suffixes.contains(suffix, Qt::CaseInsensitive) : !suffix.isEmpty();
    if (keep)
        return path;
    // "scan." has no extension either: the dot is already there.
    return path.endsWith(QLatin1Char('.')) ? path + suffixes.first()
                                           : path + QLatin1Char('.') + suffixes.first();
}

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
                       const QString& filter, QString* selectedFilter, const QString& defaultDir,
                       const SaveFileOptions& options)
{
    // Read back also when the caller does not ask for it: the extension follows it.
    QString selected;
    // Gives runDialog a place to write to in either case, so the filter can be read back below.
    QString* selection = selectedFilter ? selectedFilter : &selected;
    const QString choice =
        runDialog(FileDialogRequest::SaveFile, parent, settingsKey, caption, filter, selection, defaultDir);
    if (choice.isEmpty())
        return choice;
    // The order matters: the filter decides the extension, the completed name decides the
    // companions, and only then is the full set of files known for the question.
    const QString chosenFilter = effectiveFilter(filter, *selection);
    const QString completed = completeSaveName(choice, chosenFilter, options.requireFilterSuffix);
    const QStringList companions =
        options.companions ? options.companions(completed, chosenFilter) : QStringList();
    if (!confirmReplacing(parent, caption, choice, completed, companions))
        return QString();
    return completed;
}

void setFileDialogHook(FileDialogHook hook)
{
    fileDialogHook() = std::move(hook);
}

// The initializer copies the installed hook before the body replaces it. Nested objects must end
// in reverse order of creation, or an older hook would be put back too early.
ScopedFileDialogHook::ScopedFileDialogHook(FileDialogHook hook) : m_previous(fileDialogHook())
{
    setFileDialogHook(std::move(hook));
}

ScopedFileDialogHook::~ScopedFileDialogHook()
{
    setFileDialogHook(std::move(m_previous));
}

} // namespace Quendrix
