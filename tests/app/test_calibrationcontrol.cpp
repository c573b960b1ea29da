// The calibration panel's flows without the window: a synthetic recording of a printed target
// (marker 300, or a 9 x 6 chessboard) seen by two or three cameras, with matching depth, plays in
// a loop into the frame hand-over; the controller calibrates from its captures and writes the
// sensor transformations. Also the refinement with the CPU engine on the desk scene, the marker
// configuration file and the calibration files.
#include "app/calibrationcontrol.h"
#include "reconstruction/framehandover.h"

#include "core/filedialog.h"
#include "core/messagebox.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "sensors/markerconfiguration.h"
#include "sensors/sequenceplayer.h"
#include "sensors/syntheticscene.h"

#include "../reconstruction/looptesting.h"
#include "calibrationscene.h"
#include "logcapture.h"
#include "recordingtesting.h"
#include "settingsfolder.h"
#include "testing.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <omp.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;
using namespace QxCalibration;
using QxRecordingTest::setUpCameras;
using QxRecordingTest::writeTargetRecording;

namespace {

using QxRecordingTest::rigTransformation;
using QxRecordingTest::translation;
// References bind to the rig's constants without copying them, so the suite works on the very
// values the shared header defines.
const CameraModel& kCamera = QxRecordingTest::kRigCamera;
const Eigen::Matrix4d& kPose0 = QxRecordingTest::kRigPose0;
const Eigen::Matrix4d& kPose1 = QxRecordingTest::kRigPose1;
const Eigen::Matrix4d& kPose2 = QxRecordingTest::kRigPose2;
constexpr double kMarkerSide = QxRecordingTest::kRigMarkerSide;

/// The panel as plain values; the engine comes from a factory the test sets.
class TestPanel : public CalibrationPanel
{
  public:
    // The message boxes and file dialogs of these flows get no parent, since no window exists
    // here.
    QWidget* dialogParent() const override { return nullptr; }
    bool sensorsRunning() const override { return running; }
    CalibrationTargetSettings targetSettings() const override { return settings; }
    // The flows read the buttons' state from these plain flags and write it back, so a test clicks
    // a button by setting the flag and sees the flow's unchecking in it.
    bool isCalibrateChecked() const override { return calibrate; }
    void setCalibrateChecked(bool checked) override { calibrate = checked; }
    bool isCalibrateSequentialChecked() const override { return sequential; }
    void setCalibrateSequentialChecked(bool checked) override { sequential = checked; }
    bool isReconstructing() const override { return reconstructing; }
    SurfaceReconstruction* engine(bool createWhenMissing) override
    {
        // The factory runs only when no engine is held, the caller asks for one and a test has set
        // a factory. The result stays in current, so later calls return the same engine, and a
        // test that sets current itself bypasses the factory. With neither, the caller gets null.
        if (!current && createWhenMissing && factory)
            current = factory();
        return current;
    }

    bool running = true;
    CalibrationTargetSettings settings;
    bool calibrate = false;
    bool sequential = false;
    bool reconstructing = false;
    // Not owned: the test that sets it, or whose factory returns it, keeps the engine alive as
    // long as the controller may use it.
    SurfaceReconstruction* current = nullptr;
    std::function<SurfaceReconstruction*()> factory;
};

// What one message box said, copied when it would have been shown; the hook keeps them in the
// order they came.
struct Box
{
    QString title;
    QString text;
};

// Runs the controller against a real player and hand-over, with TestPanel in place of the window.
// play() builds the chain from the recording to the controller, the test sets the panel's flags
// and calls a flow, and the results are read from the parameters, the recorded boxes and the log.
// Transformations belong after play(), which sets the sensors up anew.
class CalibrationControlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Marker 300 with this side is what markerTarget(300, kMarkerSide) renders; a different ID
        // or length would not describe the recorded target. The 3 x 3 cells count only for a test
        // that turns useMarkers off.
        panel.settings.useMarkers = true;
        panel.settings.markerId = "300";
        panel.settings.markerSideLength = static_cast<int>(kMarkerSide);
        panel.settings.horizontalCells = 3;
        panel.settings.verticalCells = 3;
        panel.settings.cellSize = 30;
    }
    void TearDown() override
    {
        // The player's thread delivers into the hand-over: it goes first.
        player.reset();
    }

    /// The recording plays in a loop into the hand-over; the parameters describe its cameras.
    void play(const std::string& description, int sensors, bool start = true)
    {
        ASSERT_FALSE(description.empty());
        // Goes back to no sensors and then up to the wanted number, which drops any transformation
        // set earlier.
        setUpCameras(parameters, kCamera, sensors);
        // Destroys the hand-over of an earlier play(), so a test that plays twice has to reset the
        // player first.
        handover = std::make_unique<FrameHandover>(&parameters, nullptr);
        handover->setSensorCount(sensors);
        player = std::make_unique<SequencePlayer>();
        // The hand-over listens before playback starts, so the first frame already reaches it.
        player->addListener(handover.get());
        ASSERT_TRUE(player->open(description, false));
        // No live sensors: the player is the only source of frames.
        handover->setSources({}, player.get());
        // A target recording holds only two frames per camera, so without the loop the flows would
        // run out of images while they still wait or retry.
        player->setLoop(true);
        if (start) {
            // With start false the recording is open but rests, which gives a test the sensors and
            // the controller without any frames.
            ASSERT_TRUE(player->play());
        }
        // Made last, because it takes the hand-over by reference and a controller from an earlier
        // play() was built on the previous one.
        controller = std::make_unique<CalibrationController>(panel, *handover, parameters, markers);
    }
    // One camera per pose, so the number of poses is the number of sensors. Both frames of a
    // camera are copies of one rendered view, so it makes no difference which of them a flow
    // captures.
    void playTarget(const Target& target, const std::vector<Eigen::Matrix4d>& poses, bool start = true)
    {
        play(writeTargetRecording(QxTest::makeTempDir(), target, kCamera, poses),
             static_cast<int>(poses.size()), start);
    }
    Eigen::Matrix4d transformation(int sensor) const
    {
        // Starts from zeros rather than identity: if the parameters wrote nothing, the result
        // could not pass for an untouched sensor.
        Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
        parameters.sensorTransformation(sensor, m);
        return m;
    }
    QxTest::ScopedSettingsFolder settingsFolder;
    std::vector<Box> boxes;
    // Answers OK at once in place of a user, so the flows' prompts never block a test. The boxes
    // vector is declared before the hook because the hook writes to it.
    ScopedMessageBoxHook hook{[this](QMessageBox& box) {
        boxes.push_back({box.windowTitle(), box.text()});
        return int(QMessageBox::Ok);
    }};
    TestPanel panel;
    ReconstructionParameters parameters;
    MarkerConfiguration markers;
    // Declared before the player, so that destruction in reverse order also removes the player
    // before the hand-over it delivers into.
    std::unique_ptr<FrameHandover> handover;
    std::unique_ptr<SequencePlayer> player;
    std::unique_ptr<CalibrationController> controller;
};

// The limit is the pixel count divided by 25, and the comparison is strict: 640 x 480 = 307,200
// pixels give 12,288, so 12,287.9 is small and 12,288 is not. An empty image has the limit 0, and
// an area of 0 is not below it.
TEST(CalibrationTargetSize, SmallBelowOneTwentyFifthOfTheColourImage)
{
    struct Case
    {
        double area;
        int width, height;
        bool small;
    } cases[] = {
        {12287.0, 640, 480, true},  {12287.9, 640, 480, true}, {12288.0, 640, 480, false},
        {50000.0, 640, 480, false}, {0.0, 640, 480, true},     {0.0, 0, 0, false},
        {100.0, 49, 51, false}, // 2499 / 25 = 99
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalibrationController::isTargetSmall(c.area, c.width, c.height), c.small)
            << c.area << " in " << c.width << " x " << c.height;
}

TEST_F(CalibrationControlTest, SimultaneousCalibrationFindsTheSecondSensor)
{
    for (const QxRecordingTest::TargetCase& c : QxRecordingTest::kTargetCases) {
        SCOPED_TRACE(c.what);
        // The second case replaces the hand-over inside play(); the first case's player would
        // still be delivering into the old one from its thread.
        player.reset();
        boxes.clear();
        playTarget(c.target(), {kPose0, kPose1});
        // In the marker case the target is described by the ID and side from SetUp. In the
        // chessboard case it is described by the three values below, which must match the 9 x 6
        // board of 45 mm cells that TargetCase renders.
        panel.settings.useMarkers = !c.chessboard;
        panel.settings.horizontalCells = 9;
        panel.settings.verticalCells = 6;
        panel.settings.cellSize = 45;
        // A wrong value to begin with, so the check below passes only if the calibration
        // overwrites it. It has to follow playTarget, which resets the transformations.
        parameters.setSensorTransformation(1, translation(1, 2, 3));
        panel.calibrate = true;

        QxTest::LogCapture log;
        controller->calibrate();

        EXPECT_FALSE(panel.calibrate);
        // Sensor 0 is the reference and must be the identity exactly, whereas sensor 1 comes from
        // detected image points and is compared within 2 mm and half a degree.
        EXPECT_EQ(transformation(0), Eigen::Matrix4d::Identity());
        const Eigen::Matrix4d expected = rigTransformation(kPose0, kPose1);
        EXPECT_LT(translationError(transformation(1), expected), 2.0) << transformation(1);
        EXPECT_LT(rotationErrorDegrees(transformation(1), expected), 0.5);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Calibration");
        EXPECT_EQ(boxes[0].text, "Calibration succeeded.");
        // Log and boxes count sensors from 1, the parameters from 0: "sensor 2" is index 1.
        EXPECT_TRUE(log.contains("Relative transform from sensor 2 to sensor 1"));
        EXPECT_TRUE(log.contains("Marker area in sensor 2: "));
    }
}

TEST_F(CalibrationControlTest, SmallTargetSucceedsWithTheWarning)
{
    // The marker 1.8 m away covers about 5000 of the 307,200 pixels.
    playTarget(markerTarget(300, kMarkerSide),
               {cameraPose(5, 0, 0, {0, 0, 1800}), cameraPose(-5, 3, 0, {30, 0, 1850})});
    panel.calibrate = true;
    QxTest::LogCapture log;
    controller->calibrate();
    // The warning takes the place of the plain success text, it is not a second box. A 250 mm side
    // at 1800 mm with focal length 540 spans 250 * 540 / 1800 = 75 pixels, so about 5,600 square
    // pixels at most, under the limit of 12,288. At the rig's 850 mm it spans about 159 pixels,
    // well above it.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Marker was very small in image. Calibration succeeded but may be inaccurate. Try "
              "to move closer to sensor or print bigger marker.");
    EXPECT_TRUE(log.contains("Marker is very small in image."));
}

// Each neighbouring pair is calibrated on its own after a prompt. All three cameras see the target
// all the time, so the hook's immediate OK is enough and nothing has to be moved.
TEST_F(CalibrationControlTest, SequentialCalibrationChainsThePairs)
{
    playTarget(markerTarget(300, kMarkerSide), {kPose0, kPose1, kPose2});
    panel.sequential = true;
    controller->calibrateSequential();

    EXPECT_FALSE(panel.sequential);
    // Three sensors make two pairs, so two prompts come before the result box.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].title, "Sequential Calibration");
    EXPECT_EQ(boxes[0].text, "Show the calibration marker to sensors 1 and 2, then press OK");
    EXPECT_EQ(boxes[1].text, "Show the calibration marker to sensors 2 and 3, then press OK");
    EXPECT_EQ(boxes[2].title, "Sequential Calibration");
    EXPECT_EQ(boxes[2].text, "Calibration succeeded.");
    EXPECT_EQ(transformation(0), Eigen::Matrix4d::Identity());
    // Sensor 3 is reached through sensor 2: transformation 2 = transformation 1 · R⁻¹.
    for (int s : {1, 2}) {
        // Chaining the pairs cancels the middle camera: (P0 · P1⁻¹) · (P1 · P2⁻¹) = P0 · P2⁻¹. The
        // first pair's error carries over into sensor 3, hence limits wider than in the
        // simultaneous test.
        const Eigen::Matrix4d expected = rigTransformation(kPose0, s == 1 ? kPose1 : kPose2);
        EXPECT_LT(translationError(transformation(s), expected), 3.0) << s << "\n" << transformation(s);
        EXPECT_LT(rotationErrorDegrees(transformation(s), expected), 0.7) << s;
    }
}

TEST_F(CalibrationControlTest, UncheckingBeforeSuccessAbortsAndResetsEveryTransformation)
{
    // The form's default 3 x 3 chessboard is refused by the solver: the flows retry until the
    // button is unchecked.
    playTarget(chessboardTarget(9, 6, 30.0), {kPose0, kPose1, kPose2});
    // Together with SetUp's 3 x 3 cells this asks for a board other than the 9 x 6 one in the
    // images.
    panel.settings.useMarkers = false;
    for (bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "simultaneous");
        boxes.clear();
        // Offsets that differ from the identity, so that the reset at the end can be seen.
        parameters.setSensorTransformation(1, translation(5, 0, 0));
        parameters.setSensorTransformation(2, translation(0, 5, 0));
        // Refers to the panel's own flag, so changing it is what the running flow sees as a click.
        bool& button = sequential ? panel.sequential : panel.calibrate;
        button = true;
        // Has to be armed before the flow starts, since the call returns only when the flow ends.
        // The timer can fire only because the flow keeps processing events while it retries.
        QTimer::singleShot(300, [&button] { button = false; });
        // Unchecked, the retries end with the aborted box (not the no-frames box of a wait that ran out).
        if (sequential)
            controller->calibrateSequential();
        else
            controller->calibrate();
        EXPECT_FALSE(button);
        ASSERT_FALSE(boxes.empty());
        // The last box counts here, because the sequential flow has already shown its pair prompt.
        EXPECT_EQ(boxes.back().text, "Calibration was aborted.");
        EXPECT_EQ(boxes.back().title, sequential ? "Sequential Calibration" : "Calibration");
        // An abort does not bring back the earlier transformations: the 5 mm offsets are gone too,
        // and every sensor ends at the identity.
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(transformation(s), Eigen::Matrix4d::Identity()) << s;
    }
}

TEST_F(CalibrationControlTest, MissingIntrinsicsOrMarkersChangeNothing)
{
    playTarget(markerTarget(300, kMarkerSide), {kPose0, kPose1});
    // A zero matrix stands for missing intrinsics. One sensor without them is enough to refuse
    // both flows, although sensor 0 still has its own.
    parameters.setDepthIntrinsics(1, Eigen::Matrix3d::Zero());
    parameters.setColorIntrinsics(1, Eigen::Matrix3d::Zero());
    parameters.setSensorTransformation(1, translation(5, 0, 0));
    for (bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "simultaneous");
        boxes.clear();
        bool& button = sequential ? panel.sequential : panel.calibrate;
        button = true;
        sequential ? controller->calibrateSequential() : controller->calibrate();
        // Unlike success, abort and the missing-frames case, this refusal leaves the button alone,
        // so the test unchecks it itself at the end of the pass.
        EXPECT_TRUE(button) << "the button stays checked";
        ASSERT_FALSE(boxes.empty());
        // Both flows use this title here, even the sequential one, which titles its other boxes
        // "Sequential Calibration".
        EXPECT_EQ(boxes.back().title, "Calibration");
        EXPECT_EQ(boxes.back().text, "No sensor calibration");
        EXPECT_EQ(transformation(1), translation(5, 0, 0));
        button = false;
    }

    // A custom configuration without markers: nothing to look for.
    boxes.clear();
    // With a custom configuration the markers come from the loaded list, not from the panel's ID
    // and side, so emptying the list leaves nothing to detect.
    panel.settings.customMarkerConfiguration = true;
    markers.clear();
    panel.calibrate = true;
    controller->calibrate();
    EXPECT_FALSE(panel.calibrate);
    ASSERT_EQ(boxes.size(), 1u);
    // Sensor 1 still has no intrinsics at this point, yet the single box is about the markers:
    // that check comes first.
    EXPECT_EQ(boxes[0].text, "No marker configuration loaded");
    EXPECT_EQ(transformation(1), translation(5, 0, 0));

    // Sensors not running, or the button not checked: nothing at all.
    boxes.clear();
    panel.settings.customMarkerConfiguration = false;
    // Each of the two calls fails one condition only: first the button is checked but the sensors
    // are stopped, then the sensors run but the button is unchecked.
    panel.running = false;
    panel.calibrate = true;
    controller->calibrate();
    panel.running = true;
    panel.calibrate = false;
    controller->calibrate();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(transformation(1), translation(5, 0, 0));
}

TEST_F(CalibrationControlTest, WithoutFramesTheWaitsGiveUp)
{
    // The player rests stopped: no frame comes.
    playTarget(markerTarget(300, kMarkerSide), {kPose0, kPose1}, false);
    // Running out of frames must leave this offset as it is, whereas an abort by the user would
    // reset it to the identity.
    parameters.setSensorTransformation(1, translation(5, 0, 0));

    // The simultaneous calibration at its own limit.
    panel.calibrate = true;
    Timer elapsed;
    controller->calibrate();
    const double waited = elapsed.elapsed();
    EXPECT_GE(waited, CalibrationController::FrameWaitLimitMs); // no upper bound: load only adds to it
    EXPECT_FALSE(panel.calibrate);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Calibration");
    EXPECT_EQ(boxes[0].text, "Did not receive data from sensor. Aborting calibration.");
    EXPECT_EQ(transformation(1), translation(5, 0, 0));

    // The sequential calibration and the refinement the same way (a shorter limit).
    controller->setFrameWaitLimit(200);
    boxes.clear();
    panel.sequential = true;
    controller->calibrateSequential();
    EXPECT_FALSE(panel.sequential);
    ASSERT_EQ(boxes.size(), 2u) << "the pair prompt, then the no-frames box";
    EXPECT_EQ(boxes[1].title, "Sequential Calibration");
    EXPECT_EQ(boxes[1].text, "Did not receive data from sensor. Aborting calibration.");

    boxes.clear();
    QxLoopTest::ScriptedEngine engine;
    panel.current = &engine;
    controller->refineCalibration();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Calibration");
    EXPECT_EQ(boxes[0].text, "Did not receive data from sensor. Aborting calibration.");
    // The refinement gave up before handing the engine any frame.
    EXPECT_EQ(engine.stepCount(), 0);
    EXPECT_EQ(transformation(1), translation(5, 0, 0));
}

TEST_F(CalibrationControlTest, RefinementCorrectsTheSecondSensorOnTheDeskScene)
{
    // Caps the threads of the OpenMP regions started from this thread, which bounds the load of
    // the CPU engine.
    omp_set_num_threads(2);
    const QxRecordingTest::DeskRig rig;
    rig.setUp(parameters);
    // 1200 mm over 128 voxels gives cells of 9.375 mm, coarser than the 2 mm allowed below: the
    // refined position has to be found between voxels.
    parameters.setVolumeResolution(128, 128, 128);
    parameters.setVolumeSize(1200, 1200, 1200);
    parameters.setVolumeTransformation(rig.pose0);
    // Written after the volume and cameras are set, because the recorder is opened with these
    // parameters.
    const std::string description = rig.write(QxTest::makeTempDir(), parameters);
    ASSERT_FALSE(description.empty());

    // The same wiring as play(), done by hand because play() would set the 640 x 480 rig camera
    // over the desk rig's 320 x 240 intrinsics.
    handover = std::make_unique<FrameHandover>(&parameters, nullptr);
    handover->setSensorCount(2);
    player = std::make_unique<SequencePlayer>();
    player->addListener(handover.get());
    ASSERT_TRUE(player->open(description, false));
    handover->setSources({}, player.get());
    player->setLoop(true);
    ASSERT_TRUE(player->play());
    controller = std::make_unique<CalibrationController>(panel, *handover, parameters, markers);
    // The test owns the engine and the panel only gets the raw pointer. It stays null until the
    // factory is called, which is how the check below can tell that the refinement asked for an
    // engine.
    std::unique_ptr<SurfaceReconstruction> cpu;
    panel.factory = [&cpu] {
        cpu = std::make_unique<SurfaceReconstructionCPU>();
        return cpu.get();
    };

    const Eigen::Matrix4d expected = rig.truth();
    // Multiplying from the left shifts the true pose along camera 0's axes and keeps its rotation.
    // The shift of (6, -8, 0) is √(36 + 64) = 10 mm long, so the refinement has to remove at least
    // 8 of them to pass.
    parameters.setSensorTransformation(1, translation(6, -8, 0) * expected);
    ASSERT_NEAR(translationError(transformation(1), expected), 10.0, 1e-9);
    QxTest::LogCapture log;
    controller->refineCalibration();
    ASSERT_TRUE(cpu) << "the engine was made through the window's factory";
    EXPECT_LT(translationError(transformation(1), expected), 2.0) << transformation(1);
    EXPECT_LT(rotationErrorDegrees(transformation(1), expected), 0.5);
    EXPECT_TRUE(log.contains("dT: "));
    EXPECT_FALSE(parameters.active) << "the engine was released";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CalibrationControlTest, RefinementFollowsTheEnginesPosesAndStopsAtANegativeResult)
{
    playTarget(markerTarget(300, kMarkerSide), {kPose0, kPose1, kPose2});
    QxLoopTest::ScriptedEngine engine;
    panel.current = &engine;
    const Eigen::Matrix4d t1 = translation(100, 0, 0), t2 = translation(0, 100, 0);
    parameters.setSensorTransformation(1, t1);
    parameters.setSensorTransformation(2, t2);

    // Sensor 0 twice (its pose stays), sensor 1 twice (moved 4 mm along z), then sensor 2 fails.
    const Eigen::Matrix4d start = parameters.volumeTransformation();
    const Eigen::Matrix4d moved = translation(0, 0, 4) * start;
    // Two steps per sensor, and a result below zero ends the run. The poses cover the four good
    // steps; the fifth fails, so it needs none.
    engine.scriptResults({0, 0, 0, 0, ReconstructionResult::WrongImage});
    engine.scriptPoses({start, start, start, moved});
    controller->refineCalibration();

    const std::vector<QxLoopTest::EngineCall> steps = engine.steps();
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_FALSE(steps[0].force);
    EXPECT_TRUE(steps[1].force) << "the first sensor's second frame is fused by force";
    EXPECT_TRUE(steps[2].hasSensorT && steps[3].hasSensorT && !steps[2].force);
    // One reset serves the whole run; the engine is not cleared between sensors.
    EXPECT_EQ(engine.resetCount(), 1);
    // dT = P1 · P0⁻¹ = the 4 mm move; sensor 1 becomes dT⁻¹ · T1; sensor 2 keeps its own.
    EXPECT_TRUE(transformation(1).isApprox(translation(0, 0, -4) * t1, 1e-5)) << transformation(1);
    // Compared exactly, since a sensor whose step failed must not be written at all.
    EXPECT_EQ(transformation(2), t2);

    // One sensor, or a running reconstruction: nothing.
    const int stepsBefore = engine.stepCount();
    // Each call meets one obstacle only: the flag is lowered again before the number of sensors
    // drops to one.
    panel.reconstructing = true;
    controller->refineCalibration();
    panel.reconstructing = false;
    parameters.setNumberOfSensors(1);
    controller->refineCalibration();
    EXPECT_EQ(engine.stepCount(), stepsBefore);
    EXPECT_EQ(engine.resetCount(), 1);
}

TEST_F(CalibrationControlTest, RefinementReportsAnEngineThatDoesNotStart)
{
    playTarget(markerTarget(300, kMarkerSide), {kPose0, kPose1});
    QxLoopTest::ScriptedEngine engine;
    // The engine exists but refuses to initialise. Frames are playing, so the failure cannot come
    // from a wait that ran out.
    engine.initResult = false;
    panel.current = &engine;
    QxTest::LogCapture log;
    controller->refineCalibration();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    // Only the beginning is checked, so the rest of the message may change without breaking the
    // test.
    EXPECT_TRUE(boxes[0].text.startsWith("Could not start reconstruction."));
    EXPECT_TRUE(log.contains("Couldn't create SurfaceReconstruction object. Check log for details."));
    EXPECT_EQ(engine.stepCount(), 0);
}

TEST_F(CalibrationControlTest, CalibrationFilesSaveAndLoadTheTransformations)
{
    // Saving and loading need the sensors and their transformations but no frames, so the player
    // stays stopped.
    playTarget(markerTarget(300, kMarkerSide), {kPose0, kPose1}, false);
    const std::string folder = QxTest::makeTempDir();
    QString answer;
    std::vector<FileDialogRequest> requests;
    // Captures answer by reference: assigning it before a call chooses the file that the next
    // dialog returns, and an empty string acts as Cancel.
    ScopedFileDialogHook dialogs([&](const FileDialogRequest& request) {
        requests.push_back(request);
        return answer;
    });

    parameters.setSensorTransformation(1, translation(100, 0, 0));
    answer = QString::fromStdString(folder + "/rig.tcf");
    controller->saveCalibration();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, FileDialogRequest::SaveFile);
    EXPECT_EQ(requests[0].caption, "Save calibration");
    EXPECT_EQ(requests[0].filter, "Trellovan calibration file (*.tcf)");
    // The format is the number of sensors, then each 4 x 4 matrix row by row with a space after
    // every number. The translation stands in the last column, hence the 100 at the end of the
    // second matrix's first row.
    EXPECT_EQ(QxTest::readFile(folder + "/rig.tcf"), "2\n"
                                                     "1 0 0 0 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n"
                                                     "1 0 0 100 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n");

    // Changed after saving, so only a load that really reads the file brings the 100 back.
    parameters.setSensorTransformation(1, translation(7, 7, 7));
    controller->loadCalibration();
    EXPECT_EQ(requests.back().kind, FileDialogRequest::OpenFile);
    EXPECT_EQ(requests.back().caption, "Load calibration");
    EXPECT_EQ(transformation(1), translation(100, 0, 0));

    // A second matrix of 15 numbers applies nothing and logs nothing.
    ASSERT_TRUE(QxTest::writeFile(folder + "/short.tcf", "2\n1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n"
                                                         "1 0 0 5 0 1 0 0 0 0 1 0 0 0 0\n"));
    // The short file's first matrix is a complete identity. A loader that applied matrices as it
    // read them would overwrite this offset, so its survival shows that the file is taken whole or
    // not at all.
    parameters.setSensorTransformation(0, translation(1, 0, 0));
    answer = QString::fromStdString(folder + "/short.tcf");
    {
        QxTest::LogCapture log;
        controller->loadCalibration();
        EXPECT_FALSE(log.contains("Loaded sensor calibration"));
    }
    EXPECT_EQ(transformation(0), translation(1, 0, 0));
    EXPECT_EQ(transformation(1), translation(100, 0, 0));

    // A cancelled dialog changes nothing.
    answer.clear();
    controller->loadCalibration();
    controller->saveCalibration();
    EXPECT_EQ(transformation(0), translation(1, 0, 0));
    for (const FileDialogRequest& r : requests)
        EXPECT_EQ(r.filter, "Trellovan calibration file (*.tcf)");
}

TEST_F(CalibrationControlTest, MarkerConfigurationFileAndThePanelMarker)
{
    playTarget(markerTarget(300, kMarkerSide), {kPose0, kPose1}, false);
    const std::string folder = QxTest::makeTempDir();
    // A separate object, so the fixture's own markers can be filled only by the controller reading
    // the file.
    MarkerConfiguration written;
    Eigen::Matrix4d placed = translation(10, 20, 0);
    written.setMarker(100, 150.0, placed);
    written.setMarker(200, 150.0, Eigen::Matrix4d::Identity());
    Properties tree("MarkerConfiguration");
    written.configuration(&tree);
    ASSERT_TRUE(tree.saveToFile(folder + "/markers.xml"));
    // The file exists and can be read, so the refusal below is about its content.
    ASSERT_TRUE(QxTest::writeFile(folder + "/broken.xml", "no property file"));

    QString answer = QString::fromStdString(folder + "/markers.xml");
    std::vector<FileDialogRequest> requests;
    ScopedFileDialogHook dialogs([&](const FileDialogRequest& request) {
        requests.push_back(request);
        return answer;
    });
    controller->loadMarkerConfiguration();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].caption, "Load marker configuration");
    EXPECT_EQ(requests[0].filter, "Marker configuration file (*.xml)");
    ASSERT_EQ(markers.size(), 2);
    EXPECT_TRUE(boxes.empty());

    answer = QString::fromStdString(folder + "/broken.xml");
    controller->loadMarkerConfiguration();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Load marker configuration");
    EXPECT_EQ(boxes[0].text, "Not a valid marker configuration file");
    EXPECT_EQ(markers.size(), 2) << "the configuration stays";

    // "Custom" keeps the file's markers; otherwise the panel's marker replaces them.
    panel.settings.customMarkerConfiguration = true;
    controller->setDefaultMarker();
    EXPECT_EQ(markers.size(), 2);
    struct Case
    {
        const char* id;
        // An ID that is not a number becomes 0 instead of being refused.
        int expectedId;
    } cases[] = {{"300", 300}, {"abc", 0}};
    for (const Case& c : cases) {
        panel.settings.customMarkerConfiguration = false;
        panel.settings.markerId = c.id;
        // Differs from SetUp's 250, which shows that the side is read from the panel at the time
        // of the call.
        panel.settings.markerSideLength = 190;
        controller->setDefaultMarker();
        const std::vector<MarkerDescription> list = markers.getMarkers();
        // The list is replaced, not extended: the first case goes from the file's two markers to
        // one, and the second stays at one.
        ASSERT_EQ(list.size(), 1u) << c.id;
        EXPECT_EQ(list[0].id, c.expectedId);
        EXPECT_EQ(list[0].size, 190.0);
        EXPECT_EQ(list[0].T, Eigen::Matrix4d::Identity());
    }
}

} // namespace
