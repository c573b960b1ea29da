// Recording through the real main window: live cameras of the scripted OpenNI2 driver, opened
// and started by the window itself, recorded with the record button into a sequence file (one
// camera) or a recording folder (two cameras, in memory), with the count-down, the timed stop, a
// target that cannot be written, an earlier recording in the folder, and the window closed in the
// middle of a recording. Every frame is numbered by its depth, so a file played back tells which
// frames it holds.

#include "camerawindowtesting.h"

#include "app/countdowndialog.h"
#include "app/recordingcontrol.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "logcapture.h"
#include "reconstruction/framehandover.h"
#include "sequencefile.h"
#include "settingsfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>

using namespace Quendrix;

namespace {

// A camera of 320 x 240 depth in millimetres and colour: one frame set of two cameras is
// 2 x floor(320 x 240 x 5 / 1024) = 750 KB.
constexpr int Width = 320;
constexpr int Height = 240;

std::vector<int> depths(int first, int count, int step = 1)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back((first + i * step) * 10); // delivered in millimetres, stored in tenths
    return values;
}

class RecordingWindowTest : public QxTest::CameraWindowTest
{
  protected:
    std::string plug()
    {
        QxTestDriver::DeviceScript script;
        script.depthModes = {{100, Width, Height, 30}};
        script.colorModes = {{200, Width, Height, 30}};
        return CameraWindowTest::plug(script);
    }

    /// Delivers a frame whose depth reads `millimetres` on the camera and waits until the
    /// window's loop has taken it (so that no frame replaces another).
    bool deliver(MainWindow* window, const std::string& uri, int millimetres)
    {
        return CameraWindowTest::deliver(window, uri, {std::uint16_t(millimetres * 10)}, {40, 80, 120});
    }

    static void clickRecord(MainWindow* window)
    {
        QTest::mouseClick(window->form().pushButtonRecord, Qt::LeftButton);
    }

    static bool isRecording(MainWindow* window) { return window->recordingControl()->isRecording(); }

    /// The record button and the File menu as they are when no recording runs.
    static bool idle(MainWindow* window)
    {
        const Ui_MainWindow& ui = window->form();
        return ui.pushButtonRecord->text() == "Record sequence" &&
               ui.pushButtonRecord->styleSheet().isEmpty() && ui.menuFile->isEnabled();
    }
    static bool armed(MainWindow* window)
    {
        const Ui_MainWindow& ui = window->form();
        return ui.pushButtonRecord->text() == "Stop recording" &&
               ui.pushButtonRecord->styleSheet() == RecordingController::RecordingButtonStyle &&
               !ui.menuFile->isEnabled();
    }

    /// The question before a recording is answered Yes unless a test says otherwise.
    void SetUp() override { boxes.questionAnswer = QMessageBox::Yes; }
};

TEST_F(RecordingWindowTest, OneCameraIntoAFileInAMissingFolder)
{
    const std::string uri = plug();
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(window->form().pushButtonRecord->isEnabled());
    const std::string folder = QxTest::makeTempDir();

    // A cancelled dialog, or the question answered with Cancel: nothing happens.
    fileDialogs.answer.clear();
    clickRecord(window);
    EXPECT_EQ(fileDialogs.requests.size(), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
    fileDialogs.answer = QString::fromStdString(folder + "/declined/desk.tvs");
    boxes.questionAnswer = QMessageBox::No;
    clickRecord(window);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(isRecording(window));
    EXPECT_TRUE(idle(window));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/declined")));

    // Recorded into a folder that does not exist yet.
    const std::string path = folder + "/new/folder/desk.tvs";
    fileDialogs.answer = QString::fromStdString(path);
    boxes.questionAnswer = QMessageBox::Yes;
    boxes.boxes.clear();
    fileDialogs.requests.clear();
    QxTest::LogCapture log;
    clickRecord(window);
    ASSERT_EQ(fileDialogs.requests.size(), 1u);
    EXPECT_EQ(fileDialogs.requests[0].caption, "Specify capture file");
    EXPECT_EQ(fileDialogs.requests[0].filter, "Trellovan sequences (*.tvs)");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Record sequence");
    EXPECT_EQ(boxes.boxes[0].text, "Please click \"Record now\" to start recording the sequence.");
    ASSERT_TRUE(isRecording(window));
    EXPECT_TRUE(armed(window));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "/new/folder")).isDir());
    const QStringList recent = QSettings().value("recentFileNameList").toStringList();
    EXPECT_EQ(recent.value(0), fileDialogs.answer) << "the file heads the recent files";

    for (int millimetres = 101; millimetres <= 105; ++millimetres)
        ASSERT_TRUE(deliver(window, uri, millimetres));
    clickRecord(window);
    EXPECT_FALSE(isRecording(window));
    EXPECT_TRUE(idle(window));
    EXPECT_TRUE(log.contains("Recorded 5 frames (0 dropped)")) << log.all();
    EXPECT_EQ(QxTest::recordedFirstDepths(path), std::vector<std::vector<int>>{depths(101, 5)});

    // Frames after the end reach no file.
    ASSERT_TRUE(deliver(window, uri, 106));
    EXPECT_EQ(QxTest::recordedFirstDepths(path), std::vector<std::vector<int>>{depths(101, 5)});
}

TEST_F(RecordingWindowTest, CountDownAndTimedStop)
{
    const std::string uri = plug();
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    Ui_MainWindow& ui = window->form();
    const std::string folder = QxTest::makeTempDir();
    CountDownDialog* countDown = window->recordingCountDown();

    // Three seconds of count-down, cancelled with Escape: nothing starts.
    ui.spinBoxStartDelay->setValue(3);
    fileDialogs.answer = QString::fromStdString(folder + "/cancelled.tvs");
    clickRecord(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return countDown->isVisible(); }, 2000));
    EXPECT_EQ(countDown->count(), 3);
    EXPECT_TRUE(armed(window));
    EXPECT_FALSE(isRecording(window));
    QTest::keyClick(countDown, Qt::Key_Escape);
    EXPECT_FALSE(countDown->isVisible());
    EXPECT_TRUE(idle(window));
    QTest::qWait(3500);
    EXPECT_FALSE(isRecording(window));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder + "/cancelled.tvs")));

    // One second of count-down, then two seconds of recording that end by themselves.
    const std::string path = folder + "/timed.tvs";
    ui.spinBoxStartDelay->setValue(1);
    ui.checkBoxDuration->setChecked(true);
    ui.spinBoxDuration->setValue(2);
    fileDialogs.answer = QString::fromStdString(path);
    clickRecord(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isRecording(window); }, 5000))
        << "the count-down started nothing";
    Timer recording;
    for (int millimetres = 201; millimetres <= 203; ++millimetres)
        ASSERT_TRUE(deliver(window, uri, millimetres));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isRecording(window); }, 5000));
    EXPECT_GT(recording.elapsed(), 1500.0);
    EXPECT_TRUE(idle(window));
    EXPECT_EQ(QxTest::recordedFirstDepths(path), std::vector<std::vector<int>>{depths(201, 3)});
}

TEST_F(RecordingWindowTest, FolderWhereTheFileShouldBeWarnsAndStaysIdle)
{
    const std::string uri = plug();
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    // Tests may run as root, so a folder in the way, not missing permissions, stops the writing.
    const std::string path = QxTest::makeTempDir() + "/taken.tvs";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path)));
    fileDialogs.answer = QString::fromStdString(path);
    clickRecord(window);
    ASSERT_EQ(boxes.boxes.size(), 2u) << "the question, then the warning";
    EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.boxes[1].title, "Record sequence");
    EXPECT_EQ(boxes.boxes[1].text, "Could not write the sequence");
    EXPECT_FALSE(isRecording(window));
    EXPECT_TRUE(idle(window));
    ASSERT_TRUE(deliver(window, uri, 301)) << "the camera goes on";
}

TEST_F(RecordingWindowTest, TwoCamerasInMemoryEndOnceWhenTheBufferIsFull)
{
    // 3 MB hold 2 x floor(3072 / 750) = 8 frames.
    QxTest::ScopedSettingsFolder::set("recordingMemSize", 3);
    const std::string first = plug();
    const std::string second = plug();
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_EQ(window->selectedSensors().size(), 2u);

    const std::string folder = QxTest::makeTempDir() + "/rig";
    fileDialogs.answer = QString::fromStdString(folder);
    QxTest::LogCapture log;
    clickRecord(window);
    ASSERT_EQ(fileDialogs.requests.size(), 1u);
    EXPECT_EQ(fileDialogs.requests[0].caption, "Select capture folder");
    ASSERT_TRUE(isRecording(window));
    EXPECT_TRUE(log.contains("Recording frame buffer size set to 8 frames (3 MB)")) << log.all();
    EXPECT_TRUE(log.contains("Using in-memory recording"));

    // Six frame sets: the ninth frame finds the buffer full and ends the recording.
    const bool firstIsSensor0 = window->selectedSensors()[0]->getUuid() == first;
    const std::string& sensor0 = firstIsSensor0 ? first : second;
    const std::string& sensor1 = firstIsSensor0 ? second : first;
    for (int set = 0; set < 6; ++set) {
        ASSERT_TRUE(deliver(window, sensor0, 401 + 2 * set));
        ASSERT_TRUE(deliver(window, sensor1, 402 + 2 * set));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isRecording(window); }, 5000));
    EXPECT_TRUE(idle(window));
    int summaries = 0;
    for (const std::string& line : log.messages())
        summaries += line.rfind("Recorded ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(summaries, 1) << log.all();
    EXPECT_TRUE(log.contains("Recorded 8 frames (0 dropped)")) << log.all();
    EXPECT_EQ(QxTest::recordedFirstDepths(folder + "/sequence.tvms"),
              (std::vector<std::vector<int>>{depths(401, 4, 2), depths(402, 4, 2)}));
}

TEST_F(RecordingWindowTest, TwoCamerasReplaceAnEarlierRecordingOnlyWhenTheUserSaysSo)
{
    const std::string first = plug();
    const std::string second = plug();
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_EQ(window->selectedSensors().size(), 2u);
    const bool firstIsSensor0 = window->selectedSensors()[0]->getUuid() == first;
    const std::string& sensor0 = firstIsSensor0 ? first : second;
    const std::string& sensor1 = firstIsSensor0 ? second : first;
    auto take = [&](int firstSet, int sets) {
        for (int set = 0; set < sets; ++set) {
            ASSERT_TRUE(deliver(window, sensor0, firstSet + 2 * set));
            ASSERT_TRUE(deliver(window, sensor1, firstSet + 1 + 2 * set));
        }
        clickRecord(window);
        ASSERT_TRUE(idle(window));
    };

    // A take of five frame sets into a new folder: only "Record now" is asked.
    const std::string folder = QxTest::makeTempDir() + "/rig";
    fileDialogs.answer = QString::fromStdString(folder);
    clickRecord(window);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    ASSERT_TRUE(isRecording(window));
    take(601, 5);
    const std::vector<std::vector<int>> earlier{depths(601, 5, 2), depths(602, 5, 2)};
    ASSERT_EQ(QxTest::recordedFirstDepths(folder + "/sequence.tvms"), earlier);
    const auto before = QxTest::folderBytes(folder);

    // Into the same folder: the files it would replace are named, and No keeps every byte.
    const QString question =
        "These files already exist:\nsequence.tvms\n0.tvs\n1.tvs\nDo you want to replace them?";
    boxes.boxes.clear();
    boxes.questionAnswer = QMessageBox::No;
    clickRecord(window);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Select capture folder");
    EXPECT_EQ(boxes.boxes[0].text, question);
    EXPECT_FALSE(isRecording(window));
    EXPECT_TRUE(idle(window));
    ASSERT_TRUE(deliver(window, sensor0, 701)) << "the cameras go on";
    EXPECT_EQ(QxTest::folderBytes(folder), before);

    // Yes, then "Record now": the new take replaces the earlier one.
    boxes.boxes.clear();
    boxes.questionAnswer = QMessageBox::Yes;
    clickRecord(window);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, question);
    EXPECT_EQ(boxes.boxes[1].text, "Please click \"Record now\" to start recording the sequence.");
    ASSERT_TRUE(isRecording(window));
    take(801, 2);
    EXPECT_EQ(QxTest::recordedFirstDepths(folder + "/sequence.tvms"),
              (std::vector<std::vector<int>>{depths(801, 2, 2), depths(802, 2, 2)}));
}

TEST_F(RecordingWindowTest, ClosingTheWindowWhileRecordingLeavesACompleteFile)
{
    const std::string uri = plug();
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    const std::string path = QxTest::makeTempDir() + "/closed.tvs";
    fileDialogs.answer = QString::fromStdString(path);
    clickRecord(window);
    ASSERT_TRUE(isRecording(window));
    for (int millimetres = 501; millimetres <= 504; ++millimetres)
        ASSERT_TRUE(deliver(window, uri, millimetres));

    QxTest::LogCapture log;
    closeWindow(window);
    ASSERT_TRUE(window->isShutDown());
    EXPECT_TRUE(log.contains("Recorded 4 frames (0 dropped)")) << log.all();
    EXPECT_EQ(QxTest::recordedFirstDepths(path), std::vector<std::vector<int>>{depths(501, 4)});
    EXPECT_EQ(QxTestDriver::status(uri).openCount, 0) << "the camera was closed";
}

} // namespace
