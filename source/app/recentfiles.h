#pragma once
// Files the user opened or saved lately ("Recent Files"), kept in the user settings, and the
// kinds of file the application opens.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace Quendrix {

/// The list under "recentFileNameList": newest first, at most MaxRecentFiles, one entry per file.
namespace RecentFiles {

constexpr int MaxRecentFiles = 20;

/// The entries as stored (those of earlier versions may be relative).
QStringList list();
/// Puts the path at the front as the file it opens (resolvedPath: absolute against the working
/// folder, links resolved), removing the entries that name the same file; drops entries beyond
/// the maximum and stores the list; returns it.
QStringList add(const QString& path);
void clear();

} // namespace RecentFiles

/// The menu entries of the list: MaxRecentFiles actions before the menu's first entry, the
/// first ones showing "&1 path" ... and the rest hidden; the menu is disabled while the list is
/// empty. Triggering an entry asks to open its file when that is still in the list.
class RecentFileActions : public QObject
{
    Q_OBJECT

  public:
    /// The actions belong to `owner` (the window); the menu keeps its own entries after them.
    RecentFileActions(QMenu* menu, QWidget* owner);
    ~RecentFileActions() override;

    void add(const QString& path);
    void clear();
    /// Shows the stored list.
    void update();

    const std::vector<QAction*>& actions() const { return m_actions; }
    /// The file of an entry when it is still in the stored list; empty otherwise.
    QString listedPath(const QObject* action) const;

  signals:
    void openRequested(const QString& path);

  private:
    QMenu* m_menu;
    std::vector<QAction*> m_actions;
};

/// What opening a file by its name does (the lower-cased ending decides).
enum class OpenableKind {
    Workspace,     ///< ".tvw"
    Sequence,      ///< ".tvs"
    MultiSequence, ///< ".tvms"
    None,
};
OpenableKind openableKind(const QString& path);

/// The local file names of dropped URLs, in order; URLs that name no local file are left out.
QStringList localFileNames(const QList<QUrl>& urls);

} // namespace Quendrix
