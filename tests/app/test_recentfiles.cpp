// The "Recent Files" list and menu, and which files open by their names.

#include "app/recentfiles.h"

#include "settingsfolder.h"
#include "testing.h"
#include "workingfolder.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

using namespace Quendrix;

namespace {

// paths(1, 3) gives /scans/1.tvs to /scans/3.tvs. No such files are made, so the list must accept
// names without a file behind them.
QStringList paths(int first, int count)
{
    QStringList list;
    for (int i = first; i < first + count; ++i)
        list << QStringLiteral("/scans/%1.tvs").arg(i);
    return list;
}

} // namespace

TEST(RecentFiles, NewestFirstWithoutDuplicatesAtMostTwenty)
{
    // Has to come first: the list must start out empty here, which the next line checks.
    QxTest::ScopedSettingsFolder settings;
    EXPECT_TRUE(RecentFiles::list().isEmpty());
    for (const QString& p : paths(1, 3))
        RecentFiles::add(p);
    EXPECT_EQ(RecentFiles::list(), (QStringList{"/scans/3.tvs", "/scans/2.tvs", "/scans/1.tvs"}));

    // The third entry moves to the front.
    EXPECT_EQ(RecentFiles::add("/scans/1.tvs"),
              (QStringList{"/scans/1.tvs", "/scans/3.tvs", "/scans/2.tvs"}));

    RecentFiles::clear();
    // Exactly the limit, so the next add is the first that has to drop an entry: 21 goes to the
    // front and 1 falls off the end.
    for (const QString& p : paths(1, 20))
        RecentFiles::add(p);
    ASSERT_EQ(RecentFiles::list().size(), 20);
    RecentFiles::add("/scans/21.tvs");
    const QStringList list = RecentFiles::list();
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), "/scans/21.tvs");
    EXPECT_EQ(list.last(), "/scans/2.tvs"); // the oldest dropped
    EXPECT_FALSE(list.contains("/scans/1.tvs"));

    // Kept in the user settings under its key.
    EXPECT_EQ(QSettings("Quendrix", "Trellovan Dovra").value("recentFileNameList").toStringList(), list);
}

TEST(RecentFiles, OneFileHasOneAbsoluteEntryWhateverTheFormItWasGivenIn)
{
    QxTest::ScopedSettingsFolder settings;
    const QxTest::ScopedWorkingFolder working(QString::fromStdString(QxTest::makeTempDir()));
    ASSERT_TRUE(working.moved());
    const QString base = QDir::currentPath(); // as the system spells it
    ASSERT_TRUE(QDir(base).mkpath("scans"));
    const QString scan = base + "/scans/a.tvs";
    ASSERT_TRUE(QxTest::writeFile(scan.toStdString(), "frames"));
    // link leads to far/deep, so link/.. is far, where the system takes "..": far/scan/multi.tvms
    // is the file that link/../scan/multi.tvms opens, scan/multi.tvms another one.
    ASSERT_TRUE(QDir(base).mkpath("far/deep"));
    ASSERT_TRUE(QDir(base).mkpath("far/scan"));
    ASSERT_TRUE(QDir(base).mkpath("scan"));
    // The target is relative and so counts from the folder that holds the link, here base.
    ASSERT_TRUE(QFile::link("far/deep", base + "/link"));
    const QString multi = base + "/far/scan/multi.tvms";
    ASSERT_TRUE(QxTest::writeFile(multi.toStdString(), "description"));
    // This second file makes a wrong answer possible: if link/.. were just cut out of the text,
    // the result would be scan/multi.tvms, a file that exists but is not the one that opens.
    ASSERT_TRUE(QxTest::writeFile((base + "/scan/multi.tvms").toStdString(), "another description"));
    ASSERT_TRUE(QFile::link("scans/a.tvs", base + "/shortcut.tvs"));

    // How the routes hand a file over: the command line as typed, dialogs and drops absolute,
    // a recording as its folder followed by "/sequence.tvms".
    struct Case
    {
        const char* what;
        QString given;
        QString stored;
    };
    // In the recording folder cases the two joined slashes must shrink to one although no such
    // file exists. In the last one link/.. leads to far, and the missing rec/sequence.tvms is put
    // behind it.
    const Case cases[] = {
        {"relative", "scans/a.tvs", scan},
        {"relative with dots", "./scans/../scans/a.tvs", scan},
        {"absolute", scan, scan},
        {"absolute with doubled slashes and dots", base + "//scans/./a.tvs", scan},
        {"a recording folder given with its slash", base + "/scans/" + "/sequence.tvms",
         base + "/scans/sequence.tvms"},
        {"relative again", "scans/a.tvs", scan},
        {"relative, '..' after a link", "link/../scan/multi.tvms", multi},
        {"absolute, '..' after a link", base + "/link/../scan/multi.tvms", multi},
        {"the file the link leads to", multi, multi},
        {"a link to a file", "shortcut.tvs", scan},
        {"a recording not written yet, '..' after a link", base + "/link/../rec/" + "/sequence.tvms",
         base + "/far/rec/sequence.tvms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // value(0) yields an empty string for an empty list, so a failed add shows as a mismatch
        // and not as a crash.
        EXPECT_EQ(RecentFiles::add(c.given).value(0), c.stored);
        EXPECT_EQ(RecentFiles::list().count(c.stored), 1);
    }
    // Eleven calls leave four entries, ordered by the last time each file was given: far/rec last,
    // before it the shortcut to scan, then multi, then the sequence in scans.
    EXPECT_EQ(RecentFiles::list(),
              (QStringList{base + "/far/rec/sequence.tvms", scan, multi, base + "/scans/sequence.tvms"}));
}

TEST(RecentFiles, EntriesStoredBeforeAreReadAsTheyAreAndGiveWayToTheSameFile)
{
    QxTest::ScopedSettingsFolder settings;
    const QxTest::ScopedWorkingFolder working(QString::fromStdString(QxTest::makeTempDir()));
    ASSERT_TRUE(working.moved());
    const QString base = QDir::currentPath();
    // Relative and uncleaned entries as earlier versions stored them.
    const QStringList stored{"old.tvs", "/scans/./b.tvw", "other/c.tvs", "/scans/d.tvs"};
    // Written straight to the settings, because add() would turn the entries into absolute,
    // cleaned paths.
    QxTest::ScopedSettingsFolder::set("recentFileNameList", stored);
    EXPECT_EQ(RecentFiles::list(), stored);

    // Given again, a file keeps one entry: a relative one as it opens from here.
    EXPECT_EQ(RecentFiles::add(base + "/old.tvs"),
              (QStringList{base + "/old.tvs", "/scans/./b.tvw", "other/c.tvs", "/scans/d.tvs"}));
    // The stored /scans/./b.tvw counts as the same file, so it goes and the clean form takes the
    // front. other/c.tvs was not given again and keeps its relative form.
    EXPECT_EQ(RecentFiles::add("/scans/b.tvw"),
              (QStringList{"/scans/b.tvw", base + "/old.tvs", "other/c.tvs", "/scans/d.tvs"}));
}

TEST(RecentFileActions, MenuEntriesFollowTheList)
{
    QxTest::ScopedSettingsFolder settings;
    // Stored before the actions exist, so the constructor itself has to read the list.
    RecentFiles::add("/old/a.tvw");
    QWidget window;
    QMenu menu;
    QAction* clearAction = menu.addAction("Clear recent file list");
    RecentFileActions recent(&menu, &window);

    const QList<QAction*> entries = menu.actions();
    // One action per possible entry is made at once and put before the clear action; those without
    // an entry are hidden and not absent.
    ASSERT_EQ(entries.size(), RecentFiles::MaxRecentFiles + 1);
    EXPECT_EQ(entries.last(), clearAction);
    EXPECT_EQ(recent.actions().front(), entries.first());
    EXPECT_EQ(recent.actions().front()->parent(), &window);
    EXPECT_TRUE(menu.isEnabled());
    EXPECT_EQ(recent.actions()[0]->text(), "&1 /old/a.tvw");
    EXPECT_TRUE(recent.actions()[0]->isVisible());
    EXPECT_FALSE(recent.actions()[1]->isVisible());

    // Of the 26 names added so far the newest 20 stay: entry 0 is "&1 /scans/25.tvs" and entry 19
    // is "&20 /scans/6.tvs".
    for (const QString& p : paths(1, 25))
        recent.add(p);
    for (int j = 0; j < RecentFiles::MaxRecentFiles; ++j) {
        QAction* a = recent.actions()[std::size_t(j)];
        EXPECT_TRUE(a->isVisible()) << j;
        EXPECT_EQ(a->text(), QStringLiteral("&%1 /scans/%2.tvs").arg(j + 1).arg(25 - j));
        EXPECT_EQ(a->data().toString(), QStringLiteral("/scans/%1.tvs").arg(25 - j));
    }

    QSignalSpy opened(&recent, &RecentFileActions::openRequested);
    // The third entry holds 25 - 2 = 23.
    recent.actions()[2]->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), "/scans/23.tvs");

    // An entry no longer in the stored list (changed elsewhere) is not opened.
    QStringList stored = RecentFiles::list();
    // The menu is not told of the change: entry 1 still carries 24, and only a look at the stored
    // list on triggering can hold it back.
    stored.removeAll("/scans/24.tvs");
    QSettings("Quendrix", "Trellovan Dovra").setValue("recentFileNameList", stored);
    recent.actions()[1]->trigger();
    EXPECT_EQ(opened.size(), 1);

    recent.clear();
    EXPECT_FALSE(menu.isEnabled());
    for (QAction* a : recent.actions())
        EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(RecentFiles::list().isEmpty());
}

TEST(OpenableFiles, TheLowerCasedEndingDecides)
{
    struct Case
    {
        const char* path;
        OpenableKind kind;
    };
    // The last ending counts, so scan.tvw.bak is not a workspace. A bare "tvw" has no dot and
    // "/folder.tvs/" ends in a slash, so neither has an ending. Upper and lower case make no
    // difference.
    const Case cases[] = {
        {"/a/scan.tvw", OpenableKind::Workspace},
        {"/a/SCAN.TVW", OpenableKind::Workspace},
        {"seq.tvs", OpenableKind::Sequence},
        {"Seq.TvS", OpenableKind::Sequence},
        {"rig.tvms", OpenableKind::MultiSequence},
        {"mesh.ply", OpenableKind::None},
        {"scan.tvw.bak", OpenableKind::None},
        {"tvw", OpenableKind::None},
        {"", OpenableKind::None},
        {"/folder.tvs/", OpenableKind::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openableKind(c.path), c.kind) << c.path;
}

TEST(OpenableFiles, DroppedUrlsGiveTheirLocalFiles)
{
    const QList<QUrl> urls{QUrl("https://example.org/a.tvw"), QUrl::fromLocalFile("/data/first scan.tvw"),
                           QUrl("file:///data/second.tvs"), QUrl()};
    // The web address and the empty URL are left out, and the local files keep their order and the
    // blank in the name.
    EXPECT_EQ(localFileNames(urls), (QStringList{"/data/first scan.tvw", "/data/second.tvs"}));
    EXPECT_TRUE(localFileNames({QUrl("https://example.org/a.tvw")}).isEmpty());
}
