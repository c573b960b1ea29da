// The real main window without cameras: pages and layouts by application state, workspace files
// through the window (refused and partly unreadable files, a save that fails half-way), opening
// files by their ending, the Recent Files menu, dropped files, and the small dialogs.

#include "windowtesting.h"

#include "allocationprobe.h"
#include "app/aboutdialog.h"
#include "app/recentfiles.h"
#include "app/reconstructionsettingsdialog.h"
#include "app/sequencecontrol.h"
#include "app/settingsdialog.h"
#include "app/workspacefile.h"
#include "core/modaldialog.h"
#include "core/platform.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "fifoinplace.h"
#include "gl/glview.h"
#include "logcapture.h"
#include "mesh/plyfile.h"
#include "meshshapes.h"
#include "reconstruction/framehandover.h"
#include "sensors/sequenceplayer.h"
#include "sequencefile.h"
#include "urlrecorder.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"
#include "views/interactiveview.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QScreen>
#include <QTest>

#include <Eigen/LU>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

using namespace Quendrix;
using QxTest::waitUntil;

namespace {

// Drives the real main window through its menus, slots, drops and start path, then checks what
// that leaves behind: application state, page, volume size, messages, log and recent files. Tests
// write the files they need into the fixture's own folder and set fileDialogs.answer to the path a
// file dialog is to return before they trigger the action. The messages the window raised are read
// from boxes.boxes, which a test clears before an act whose messages it counts. Opening must
// either take effect as a whole or leave everything as it was, so many tests take a snapshot first
// and compare afterwards.
class FileWindowTest : public QxTest::WindowTest
{
  protected:
    // The engines object comes from the base class, so it is constructed before m_seams asks it
    // for the factory and is destroyed only after m_seams is gone.
    FileWindowTest() : m_seams(QxTest::allDeviceSeams(engines.factory())) {}

    /// A workspace without input whose volume has the given size.
    std::string volumeWorkspace(const std::string& name, double size)
    {
        Workspace workspace;
        workspace.volume.size = Eigen::Vector3d(size, size, size);
        const std::string path = m_folder + "/" + name;
        // EXPECT, not ASSERT: an ASSERT returns without a value and does not compile in a function
        // that returns a string. A failed save is reported and the path is still returned.
        EXPECT_TRUE(workspace.save(path));
        return path;
    }

    /// A workspace of live sensors with these device identifiers.
    std::string liveWorkspace(const std::string& name, const std::vector<std::string>& ids)
    {
        const std::string path = m_folder + "/" + name;
        EXPECT_TRUE(QxTest::saveLiveWorkspace(path, ids));
        return path;
    }

    // Returns a copy of the size. The guard in "lock" lives until the function ends, so the three
    // values are read together under the lock and the caller needs none.
    static Eigen::Vector3d volumeSize(MainWindow* window)
    {
        const ReconstructionParameters* parameters = window->dataModel()->parameters();
        const auto lock = parameters->lock();
        return parameters->volumeSize;
    }

    // GoogleTest makes a new fixture object for each test, so files of the same name in two tests
    // do not meet. It also means that a test run again in a child process has a different folder
    // here.
    std::string m_folder = QxTest::makeTempDir();

  private:
    // Held as a member so that the replaced seams stay in place for the whole test body, including
    // the windows made in it.
    ScopedOpenClSeams m_seams;
};

// --- Pages and layouts -----------------------------------------------------------------------------

TEST_F(FileWindowTest, PageAndLayoutFollowTheApplicationState)
{
    MainWindow* window = openWindow();
    Ui_MainWindow& ui = window->form();
    struct Case
    {
        // The state is set directly on the data model, without opening anything. The page, the
        // layout and the File menu then have to follow from the state alone.
        int state;
        int page;
        int layout;
        bool fileMenu;
    };
    // States 0 and 1 share page 0 and layout 1, and only state 2 disables the File menu. State 0
    // comes last on purpose: it is reached from state 3 and not from a fresh window, and the
    // camera check after the loop needs the window to be in it.
    for (const Case c :
         {Case{1, 0, 1, true}, Case{2, 1, 2, false}, Case{3, 2, 3, true}, Case{0, 0, 1, true}}) {
        SCOPED_TRACE(c.state);
        window->dataModel()->setState(c.state);
        EXPECT_EQ(ui.stackedWidget->currentIndex(), c.page);
        EXPECT_EQ(ui.displayWidget->layoutMode(), c.layout);
        EXPECT_EQ(ui.menuFile->isEnabled(), c.fileMenu);
        // The array is in the order of the stacked widget's indices, so i can be compared with
        // c.page. With an Ignored policy a page's size hint does not count, so the hidden pages do
        // not widen the stack: for state 2 only pageReconstruction is Preferred.
        QWidget* pages[] = {ui.pageCapture, ui.pageReconstruction, ui.pageVisualization};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pages[i]->sizePolicy().horizontalPolicy(),
                      i == c.page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        // The playback controls belong to a sequence, and none is open in any of the four cases.
        EXPECT_TRUE(ui.playbackWidget->isHidden());
        if (c.state == 2) {
            // The default volume keeps colour, whose button shows.
            EXPECT_FALSE(ui.pushButtonShowColor->isHidden());
            EXPECT_TRUE(ui.pushButtonShowColor->isChecked());
        }
        if (c.state == 3) {
            EXPECT_TRUE(ui.pushButtonContinueReconstruction->isHidden()); // no scan to continue
        }
        // Covers the first case and the last one, states 1 and 0, which both show the capture
        // page.
        if (c.state <= 1) {
            // Nothing to record or reconstruct without an input.
            EXPECT_FALSE(ui.pushButtonStartReconstruction->isEnabled());
            EXPECT_FALSE(ui.pushButtonRecord->isEnabled());
            EXPECT_TRUE(ui.widgetTimedReconstruction->isHidden());
        }
    }
    // Back at state 0 the point cloud's camera stands 6 m back from the origin, looking at it.
    const Eigen::Matrix4d camera = ui.displayWidget->pointCloudView()->glView()->getMatrix();
    // The view matrix takes world points into the camera's frame, where the camera itself is the
    // origin. Its inverse applied to (0, 0, 0, 1) therefore gives the camera's place in the world,
    // here z = -6000 in millimetres.
    const Eigen::Vector4d origin = camera.inverse() * Eigen::Vector4d(0, 0, 0, 1);
    EXPECT_TRUE(origin.isApprox(Eigen::Vector4d(0, 0, -6000, 1)));
}

// --- Workspaces through the window ---------------------------------------------------------------

TEST_F(FileWindowTest, RefusedWorkspacesChangeNothing)
{
    // One window takes all the refused files in turn and then the good one, so something left over
    // from a refusal would show in a later pass.
    MainWindow* window = openWindow();
    const std::string good = volumeWorkspace("good.tvw", 640);
    const std::string text = QxTest::readFile(good);
    // The variants below are made by replacing text in this file, so the root element's name has
    // to be in it for them to mean anything.
    ASSERT_NE(text.find("propertyfile"), std::string::npos);
    // Writes a copy of the good file in which the first occurrence of "from" is replaced by "to".
    // The rest stays readable, so the refusal comes from that one change.
    auto variant = [&](const std::string& name, const std::string& from, const std::string& to) {
        std::string changed = text;
        const std::size_t at = changed.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        changed.replace(at, from.size(), to);
        const std::string path = m_folder + "/" + name;
        EXPECT_TRUE(QxTest::writeFile(path, changed));
        return path;
    };
    // Saves a workspace that "fill" has changed. Each such file also carries the 640 volume, so a
    // file that was refused only after its volume had been applied would show in volumeSize.
    auto saved = [&](const std::string& name, const std::function<void(Workspace&)>& fill) {
        Workspace workspace;
        workspace.volume.size = Eigen::Vector3d(640, 640, 640);
        fill(workspace);
        const std::string path = m_folder + "/" + name;
        EXPECT_TRUE(workspace.save(path));
        return path;
    };
    auto sensor = [](int index, const std::string& uuid) {
        Workspace::Sensor s;
        s.index = index;
        s.uuid = uuid;
        return s;
    };

    // The sequence has to exist while the workspace that names it is saved. It is removed
    // afterwards, so that only loading meets the missing file.
    const std::string sequence = m_folder + "/s.tvs";
    ASSERT_TRUE(QxTest::writeFile(sequence, "sequence"));
    const std::string missingSequence = saved("missing sequence.tvw", [&](Workspace& w) {
        w.sequence = true;
        w.sequenceFile = sequence;
    });
    ASSERT_TRUE(QFile::remove(QString::fromStdString(sequence)));
    // A folder whose name has the right ending: it exists, so a check for existence alone would
    // let it through.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_folder + "/folder.tvw")));
    ASSERT_TRUE(QxTest::writeFile(m_folder + "/text.tvw", "no XML at all"));

    struct Case
    {
        const char* what;
        std::string path;
    };
    // The cases fail at different depths: the path cannot be read as a file, the text is not XML,
    // the root or version is wrong, or the content is well formed but breaks a rule of the
    // workspace.
    const Case cases[] = {
        {"no XML", m_folder + "/text.tvw"},
        {"another root", variant("root.tvw", "<propertyfile", "<otherfile")},
        {"another version", variant("version.tvw", "\"1.1\"", "\"7.0\"")},
        {"missing sequence", missingSequence},
        {"sensor without identifier", saved("no uuid.tvw",
                                            [&](Workspace& w) {
                                                // The first sensor is complete and the second has an
                                                // empty identifier, so the check has to go past the
                                                // first entry.
                                                w.sensors = {sensor(0, "a"), sensor(1, "")};
                                            })},
        {"index twice", saved("twice.tvw",
                              [&](Workspace& w) {
                                  // The identifiers differ and only the index 0 is used twice, so
                                  // it is the index that must be unique.
                                  w.sensors = {sensor(0, "a"), sensor(0, "b")};
                              })},
        {"a folder", m_folder + "/folder.tvw"},
        {"nothing there", m_folder + "/none.tvw"},
    };
    // Taken once before the loop, so that each pass is compared with the untouched window and not
    // with what the pass before it left.
    const Eigen::Vector3d before = volumeSize(window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        fileDialogs.answer = QString::fromStdString(c.path);
        window->onOpenWorkspace();
        // ASSERT, because the next lines index the first box and must not run without one.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "Open Workspace");
        EXPECT_EQ(boxes.boxes[0].text, "Could not load workspace");
        EXPECT_EQ(volumeSize(window), before);
        EXPECT_EQ(window->dataModel()->state(), 0);
        // A path goes into the recent files only after it has opened; a refused one must not be
        // offered again.
        EXPECT_TRUE(RecentFiles::list().isEmpty());
    }
    // The request of the last pass stands for all of them, since every pass goes through the same
    // slot.
    const FileDialogRequest& request = fileDialogs.requests.back();
    EXPECT_EQ(request.kind, FileDialogRequest::OpenFile);
    EXPECT_EQ(request.caption, "Open Workspace");
    EXPECT_EQ(request.filter, "Trellovan workspace (*.tvw)");

    // The good one loads.
    boxes.boxes.clear();
    fileDialogs.answer = QString::fromStdString(good);
    window->onOpenWorkspace();
    EXPECT_TRUE(boxes.boxes.empty());
    // The same window now takes 640, which shows that the refusals above were not due to the
    // volume that the files share.
    EXPECT_EQ(volumeSize(window), Eigen::Vector3d(640, 640, 640));
    EXPECT_EQ(RecentFiles::list(), QStringList{QString::fromStdString(good)});
}

// Unlike a wrong root or version, a single value that cannot be read does not refuse the file: it
// is left out with a line in the log and its neighbours are still applied.
TEST_F(FileWindowTest, ValuesThatDoNotReadAreSkipped)
{
    MainWindow* window = openWindow();
    // Both matrices are taken before the file is opened, since a skipped value has to leave the
    // one in use and not a zero or identity matrix.
    const Eigen::Matrix4d volumeBefore = window->dataModel()->parameters()->volumeTransformation();
    const Eigen::Matrix4d cloudBefore = window->form().displayWidget->pointCloudView()->glView()->getMatrix();

    // Built from raw properties, because malformed text has to get into the file and a Workspace
    // is filled with numbers and matrices.
    Properties root("Workspace");
    // Fifteen numbers where a 4x4 matrix needs sixteen.
    root.setParam("Volume/transformation", std::string("1 0 0 0 0 1 0 0 0 0 1 0 0 0 0"));
    root.setParam("Volume/size", std::string("500 600 700"));
    // Sixteen entries this time, but the twelfth is "nan": the right count is not enough, each
    // number has to be finite.
    root.setParam("View/pointCloudTransformation", std::string("1 0 0 0 0 1 0 0 0 0 1 nan 0 0 0 1"));
    root.setParam("View/startDelay", 4);
    // An empty section: the file describes no sensors, so opening it needs no camera.
    root.addSubProperties("SensorConfiguration");
    const std::string path = m_folder + "/partly.tvw";
    ASSERT_TRUE(root.saveToFile(path));

    // Ticked beforehand, so that a file that does not mention the duration could be caught
    // clearing it.
    window->form().checkBoxDuration->setChecked(true);
    QxTest::LogCapture log;
    EXPECT_TRUE(window->openFile(path));
    EXPECT_TRUE(window->dataModel()->parameters()->volumeTransformation().isApprox(volumeBefore));
    EXPECT_TRUE(window->form().displayWidget->pointCloudView()->glView()->getMatrix().isApprox(cloudBefore));
    EXPECT_EQ(volumeSize(window), Eigen::Vector3d(500, 600, 700));
    EXPECT_EQ(window->form().spinBoxStartDelay->value(), 4);
    // One line for the volume's transformation with its 15 numbers and one for the point cloud's
    // with its nan. The size and the start delay read well and add none.
    EXPECT_EQ(log.count("skipped"), 2);
    // Without "duration" the timed start stays as it was.
    EXPECT_TRUE(window->form().checkBoxDuration->isChecked());
}

/// The target of the failing save: the parent's choice reaches the re-run test in the child.
std::string failingSaveTarget(const std::string& folder)
{
    // The environment is what a child process inherits when it starts the program afresh;
    // variables of this process and the path in m_folder do not carry over.
    static const char* const variable = "QX_TEST_FAILING_WORKSPACE_SAVE";
    if (const char* inherited = std::getenv(variable))
        return inherited;
    const std::string path = folder + "/keep.tvw";
    // The 1 overwrites an existing value. This has to happen before the child starts, or the child
    // would choose a file in its own folder.
    setenv(variable, path.c_str(), 1);
    return path;
}

// In the "threadsafe" style the child starts the test program again and runs this test from its
// first line up to the EXPECT_EXIT. Everything before that line therefore runs twice, once in each
// process, and has to work in both.
TEST_F(FileWindowTest, ASaveThatFailsWhileWritingKeepsTheOldFile)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string path = failingSaveTarget(m_folder);
    // The parent's folder is new, so its target does not exist yet. By the time the child gets
    // here the parent has written the file, so the child finds it and leaves its contents alone.
    const bool parent = !QFileInfo::exists(QString::fromStdString(path));
    if (parent) {
        ASSERT_TRUE(QxTest::writeFile(path, "the old workspace"));
    }

    // In a child process: writes beyond 64 bytes fail (root ignores permissions, not this).
    auto saveUnderLimit = [this, &path] {
        // The window is made before the limit is set, so that files written while it starts are
        // not affected and only the save meets the limit.
        MainWindow* window = makeWindow();
        // By default SIGXFSZ ends the process at the first write beyond the limit. Ignored, the
        // write fails with an error instead, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit in bytes. The limit holds for every file the process writes, which
        // is why it is set in a child and not in the process that runs the other tests.
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        fileDialogs.answer = QString::fromStdString(path);
        window->onSaveWorkspace();
        // Failed expectations in the child would not reach the parent's result, so the findings
        // are gathered into booleans and handed over as the exit code.
        const bool reported = boxes.boxes.size() == 1 && boxes.boxes[0].title == "Save Workspace" &&
                              boxes.boxes[0].text == "Could not save workspace";
        const bool notRecent = RecentFiles::list().isEmpty();
        // Ends the child at once, without destructors or exit handlers, which would otherwise run
        // under the file size limit. The code is 0 only if the one expected box came and the path
        // did not go into the recent files.
        std::_Exit(reported && notRecent ? 0 : 1);
    };
    EXPECT_EXIT(saveUnderLimit(), ::testing::ExitedWithCode(0), "");
    // The file has to keep its old bytes in full, so a failed save may neither truncate it nor
    // write its beginning.
    EXPECT_EQ(QxTest::readFile(path), "the old workspace");
    // The list must hold keep.tvw alone: a partly written file left beside the target would appear
    // here as a second entry.
    EXPECT_EQ(QDir(QString::fromStdString(m_folder)).entryList(QDir::Files), QStringList{"keep.tvw"});
    // A repeated run in the same process would otherwise take the path in the old folder instead
    // of making its own.
    unsetenv("QX_TEST_FAILING_WORKSPACE_SAVE");
}

TEST_F(FileWindowTest, SavedWorkspacesTakeTheirExtensionAndReplaceOnlyWhenAsked)
{
    MainWindow* window = openWindow();
    const QString folder = QString::fromStdString(m_folder);
    const QString replace = "ws.tvw already exists.\nDo you want to replace it?";
    // The steps build on each other: the first creates ws.tvw, the second adds room.v2.tvw, and
    // the last two meet the existing ws.tvw. "room.v2" becomes "room.v2.tvw", so a dot in the name
    // does not count as an ending.
    struct Step
    {
        const char* chosen; // typed without ".tvw"
        QMessageBox::StandardButton answer;
        QString question; // empty: none asked
        QStringList files;
        bool replaced; // ws.tvw was (re)written, not left as the old bytes
    } steps[] = {
        {"ws", QMessageBox::NoButton, "", {"ws.tvw"}, true},
        {"room.v2", QMessageBox::NoButton, "", {"room.v2.tvw", "ws.tvw"}, false},
        {"ws", QMessageBox::No, replace, {"room.v2.tvw", "ws.tvw"}, false},
        {"ws", QMessageBox::Yes, replace, {"room.v2.tvw", "ws.tvw"}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.chosen) + " " + step.question.toStdString());
        // Before each step but the first, ws.tvw gets bytes that are no workspace. Whether it
        // loads afterwards then tells whether the step wrote it: after "No" it does not load,
        // after "Yes" it does.
        if (QFileInfo::exists(folder + "/ws.tvw"))
            ASSERT_TRUE(QxTest::writeFile(m_folder + "/ws.tvw", "the old workspace"));
        boxes.boxes.clear();
        // Has to be set before the save, which asks its question while the slot is running.
        boxes.questionAnswer = step.answer;
        fileDialogs.answer = folder + "/" + step.chosen;
        window->onSaveWorkspace();
        if (step.question.isEmpty()) {
            EXPECT_TRUE(boxes.boxes.empty());
        } else {
            // The question names ws.tvw although "ws" was typed, so the ending is added before the
            // check for an existing file. Otherwise the file would be replaced without asking.
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].title, "Save Workspace");
            EXPECT_EQ(boxes.boxes[0].text, step.question);
        }
        // entryList sorts by name, so room.v2.tvw comes before ws.tvw although it was made later.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), step.files);
        Workspace loaded;
        EXPECT_EQ(Workspace::load(m_folder + "/ws.tvw", loaded), step.replaced);
    }
    // What Open Workspace's filter shows opens.
    Workspace loaded;
    EXPECT_TRUE(Workspace::load(m_folder + "/room.v2.tvw", loaded));
}

TEST_F(FileWindowTest, ASequenceWorkspaceSurvivesMovingItsFolder)
{
    // The sequence lies in a subfolder of the workspace's folder, so the path from one to the
    // other stays the same when the whole folder moves.
    const std::string folder = m_folder + "/scan";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/data")));
    // Five frames of 64 x 48. The count is checked again after the move to show that the same
    // sequence was opened.
    ASSERT_TRUE(
        QxTest::writeSequenceFile(folder + "/data/s.tvs", 5, 64, 48, nullptr, QxTest::numberedFrames()));

    MainWindow* window = openWindow();
    Ui_MainWindow& ui = window->form();
    ASSERT_TRUE(window->openFile(folder + "/data/s.tvs"));
    EXPECT_EQ(window->dataModel()->state(), 1);
    EXPECT_EQ(ui.comboBoxSensor->count(), 1);
    EXPECT_EQ(ui.comboBoxSensor->itemText(0), "Sequence (sensor #1)");
    EXPECT_TRUE(ui.comboBoxDepthFormat->isHidden());
    EXPECT_TRUE(ui.labelColorFormat->isHidden());
    EXPECT_FALSE(ui.playbackWidget->isHidden());
    EXPECT_TRUE(ui.pushButtonStartReconstruction->isEnabled());
    // A sequence can be reconstructed but not recorded again, so of the two buttons only the first
    // is enabled.
    EXPECT_FALSE(ui.pushButtonRecord->isEnabled());
    EXPECT_EQ(ui.verticalLayoutSensorController->count(), 0); // a sequence has no device panel
    EXPECT_EQ(RecentFiles::list().value(0), QString::fromStdString(folder + "/data/s.tvs"));

    ASSERT_NE(window->frameHandover()->player(), nullptr);
    // A position away from the start, so that a player that merely began anew would not pass the
    // check at the end.
    window->frameHandover()->player()->setCurrentFrame(3);
    fileDialogs.answer = QString::fromStdString(folder + "/ws.tvw");
    window->onSaveWorkspace();
    // The path below the workspace's folder has to be in the file. That it is resolved against the
    // workspace's own place is shown by opening it after the move.
    EXPECT_NE(QxTest::readFile(folder + "/ws.tvw").find("data/s.tvs"), std::string::npos);
    // The first window goes before the folder is renamed, so that nothing still plays from the old
    // path and the fresh window takes everything from the file.
    closeWindow(window);

    const std::string moved = m_folder + "/moved";
    // After the rename nothing is left at the old path, so a stored absolute path would lead
    // nowhere.
    ASSERT_TRUE(QDir().rename(QString::fromStdString(folder), QString::fromStdString(moved)));
    // The workspace is given to the window as it is made, as on the command line, and not opened
    // in a running one.
    MainWindow* fresh = makeWindow(moved + "/ws.tvw");
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(fresh->dataModel()->state(), 1);
    EXPECT_EQ(fresh->form().comboBoxSensor->itemText(0), "Sequence (sensor #1)");
    ASSERT_NE(fresh->frameHandover()->player(), nullptr);
    EXPECT_EQ(fresh->frameHandover()->player()->frameCount(), 5);
    EXPECT_EQ(fresh->frameHandover()->player()->currentFrame(), 3); // where it was saved
}

// --- Opening by ending, recent files, drops -----------------------------------------------------------

TEST_F(FileWindowTest, FilesOpenByTheirEnding)
{
    MainWindow* window = openWindow();
    // The ending is in capitals and still has to be taken for a workspace.
    const std::string scan = volumeWorkspace("SCAN.TVW", 480);
    const std::string mesh = m_folder + "/scan.ply";
    // The window has no opener for this ending here: openFile returns false without a message,
    // unlike a known ending with unreadable content.
    ASSERT_TRUE(QxTest::writeFile(mesh, "ply\n"));
    const std::string broken = m_folder + "/broken.tvs";
    ASSERT_TRUE(QxTest::writeFile(broken, "not a sequence"));
    ASSERT_TRUE(QxTest::writeFile(m_folder + "/broken.tvw", "not a workspace"));

    struct Case
    {
        std::string path;
        bool opened;
        // nullptr means that no box may appear.
        const char* box;
    };
    const Case cases[] = {
        {scan, true, nullptr},
        {mesh, false, nullptr},
        {m_folder + "/broken.tvw", false, "Could not load workspace"},
        {broken, false, "Could not load sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        boxes.boxes.clear();
        EXPECT_EQ(window->openFile(c.path), c.opened);
        ASSERT_EQ(boxes.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            // The title is "Open Workspace" for the broken sequence too; only the text tells the
            // two apart.
            EXPECT_EQ(boxes.boxes[0].title, "Open Workspace");
            EXPECT_EQ(boxes.boxes[0].text, c.box);
        }
        // Holds for the file that opens as well, since it carries only a volume and no input.
        EXPECT_EQ(window->dataModel()->state(), 0);
    }
    // The 480 comes from the first case and has to outlast the three refused files after it.
    EXPECT_EQ(volumeSize(window), Eigen::Vector3d(480, 480, 480));
    EXPECT_EQ(RecentFiles::list(), QStringList{QString::fromStdString(scan)});
}

TEST_F(FileWindowTest, TheRecentFilesMenu)
{
    MainWindow* window = openWindow();
    QMenu* menu = window->form().menuRecentFiles;
    // Keeps only what the user sees as a file: the separator and the "Clear" action have no path
    // in their data and drop out, as do entries that are hidden for now.
    auto visibleEntries = [menu] {
        QStringList texts;
        for (QAction* action : menu->actions())
            if (action->isVisible() && !action->isSeparator() && action->data().isValid())
                texts << action->text();
        return texts;
    };
    EXPECT_FALSE(menu->isEnabled());

    const std::string first = volumeWorkspace("first.tvw", 300);
    const std::string second = volumeWorkspace("second.tvw", 400);
    ASSERT_TRUE(window->openFile(first));
    ASSERT_TRUE(window->openFile(second));
    EXPECT_TRUE(menu->isEnabled());
    // The file opened last comes first. The number after the ampersand is the entry's keyboard
    // shortcut.
    EXPECT_EQ(visibleEntries(), (QStringList{QString("&1 %1").arg(QString::fromStdString(second)),
                                             QString("&2 %1").arg(QString::fromStdString(first))}));
    // The form's "Clear recent file list" stays last.
    EXPECT_EQ(menu->actions().last(), window->form().actionClearRecentFiles);

    // An entry opens its file and moves to the front.
    for (QAction* action : menu->actions())
        if (action->data().toString() == QString::fromStdString(first))
            action->trigger();
    // The volume was 400 from the second file, so 300 shows that the entry really opened its file
    // again and did not just move up.
    EXPECT_EQ(volumeSize(window), Eigen::Vector3d(300, 300, 300));
    EXPECT_EQ(RecentFiles::list().value(0), QString::fromStdString(first));

    // Twenty at most: the 21st file drops the oldest.
    for (int i = 0; i < 19; ++i)
        window->addRecentFile(QStringLiteral("/scans/%1.tvw").arg(i));
    // Two files were in the list and 19 more were added, 21 in all. These paths do not exist, so
    // adding an entry does not depend on the file.
    EXPECT_EQ(visibleEntries().size(), 20);
    EXPECT_EQ(visibleEntries().value(0), "&1 /scans/18.tvw");
    // Opening "first" again had moved it ahead of "second". That made "second" the oldest and the
    // one to go, although it was opened later at the start.
    EXPECT_FALSE(RecentFiles::list().contains(QString::fromStdString(second)));
    EXPECT_TRUE(RecentFiles::list().contains(QString::fromStdString(first)));

    window->form().actionClearRecentFiles->trigger();
    EXPECT_TRUE(visibleEntries().isEmpty());
    // With the list empty the submenu is disabled again, as it was before the first file.
    EXPECT_FALSE(menu->isEnabled());
    EXPECT_TRUE(RecentFiles::list().isEmpty());
}

TEST_F(FileWindowTest, OfTwoDroppedFilesOnlyTheFirstOpens)
{
    MainWindow* window = openWindow();
    const std::string first = volumeWorkspace("first.tvw", 300);
    const std::string second = volumeWorkspace("second.tvw", 400);
    auto drop = [window](const QList<QUrl>& urls, const QString& text) {
        return QxTest::dropOnto(window, urls, text);
    };

    EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(first)),
                      QUrl::fromLocalFile(QString::fromStdString(second))},
                     QString()));
    // 300 and not 400: had the second file been opened as well, its size would have replaced the
    // first one's.
    EXPECT_EQ(volumeSize(window), Eigen::Vector3d(300, 300, 300));
    EXPECT_EQ(RecentFiles::list(), QStringList{QString::fromStdString(first)});

    QxTest::LogCapture log;
    // The text has a blank before the address and a line break after it, while the log line
    // expected below has neither.
    drop({QUrl("https://example.com/scan.tvw")}, " https://example.com/scan.tvw\n");
    EXPECT_TRUE(log.contains("https://example.com/scan.tvw is not a local file."));
    EXPECT_EQ(RecentFiles::list(), QStringList{QString::fromStdString(first)});
}

// --- A shown mesh and input that does not open -------------------------------------------------------

TEST_F(FileWindowTest, WhatCannotBeOpenedLeavesTheShownMeshWhateverTheRoute)
{
    // The window first shows a mesh, which a failed opening could lose. Each route then has to
    // leave it in place, along with the state, the page and the recent files.
    MainWindow* window = openWindow();
    Ui_MainWindow& ui = window->form();
    const std::string meshFile = m_folder + "/box.tmf";
    ASSERT_TRUE(
        savePLY(QxTest::boxMesh(Eigen::Vector3d(0, 0, 400), Eigen::Vector3d(100, 100, 500)), meshFile, true));
    fileDialogs.answer = QString::fromStdString(meshFile);
    ui.actionOpenMesh->trigger();
    ASSERT_EQ(window->dataModel()->state(), 3);
    // Kept as a pointer, since the checks compare identity: an equal mesh that was loaded again
    // would not pass.
    const Mesh* shown = window->dataModel()->currentMesh();
    ASSERT_NE(shown, nullptr);

    const QString brokenWorkspace = QString::fromStdString(m_folder + "/broken.tvw");
    const QString brokenSequence = QString::fromStdString(m_folder + "/broken.tvs");
    ASSERT_TRUE(QxTest::writeFile(brokenWorkspace.toStdString(), "not a workspace"));
    ASSERT_TRUE(QxTest::writeFile(brokenSequence.toStdString(), "not a sequence"));
    // Its camera is not connected (this window finds none).
    const std::string absentCamera = "2bc5/0401@9/99";
    // The file itself is valid and only its camera is absent, so this refusal comes after reading
    // and not during it.
    const QString cameraWorkspace = QString::fromStdString(liveWorkspace("camera.tvw", {absentCamera}));
    // Files that are not regular files: a FIFO held the window until a writer came, a link to
    // /dev/zero was read until the memory ran out.
    const auto inPlace = [this](const char* name, QxTest::NotRegularInPlace::Kind kind) {
        return std::make_unique<QxTest::NotRegularInPlace>(m_folder + "/" + name, kind);
    };
    const QString in = QString::fromStdString(m_folder + "/");
    window->addRecentFile(cameraWorkspace);
    window->addRecentFile(brokenWorkspace);
    window->addRecentFile(brokenSequence);
    // A recent file replaced by a link afterwards (the list keeps what a link names).
    ASSERT_TRUE(QxTest::writeFile(m_folder + "/zero.tvms", "not a description"));
    window->addRecentFile(in + "zero.tvms");
    // Taken after the last addition. Neither the order nor the contents may change when an entry
    // fails to open, so an entry that fails is not removed and does not move to the front.
    const QStringList recentFiles = RecentFiles::list();
    const auto fifoWorkspace = inPlace("fifo.tvw", QxTest::NotRegularInPlace::Fifo);
    const auto fifoSequence = inPlace("fifo.tvs", QxTest::NotRegularInPlace::Fifo);
    const auto fifoMesh = inPlace("fifo.tmf", QxTest::NotRegularInPlace::Fifo);
    const auto zeroWorkspace = inPlace("zero.tvw", QxTest::NotRegularInPlace::EndlessDevice);
    const auto zeroDescription = inPlace("zero.tvms", QxTest::NotRegularInPlace::EndlessDevice);
    // If one of the special files could not be made, its cases would test an ordinary missing
    // file, so the test stops here instead.
    for (const auto* made : {&fifoWorkspace, &fifoSequence, &fifoMesh, &zeroWorkspace, &zeroDescription})
        ASSERT_TRUE((*made)->made());
    // "ui" is captured by copy, which copies the form's pointers; they still lead to the window's
    // own widgets.
    auto recent = [ui](const QString& path) {
        for (QAction* action : ui.menuRecentFiles->actions())
            if (action->data().toString() == path)
                action->trigger();
    };
    // The answer is set before the trigger because the action asks its file dialog at once. An
    // empty answer stands for a cancelled dialog.
    auto menu = [this](QAction* action, const QString& answer) {
        fileDialogs.answer = answer;
        action->trigger();
    };

    struct Case
    {
        const char* route;
        std::function<void()> act;
        const char* box;         ///< the box that says why, if any
        std::string logged = {}; ///< a text the log names, if any
    };
    // The same broken files go through the menu, a drop and Recent Files, since each route reaches
    // the opening code in its own way. A cancelled dialog and a search that finds no camera are no
    // errors and show no box.
    const Case cases[] = {
        {"File > Open Workspace, a broken file", [&] { menu(ui.actionOpenWorkspace, brokenWorkspace); },
         "Could not load workspace"},
        {"File > Open Sequence, cancelled", [&] { menu(ui.actionOpenSequence, QString()); }, nullptr},
        {"File > Open Sequence, a broken file", [&] { menu(ui.actionOpenSequence, brokenSequence); },
         "Could not load sequence"},
        {"File > Open Sensors, no camera found", [&] { ui.actionOpenSensors->trigger(); }, nullptr},
        {"a dropped broken workspace",
         [&] { QxTest::dropOnto(window, {QUrl::fromLocalFile(brokenWorkspace)}); },
         "Could not load workspace"},
        {"a dropped broken sequence",
         [&] { QxTest::dropOnto(window, {QUrl::fromLocalFile(brokenSequence)}); }, "Could not load sequence"},
        {"a broken workspace from Recent Files", [&] { recent(brokenWorkspace); },
         "Could not load workspace"},
        {"a broken sequence from Recent Files", [&] { recent(brokenSequence); }, "Could not load sequence"},
        {"File > Open Workspace, a camera not connected",
         [&] { menu(ui.actionOpenWorkspace, cameraWorkspace); }, "Could not load workspace", absentCamera},
        {"a dropped workspace of a camera not connected",
         [&] { QxTest::dropOnto(window, {QUrl::fromLocalFile(cameraWorkspace)}); },
         "Could not load workspace", absentCamera},
        {"a workspace of a camera not connected from Recent Files", [&] { recent(cameraWorkspace); },
         "Could not load workspace", absentCamera},
        {"File > Open Workspace, a FIFO", [&] { menu(ui.actionOpenWorkspace, in + "fifo.tvw"); },
         "Could not load workspace", "fifo.tvw is not a regular file"},
        {"File > Open Sequence, a FIFO", [&] { menu(ui.actionOpenSequence, in + "fifo.tvs"); },
         "Could not load sequence", "fifo.tvs: not a regular file"},
        {"File > Open Mesh, a FIFO", [&] { menu(ui.actionOpenMesh, in + "fifo.tmf"); }, "Could not load mesh",
         "fifo.tmf is not a regular file"},
        {"a dropped FIFO sequence", [&] { QxTest::dropOnto(window, {QUrl::fromLocalFile(in + "fifo.tvs")}); },
         "Could not load sequence", "fifo.tvs: not a regular file"},
        {"a dropped workspace that is a link to /dev/zero",
         [&] { QxTest::dropOnto(window, {QUrl::fromLocalFile(in + "zero.tvw")}); },
         "Could not load workspace", "zero.tvw is not a regular file"},
        {"a description that is a link to /dev/zero from Recent Files", [&] { recent(in + "zero.tvms"); },
         "Could not load sequence", "zero.tvms is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        boxes.boxes.clear();
        QxTest::LogCapture log;
        // A reader that does not stop meets a failing allocation rather than the machine's end.
        QxTest::AllocationProbe::failNextOfAtLeast(std::size_t(256) << 20);
        // The log capture and the allocation limit are both set up before this call, so what the
        // route logs and allocates is covered from its start.
        c.act();
        // Lets work that the route has queued run before the checks, while the allocation limit
        // still holds.
        QCoreApplication::processEvents();
        EXPECT_FALSE(QxTest::AllocationProbe::failedOnce()) << "a file was read without end";
        // Switches the probe off before the checks, which allocate too. The limit in force until
        // here is 256 << 20, or 268,435,456 bytes, far above what the small files of this test
        // need.
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        EXPECT_EQ(window->dataModel()->state(), 3);
        EXPECT_EQ(window->dataModel()->currentMesh(), shown);
        EXPECT_EQ(ui.stackedWidget->currentIndex(), 2);
        // A busy dialog left open after a failure would keep covering the window.
        EXPECT_FALSE(window->busyDialog()->isVisible());
        EXPECT_TRUE(window->selectedSensors().empty());
        EXPECT_EQ(RecentFiles::list(), recentFiles);
        // ASSERT guards the index below. A route without a text has to show no box at all, not
        // just a different one.
        ASSERT_EQ(boxes.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(boxes.boxes[0].text, c.box);
        }
        if (!c.logged.empty()) {
            // The box only says that loading failed; which file or camera was the cause is found
            // in the log, so it has to be named there.
            EXPECT_TRUE(log.contains(c.logged)) << log.all();
        }
    }
    // Checked after all the routes, so one look covers the menu, the drops and any queued reading.
    for (const auto* fifo : {&fifoWorkspace, &fifoSequence, &fifoMesh})
        EXPECT_FALSE((*fifo)->readerBlocked()) << "the window waited for a writer on a FIFO";
}

TEST_F(FileWindowTest, AWorkspaceOnTheCommandLineThatIsNoRegularFileLeavesTheWindowToAppearWithItsMessage)
{
    // A FIFO held the window's construction until a writer came, so that it never appeared; a
    // link to /dev/zero was read until the memory ran out and the program ended.
    for (const QxTest::NotRegularInPlace::Kind kind : QxTest::NotRegularInPlace::kinds) {
        const std::string path = m_folder + "/start.tvw";
        // Made before the window, which reads the path while it is being constructed, and
        // destroyed at the end of the pass, so that the next kind can take the same path.
        QxTest::NotRegularInPlace inPlace(path, kind);
        SCOPED_TRACE(inPlace.name());
        ASSERT_TRUE(inPlace.made());
        boxes.boxes.clear();
        QxTest::LogCapture log;
        QxTest::AllocationProbe::failNextOfAtLeast(std::size_t(256) << 20);
        MainWindow* window = makeWindow(path);
        EXPECT_FALSE(QxTest::AllocationProbe::failedOnce()) << "the workspace was read without end";
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        // The box has to be there before show() is called, so the failure is reported during
        // construction and does not stop it.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "Open Workspace");
        EXPECT_EQ(boxes.boxes[0].text, "Could not load workspace");
        EXPECT_TRUE(log.contains(path + " is not a regular file")) << log.all();
        window->show();
        // The engine is not expected right after show(), so the test waits for it as well: a
        // visible frame without an engine would not be a window that came up.
        EXPECT_TRUE(waitUntil([window] { return window->isVisible() && window->engine() != nullptr; }))
            << "the window did not come up";
        EXPECT_EQ(window->dataModel()->state(), 0);
        EXPECT_TRUE(RecentFiles::list().isEmpty());
        EXPECT_FALSE(inPlace.readerBlocked()) << "the window waited for a writer on the FIFO";
        // Closed within the pass, so that each kind of file meets a window of its own.
        closeWindow(window);
    }
}

TEST_F(FileWindowTest, AWorkspaceOnTheCommandLineThatDoesNotFitInMemoryLeavesTheWindowToAppearWithItsMessage)
{
    // Running out of memory while the command line's workspace was read ended the program before
    // any window showed.
    // Larger than anything the window takes before it reads the file: padded by a comment.
    const std::string path = volumeWorkspace("start.tvw", 640);
    std::string text = QxTest::readFile(path);
    // A comment is allowed before the root element, so the file stays valid and means the same.
    // The padding is 8 << 20, or 8,388,608 blanks.
    text.insert(text.find("<propertyfile"), "<!--" + std::string(std::size_t(8) << 20, ' ') + "-->");
    ASSERT_TRUE(QxTest::writeFile(path, text));
    const std::size_t size = text.size();
    QxTest::LogCapture log;
    // The limit is the size of the whole file, a little over 8 MiB. Smaller allocations pass and
    // one that holds the full text fails.
    QxTest::AllocationProbe::failNextOfAtLeast(size);
    MainWindow* window = makeWindow(path);
    // Here the probe has to have fired. Otherwise the file was never held in one piece and the
    // checks below would say nothing about running out of memory.
    EXPECT_TRUE(QxTest::AllocationProbe::failedOnce());
    QxTest::AllocationProbe::failNextOfAtLeast(0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Open Workspace");
    EXPECT_EQ(boxes.boxes[0].text, "Could not load workspace");
    EXPECT_TRUE(log.contains(path + " does not fit in memory")) << log.all();
    window->show();
    EXPECT_TRUE(waitUntil([window] { return window->isVisible() && window->engine() != nullptr; }))
        << "the window did not come up";
    EXPECT_EQ(window->dataModel()->state(), 0);
    // The file's 640 must not have been applied, not even in part.
    EXPECT_NE(volumeSize(window), Eigen::Vector3d(640, 640, 640));
    EXPECT_TRUE(RecentFiles::list().isEmpty());
    // The same file opens once the memory is there.
    boxes.boxes.clear();
    // Opened in the window that failed before, with the probe switched off. This also shows that
    // the padded file was valid and that only the memory was lacking.
    EXPECT_TRUE(window->openFile(path));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(volumeSize(window), Eigen::Vector3d(640, 640, 640));
}

TEST_F(FileWindowTest, AWorkspaceOfVeryManyMissingCamerasNamesTheFirstFew)
{
    // A file of 167,901 live sensors that this window does not find logged them all on one line
    // of 1.1 MB.
    std::vector<std::string> ids;
    // Uses the largest number of sensors a workspace may have, so the file is still accepted as a
    // workspace and the cameras are what is missing.
    for (std::size_t i = 0; i < Workspace::MaxSensors; ++i)
        ids.push_back("2bc5/0401@" + std::to_string(i));
    // One identifier of 1000 characters among the first ten, to show that the length of each name
    // is limited as well as their number.
    ids[1] = std::string(1000, 'x');
    const std::string path = liveWorkspace("cameras.tvw", ids);
    MainWindow* window = openWindow();
    QxTest::LogCapture log;
    window->openFile(path);
    QCoreApplication::processEvents();
    const std::optional<QxTest::LoggedLine> line = log.find("no camera found");
    // ASSERT, because the optional line is dereferenced next.
    ASSERT_TRUE(line) << log.all();
    // Ten identifiers are named, 0 to 9, and the rest are counted, hence MaxSensors - 10. The long
    // one in second place is cut to 64 characters and marked with three dots.
    EXPECT_EQ(line->text,
              "Workspace " + path + ": no camera found with the identifier 2bc5/0401@0, " +
                  std::string(64, 'x') +
                  "..., 2bc5/0401@2, 2bc5/0401@3, 2bc5/0401@4, 2bc5/0401@5, 2bc5/0401@6, 2bc5/0401@7, "
                  "2bc5/0401@8, 2bc5/0401@9 and " +
                  std::to_string(Workspace::MaxSensors - 10) + " more");
    EXPECT_EQ(window->dataModel()->state(), 0);
    EXPECT_TRUE(window->selectedSensors().empty());
}

TEST_F(FileWindowTest, ALiveWorkspaceWhoseCameraIsMissingLeavesTheOpenSequence)
{
    const std::string sequence = m_folder + "/s.tvs";
    ASSERT_TRUE(QxTest::writeSequenceFile(sequence, 5, 64, 48, nullptr, QxTest::numberedFrames()));
    MainWindow* window = openWindow();
    Ui_MainWindow& ui = window->form();
    ASSERT_TRUE(window->openFile(sequence));
    ASSERT_EQ(window->dataModel()->state(), 1);
    // The player's address is compared later: a sequence that was closed and opened again would
    // have a new player and would start over.
    SequencePlayer* player = window->frameHandover()->player();
    ASSERT_NE(player, nullptr);
    player->setCurrentFrame(3);
    // Compared with itself after each route, so the test does not depend on how the path is
    // written.
    const std::string sequenceInUse = window->sequenceControl()->selectedPath();
    ASSERT_FALSE(sequenceInUse.empty());

    // The first camera is not connected (this window finds none).
    const QString live =
        QString::fromStdString(liveWorkspace("cameras.tvw", {"2bc5/0401@9/98", "2bc5/0401@9/99"}));
    window->addRecentFile(live);
    // Taken with the live workspace already in the list, so that its failure may neither move nor
    // remove it.
    const QStringList recentFiles = RecentFiles::list();
    struct Case
    {
        const char* route;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"dropped", [&] { QxTest::dropOnto(window, {QUrl::fromLocalFile(live)}); }},
        {"from Recent Files",
         [&] {
             for (QAction* action : ui.menuRecentFiles->actions())
                 if (action->data().toString() == live)
                     action->trigger();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        boxes.boxes.clear();
        QxTest::LogCapture log;
        c.act();
        QCoreApplication::processEvents();
        // EXPECT with a guard below instead of ASSERT, so that the state of the sequence is still
        // checked when the message is missing.
        EXPECT_EQ(boxes.boxes.size(), 1u);
        if (!boxes.boxes.empty()) {
            EXPECT_EQ(boxes.boxes[0].title, "Open Workspace");
            EXPECT_EQ(boxes.boxes[0].text, "Could not load workspace");
        }
        // Both cameras are absent; the check asks only for the first identifier.
        EXPECT_TRUE(log.contains("2bc5/0401@9/98")) << log.all();
        EXPECT_EQ(window->dataModel()->state(), 1);
        EXPECT_EQ(window->frameHandover()->player(), player);
        EXPECT_EQ(player->currentFrame(), 3);
        EXPECT_EQ(window->sequenceControl()->selectedPath(), sequenceInUse);
        // The sequence has to be still running although no live sensor is selected: the failed
        // workspace must not have stopped the input before it looked for its cameras.
        EXPECT_TRUE(window->sensorsStarted());
        EXPECT_TRUE(window->selectedSensors().empty());
        EXPECT_EQ(ui.comboBoxSensor->itemText(0), "Sequence (sensor #1)");
        EXPECT_FALSE(ui.playbackWidget->isHidden());
        EXPECT_FALSE(window->busyDialog()->isVisible());
        EXPECT_EQ(RecentFiles::list(), recentFiles);
    }
}

TEST_F(FileWindowTest, AnOrientationOutsideTheFourEntriesIsSkipped)
{
    MainWindow* window = openWindow();
    const std::string sequence = m_folder + "/s.tvs";
    ASSERT_TRUE(QxTest::writeSequenceFile(sequence, 3, 64, 48, nullptr, QxTest::numberedFrames()));
    struct Case
    {
        int orientation;
        int shown;
        bool skipped;
    };
    // The values 7 and -1 lie on either side of the valid entries 0 to 3. The 7 follows a pass
    // that showed 2 and gives 0, so a skipped orientation falls back to the first entry and not to
    // the one shown before.
    for (const Case& c : {Case{2, 2, false}, Case{7, 0, true}, Case{-1, 0, true}, Case{3, 3, false}}) {
        SCOPED_TRACE(c.orientation);
        Workspace workspace;
        workspace.sequence = true;
        workspace.sequenceFile = sequence;
        Workspace::Sensor sensor;
        sensor.index = 0;
        sensor.orientation = c.orientation;
        workspace.sensors.push_back(sensor);
        // Each pass overwrites the same file and opens it in the same window, so the passes do
        // follow each other as changes of one setting.
        const std::string path = m_folder + "/oriented.tvw";
        ASSERT_TRUE(workspace.save(path));

        QxTest::LogCapture log;
        ASSERT_TRUE(window->openFile(path));
        EXPECT_EQ(window->form().comboBoxSensorOrientation->currentIndex(), c.shown);
        EXPECT_EQ(log.count("skipped"), c.skipped ? 1 : 0);
        // The first sensor's views show what the combo box says.
        ImageView2D* depth = window->form().displayWidget->depthView(0);
        ASSERT_NE(depth, nullptr);
        // Entries 0 and 2 flip the view and 1 and 3 do not. For the skipped 7 the box shows 0, so
        // the view has to be flipped as for 0.
        EXPECT_EQ(depth->flip(), c.shown % 2 == 0);
    }
}

// --- Dialogs and help ------------------------------------------------------------------------------

TEST_F(FileWindowTest, SettingsDialogsAreMadeOnceAndShownWithoutBlocking)
{
    MainWindow* window = openWindow();
    // Qt delivers a shortcut only in the active window, and F8 is pressed further down.
    QApplication::setActiveWindow(window);

    window->form().actionSettings->trigger();
    window->onShowSettingsDialog();
    // The menu action and the slot were both used, and there is still one dialog: the second call
    // shows the existing one again.
    ASSERT_EQ(window->findChildren<SettingsDialog*>().size(), 1);
    EXPECT_TRUE(window->findChild<SettingsDialog*>()->isVisible());
    EXPECT_FALSE(window->findChild<SettingsDialog*>()->isModal());

    // The shortcut and the slot are two ways to the same dialog, as with the settings above.
    QTest::keyClick(window, Qt::Key_F8);
    window->onShowReconstructionSettingsDialog();
    ASSERT_EQ(window->findChildren<ReconstructionSettingsDialog*>().size(), 1);
    auto* reconstruction = window->findChild<ReconstructionSettingsDialog*>();
    EXPECT_TRUE(reconstruction->isVisible());
    EXPECT_EQ(reconstruction->parameters(), window->dataModel()->parameters());

    // The dialog outlives the parameters: closing the window detaches it.
    closeWindow(window);
    EXPECT_EQ(reconstruction->parameters(), nullptr);
    EXPECT_FALSE(reconstruction->isVisible());
}

TEST_F(FileWindowTest, AFirstStartFitsTheScreen)
{
    // Without a stored geometry the form's 1514 px would run past a 1280 px screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // makeWindow does not show the window, so its size can be judged after the first show.
    MainWindow* window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // availableGeometry leaves out panels and docks, so the window has to fit the part of the
    // screen that is really free.
    EXPECT_LE(window->width(), area.width());
    EXPECT_LE(window->height(), area.height());
    EXPECT_TRUE(area.contains(window->geometry().topLeft()));
    // Fitting must not go below the minimum the window sets for itself.
    EXPECT_GE(window->width(), window->minimumWidth());
}

TEST_F(FileWindowTest, HelpAndAbout)
{
    MainWindow* window = openWindow();
    const QString guide = applicationFolder() + "/TrellovanDovraUserGuide.pdf";
    // The test later writes a file to this path and deletes it, which would destroy a real guide.
    // It also needs the guide to be missing for its first half, so it stops here if there is one.
    ASSERT_FALSE(QFileInfo::exists(guide)) << "a user guide beside the test program";
    {
        // Without the guide a box says so and the desktop is not asked.
        QxTest::UrlRecorder urls;
        boxes.boxes.clear();
        window->form().actionViewHelp->trigger();
        EXPECT_TRUE(urls.urls().isEmpty());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "View Help");
        EXPECT_EQ(boxes.boxes[0].text, "The user guide " + guide + " is missing.");
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    }
    {
        // With it the desktop opens it, without a box.
        struct RemovedAfterwards
        {
            QString path;
            ~RemovedAfterwards() { QFile::remove(path); }
        } written{guide};
        ASSERT_TRUE(QxTest::writeFile(guide.toStdString(), "%PDF-1.4\n"));
        QxTest::UrlRecorder urls;
        boxes.boxes.clear();
        window->form().actionViewHelp->trigger();
        // ASSERT before the address is read. Exactly one request may reach the recorder, which
        // takes the address in place of the desktop.
        ASSERT_EQ(urls.urls().size(), 1);
        EXPECT_EQ(urls.urls()[0], QUrl::fromLocalFile(guide));
        EXPECT_TRUE(boxes.boxes.empty());
    }

    int shown = 0;
    // The hook is called with the dialog in place of its modal loop and its return value becomes
    // the result. It has to be in place before the action is triggered, or the test would wait for
    // someone to close the dialog.
    ScopedModalDialogHook hook([&](QDialog& dialog) {
        ++shown;
        EXPECT_NE(qobject_cast<AboutDialog*>(&dialog), nullptr);
        EXPECT_EQ(dialog.parentWidget(), window);
        EXPECT_TRUE(dialog.isModal());
        // Minimum and maximum both equal the size hint, so the dialog has a fixed size.
        EXPECT_EQ(dialog.minimumSize(), dialog.sizeHint());
        EXPECT_EQ(dialog.maximumSize(), dialog.sizeHint());
        return int(QDialog::Accepted);
    });
    window->form().actionAbout->trigger();
    // The checks inside the hook run only if it is called, so the count shows that they did, and
    // that the dialog came up just once.
    EXPECT_EQ(shown, 1);
}

} // namespace
