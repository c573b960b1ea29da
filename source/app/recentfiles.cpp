/*
 * Keeps a list of file paths in the user settings and mirrors it into a block of menu actions. The
 * settings hold the list itself; the actions only carry a copy of their path, so the stored list
 * decides what may still be opened. Adding or clearing through the menu object stores first and
 * then refreshes the actions from what was stored. Two independent helpers sort a path by its
 * ending and turn URLs into local names.
 */
#include "app/recentfiles.h"

#include "core/paths.h"
#include "core/platform.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>

#include <algorithm>

namespace Quendrix {

namespace {

const char* const kRecentFilesKey = "recentFileNameList";

void store(const QStringList& files)
{
    QSettings settings = userSettings();
    settings.setValue(QString::fromLatin1(kRecentFilesKey), files);
}

} // namespace

namespace RecentFiles {

QStringList list()
{
    return userSettings().value(QString::fromLatin1(kRecentFilesKey)).toStringList();
}

QStringList add(const QString& path)
{
    // A name relative to the working folder would name another file once the application starts
    // elsewhere, one file given in two spellings would take two entries, and a lexical clean of
    // "link/../a.tvs" would name another file than the one opened.
    const QString entry = resolvedPath(path);
    QStringList files = list();
    // Also entries stored before in another spelling; a relative one names what it opens from here.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&entry](const QString& file) { return resolvedPath(file) == entry; }),
                files.end());
    // Entries for the same file are gone by now, so opening an old entry again moves it to the
    // front without lengthening the list.
    files.prepend(entry);
    while (files.size() > MaxRecentFiles)
        files.removeLast();
    store(files);
    return files;
}

void clear()
{
    store(QStringList());
}

} // namespace RecentFiles

RecentFileActions::RecentFileActions(QMenu* menu, QWidget* owner) : QObject(owner), m_menu(menu)
{
    // A null first action makes insertAction() append, which covers the empty menu. Inserting each
    // new action before the same old one keeps them in ascending order.
    QAction* first = m_menu->actions().isEmpty() ? nullptr : m_menu->actions().first();
    for (int i = 0; i < RecentFiles::MaxRecentFiles; ++i) {
        auto* action = new QAction(owner);
        action->setVisible(false);
        connect(action, &QAction::triggered, this, [this, action] {
            const QString path = listedPath(action);
            if (!path.isEmpty())
                emit openRequested(path);
        });
        m_menu->insertAction(first, action);
        m_actions.push_back(action);
    }
    update();
}

RecentFileActions::~RecentFileActions() = default;

void RecentFileActions::add(const QString& path)
{
    RecentFiles::add(path);
    update();
}

void RecentFileActions::clear()
{
    RecentFiles::clear();
    update();
}

void RecentFileActions::update()
{
    const QStringList files = RecentFiles::list();
    const int shown = std::min<int>(RecentFiles::MaxRecentFiles, files.size());
    for (int j = 0; j < int(m_actions.size()); ++j) {
        QAction* action = m_actions[std::size_t(j)];
        if (j < shown) {
            // The path is filled in last, so a "%1" inside a file name is not taken for a
            // placeholder.
            action->setText(QCoreApplication::translate("MainWindow", "&%1 %2").arg(j + 1).arg(files[j]));
            action->setData(files[j]);
            action->setVisible(true);
        } else {
            // The hidden action keeps its former path as data; after a clear, listedPath() no
            // longer finds that path in the stored list and returns an empty string.
            action->setVisible(false);
        }
    }
    m_menu->setEnabled(shown > 0);
}

QString RecentFileActions::listedPath(const QObject* action) const
{
    const auto* a = qobject_cast<const QAction*>(action);
    if (!a)
        return QString();
    const QString path = a->data().toString();
    return RecentFiles::list().contains(path) ? path : QString();
}

OpenableKind openableKind(const QString& path)
{
    const QString lower = path.toLower();
    // The order of these tests does not matter: "a.tvms" does not end in ".tvs", because the dot
    // is part of the compared ending.
    if (lower.endsWith(QLatin1String(".tvw")))
        return OpenableKind::Workspace;
    if (lower.endsWith(QLatin1String(".tvs")))
        return OpenableKind::Sequence;
    if (lower.endsWith(QLatin1String(".tvms")))
        return OpenableKind::MultiSequence;
    return OpenableKind::None;
}

QStringList localFileNames(const QList<QUrl>& urls)
{
    QStringList names;
    for (const QUrl& url : urls) {
        const QString name = url.toLocalFile();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

} // namespace Quendrix
