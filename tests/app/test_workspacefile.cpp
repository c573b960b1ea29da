// Workspace files: what a set-up writes and reads back, relative sequence names, the files that
// are refused as a whole, the single values that are skipped, and saves that fail half-way.

#include "app/workspacefile.h"

#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "core/volumelimits.h"
#include "sensors/markerconfiguration.h"

#include "allocationprobe.h"
#include "fifoinplace.h"
#include "logcapture.h"
#include "testing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using namespace Quendrix;

namespace {

// The upper-left block is no rotation, so a loader or saver that tidied the matrix up would fail
// the exact comparisons made with it. The translation sits in the last column: pose(10, -20,
// 900.5) has 10, -20 and 900.5 at (0,3), (1,3) and (2,3).
Eigen::Matrix4d pose(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m(0, 1) = -0.25; // not symmetric: a transposed read would show
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// The two focal lengths differ by one (f and f + 1), so mixing up the axes shows in an equality
// test. The comma initialiser fills row by row: intrinsics(570, 319.5, 239.5) gives 570 0 319.5,
// then 0 571 239.5, then 0 0 1.
Eigen::Matrix3d intrinsics(double f, double cx, double cy)
{
    Eigen::Matrix3d k;
    k << f, 0, cx, 0, f + 1, cy, 0, 0, 1;
    return k;
}

/// Two live sensors with every key set.
Workspace liveSetup()
{
    Workspace w;
    w.volume.transformation = pose(10, -20, 900.5);
    w.volume.resolution = Eigen::Vector3i(128, 256, 64);
    w.volume.size = Eigen::Vector3d(700, 800.25, 600);
    // False, not left unset: the field is optional, and a loader that dropped the key would give
    // an empty value, which compares unequal to false.
    w.volume.color = false;
    for (int i = 0; i < 2; ++i) {
        Workspace::Sensor s;
        s.index = i;
        // The slashes belong to the identifier. In parameter keys such as "Volume/size" a slash
        // separates group and name, so this text has to travel as a value and come back unchanged.
        s.uuid = "1d27/0601@7/" + std::to_string(i + 1);
        s.transformation = pose(100.0 * i, 1, 2);
        s.depthCalibration = intrinsics(570 + i, 319.5, 239.5);
        s.colorCalibration = intrinsics(525, 320, 240);
        s.depthToColorTransformation = pose(25, 0, 0);
        s.depthFormat = SensorFormat(SensorFormat::Depth, 640, 480, 30);
        s.colorFormat = SensorFormat(SensorFormat::Color24, 320, 240, 29.97);
        // The two sensors differ here as in index, identifier, pose and exposure, so a loader that
        // read one sensor's group twice or swapped them is caught.
        s.orientation = i == 0 ? 2 : 1;
        if (i == 1)
            s.depthCutOff = 2500;
        // Each sensor gets its own Properties object. Sharing one between both would make Exposure
        // 41 for the two of them, since setParam on the second would overwrite the first.
        auto config = std::make_shared<Properties>("SensorProperties");
        config->setParam("Exposure", 40 + i);
        config->setParam("AutoExposure", false);
        s.config = config;
        w.sensors.push_back(std::move(s));
    }
    w.view.pointCloudTransformation = pose(0, 0, -6000);
    w.view.startDelay = 3;
    w.view.duration = 20;
    return w;
}

// Each call makes another folder, so two calls with the same name give two separate files. A test
// that saves and then loads has to keep the returned path instead of calling again.
std::string workspacePath(const std::string& name = "set.tvw")
{
    return QxTest::makeTempDir() + "/" + name;
}

// Reads a driver setting as text whatever type it was set with. A missing config and a missing key
// both give "(none)", so a failed comparison prints something readable and no null pointer is
// followed.
std::string configValue(const Workspace::Sensor& s, const std::string& key)
{
    std::string value;
    if (!s.config || !s.config->param(key, value))
        return "(none)";
    return value;
}

} // namespace

// Doubles are compared with ==, not within a tolerance, so the text in the file has to carry
// enough digits to restore each value exactly. The saved workspace stays in memory as the
// reference.
TEST(WorkspaceFile, LiveSetUpReadsBackAsWritten)
{
    const std::string path = workspacePath();
    const Workspace saved = liveSetup();
    ASSERT_TRUE(saved.save(path));

    Workspace loaded;
    ASSERT_TRUE(Workspace::load(path, loaded));
    EXPECT_FALSE(loaded.sequence);
    EXPECT_EQ(loaded.volume.transformation, saved.volume.transformation);
    EXPECT_EQ(loaded.volume.resolution, saved.volume.resolution);
    EXPECT_EQ(loaded.volume.size, saved.volume.size);
    EXPECT_EQ(loaded.volume.color, false);
    // An assertion, because the loop below indexes both vectors up to 2 and would read past the
    // end of a shorter one.
    ASSERT_EQ(loaded.sensors.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Workspace::Sensor &a = saved.sensors[i], &b = loaded.sensors[i];
        EXPECT_EQ(b.index, a.index);
        EXPECT_EQ(b.uuid, a.uuid);
        EXPECT_EQ(b.transformation, a.transformation);
        EXPECT_EQ(b.depthCalibration, a.depthCalibration);
        EXPECT_EQ(b.colorCalibration, a.colorCalibration);
        EXPECT_EQ(b.depthToColorTransformation, a.depthToColorTransformation);
        // The formats are optional and are dereferenced in the next lines, so the test has to stop
        // here if either is missing.
        ASSERT_TRUE(b.depthFormat && b.colorFormat);
        EXPECT_EQ(b.depthFormat->kind, SensorFormat::Depth);
        EXPECT_TRUE(b.depthFormat->sameMode(*a.depthFormat));
        EXPECT_EQ(b.colorFormat->kind, SensorFormat::Color24);
        EXPECT_TRUE(b.colorFormat->sameMode(*a.colorFormat));
        EXPECT_EQ(b.orientation, a.orientation);
        EXPECT_EQ(b.depthCutOff, a.depthCutOff);
        EXPECT_EQ(configValue(b, "Exposure"), std::to_string(40 + i));
        // The setting was stored as the bool false and is asked for as text, which gives "0" and
        // not "false".
        EXPECT_EQ(configValue(b, "AutoExposure"), "0");
        EXPECT_EQ(b.config->name(), "SensorProperties");
    }
    EXPECT_EQ(loaded.view.pointCloudTransformation, saved.view.pointCloudTransformation);
    EXPECT_EQ(loaded.view.startDelay, 3);
    EXPECT_EQ(loaded.view.duration, 20);
    // The set-up leaves the playback position unset. It has to come back empty, since a zero would
    // be a real position and not the absence of one.
    EXPECT_FALSE(loaded.view.playbackPosition);
    EXPECT_EQ(loaded.wantedSensorIds(), (std::vector<std::string>{"1d27/0601@7/1", "1d27/0601@7/2"}));

    // The file itself: the property file's root, matrices row by row, each value and a blank.
    const std::string text = QxTest::readFile(path);
    EXPECT_NE(text.find("<propertyfile version=\"1.1\">"), std::string::npos);
    // The first numbers are the top row of pose(10, -20, 900.5): 1 -0.25 0 10. Written column by
    // column the text would begin 1 0 0 0 -0.25 instead. The trailing blank is part of the
    // expected format.
    EXPECT_NE(text.find("1 -0.25 0 10 0 1 0 -20 0 0 1 900.5 0 0 0 1 "), std::string::npos) << text;
    EXPECT_NE(text.find("depthCutOff"), std::string::npos);
    // The first and the last place of the word are the same, so the key is written once. That it
    // is there at all follows from the duration read back above.
    EXPECT_EQ(text.find("duration"), text.rfind("duration"));
}

TEST(WorkspaceFile, IdentifiersFollowTheIndexNotTheFileOrder)
{
    Workspace w = liveSetup();
    // The file now lists index 1 before index 0. The identifiers below are expected in index order
    // all the same, so the caller opens the sensors in the order their calibration refers to.
    std::swap(w.sensors[0], w.sensors[1]);
    const std::string path = workspacePath();
    ASSERT_TRUE(w.save(path));
    Workspace loaded;
    ASSERT_TRUE(Workspace::load(path, loaded));
    EXPECT_EQ(loaded.wantedSensorIds(), (std::vector<std::string>{"1d27/0601@7/1", "1d27/0601@7/2"}));
    // The count passed in has to match the number of sensors in the file. Position 1 of the result
    // is recognised by its cut-off of 2500, which the set-up gives to index 1 alone.
    const auto byIndex = loaded.sensorsByIndex(2);
    ASSERT_EQ(byIndex.size(), 2u);
    EXPECT_EQ(byIndex[0]->uuid, "1d27/0601@7/1");
    EXPECT_EQ(byIndex[1]->depthCutOff, 2500);
    EXPECT_TRUE(loaded.sensorsByIndex(3).empty()); // another sensor count: none applies
}

// Saves with the sequence one folder below the workspace, renames the common parent folder, and
// loads again. This works only if the file holds the relative name and the loader joins it to the
// place where the workspace lies now.
TEST(WorkspaceFile, SequenceNameIsRelativeAndSurvivesMovingTheFolder)
{
    const QString base = QString::fromStdString(QxTest::makeTempDir());
    ASSERT_TRUE(QDir().mkpath(base + "/scan/data"));
    ASSERT_TRUE(QxTest::writeFile((base + "/scan/data/s.tvs").toStdString(), "frames"));

    Workspace w;
    w.sequence = true;
    w.sequenceFile = (base + "/scan/data/s.tvs").toStdString();
    // A sensor with an index but no identifier. A sequence workspace may hold one, as no device is
    // opened from it; the same sensor in a live workspace makes the file refused.
    Workspace::Sensor s;
    s.index = 0;
    w.sensors.push_back(s);
    ASSERT_TRUE(w.save((base + "/scan/ws.tvw").toStdString()));
    // The angle brackets pin the whole value. An absolute path ending in data/s.tvs, or a longer
    // relative one, would contain the name but not directly after the ">".
    EXPECT_NE(QxTest::readFile((base + "/scan/ws.tvw").toStdString()).find(">data/s.tvs<"),
              std::string::npos);
    // Both reached through a link to their folder: the same name, not one through the link.
    ASSERT_TRUE(QFile::link(base + "/scan", base + "/shortcut"));
    w.sequenceFile = (base + "/shortcut/data/s.tvs").toStdString();
    ASSERT_TRUE(w.save((base + "/shortcut/linked.tvw").toStdString()));
    EXPECT_NE(QxTest::readFile((base + "/scan/linked.tvw").toStdString()).find(">data/s.tvs<"),
              std::string::npos);

    // The link "shortcut" points to the old folder name and leads nowhere from here on, so the
    // loads below go through "moved".
    ASSERT_TRUE(QDir().rename(base + "/scan", base + "/moved"));
    Workspace loaded;
    ASSERT_TRUE(Workspace::load((base + "/moved/ws.tvw").toStdString(), loaded));
    EXPECT_TRUE(loaded.sequence);
    // The loader is expected to return the canonical path. The expected value is computed after
    // the rename, because canonicalFilePath gives an empty string for a file that does not exist.
    EXPECT_EQ(loaded.sequenceFile, QFileInfo(base + "/moved/data/s.tvs").canonicalFilePath().toStdString());
    EXPECT_TRUE(loaded.wantedSensorIds().empty()); // no live sensors to open
    Workspace linked;
    ASSERT_TRUE(Workspace::load((base + "/moved/linked.tvw").toStdString(), linked));
    EXPECT_EQ(linked.sequenceFile, loaded.sequenceFile);

    // Opened through a relative path from another working folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base));
    Workspace relative;
    const bool ok = Workspace::load("moved/ws.tvw", relative);
    // The working folder belongs to the whole process. It is restored before the result is
    // asserted, so that a failure here does not leave later tests running in the temporary folder.
    QDir::setCurrent(previous);
    ASSERT_TRUE(ok);
    EXPECT_EQ(relative.sequenceFile, loaded.sequenceFile);
}

TEST(WorkspaceFile, SequenceNameLoadsThroughASymbolicallyLinkedFolder)
{
    // The workspaces lie in real/scans/room, reached through links/room; the sequence in real/seq.tvs.
    const QString base = QFileInfo(QString::fromStdString(QxTest::makeTempDir())).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(base + "/real/scans/room"));
    ASSERT_TRUE(QDir().mkpath(base + "/links"));
    ASSERT_TRUE(QxTest::writeFile((base + "/real/seq.tvs").toStdString(), "frames"));
    ASSERT_TRUE(QFile::link(base + "/real/scans/room", base + "/links/room"));
    const std::string sequence = (base + "/real/seq.tvs").toStdString();
    const QString linked = base + "/links/room/";
    const QString real = base + "/real/scans/room/";

    // Saves a fresh sequence workspace under the given path with the absolute sequence name, so
    // the path saved through is the one thing that differs between the calls.
    auto save = [&](const QString& path) {
        Workspace w;
        w.sequence = true;
        w.sequenceFile = sequence;
        return w.save(path.toStdString());
    };
    // Saved through the link or in the real folder: relative to the real folder.
    ASSERT_TRUE(save(linked + "linked.tvw"));
    // From real/scans/room two steps up is real, which gives real/seq.tvs. Taken from links/room,
    // the path used for saving, the same name would mean seq.tvs directly in the base folder,
    // which does not exist.
    EXPECT_NE(QxTest::readFile((real + "linked.tvw").toStdString()).find(">../../seq.tvs<"),
              std::string::npos);
    ASSERT_TRUE(save(real + "plain.tvw"));
    EXPECT_NE(QxTest::readFile((real + "plain.tvw").toStdString()).find(">../../seq.tvs<"),
              std::string::npos);
    // Files saved through the link by earlier versions name it relative to the folder as given,
    // and those saved through a link to the workspace file itself relative to the link's folder.
    Properties old("Workspace");
    // Written through Properties, so the file has a name but no mark saying which folder it is
    // relative to. From links/room the name reaches real/seq.tvs; from real/scans/room it would be
    // real/real/seq.tvs, which is not there.
    old.setParam("Sequence/filename", std::string("../../real/seq.tvs"));
    ASSERT_TRUE(old.saveToFile((real + "old.tvw").toStdString()));
    Properties oldLinked("Workspace");
    // Relative to links, where the link to this file is made below: ../real/seq.tvs. From the
    // folder the file really lies in, the name would lead to real/scans/real/seq.tvs.
    oldLinked.setParam("Sequence/filename", std::string("../real/seq.tvs"));
    ASSERT_TRUE(oldLinked.saveToFile((real + "oldlinked.tvw").toStdString()));
    ASSERT_TRUE(QFile::link(real + "oldlinked.tvw", base + "/links/oldlinked.tvw"));

    for (const QString& path : {linked + "old.tvw", linked + "linked.tvw", linked + "plain.tvw",
                                real + "linked.tvw", real + "plain.tvw", base + "/links/oldlinked.tvw"}) {
        SCOPED_TRACE(path.toStdString());
        Workspace loaded;
        ASSERT_TRUE(Workspace::load(path.toStdString(), loaded));
        EXPECT_EQ(loaded.sequenceFile, sequence);

        // Saved again through the link as the window does after opening it, and opened again.
        ASSERT_TRUE(loaded.save((linked + "again.tvw").toStdString()));
        Workspace again;
        ASSERT_TRUE(Workspace::load((linked + "again.tvw").toStdString(), again));
        EXPECT_EQ(again.sequenceFile, sequence);
    }
}

TEST(WorkspaceFile, ARelativeSequenceNameNamesOneFileHoweverTheWorkspaceWasSavedAndOpened)
{
    // real/scans/room is reached through links/room as well, and links/ws.tvw is a link to the
    // workspace real/scans/room/ws.tvw where a row says so. Each sequence has a namesake at the
    // place that a name relative to another folder of the workspace, or a lexical clean of "..",
    // would reach.
    struct Case
    {
        // All paths are relative to the temporary base folder of the row. The workspace is written
        // through savedAs and read through openedAs; the sequence is the file to be found, the
        // namesake the one that a wrong reading would find.
        const char* savedAs;
        const char* sequence;
        const char* namesake;
        const char* openedAs;
        // When true, the workspace file exists beforehand and links/ws.tvw is a link to it, so
        // that the save has an existing link to write through.
        bool workspaceLink = false;
    };
    const Case cases[] = {
        // links/room/../seq.tvs would be real/scans/seq.tvs.
        {"links/room/ws.tvw", "links/seq.tvs", "real/scans/seq.tvs", "links/room/ws.tvw"},
        {"links/room/ws.tvw", "links/seq.tvs", "real/scans/seq.tvs", "real/scans/room/ws.tvw"},
        // real/scans/room/../../seq.tvs, taken from links/room, would be seq.tvs.
        {"real/scans/room/ws.tvw", "real/seq.tvs", "seq.tvs", "links/room/ws.tvw"},
        {"real/scans/room/ws.tvw", "real/seq.tvs", "seq.tvs", "real/scans/room/ws.tvw"},
        // Saved through a link to the workspace file: seq.tvs relative to the link's folder
        // would be real/scans/room/seq.tvs, opened through the target.
        {"links/ws.tvw", "links/seq.tvs", "real/scans/room/seq.tvs", "real/scans/room/ws.tvw", true},
        {"links/ws.tvw", "links/seq.tvs", "real/scans/room/seq.tvs", "links/ws.tvw", true},
        // ".." after a link is taken in the link's target: links/room/../seq.tvs is
        // real/scans/seq.tvs, which a lexical clean would make links/seq.tvs ...
        {"real/scans/room/ws.tvw", "links/room/../seq.tvs", "links/seq.tvs", "real/scans/room/ws.tvw"},
        // ... and the workspace links/room/../ws.tvw lies in real/scans, not in links, from
        // where the name ../real/scans/seq.tvs would reach real/real/scans/seq.tvs.
        {"links/room/../ws.tvw", "real/scans/seq.tvs", "real/real/scans/seq.tvs", "real/scans/ws.tvw"},
        {"links/room/../ws.tvw", "real/scans/seq.tvs", "real/real/scans/seq.tvs", "links/room/../ws.tvw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("saved as ") + c.savedAs + " naming " + c.sequence + ", opened as " +
                     c.openedAs);
        // A new folder for each row, since one row's sequence is another's namesake: links/seq.tvs
        // is the file to find in the first row and the wrong one in the seventh.
        const QString base =
            QFileInfo(QString::fromStdString(QxTest::makeTempDir())).canonicalFilePath() + "/";
        ASSERT_TRUE(QDir().mkpath(base + "real/scans/room"));
        ASSERT_TRUE(QDir().mkpath(base + "links"));
        ASSERT_TRUE(QFile::link(base + "real/scans/room", base + "links/room"));
        if (c.workspaceLink) {
            ASSERT_TRUE(Workspace().save((base + "real/scans/room/ws.tvw").toStdString()));
            ASSERT_TRUE(QFile::link(base + "real/scans/room/ws.tvw", base + "links/ws.tvw"));
        }
        const QString namesake = base + c.namesake;
        // Some namesakes lie in folders that are not part of the common layout, such as
        // real/real/scans, and these have to exist before the file can be written.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(namesake).path()));
        ASSERT_TRUE(QxTest::writeFile(namesake.toStdString(), "other frames"));
        const std::string given = (base + c.sequence).toStdString();
        ASSERT_TRUE(QxTest::writeFile(given, "frames"));
        // The file system resolves the links and "..", so links/room/../seq.tvs becomes
        // real/scans/seq.tvs. This has to follow the write, because the canonical path of a
        // missing file is empty.
        const std::string meant = QFileInfo(base + c.sequence).canonicalFilePath().toStdString();
        // Guards the row itself: if both names led to the same file, a loader that took the wrong
        // folder would pass unnoticed.
        ASSERT_NE(meant, QFileInfo(namesake).canonicalFilePath().toStdString());

        Workspace w;
        w.sequence = true;
        w.sequenceFile = given;
        ASSERT_TRUE(w.save((base + c.savedAs).toStdString()));
        if (c.workspaceLink) {
            // A save that replaced the path with a new file would leave a plain file here and the
            // workspace in real/scans/room unchanged. The link has to survive.
            ASSERT_TRUE(QFileInfo(base + "links/ws.tvw").isSymLink()); // written through the link
        }
        Workspace loaded;
        ASSERT_TRUE(Workspace::load((base + c.openedAs).toStdString(), loaded));
        EXPECT_EQ(loaded.sequenceFile, meant);
    }
}

TEST(WorkspaceFile, ANameResolvesAgainstTheFolderItsWriterUsed)
{
    // real/scans/room is reached through links/room as well, and links/ws.tvw is a link to the
    // workspace real/scans/room/ws.tvw. A file written by an earlier version (no mark) names its
    // sequence relative to the folder it was written through; one written by this version
    // relative to the real folder. Each row has a namesake where the other reading would look,
    // and opens the saved sequence or none, never the namesake.
    struct Case
    {
        const char* name;
        // Chooses who writes the file. A name is put into an unmarked property file as it stands;
        // null runs the real save, which adds the mark.
        const char* openedAs;
        /// The name an earlier version wrote into real/scans/room/ws.tvw; null: saved by this
        /// version through openedAs.
        const char* earlierName;
        const char* sequence;
        const char* namesake;   ///< null: none
        // With the sequence gone and the namesake left in place, a loader that fell back to the
        // other folder would find a file and open the wrong scan.
        bool movedAway = false; ///< the sequence is moved away after saving
    };
    const Case cases[] = {
        {"an earlier version's file through a link to it, relative to the link's folder", "links/ws.tvw",
         "seq.tvs", "links/seq.tvs", "real/scans/room/seq.tvs"},
        {"this version's file through a link to it, the sequence moved away", "links/ws.tvw", nullptr,
         "real/scans/room/seq.tvs", "links/seq.tvs", true},
        // Files of earlier versions that keep opening what they opened.
        {"the previous version's file through a linked folder, relative to the folder resolved",
         "links/room/ws.tvw", "../seq.tvs", "real/scans/seq.tvs", "links/seq.tvs"},
        {"an older version's file through a linked folder, relative to the folder as given",
         "links/room/ws.tvw", "../seq.tvs", "links/seq.tvs", nullptr},
        {"the last version's file through a link to it, relative to the real folder", "links/ws.tvw",
         "seq.tvs", "real/scans/room/seq.tvs", nullptr},
        {"an earlier version's file in its folder", "real/scans/room/ws.tvw", "data/seq.tvs",
         "real/scans/room/data/seq.tvs", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString base =
            QFileInfo(QString::fromStdString(QxTest::makeTempDir())).canonicalFilePath() + "/";
        ASSERT_TRUE(QDir().mkpath(base + "real/scans/room"));
        ASSERT_TRUE(QDir().mkpath(base + "links"));
        ASSERT_TRUE(QFile::link(base + "real/scans/room", base + "links/room"));
        const QString workspace = base + "real/scans/room/ws.tvw";
        // An empty workspace is put in place first so that the link made next has a target. Its
        // content is replaced further down, by one of the two writers.
        ASSERT_TRUE(Workspace().save(workspace.toStdString()));
        ASSERT_TRUE(QFile::link(workspace, base + "links/ws.tvw"));
        const QString sequence = base + c.sequence;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(sequence).path()));
        ASSERT_TRUE(QxTest::writeFile(sequence.toStdString(), "saved frames"));
        // Computed while the sequence still exists, as the canonical path would be empty after it
        // is moved away.
        const std::string meant = QFileInfo(sequence).canonicalFilePath().toStdString();
        if (c.namesake) {
            const QString namesake = base + c.namesake;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(namesake).path()));
            ASSERT_TRUE(QxTest::writeFile(namesake.toStdString(), "other frames"));
            ASSERT_NE(QFileInfo(namesake).canonicalFilePath().toStdString(), meant);
        }
        if (c.earlierName) {
            Properties earlier("Workspace");
            // The bare property file stands for a file without a mark: it holds the name and
            // nothing about its folder, so the loader has to find out by looking which folder
            // holds the sequence.
            earlier.setParam("Sequence/filename", std::string(c.earlierName));
            ASSERT_TRUE(earlier.saveToFile(workspace.toStdString()));
        } else {
            Workspace w;
            w.sequence = true;
            w.sequenceFile = sequence.toStdString();
            ASSERT_TRUE(w.save((base + c.openedAs).toStdString()));
        }
        if (c.movedAway) {
            // The new place is the base folder under another name, so neither the real folder nor
            // the link's folder holds the sequence any more.
            ASSERT_TRUE(QDir().rename(sequence, base + "moved.tvs"));
        }
        QxTest::LogCapture log;
        Workspace loaded;
        // The result is kept instead of asserted at once, because the row with the moved sequence
        // expects a refusal and the others a successful load.
        const bool opened = Workspace::load((base + c.openedAs).toStdString(), loaded);
        if (c.movedAway) {
            EXPECT_FALSE(opened) << "opened " << loaded.sequenceFile;
            EXPECT_TRUE(log.contains("does not exist")) << log.all();
        } else {
            ASSERT_TRUE(opened) << log.all();
            EXPECT_EQ(loaded.sequenceFile, meant);
        }
    }
}

TEST(WorkspaceFile, TheMarkIsAKeyBesideTheNameThatEarlierReadersPassOver)
{
    // The name stays where earlier versions read it; the mark is one more value of the group, as
    // earlier versions ignore keys they do not know.
    const std::string folder = QxTest::makeTempDir();
    ASSERT_TRUE(QxTest::writeFile(folder + "/s.tvs", "frames"));
    Workspace w;
    w.sequence = true;
    w.sequenceFile = folder + "/s.tvs";
    ASSERT_TRUE(w.save(folder + "/ws.tvw"));
    const std::string text = QxTest::readFile(folder + "/ws.tvw");
    EXPECT_NE(text.find("<property name=\"Sequence\">"), std::string::npos) << text;
    EXPECT_NE(text.find("<param name=\"filename\">s.tvs</param>"), std::string::npos) << text;
    EXPECT_NE(text.find("<param name=\"filenameBase\">realFolder</param>"), std::string::npos) << text;
    // The tree returned by loadFromFile is owned by the caller, here through the unique_ptr.
    std::unique_ptr<Properties> tree(Properties::loadFromFile(folder + "/ws.tvw"));
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(tree->findSubProperties("Sequence"), nullptr);
    // Two keys, the name and its mark. A further key written into this group would change the
    // count and has to be added here on purpose.
    EXPECT_EQ(tree->findSubProperties("Sequence")->paramNames().size(), 2u);
    // A workspace without a sequence has no mark.
    ASSERT_TRUE(Workspace().save(folder + "/empty.tvw"));
    // The mark would have nothing to refer to without a name, so an empty workspace has to be
    // written without it.
    EXPECT_EQ(QxTest::readFile(folder + "/empty.tvw").find("filenameBase"), std::string::npos);
}

TEST(WorkspaceFile, OnlyARegularFileUpToTheBoundIsRead)
{
    // A FIFO in place of the workspace held the window's start until a writer came; a link to
    // /dev/zero was read until the memory ran out and the window ended.
    const std::string folder = QxTest::makeTempDir();
    struct Case
    {
        const char* name;
        std::optional<QxTest::NotRegularInPlace::Kind> kind; ///< none: a file larger than the bound
        std::string warning;
    };
    const Case cases[] = {
        {"a FIFO", QxTest::NotRegularInPlace::Fifo, " is not a regular file: not read"},
        {"a link to /dev/zero", QxTest::NotRegularInPlace::EndlessDevice, " is not a regular file: not read"},
        {"larger than the bound", std::nullopt,
         " is larger than " + std::to_string(Workspace::MaxFileBytes) + " bytes: not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row number comes from the distance between the addresses of the row and the array,
        // which works because the loop variable is a reference. With a copy the two pointers would
        // be unrelated.
        const std::string path = folder + "/" + std::to_string(&c - cases) + ".tvw";
        // Lives for one pass of the loop, and stays empty for the row that uses an ordinary file.
        // It is built in place, since path and kind are known only here.
        std::optional<QxTest::NotRegularInPlace> inPlace;
        if (c.kind) {
            inPlace.emplace(path, *c.kind);
            ASSERT_TRUE(inPlace->made());
        } else {
            ASSERT_TRUE(liveSetup().save(path));
            // The file starts as a complete workspace and is stretched to one byte above the
            // bound. What is wrong with it is its size at first, so the warning has to name the
            // size and not a syntax error.
            std::filesystem::resize_file(path, Workspace::MaxFileBytes + 1);
        }
        QxTest::LogCapture log;
        // Filled beforehand with two sensors and a duration of 20. A load that cleared or partly
        // filled its output before refusing would change these.
        Workspace kept = liveSetup();
        QxTest::AllocationProbe::resetLargest();
        // A reader that does not stop meets a failing allocation rather than the machine's end.
        QxTest::AllocationProbe::failNextOfAtLeast(std::size_t(256) << 20);
        EXPECT_FALSE(Workspace::load(path, kept));
        // Zero switches the failing allocation off again before the checks below, which allocate
        // memory themselves.
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        // Less than one mebibyte in any single request shows that the refusal comes before a
        // buffer for the file's content is made.
        EXPECT_LT(QxTest::AllocationProbe::largest(), std::size_t(1) << 20);
        EXPECT_EQ(kept.sensors.size(), 2u);
        EXPECT_EQ(kept.view.duration, 20);
        // The whole log is compared, so the order counts: first the property reader's reason with
        // the path, then the workspace's own message, and nothing else.
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"Property file " + path + c.warning,
                                                            "Could not read the workspace " + path}));
        EXPECT_FALSE(inPlace && inPlace->readerBlocked()) << "the reader waited for a writer on the FIFO";
    }
}

TEST(WorkspaceFile, RefusedFilesChangeNothing)
{
    const std::string folder = QxTest::makeTempDir();
    const std::string header = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    auto file = [&](const std::string& body) {
        return header + "<propertyfile version=\"1.1\">" + body + "</propertyfile>\n";
    };
    // A complete sensor, used as the good first entry in the rows below, so that the second sensor
    // is what makes the file refused.
    const std::string sensor0 =
        "<property name=\"Sensor\"><param name=\"index\">0</param><param name=\"uuid\">a</param></property>";
    struct Case
    {
        const char* name;
        std::string content; // empty: a folder of that name
    };
    // The truncated row keeps 90 characters: 39 of the XML line, 28 of the root tag and 23 of the
    // sensor's tag, which ends just before its ">". The row with an empty file holds a line break,
    // because an empty content makes a folder. Index 2 is out of range as two sensors allow 0 and
    // 1.
    const Case cases[] = {
        {"no XML", "this is not a workspace"},
        {"empty file", "\n"},
        {"wrong root", header + "<workspace version=\"1.1\"></workspace>"},
        {"wrong version", header + "<propertyfile version=\"2.0\"></propertyfile>"},
        {"truncated", file(sensor0).substr(0, 90)},
        {"missing sequence",
         file("<property name=\"Sequence\"><param name=\"filename\">nowhere/s.tvs</param></property>")},
        {"sequence names a folder",
         file("<property name=\"Sequence\"><param name=\"filename\">.</param></property>")},
        {"sensor without uuid",
         file("<property name=\"SensorConfiguration\"><property name=\"Sensor\"><param "
              "name=\"index\">0</param></property></property>")},
        {"sensor without index",
         file("<property name=\"SensorConfiguration\"><property name=\"Sensor\"><param "
              "name=\"uuid\">a</param></property></property>")},
        {"index not an integer",
         file("<property name=\"SensorConfiguration\"><property name=\"Sensor\"><param "
              "name=\"index\">0.5</param><param name=\"uuid\">a</param></property></property>")},
        {"index out of range", file("<property name=\"SensorConfiguration\">" + sensor0 +
                                    "<property name=\"Sensor\"><param name=\"index\">2</param><param "
                                    "name=\"uuid\">b</param></property></property>")},
        {"duplicate index", file("<property name=\"SensorConfiguration\">" + sensor0 +
                                 "<property name=\"Sensor\"><param name=\"index\">0</param><param "
                                 "name=\"uuid\">b</param></property></property>")},
        {"a folder named like a workspace", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/bad" + std::to_string(++n) + ".tvw";
        if (c.content.empty())
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
        else
            ASSERT_TRUE(QxTest::writeFile(path, c.content));
        // Made anew for each row, so that a change made by one refused file cannot hide or be
        // blamed on the next.
        Workspace kept = liveSetup();
        EXPECT_FALSE(Workspace::load(path, kept));
        EXPECT_EQ(kept.sensors.size(), 2u);
        EXPECT_EQ(kept.view.duration, 20);
    }
    Workspace kept;
    EXPECT_FALSE(Workspace::load(folder + "/absent.tvw", kept));

    // The same groups are fine in a sequence workspace, which opens no device.
    ASSERT_TRUE(QxTest::writeFile(folder + "/s.tvs", "x"));
    ASSERT_TRUE(QxTest::writeFile(
        folder + "/sequence.tvw",
        file("<property name=\"Sequence\"><param name=\"filename\">s.tvs</param></property><property "
             "name=\"SensorConfiguration\">"
             "<property name=\"Sensor\"><param name=\"index\">0</param></property></property>")));
    // The sensor here has no identifier, which is refused above for live sensors. Beside a
    // sequence it is accepted.
    Workspace sequence;
    EXPECT_TRUE(Workspace::load(folder + "/sequence.tvw", sequence));
}

TEST(WorkspaceFile, ValuesThatDoNotReadCompletelyAreSkippedWithAWarning)
{
    struct Case
    {
        const char* text;
        bool kept;
    };
    const std::string sixteen = "1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1";
    // The first row ends in a blank, as saved matrices do. The second has a leading blank, a plus
    // sign and an exponent, which are also accepted. In the rejected rows one bad number or a
    // wrong count costs the whole matrix, not just one element.
    const Case cases[] = {
        {"1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1 ", true},
        {" +1 0 0 5e0 0 1 0 6 0 0 1 7 0 0 0 1", true},
        {"1 0 0 5 0 1 0 6 0 0 1 7 0 0 0", false},     // 15 numbers
        {"1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1 9", false}, // 17
        {"1 0 0 nan 0 1 0 6 0 0 1 7 0 0 0 1", false},
        {"1 0 0 inf 0 1 0 6 0 0 1 7 0 0 0 1", false},
        {"1 0 0 1e999 0 1 0 6 0 0 1 7 0 0 0 1", false}, // beyond a double
        {"1 0 0 5x 0 1 0 6 0 0 1 7 0 0 0 1", false},
        {"1,0 0 5 0 1 0 6 0 0 1 7 0 0 0 1", false}, // a decimal comma
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = workspacePath();
        Properties root("Workspace");
        root.setParam("Volume/transformation", std::string(c.text));
        // The values set here are the same in each row. Two numbers instead of three, a colour of
        // 2 and a delay of 4.5 are skipped, while the size and the duration are good and have to
        // be read whatever their neighbours hold.
        root.setParam("Volume/resolution", std::string("512 512"));
        root.setParam("Volume/color", std::string("2"));
        root.setParam("Volume/size", std::string("500 500 500"));
        root.setParam("View/startDelay", std::string("4.5"));
        root.setParam("View/duration", std::string("7"));
        ASSERT_TRUE(root.saveToFile(path));

        QxTest::LogCapture log;
        Workspace w;
        // Bad single values do not make the load fail. The caller learns of them through empty
        // optionals and the log.
        ASSERT_TRUE(Workspace::load(path, w));
        EXPECT_EQ(w.volume.transformation.has_value(), c.kept);
        if (c.kept) {
            // The 4th of the sixteen numbers is 5 and belongs to row 0, column 3; the 12th is 7
            // and belongs to row 2, column 3. A column-wise reading would find 0 at both places.
            EXPECT_EQ((*w.volume.transformation)(0, 3), 5);
            EXPECT_EQ((*w.volume.transformation)(2, 3), 7);
        } else {
            EXPECT_TRUE(log.contains("Volume/transformation")) << log.all();
        }
        EXPECT_FALSE(w.volume.resolution);
        EXPECT_FALSE(w.volume.color);
        EXPECT_FALSE(w.view.startDelay);
        EXPECT_TRUE(log.contains("Volume/resolution \"512 512\"")) << log.all();
        EXPECT_EQ(w.volume.size, Eigen::Vector3d(500, 500, 500));
        EXPECT_EQ(w.view.duration, 7);
    }
}

TEST(WorkspaceFile, VolumeResolutionsOutsideThePanelsRangeAreSkippedWithAWarning)
{
    struct Case
    {
        const char* text;
        std::optional<Eigen::Vector3i> kept;
    };
    // Each axis may lie between 1 and 768. One axis outside drops all three: 769 256 256 is
    // skipped whole. 90 is kept, so a resolution need not be a multiple of 64 or a power of two.
    const Case cases[] = {
        {"2147483647 2147483647 2147483647", std::nullopt},
        {"769 256 256", std::nullopt},
        {"256 0 256", std::nullopt},
        {"256 256 -64", std::nullopt},
        {"768 1 768", Eigen::Vector3i(768, 1, 768)},
        {"90 256 90", Eigen::Vector3i(90, 256, 90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = workspacePath();
        Properties root("Workspace");
        root.setParam("Volume/resolution", std::string(c.text));
        root.setParam("Volume/size", std::string("500 500 500"));
        ASSERT_TRUE(root.saveToFile(path));

        QxTest::LogCapture log;
        Workspace w;
        ASSERT_TRUE(Workspace::load(path, w));
        EXPECT_EQ(w.volume.resolution, c.kept);
        // Checked both ways: the warning has to appear for a skipped value and has to be absent
        // for one that was kept.
        EXPECT_EQ(log.contains("Volume/resolution \"" + std::string(c.text) + "\""), !c.kept) << log.all();
        EXPECT_EQ(w.volume.size, Eigen::Vector3d(500, 500, 500));

        // What is skipped leaves the parameters' resolution as it was.
        ReconstructionParameters parameters;
        // Differs from the default of 256 on each axis, so a skipped value that reset the
        // parameters to the default would be noticed.
        parameters.setVolumeResolution(128, 128, 128);
        w.applyVolume(parameters);
        EXPECT_EQ(parameters.snapshot().volumeResolution, c.kept.value_or(Eigen::Vector3i(128, 128, 128)));
    }
}

TEST(WorkspaceFile, AVolumeAtTheResolutionLimitReadsBackEqual)
{
    // The most the panel and the settings dialog let a user set, saved and opened as the window does.
    const int most = VolumeLimits::MaxResolution;
    // The second resolution mixes the largest and the smallest value, so a bound on one axis
    // cannot hide behind the others.
    for (const Eigen::Vector3i& resolution :
         {Eigen::Vector3i(most, most, most), Eigen::Vector3i(most, 1, most)}) {
        SCOPED_TRACE(resolution.transpose());
        ReconstructionParameters parameters;
        parameters.setVolumeResolution(resolution.x(), resolution.y(), resolution.z());
        Workspace saved;
        // The full way of a user's setting: parameters to workspace, workspace to file, and back
        // through load and applyVolume into fresh parameters. A writer that allowed more than the
        // reader would lose the value at the limit.
        saved.takeParameters(parameters);
        const std::string path = workspacePath();
        ASSERT_TRUE(saved.save(path));

        QxTest::LogCapture log;
        Workspace loaded;
        ASSERT_TRUE(Workspace::load(path, loaded));
        EXPECT_EQ(loaded.volume.resolution, resolution);
        EXPECT_FALSE(log.contains("skipped")) << log.all();
        ReconstructionParameters restored;
        loaded.applyVolume(restored);
        EXPECT_EQ(restored.snapshot().volumeResolution, resolution);
    }
}

TEST(WorkspaceFile, VolumeSizesAndTranslationsOutsideThePanelsRangesAreSkippedWithAWarning)
{
    // The panel's spin boxes: 20 to 500 cm per axis, positions within +-10000 cm.
    const std::string cube = "1000 1000 1000";
    const Eigen::Matrix4d centred = pose(0, 0, 1000);
    // Builds the sixteen numbers row by row, with the shifts at the 4th, 8th and 12th place, and
    // takes them as text so that a row can use forms like 1e5.
    auto translation = [](const std::string& x, const std::string& y, const std::string& z) {
        return "1 0 0 " + x + " 0 1 0 " + y + " 0 0 1 " + z + " 0 0 0 1";
    };
    struct Case
    {
        std::string size;
        std::string transformation;
        bool sizeKept;
        bool transformationKept;
    };
    // The file's numbers are ten times the panel's centimetres: 200 to 5000 for a size and up to
    // 100000 either way for a position. 199.9 and 5000.5 are just outside, 200 and 5000 just
    // inside. Size and transformation are judged separately, so one can be skipped while the other
    // is kept.
    const Case cases[] = {
        {"1e300 1e300 1e300", translation("0", "0", "1000"), false, true},
        {"199.9 1000 1000", translation("0", "0", "1000"), false, true},
        {"1000 5000.5 1000", translation("0", "0", "1000"), false, true},
        {"1000 1000 -1000", translation("0", "0", "1000"), false, true},
        {"200 5000 200", translation("100000", "-100000", "0"), true, true},
        {"700 2000 700", translation("0", "-250.5", "1e5"), true, true},
        {cube, translation("100000.5", "0", "1000"), true, false},
        {cube, translation("0", "-100001", "1000"), true, false},
        {cube, translation("0", "0", "1e300"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size + " / " + c.transformation);
        const std::string path = workspacePath();
        Properties root("Workspace");
        root.setParam("Volume/size", c.size);
        root.setParam("Volume/transformation", c.transformation);
        ASSERT_TRUE(root.saveToFile(path));

        QxTest::LogCapture log;
        Workspace w;
        ASSERT_TRUE(Workspace::load(path, w));
        EXPECT_EQ(w.volume.size.has_value(), c.sizeKept);
        EXPECT_EQ(w.volume.transformation.has_value(), c.transformationKept);
        EXPECT_EQ(log.contains("Volume/size \"" + c.size + "\""), !c.sizeKept) << log.all();
        EXPECT_EQ(log.contains("Volume/transformation \"" + c.transformation + "\""), !c.transformationKept)
            << log.all();

        // What is skipped leaves the parameters as they were.
        ReconstructionParameters parameters;
        parameters.setVolumeSize(1000, 1000, 1000);
        // The starting pose has the -0.25 element that the texts in the rows lack, so the kept
        // pose and the one from the file differ even where their shifts are equal.
        parameters.setVolumeTransformation(centred);
        w.applyVolume(parameters);
        const ReconstructionParameters applied = parameters.snapshot();
        EXPECT_EQ(applied.volumeSize, c.sizeKept ? *w.volume.size : Eigen::Vector3d(1000, 1000, 1000));
        EXPECT_EQ(applied.volumeTransformation(), c.transformationKept ? *w.volume.transformation : centred);
    }
}

TEST(WorkspaceFile, ParametersGoInAndOut)
{
    ReconstructionParameters parameters;
    parameters.setNumberOfSensors(2);
    parameters.setVolumeResolution(128, 128, 256);
    parameters.setVolumeSize(400, 500, 600);
    parameters.setVolumeTransformation(pose(1, 2, 800));
    parameters.setDepthIntrinsics(0, intrinsics(570, 320, 240));
    parameters.setColorIntrinsics(0, intrinsics(525, 319, 239));
    parameters.setDepthIntrinsics(1, intrinsics(300, 160, 120));
    // Sensor 1 has no colour matrix of its own; the one derived from depth is no calibration.
    parameters.setDepthWidth(1, 320);
    parameters.setDepthHeight(1, 240);
    parameters.setColorWidth(1, 640);
    parameters.setColorHeight(1, 480);
    parameters.setSensorTransformation(1, pose(-300, 0, 0));
    // Asking for the colour matrix of sensor 1 succeeds although none was set. That is what makes
    // the later check meaningful: takeParameters must not store this derived matrix as a
    // calibration.
    Eigen::Matrix3d derived;
    ASSERT_TRUE(parameters.colorIntrinsics(1, derived));

    Workspace w;
    w.takeParameters(parameters);
    EXPECT_EQ(w.volume.resolution, Eigen::Vector3i(128, 128, 256));
    EXPECT_EQ(w.volume.size, Eigen::Vector3d(400, 500, 600));
    EXPECT_EQ(w.volume.transformation, pose(1, 2, 800));
    // The colour flag was not set above, so this is the parameters' default, taken over as a
    // definite value.
    EXPECT_EQ(w.volume.color, true);
    ASSERT_EQ(w.sensors.size(), 2u);
    EXPECT_EQ(w.sensors[0].colorCalibration, intrinsics(525, 319, 239));
    EXPECT_FALSE(w.sensors[1].colorCalibration);
    EXPECT_EQ(w.sensors[1].depthCalibration, intrinsics(300, 160, 120));
    EXPECT_EQ(w.sensors[1].transformation, pose(-300, 0, 0));
    EXPECT_FALSE(w.sensors[0].depthToColorTransformation);
    Eigen::Matrix3d still;
    ASSERT_TRUE(parameters.depthIntrinsics(1, still)); // the parameters themselves are untouched

    // Applying into other parameters: calibration only for the same sensor count, the volume
    // only outside a reconstruction (the colour flag is refused by its setter during one).
    ReconstructionParameters target;
    target.setNumberOfSensors(3);
    w.applyCalibration(target);
    Eigen::Matrix3d k;
    // Passes when sensor 1 has no depth matrix or a different one. The matrix is compared only
    // after a successful read, because k holds nothing useful otherwise.
    EXPECT_FALSE(target.depthIntrinsics(1, k) && k == intrinsics(300, 160, 120));
    target.setNumberOfSensors(2);
    int changes = 0;
    // Connected after the sensor count was set, so the counter covers the calibration alone.
    target.changed.connect([&] { ++changes; });
    w.applyCalibration(target);
    ASSERT_TRUE(target.depthIntrinsics(1, k));
    EXPECT_EQ(k, intrinsics(300, 160, 120));
    // A lower bound: two depth matrices, one colour matrix and the moved sensor are four values
    // that differ from before. Further notifications are allowed.
    EXPECT_GE(changes, 4);

    w.volume.color = false;
    target.setActive(true);
    w.applyVolume(target);
    // The workspace holds 128 128 256 and no colour, but the parameters still show their defaults
    // because a reconstruction is active. The same call takes effect once setActive(false) has
    // been made.
    EXPECT_EQ(target.snapshot().volumeResolution, Eigen::Vector3i(256, 256, 256));
    EXPECT_TRUE(target.snapshot().colorVolume);
    target.setActive(false);
    w.applyVolume(target);
    EXPECT_EQ(target.snapshot().volumeResolution, Eigen::Vector3i(128, 128, 256));
    EXPECT_EQ(target.snapshot().volumeSize, Eigen::Vector3d(400, 500, 600));
    EXPECT_EQ(target.volumeTransformation(), pose(1, 2, 800));
    EXPECT_FALSE(target.snapshot().colorVolume);
}

TEST(WorkspaceFile, MarkerConfigurationOnlyWithMarkers)
{
    MarkerConfiguration markers;
    Workspace none;
    none.setMarkerConfiguration(markers);
    const std::string empty = workspacePath();
    ASSERT_TRUE(none.save(empty));
    EXPECT_EQ(QxTest::readFile(empty).find("MarkerConfiguration"), std::string::npos);

    markers.setMarker(300, 190, pose(0, 0, 5));
    Workspace with;
    with.setMarkerConfiguration(markers);
    const std::string path = workspacePath();
    ASSERT_TRUE(with.save(path));
    Workspace loaded;
    ASSERT_TRUE(Workspace::load(path, loaded));
    MarkerConfiguration restored;
    // A marker that is not in the file. It has to be gone after applying, which shows that the
    // configuration is replaced and not merged: the size is 1, and the one marker has the id 300.
    restored.setMarker(1, 10, Eigen::Matrix4d::Identity());
    ASSERT_TRUE(loaded.applyMarkerConfiguration(restored));
    ASSERT_EQ(restored.size(), 1);
    EXPECT_EQ(restored.getMarkers()[0].id, 300);
    EXPECT_EQ(restored.getMarkers()[0].size, 190);
    EXPECT_EQ(restored.getMarkers()[0].T, pose(0, 0, 5));

    Workspace noGroup;
    ASSERT_TRUE(Workspace::load(empty, noGroup));
    // The file without the group returns false and leaves the marker from before, so a workspace
    // saved without markers does not clear a configuration in use.
    EXPECT_FALSE(noGroup.applyMarkerConfiguration(restored));
    EXPECT_EQ(restored.size(), 1);
}

namespace {

/// Runs in a child process: a file-size limit makes the writes fail half-way (permissions stop
/// nothing when the tests run as root). 0 when the save reported the failure.
int saveUnderFileSizeLimit(const std::string& path)
{
    // The default action of this signal ends the process as soon as a write passes the limit.
    // Ignored, the write fails with an error that save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to the whole process, and an ordinary process cannot raise the hard limit
    // again, which is why this function must run in a child.
    const rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    Workspace big = liveSetup();
    auto config = std::make_shared<Properties>("SensorProperties");
    // Adds 200 settings, far more than 512 bytes of text, so that the save is sure to reach the
    // limit.
    for (int i = 0; i < 200; ++i)
        config->setParam("Key" + std::to_string(i), i);
    big.sensors[0].config = config;
    return big.save(path) ? 1 : 0;
}

} // namespace

TEST(WorkspaceFile, AFailedSaveKeepsTheOldFile)
{
    const std::string folder = QxTest::makeTempDir();
    const std::string path = folder + "/keep.tvw";
    ASSERT_TRUE(liveSetup().save(path));
    const std::string before = QxTest::readFile(path);
    ASSERT_FALSE(before.empty());

    // The statement runs in a child process, so the limit and the ignored signal end with it.
    // _exit leaves without running the exit handlers inherited from the test program. Code 0 means
    // that save returned false.
    EXPECT_EXIT(_exit(saveUnderFileSizeLimit(path)), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(QxTest::readFile(path), before);
    // The directory is listed as well as the file's content, because a failed save could keep the
    // old file and still leave a half-written temporary one beside it.
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files), QStringList{"keep.tvw"});

    // Other targets that cannot be written.
    EXPECT_FALSE(liveSetup().save(folder + "/missing/ws.tvw"));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/dir.tvw")));
    EXPECT_FALSE(liveSetup().save(folder + "/dir.tvw"));
    EXPECT_FALSE(liveSetup().save(""));
    // The folder dir.tvw is not listed because only files are asked for. The three refused saves
    // must not have left any file of their own.
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files), QStringList{"keep.tvw"});

    // A successful save keeps the old file's permissions.
    ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner));
    Workspace small;
    ASSERT_TRUE(small.save(path));
    // Makes sure that the save really replaced the content; otherwise the permissions checked
    // below would be those of a file nobody wrote to.
    EXPECT_NE(QxTest::readFile(path), before);
    const QFile::Permissions everyone = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // QFile also reports what the current user may do, in separate bits. The mask removes them, so
    // the comparison holds for owner, group and others alone.
    EXPECT_EQ(QFile::permissions(QString::fromStdString(path)) & everyone,
              QFile::ReadOwner | QFile::WriteOwner);
}

// ---------------------------------------------------------------- what a file may cost

namespace {

const std::string kFileHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<propertyfile version=\"1.1\">\n";
const std::string kFileTail = "</propertyfile>\n";

/// A workspace of at most MaxFileBytes whose "SensorConfiguration" holds sensor(0), sensor(1),
/// ... while they fit, or the first `count` of them.
std::string sensorsFile(const std::function<std::string(std::size_t)>& sensor,
                        std::size_t count = std::size_t(-1))
{
    const std::string open = "<property name=\"SensorConfiguration\">\n", close = "</property>\n";
    std::string xml = kFileHead + open;
    // The closing tags are subtracted first, so the finished text stays within the bound and is
    // still complete XML. A group that would not fit is left out whole.
    const std::size_t room = Workspace::MaxFileBytes - close.size() - kFileTail.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string next = sensor(i);
        if (xml.size() + next.size() > room)
            break;
        xml += next;
    }
    return xml + close + kFileTail;
}

std::string liveSensor(std::size_t i)
{
    // Index and identifier are both the running number, so the sensors are numbered without gaps
    // and each identifier is different. The file is then valid in everything but the number of its
    // sensors.
    return "<property name=\"Sensor\"><param name=\"index\">" + std::to_string(i) +
           "</param><param name=\"uuid\">" + std::to_string(i) + "</param></property>\n";
}

} // namespace

TEST(WorkspaceFile, WhatTheByteBoundAdmitsIsReadWithinItsMemoryOrRefused)
{
    // 167,901 sensor groups in 16 MB: each identifier was checked against all earlier ones for
    // half a minute. A value of 8 million numbers was split whole before its count was checked.
    const std::string sensorsRefused =
        " names more than " + std::to_string(Workspace::MaxSensors) + " sensors";
    struct Case
    {
        const char* name;
        std::string content;
        bool reads;
        std::size_t sensors; ///< read
        std::string warning; ///< the first logged, after the path
    };
    const std::string manyNumbers = [] {
        std::string numbers;
        numbers.reserve(Workspace::MaxFileBytes);
        // Stops 200 bytes early to leave room for the tags around the value, which take about 160.
        // Each number takes two bytes with its blank, hence the 8 million.
        while (numbers.size() < Workspace::MaxFileBytes - 200)
            numbers += "1 ";
        return numbers;
    }();
    // Refused rows keep the 2 sensors that the workspace held before. The last row is read, and as
    // its file names no sensors the 2 are replaced by none. Its warning quotes the first 64 bytes,
    // that is 32 ones with their blanks.
    const Case cases[] = {
        {"16 MB of live sensors", sensorsFile(liveSensor), false, 2, sensorsRefused},
        {"16 MB of empty sensor groups",
         sensorsFile([](std::size_t) { return std::string("<property name=\"Sensor\"/>"); }), false, 2,
         sensorsRefused},
        {"one sensor more than the bound", sensorsFile(liveSensor, Workspace::MaxSensors + 1), false, 2,
         sensorsRefused},
        {"as many sensors as the bound", sensorsFile(liveSensor, Workspace::MaxSensors), true,
         Workspace::MaxSensors, ""},
        {"a value of 8 million numbers",
         kFileHead + "<property name=\"Volume\"><param name=\"transformation\">" + manyNumbers +
             "</param></property>" + kFileTail,
         true, 0,
         ": skipped Volume/transformation \"1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
         "...\" (not a valid value)"},
    };
    const std::string path = workspacePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.content.size(), Workspace::MaxFileBytes);
        ASSERT_TRUE(QxTest::writeFile(path, c.content));
        QxTest::LogCapture log;
        Workspace w = liveSetup();
        QxTest::AllocationProbe::resetLargest();
        QxTest::AllocationProbe::resetPeak();
        // The contents of the rows are megabytes held by the test itself, so what is in use now is
        // taken off the peak to get the cost of the load alone.
        const std::size_t before = QxTest::AllocationProbe::inUse();
        EXPECT_EQ(Workspace::load(path, w), c.reads);
        const std::size_t cost = QxTest::AllocationProbe::peak() - before;
        // What a property file of that size may cost, and no buffer beyond a few times the file.
        EXPECT_LT(cost, std::size_t(512) << 20);
        // A limit on single requests beside the one on the total: it catches a list of millions of
        // numbers kept in one block.
        EXPECT_LT(QxTest::AllocationProbe::largest(), 4 * Workspace::MaxFileBytes);
        EXPECT_EQ(w.sensors.size(), c.sensors);
        if (!c.warning.empty()) {
            ASSERT_FALSE(log.empty());
            // The first message is the one compared, since the specific reason has to come before
            // any general one that follows it.
            EXPECT_EQ(log.messages().front(), "Workspace " + path + c.warning);
        }
    }
}

TEST(WorkspaceFile, TheLogNamesTheFirstSkippedValuesEachCutShort)
{
    // A value of a megabyte went into the log whole, and a file of many sensors logged a line
    // for every value that did not read.
    Properties root("Workspace");
    root.setParam("Volume/transformation", std::string(std::size_t(1) << 20, '7'));
    std::string umlauts = "x";
    for (int i = 0; i < 100; ++i)
        umlauts += "\xC3\xBC";
    // One byte for the x and 100 characters of two bytes each, 201 bytes in all. The x makes the
    // characters start at even byte positions, so that a cut after 64 bytes falls inside one of
    // them.
    root.setParam("Volume/size", umlauts);
    Properties* configuration = root.addSubProperties("SensorConfiguration");
    for (int i = 0; i < 30; ++i) {
        Properties* sensor = configuration->addSubProperties("Sensor");
        sensor->setParam("index", i);
        sensor->setParam("uuid", "camera " + std::to_string(i));
        // An orientation of 4 is not valid. It costs the sensor this one value, so all 30 sensors
        // are still read.
        sensor->setParam("orientation", std::string("4"));
    }
    const std::string path = workspacePath();
    ASSERT_TRUE(root.saveToFile(path));

    QxTest::LogCapture log;
    Workspace w;
    ASSERT_TRUE(Workspace::load(path, w));
    EXPECT_EQ(w.sensors.size(), 30u);
    const std::vector<std::string> lines = log.messages();
    // Two volume values and 30 orientations are skipped, 32 in all. The first 20 get a line each
    // and one last line counts the other 12.
    ASSERT_EQ(lines.size(), 21u) << log.all();
    const std::string prefix = "Workspace " + path + ": skipped ";
    EXPECT_EQ(lines[0],
              prefix + "Volume/transformation \"" + std::string(64, '7') + "...\" (not a valid value)");
    // Cut before the character that the 64th byte is in.
    EXPECT_EQ(lines[1], prefix + "Volume/size \"" + umlauts.substr(0, 63) + "...\" (not a valid value)");
    for (std::size_t i = 2; i < 20; ++i)
        EXPECT_EQ(lines[i], prefix + "SensorConfiguration/Sensor/orientation \"4\" (not a valid value)");
    EXPECT_EQ(lines[20], prefix + "12 more values that are not valid");
}

TEST(WorkspaceFile, RunningOutOfMemoryWhileReadingRefusesTheFileAndChangesNothing)
{
    // As many live sensors as a workspace may hold: the file's text, its copy and the sensors read
    // from it are the largest requests; each fails in turn.
    const std::string path = workspacePath();
    const std::string content = sensorsFile(liveSensor, Workspace::MaxSensors);
    ASSERT_TRUE(QxTest::writeFile(path, content));
    std::size_t failures = 0;
    // Has no fixed number of passes: each pass lets one more large request succeed before the
    // failing one, until a load gets through without meeting a failure.
    for (;; ++failures) {
        SCOPED_TRACE(failures);
        QxTest::LogCapture log;
        Workspace kept = liveSetup();
        // Starts as true, so that a load that throws and assigns nothing also fails the check for
        // a refusal below.
        bool read = true;
        // Requests of at least the file's size count. The second argument is how many of them
        // succeed first: 0 fails the first, 1 the second, and so on.
        QxTest::AllocationProbe::failNextOfAtLeast(content.size(), failures);
        EXPECT_NO_THROW(read = Workspace::load(path, kept));
        const bool failed = QxTest::AllocationProbe::failedOnce();
        // Switched off before the checks, whose own messages could otherwise meet the failing
        // allocation.
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        if (!failed) {
            EXPECT_TRUE(read);
            EXPECT_EQ(kept.sensors.size(), Workspace::MaxSensors);
            break;
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(kept.sensors.size(), 2u);
        EXPECT_EQ(kept.view.duration, 20);
        EXPECT_EQ(log.count("does not fit in memory"), 1) << log.all();
        // Ends the loop if the failures do not stop, for example when a reader repeats a failed
        // request.
        ASSERT_LT(failures, 20u);
    }
    // At least three passes have to meet a failure, one for each of the large requests named
    // above. Fewer would mean that the probe missed some and the refusals were not tested.
    EXPECT_GE(failures, 3u);
}
