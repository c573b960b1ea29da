// Recording the live sensors without the window: the queue capacity of a multi-sensor recording,
// and the recording controller with scripted sensors delivering through the real frame hand-over
// into real recorders, the message boxes and file dialogs answered by their hooks.
#include "app/recordingcontrol.h"
#include "reconstruction/framehandover.h"

#include "core/filedialog.h"
#include "core/messagebox.h"
#include "core/platform.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "sensors/sequenceplayer.h"

#include "../reconstruction/looptesting.h"
#include "logcapture.h"
#include "sequencefile.h"
#include "settingsfolder.h"
#include "testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;
using namespace QxLoopTest;

namespace {

TEST(RecordingQueueCapacity, FollowsTheFreeMemoryWithTheSensorCountAsFloor)
{
    const SensorImageSizes vga{640, 480, 640, 480};
    // A pixel takes two bytes of depth and three of colour: 640 x 480 x 5 = 1,536,000 bytes, which
    // is 1500 KB for one sensor and 3000 for two.
    EXPECT_EQ(frameSetKilobytes({vga, vga}), 3000);
    EXPECT_EQ(frameSetKilobytes({{320, 240, 640, 480}}), 1050); // (153,600 + 921,600) / 1024
    // Zero or negative sides count as no bytes, so an unset size cannot push the sum below zero.
    EXPECT_EQ(frameSetKilobytes({{0, 0, 0, 0}, {-5, 10, 10, -5}}), 0);

    // The memory in KB divided by the size of a frame set gives the sets, and times the sensors
    // the frames: 3000 x 1024 / 3000 = 1024 sets, or 2048 frames for two sensors. With room for
    // less than one set, no known size or negative memory the sensor count is the result, and a
    // huge quotient ends at INT_MAX.
    struct Case
    {
        const char* what;
        int sensors;
        std::int64_t frameSetKB;
        std::int64_t memoryMB;
        int capacity;
    } cases[] = {
        {"two 640 x 480 sensors, 3000 MB", 2, 3000, 3000, 2048},
        {"one sensor, its own size in MB", 1, 1050, 1050, 1024},
        {"memory for less than one frame set", 2, 3000, 1, 2},
        {"three sensors without memory", 3, 3000, 0, 3},
        {"negative memory", 2, 3000, -7, 2},
        {"sizes unset", 2, 0, 3000, 2},
        {"absurd memory", 2, 1, std::int64_t(1) << 50, INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordingQueueCapacity(c.sensors, c.frameSetKB, c.memoryMB), c.capacity) << c.what;

    // -1 takes 90 % of the free memory in whole MB; other settings stay.
    {
        // The override is in bytes: 3000 shifted by 20 bits is 3000 MB, of which 90 % is 2700.
        ScopedAvailableMemoryOverride free(std::uint64_t(3000) << 20);
        EXPECT_EQ(recordingMemoryMB(-1), 2700);
        EXPECT_EQ(recordingMemoryMB(500), 500);
    }
    {
        // 1000 bytes are no whole megabyte, so the setting comes out as 0 and the capacity falls
        // back to one frame per sensor.
        ScopedAvailableMemoryOverride tiny(1000);
        EXPECT_EQ(recordingMemoryMB(-1), 0);
        EXPECT_EQ(recordingQueueCapacity(2, 3000, recordingMemoryMB(-1)), 2);
    }
}

/// The window's widgets as plain values.
class TestPanel : public RecordingPanel
{
  public:
    QWidget* dialogParent() const override { return nullptr; }
    // This and the next getters answer from the public fields below, so a test changes the
    // window's state by assigning to them between two calls.
    int applicationState() const override { return state; }
    int liveSensorCount() const override { return sensors; }
    int startDelaySeconds() const override { return delay; }
    int timedStopSeconds() const override { return duration; }
    void setRecordButton(const QString& text, const QString& styleSheet) override
    {
        buttonText = text;
        buttonStyle = styleSheet;
    }
    void setFileMenuEnabled(bool enabled) override { fileMenu = enabled; }
    void startCountDown(int seconds) override { countDowns.push_back(seconds); }
    void addRecentFile(const QString& path) override { recentFiles.push_back(path); }

    // Button text, button style and file menu have to agree, so a half-finished switch between the
    // two looks fails the check.
    bool idle() const { return buttonText == "Record sequence" && buttonStyle.isEmpty() && fileMenu; }
    // Also true during a count-down, when the controller does not record yet; tests ask
    // isRecording() for that.
    bool armed() const
    {
        return buttonText == "Stop recording" && buttonStyle == RecordingController::RecordingButtonStyle &&
               !fileMenu;
    }

    // With 1 the controller acts on the button; the tests set 2 and 0 to see it refuse.
    int state = 1;
    int sensors = 1;
    int delay = 0;
    int duration = 0;
    QString buttonText = "Record sequence";
    QString buttonStyle;
    bool fileMenu = true;
    std::vector<int> countDowns;
    std::vector<QString> recentFiles;
};

/// The window's answer to a full in-memory buffer: the record button, through a queued call.
class WindowEffects : public RecordingEffects
{
  public:
    void requestEndRecording() override
    {
        RecordingEffects::requestEndRecording();
        // The request comes while a frame is being handed over, so ending the recording here would
        // do it in the middle of that call. The queued call waits for the event loop, and since a
        // recording runs, the button's slot ends it. Qt drops the call if the controller is
        // destroyed before.
        if (controller)
            QMetaObject::invokeMethod(controller, "onRecordSequence", Qt::QueuedConnection);
    }
    // Not owned. TearDown clears it before the controller goes, so no request can reach a
    // destroyed one.
    RecordingController* controller = nullptr;
};

// range(5, 3) gives 5, 6, 7, the depths expected from frames delivered with deliverFrames(5, 3).
std::vector<int> range(int first, int count, int step = 1)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(first + i * step);
    return values;
}

class RecordingControlTest : public ::testing::Test
{
  protected:
    // Builds the sensors, hand-over and controller anew; SetUp has already done it for one sensor,
    // and tests for two call it again. The controller goes before the hand-over because it was
    // given a reference to it.
    void setUpSensorsAndController(int sensorCount)
    {
        controller.reset();
        handover.reset();
        panel.sensors = sensorCount;
        setUpSensors(parameters, sensorCount);
        // The hand-over gets the addresses of two fixture members, which are declared before it
        // and so destroyed after it.
        handover = std::make_unique<FrameHandover>(&parameters, &effects);
        sensors = attachSensors(*handover, sensorCount);
        ASSERT_EQ(sensors.size(), size_t(sensorCount));
        controller = std::make_unique<RecordingController>(panel, *handover, parameters);
        effects.controller = controller.get();
    }
    void SetUp() override { setUpSensorsAndController(1); }
    void TearDown() override
    {
        effects.controller = nullptr;
        controller.reset();
    }

    /// A frame of the sensor, taken by the reconstruction thread's stand-in at once (a frame left
    /// waiting would count as dropped when the next one replaces it).
    void deliver(int sensor, unsigned short depth)
    {
        // The depth value marks the frame: tests read it back with recordedFirstDepths to tell
        // which frames were written and in what order.
        auto d = flatDepth(depth);
        auto c = flatColor(static_cast<unsigned char>(depth & 0xff));
        RGBDFrame frame;
        frame.depthImage = d.get();
        frame.colorImage = c.get();
        sensors[static_cast<size_t>(sensor)]->deliver(frame);
        std::lock_guard<std::mutex> lock(handover->channel(sensor)->frameMutex);
        handover->channel(sensor)->newFrame = false;
    }
    // Each sensor gets frame i before frame i + 1 goes out, with the same depth. For two sensors,
    // deliverFrames(100, 2) hands over 100, 100, 101, 101, and the recording of each sensor must
    // hold 100, 101.
    void deliverFrames(int first, int count)
    {
        for (int i = 0; i < count; ++i)
            for (int s = 0; s < panel.sensors; ++s)
                deliver(s, static_cast<unsigned short>(first + i));
    }
    QxTest::ScopedSettingsFolder settingsFolder;
    QString chosenPath;
    std::vector<FileDialogRequest> dialogs;
    // The hooks capture this and use the path, the answer and the vectors declared above them, so
    // those must stay declared before the hooks.
    ScopedFileDialogHook dialogHook{[this](const FileDialogRequest& request) {
        dialogs.push_back(request);
        return chosenPath;
    }};
    // Used for question boxes only; other boxes are answered with Ok, so a No here does not affect
    // a warning.
    int answer = QMessageBox::Yes;
    std::vector<std::pair<QString, QString>> boxes;
    ScopedMessageBoxHook boxHook{[this](QMessageBox& box) {
        boxes.emplace_back(box.windowTitle(), box.text());
        return box.icon() == QMessageBox::Question ? answer : int(QMessageBox::Ok);
    }};
    TestPanel panel;
    ReconstructionParameters parameters;
    WindowEffects effects;
    std::unique_ptr<FrameHandover> handover;
    std::vector<std::unique_ptr<QxTest::ScriptedSensor>> sensors;
    std::unique_ptr<RecordingController> controller;
};

TEST_F(RecordingControlTest, OneSensorIntoAFileInAMissingFolder)
{
    // link leads to far/deep: link/../new is made in far, where the system takes "..", and the
    // file is written there, not into a folder new beside the link.
    const std::string base =
        QFileInfo(QString::fromStdString(QxTest::makeTempDir())).canonicalFilePath().toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/far/deep")));
    ASSERT_TRUE(
        QFile::link(QString::fromStdString(base + "/far/deep"), QString::fromStdString(base + "/link")));
    struct Case
    {
        const char* what;
        std::string chosen;
        std::string written;
    };
    const Case cases[] = {
        {"a missing folder", base + "/new/folder/desk.tvs", base + "/new/folder/desk.tvs"},
        {"a missing folder after a link and '..'", base + "/link/../new/desk.tvs",
         base + "/far/new/desk.tvs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.clear();
        boxes.clear();
        panel.recentFiles.clear();
        chosenPath = QString::fromStdString(c.chosen);
        QxTest::LogCapture log;

        // One press runs through the file dialog, the question and the start, because the hooks
        // answer at once.
        controller->onRecordSequence();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].kind, FileDialogRequest::SaveFile);
        EXPECT_EQ(dialogs[0].caption, "Specify capture file");
        EXPECT_EQ(dialogs[0].filter, "Trellovan sequences (*.tvs)");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Record sequence");
        EXPECT_EQ(boxes[0].second, "Please click \"Record now\" to start recording the sequence.");
        ASSERT_TRUE(controller->isRecording()) << log.all();
        EXPECT_TRUE(panel.armed());
        // The recent list gets the path as chosen, with link and '..' still in it; the written
        // file is looked up under its real place further down.
        EXPECT_EQ(panel.recentFiles, std::vector<QString>{chosenPath});

        deliverFrames(1000, 12);
        controller->onRecordSequence();
        EXPECT_FALSE(controller->isRecording());
        EXPECT_TRUE(panel.idle());
        EXPECT_TRUE(log.contains("Recorded 12 frames (0 dropped)")) << log.all();
        const auto frames = QxTest::recordedFirstDepths(c.written);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], range(1000, 12));

        // Frames after the end reach no recorder.
        deliverFrames(2000, 3);
        EXPECT_EQ(QxTest::recordedFirstDepths(c.written)[0].size(), 12u);
    }
}

TEST_F(RecordingControlTest, CancelledDialogOrQuestionChangesNothing)
{
    const std::string folder = QxTest::makeTempDir();
    struct Case
    {
        const char* what;
        QString chosen;
        int answer;
        // How many boxes are shown: none after a cancelled dialog, since there is no path to ask
        // about.
        size_t questions;
    } cases[] = {
        {"dialog cancelled", QString(), QMessageBox::Yes, 0},
        {"question answered Cancel", QString::fromStdString(folder + "/no.tvs"), QMessageBox::No, 1},
    };
    for (const Case& c : cases) {
        boxes.clear();
        chosenPath = c.chosen;
        answer = c.answer;
        controller->onRecordSequence();
        EXPECT_EQ(boxes.size(), c.questions) << c.what;
        EXPECT_FALSE(controller->isRecording()) << c.what;
        EXPECT_EQ(panel.buttonText, "Record sequence") << c.what;
        EXPECT_TRUE(panel.fileMenu) << c.what;
        EXPECT_TRUE(panel.recentFiles.empty()) << c.what;
    }
    // The file must not be created before the question is answered, or an empty one would be left
    // here.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/no.tvs")));

    // Only while the input runs.
    panel.state = 2;
    // A usable path and a Yes are ready, so the state alone can be what stops the recording.
    chosenPath = QString::fromStdString(folder + "/no.tvs");
    answer = QMessageBox::Yes;
    dialogs.clear();
    controller->onRecordSequence();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(controller->isRecording());
}

TEST_F(RecordingControlTest, NameWithoutExtensionBecomesASequenceFile)
{
    const std::string folder = QxTest::makeTempDir();
    chosenPath = QString::fromStdString(folder + "/scan");
    controller->onRecordSequence();
    ASSERT_TRUE(controller->isRecording());
    deliverFrames(1, 2);
    controller->onRecordSequence();
    EXPECT_EQ(QxTest::recordedFirstDepths(folder + "/scan.tvs"), std::vector<std::vector<int>>{range(1, 2)});
}

TEST_F(RecordingControlTest, OneSensorRecordsIntoAFileWhateverTheExtension)
{
    const std::string folder = QxTest::makeTempDir();
    struct Case
    {
        const char* chosen;
        const char* file;
    } cases[] = {{"desk.TVS", "desk.TVS"}, {"hall.Tvs", "hall.Tvs"}, {"room.v2", "room.v2.tvs"}};
    // The extension is matched without regard to case, so desk.TVS stays as typed. .v2 is not a
    // sequence extension, and .tvs is added behind it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        boxes.clear();
        chosenPath = QString::fromStdString(folder + "/" + c.chosen);
        controller->onRecordSequence();
        ASSERT_TRUE(controller->isRecording());
        deliverFrames(1, 2);
        controller->onRecordSequence();
        EXPECT_EQ(boxes.size(), 1u); // "Record now" only
        EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "/" + c.file)).isFile());
        EXPECT_EQ(QxTest::recordedFirstDepths(folder + "/" + c.file),
                  std::vector<std::vector<int>>{range(1, 2)});
        EXPECT_EQ(panel.recentFiles.back(), QString::fromStdString(folder + "/" + c.file));
    }
    // Nothing else was made, neither a second file nor a folder from one of the names.
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"desk.TVS", "hall.Tvs", "room.v2.tvs"}));
}

TEST_F(RecordingControlTest, AnExistingSequenceIsRecordedOverOnlyWhenTheUserSaysSo)
{
    const std::string folder = QxTest::makeTempDir();
    const std::string file = folder + "/desk.tvs";
    ASSERT_TRUE(QxTest::writeFile(file, "an earlier recording"));
    // The dialog returns a name that does not exist; the clash with desk.tvs appears once the
    // extension is added, so the controller has to ask itself.
    chosenPath = QString::fromStdString(folder + "/desk"); // typed without the extension

    answer = QMessageBox::No;
    controller->onRecordSequence();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Specify capture file");
    EXPECT_EQ(boxes[0].second, "desk.tvs already exists.\nDo you want to replace it?");
    EXPECT_FALSE(controller->isRecording());
    EXPECT_TRUE(panel.idle());
    // Comparing the content shows that the file was not emptied or rewritten before the answer.
    EXPECT_EQ(QxTest::readFile(file), "an earlier recording");

    boxes.clear();
    answer = QMessageBox::Yes;
    controller->onRecordSequence();
    ASSERT_EQ(boxes.size(), 2u); // the replacement, then "Record now"
    EXPECT_EQ(boxes[0].second, "desk.tvs already exists.\nDo you want to replace it?");
    ASSERT_TRUE(controller->isRecording());
    deliverFrames(5, 3);
    controller->onRecordSequence();
    EXPECT_EQ(QxTest::recordedFirstDepths(file), std::vector<std::vector<int>>{range(5, 3)});
}

TEST_F(RecordingControlTest, AnEarlierRecordingInTheFolderIsReplacedOnlyWhenTheUserSaysSo)
{
    // Two sensors record into a folder: sequence.tvms describes the recording, 0.tvs and 1.tvs
    // hold one sensor each.
    setUpSensorsAndController(2);
    struct Case
    {
        const char* what;
        std::vector<std::string> earlier; ///< files in the folder before
        const char* question;             ///< null: nothing of this recording's is there
    };
    // The question names just the files this recording would write, with its own wording for one
    // file. 2.tvs belongs to no sensor here, so it raises no question.
    const Case cases[] = {
        {"a whole recording",
         {"sequence.tvms", "0.tvs", "1.tvs"},
         "These files already exist:\nsequence.tvms\n0.tvs\n1.tvs\nDo you want to replace them?"},
        {"one sensor's file", {"1.tvs"}, "1.tvs already exists.\nDo you want to replace it?"},
        {"the description alone",
         {"sequence.tvms"},
         "sequence.tvms already exists.\nDo you want to replace it?"},
        {"a third sensor's file and notes", {"2.tvs", "notes.txt"}, nullptr},
    };
    const QString recordNow = "Please click \"Record now\" to start recording the sequence.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = QxTest::makeTempDir();
        for (const std::string& name : c.earlier)
            ASSERT_TRUE(QxTest::writeFile(folder + "/" + name, "earlier " + name));
        const auto before = QxTest::folderBytes(folder);
        chosenPath = QString::fromStdString(folder);
        panel.recentFiles.clear();

        // No: nothing starts and the folder keeps every byte.
        boxes.clear();
        // The No meets whichever question comes first: the replacement where files are in the way,
        // otherwise the start. Either way one box is shown.
        answer = QMessageBox::No;
        controller->onRecordSequence();
        ASSERT_EQ(boxes.size(), 1u);
        if (c.question) {
            EXPECT_EQ(boxes[0].first, "Select capture folder");
            EXPECT_EQ(boxes[0].second, QString(c.question));
        } else {
            EXPECT_EQ(boxes[0].second, recordNow);
        }
        EXPECT_FALSE(controller->isRecording());
        EXPECT_TRUE(panel.idle());
        EXPECT_TRUE(panel.recentFiles.empty());
        EXPECT_EQ(QxTest::folderBytes(folder), before);

        // Yes: the recording replaces the earlier one; files that are not its own stay.
        boxes.clear();
        answer = QMessageBox::Yes;
        controller->onRecordSequence();
        ASSERT_EQ(boxes.size(), c.question ? 2u : 1u);
        EXPECT_EQ(boxes.back().second, recordNow);
        ASSERT_TRUE(controller->isRecording());
        deliverFrames(5, 2);
        controller->onRecordSequence();
        EXPECT_EQ(QxTest::recordedFirstDepths(folder + "/sequence.tvms"),
                  (std::vector<std::vector<int>>{range(5, 2), range(5, 2)}));
        // In the other cases the earlier files are the recording's own and have just been
        // replaced.
        if (!c.question) {
            for (const std::string& name : c.earlier)
                EXPECT_EQ(QxTest::readFile(folder + "/" + name), "earlier " + name);
        }
    }
}

TEST_F(RecordingControlTest, CountDownStartsOrCancels)
{
    const std::string folder = QxTest::makeTempDir();
    // With a delay the path is chosen first, then the controller hands the seconds to the panel
    // and waits for startDelayedRecording or delayedRecordingCanceled. The test panel counts
    // nothing down; it notes the number, and the test makes the call itself.
    panel.delay = 3;
    for (bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "accepted" : "cancelled");
        const std::string path = folder + (accepted ? "/accepted.tvs" : "/cancelled.tvs");
        chosenPath = QString::fromStdString(path);
        panel.countDowns.clear();
        controller->onRecordSequence();
        EXPECT_EQ(panel.countDowns, std::vector<int>{3});
        EXPECT_TRUE(panel.armed());
        EXPECT_FALSE(controller->isRecording()) << "nothing starts before the count-down ends";
        if (!accepted) {
            controller->delayedRecordingCanceled();
            // A late acceptance of the cancelled count-down starts nothing either.
            controller->startDelayedRecording();
            EXPECT_TRUE(panel.idle());
            EXPECT_FALSE(controller->isRecording());
            EXPECT_FALSE(QFileInfo::exists(chosenPath));
            continue;
        }
        // The path chosen before the count-down, whatever the dialog answers now.
        chosenPath = QString::fromStdString(folder + "/other.tvs");
        controller->startDelayedRecording();
        ASSERT_TRUE(controller->isRecording());
        deliverFrames(7, 3);
        controller->onStopRecording();
        EXPECT_EQ(QxTest::recordedFirstDepths(path), std::vector<std::vector<int>>{range(7, 3)});
    }
}

TEST_F(RecordingControlTest, TimedStopFinishesTheFileByItself)
{
    const std::string path = QxTest::makeTempDir() + "/timed.tvs";
    chosenPath = QString::fromStdString(path);
    panel.duration = 1;
    Timer elapsed;
    controller->onRecordSequence();
    deliverFrames(50, 4);
    ASSERT_TRUE(controller->isRecording());
    ASSERT_TRUE(QxTest::waitUntil([&] { return !controller->isRecording(); }));
    // The bound lies under the full second to leave room for a timer that fires slightly early.
    EXPECT_GE(elapsed.elapsed(), 950.0);
    EXPECT_TRUE(panel.idle());
    EXPECT_EQ(QxTest::recordedFirstDepths(path), std::vector<std::vector<int>>{range(50, 4)});

    // A timed stop armed for an earlier recording does not end a later one.
    chosenPath = QString::fromStdString(path + ".second.tvs");
    controller->onRecordSequence();
    // Ended at once, so its one second has not run out when the third recording starts.
    controller->onRecordSequence();
    panel.duration = 0;
    chosenPath = QString::fromStdString(path + ".third.tvs");
    controller->onRecordSequence();
    ASSERT_TRUE(controller->isRecording());
    Timer later;
    // 1300 ms is longer than the one second of the second recording, and events are processed so
    // that a stop left over from it would get its chance to fire.
    while (later.elapsed() < 1300.0) {
        QCoreApplication::processEvents();
        sleepMs(5);
    }
    EXPECT_TRUE(controller->isRecording());
    controller->onRecordSequence();
}

TEST_F(RecordingControlTest, TargetThatCannotBeWrittenWarnsAndGoesBackToIdle)
{
    const std::string folder = QxTest::makeTempDir();
    // The folder carries the exact name of the file, so creating that file fails; below the file
    // named plain no folder can be made.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/taken.tvs")));
    ASSERT_TRUE(QxTest::writeFile(folder + "/plain", "a file"));
    struct Case
    {
        const char* what;
        std::string path;
        const char* warning;
    } cases[] = {
        {"a folder where the file should be", folder + "/taken.tvs", "Could not write the sequence"},
        {"a folder below a file", folder + "/plain/sub/x.tvs", "Could not create folder"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        chosenPath = QString::fromStdString(c.path);
        controller->onRecordSequence();
        // The question to start and then the warning: the failure shows up only after the user
        // agreed to record.
        ASSERT_EQ(boxes.size(), 2u) << c.what;
        EXPECT_EQ(boxes[1].first, "Record sequence") << c.what;
        EXPECT_EQ(boxes[1].second, c.warning) << c.what;
        EXPECT_FALSE(controller->isRecording()) << c.what;
        EXPECT_TRUE(panel.idle()) << c.what;
        deliverFrames(1, 2); // nothing receives them
    }
}

TEST_F(RecordingControlTest, RecorderFailingWhileWritingEndsTheRecording)
{
    // The file is a link to a device that refuses every write once the stream's buffer goes out.
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string path = QxTest::makeTempDir() + "/full.tvs";
    // The device can be opened and fails on writing, so the error appears during the recording and
    // not at its start.
    ASSERT_TRUE(QFile::link("/dev/full", QString::fromStdString(path)));
    chosenPath = QString::fromStdString(path);
    QxTest::LogCapture log;
    controller->onRecordSequence();
    ASSERT_TRUE(controller->isRecording()) << "the header fits into the stream's buffer";

    // Frames go out until a write reaches the device. Events are processed in between so that a
    // reported failure can take effect, and the limit of 400 passes keeps the loop from running
    // without end.
    for (int i = 0; i < 400 && controller->isRecording(); ++i) {
        deliverFrames(i, 1);
        QCoreApplication::processEvents();
        sleepMs(2);
    }
    ASSERT_TRUE(QxTest::waitUntil([&] { return !controller->isRecording(); }));
    EXPECT_TRUE(panel.idle());
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().first, "Record sequence");
    EXPECT_EQ(boxes.back().second, "Could not write the sequence");
    EXPECT_TRUE(log.contains("(0 dropped)")) << "refused frames of a failed recorder are not dropped frames\n"
                                             << log.all();
    EXPECT_FALSE(log.contains("Dropped frame due to buffer overflow"));
}

TEST_F(RecordingControlTest, TwoSensorsInMemoryEndWhenTheBufferIsFull)
{
    setUpSensorsAndController(2);
    // 1 MB holds 34 sets of two 64 x 48 frames (15 KB each).
    QxTest::ScopedSettingsFolder::set("recordingMemSize", 1);
    // The folder two does not exist yet, and the recording has to make it.
    const std::string folder = QxTest::makeTempDir() + "/two";
    chosenPath = QString::fromStdString(folder);
    QxTest::LogCapture log;

    controller->onRecordSequence();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, FileDialogRequest::Directory);
    EXPECT_EQ(dialogs[0].caption, "Select capture folder");
    EXPECT_EQ(panel.recentFiles, std::vector<QString>{chosenPath + "/sequence.tvms"});
    ASSERT_TRUE(controller->isRecording());
    // A 64 x 48 frame has 15,360 bytes, so a pair takes 30 KB: 1024 / 30 gives 34 whole pairs,
    // which are 68 frames for two sensors.
    EXPECT_TRUE(log.contains("Recording frame buffer size set to 68 frames (1 MB)")) << log.all();
    EXPECT_TRUE(log.contains("Using in-memory recording"));
    // 20 pairs are 40 frames, below the 68 that fit, so the recording goes on and the frames stay
    // in memory.
    deliverFrames(100, 20);
    EXPECT_LT(QFileInfo(QString::fromStdString(folder + "/0.tvs")).size(), 4096)
        << "no frame is written before the end";
    // 14 more pairs reach the 68 frames, with depth 133 as the last. The 16 pairs after that find
    // a full buffer; they must neither be recorded nor counted as dropped nor ask for the end
    // again.
    deliverFrames(120, 30);
    EXPECT_EQ(effects.endRecordingRequests.load(), 1) << "the end is asked for once";
    // The request has queued a press of the button, which runs as soon as waiting lets the event
    // loop work.
    ASSERT_TRUE(QxTest::waitUntil([&] { return !controller->isRecording(); }));
    EXPECT_TRUE(panel.idle());
    EXPECT_TRUE(log.contains("Recorded 68 frames (0 dropped)")) << log.all();
    EXPECT_EQ(QxTest::recordedFirstDepths(folder + "/sequence.tvms"),
              (std::vector<std::vector<int>>{range(100, 34), range(100, 34)}));
}

TEST_F(RecordingControlTest, FinishingFromOutsideLeavesACompleteFileAndTheIdleButton)
{
    const std::string path = QxTest::makeTempDir() + "/closed.tvs";
    chosenPath = QString::fromStdString(path);
    controller->onRecordSequence();
    deliverFrames(300, 5);
    // Closing the sensors ends the recording in any state, without the button.
    panel.state = 0;
    controller->onStopRecording();
    EXPECT_TRUE(controller->isRecording()) << "the button acts only while the input runs";
    // Does not depend on the application state, unlike the button slots, so the frames are kept
    // when the sensors close.
    controller->finishRecording();
    EXPECT_FALSE(controller->isRecording());
    EXPECT_TRUE(panel.idle());
    EXPECT_EQ(QxTest::recordedFirstDepths(path), std::vector<std::vector<int>>{range(300, 5)});
    controller->finishRecording(); // nothing left to finish
    EXPECT_TRUE(boxes.size() == 1u) << "only the question was asked";
}

TEST_F(RecordingControlTest, DestroyingTheControllerWhileRecordingFinishesTheFiles)
{
    for (int sensorCount : {1, 2}) {
        SCOPED_TRACE(sensorCount == 1 ? "one sensor" : "two sensors in memory");
        setUpSensorsAndController(sensorCount);
        // One sensor writes to a file and two write to a folder, so the chosen path has an
        // extension in the first case alone.
        const std::string path = QxTest::makeTempDir() + (sensorCount == 1 ? "/destroyed.tvs" : "/destroyed");
        chosenPath = QString::fromStdString(path);
        controller->onRecordSequence();
        ASSERT_TRUE(controller->isRecording());
        deliverFrames(10, 6);
        effects.controller = nullptr;
        // With two sensors the frames have been in memory until now, so the destructor has to
        // write them out before the recorders go.
        controller.reset();
        // If the hand-over still had a pointer to a recorder, these frames would reach a destroyed
        // object.
        deliverFrames(20, 2); // the hand-over holds no recorder any more
        EXPECT_EQ(QxTest::recordedFirstDepths(sensorCount == 1 ? path : path + "/sequence.tvms"),
                  std::vector<std::vector<int>>(static_cast<size_t>(sensorCount), range(10, 6)));
    }
}

} // namespace
