// The multi-sensor calibration panel of the real main window: a synthetic recording of a printed
// target (marker 300, or a 9 x 6 chessboard, with matching depth) seen by two or three cameras is
// opened in the window and played in a loop with the playback bar; the panel's boxes and buttons
// are set and clicked as a user does, and the results land in the window's sensor
// transformations. Also the refinement on the window's CPU engine, the calibration files and the
// panel's marker.

#include "windowtesting.h"

#include "app/calibrationcontrol.h"
#include "app/sequencecontrol.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "sensors/markerconfiguration.h"
#include "sensors/playbackwidget.h"
#include "sensors/sequenceplayer.h"

#include "calibrationscene.h"
#include "logcapture.h"
#include "recordingtesting.h"

#include <Eigen/LU>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace Quendrix;
using namespace QxCalibration;

namespace {

using QxRecordingTest::kRigPose0;
using QxRecordingTest::kRigPose1;
using QxRecordingTest::kRigPose2;
using QxRecordingTest::rigTransformation;
using QxRecordingTest::translation;
constexpr int kMarkerSide = int(QxRecordingTest::kRigMarkerSide);

class CalibrationWindowTest : public QxTest::WindowTest
{
  protected:
    // The real CPU engine, which the refinement drives.
    CalibrationWindowTest()
        : m_seams(QxTest::allDeviceSeams([this](bool, ClContext*) -> std::unique_ptr<SurfaceReconstruction> {
              ++enginesMade;
              return std::make_unique<SurfaceReconstructionCPU>();
          }))
    {
    }

    /// A shown window with the recording opened, its multi-sensor panel open, and, with play,
    /// the recording playing in a loop.
    MainWindow* openRecording(const std::string& description, bool play = true)
    {
        EXPECT_FALSE(description.empty());
        MainWindow* window = openWindow();
        EXPECT_TRUE(window->openFile(description));
        SequencePlayer* player = window->sequenceControl()->player();
        if (!play && player)
            player->addListener(&m_replayed);
        Ui_MainWindow& ui = window->form();
        EXPECT_FALSE(ui.toolButtonMultiSensor->isHidden());
        QTest::mouseClick(ui.toolButtonMultiSensor, Qt::LeftButton);
        EXPECT_FALSE(ui.widgetMultiSensor->isHidden());
        if (play) {
            PlaybackWidget* bar = ui.playbackWidget;
            QTest::mouseClick(bar->findChild<QCheckBox*>(QStringLiteral("checkBoxLoop")), Qt::LeftButton);
            QTest::mouseClick(bar->findChild<QPushButton*>(QStringLiteral("pushButtonPlay")), Qt::LeftButton);
            EXPECT_TRUE(bar->isPlaying());
        } else if (player) {
            // Past the replay of the first frame that follows the opening: then nothing comes.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return m_replayed.frames.load() >= player->sensorCount(); }, 5000));
        }
        return window;
    }
    MainWindow* playTarget(const Target& target, const std::vector<Eigen::Matrix4d>& poses, bool play = true)
    {
        return openRecording(QxRecordingTest::writeTargetRecording(QxTest::makeTempDir(), target,
                                                                   QxRecordingTest::kRigCamera, poses),
                             play);
    }

    static Eigen::Matrix4d transformation(MainWindow* window, int sensor)
    {
        Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
        window->dataModel()->parameters()->sensorTransformation(sensor, m);
        return m;
    }
    static void setTransformation(MainWindow* window, int sensor, const Eigen::Matrix4d& m)
    {
        window->dataModel()->parameters()->setSensorTransformation(sensor, m);
    }

    /// The panel's marker page with that marker, or its chessboard page with that board.
    static void useMarker(MainWindow* window, const QString& id, int side)
    {
        Ui_MainWindow& ui = window->form();
        if (!ui.checkBoxUseOldCalibration->isChecked())
            QTest::mouseClick(ui.checkBoxUseOldCalibration, Qt::LeftButton);
        ui.comboBoxMarkerId->setCurrentText(id);
        ui.spinBoxMarkerSideLength->setValue(side);
    }
    static void useChessboard(MainWindow* window, int columns, int rows, int cell)
    {
        Ui_MainWindow& ui = window->form();
        if (ui.checkBoxUseOldCalibration->isChecked())
            QTest::mouseClick(ui.checkBoxUseOldCalibration, Qt::LeftButton);
        EXPECT_EQ(ui.stackedWidget_2->currentIndex(), 1) << "the chessboard page";
        ui.spinBoxHorizontalCells->setValue(columns);
        ui.spinBoxVerticalCells->setValue(rows);
        ui.spinBoxCheckerboardCellSize->setValue(cell);
    }

    int enginesMade = 0;

  private:
    /// Counts the frames a player delivers; outlives the windows and their players.
    struct FrameCount : RGBDListener
    {
        void onNewFrame(const RGBDFrame*) override { ++frames; }
        void onFrameError(int) override {}
        std::atomic<int> frames{0};
    } m_replayed;
    ScopedOpenClSeams m_seams;
};

TEST_F(CalibrationWindowTest, SimultaneousCalibrationWithEitherTargetFindsTheSecondSensor)
{
    for (const QxRecordingTest::TargetCase& c : QxRecordingTest::kTargetCases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        MainWindow* window = playTarget(c.target(), {kRigPose0, kRigPose1});
        Ui_MainWindow& ui = window->form();
        if (c.chessboard)
            useChessboard(window, 9, 6, 45);
        else
            useMarker(window, "300", kMarkerSide);
        setTransformation(window, 1, translation(1, 2, 3));

        QxTest::LogCapture log;
        QTest::mouseClick(ui.pushButtonCalibrate, Qt::LeftButton);

        EXPECT_FALSE(ui.pushButtonCalibrate->isChecked());
        EXPECT_EQ(transformation(window, 0), Eigen::Matrix4d::Identity());
        const Eigen::Matrix4d expected = rigTransformation(kRigPose0, kRigPose1);
        EXPECT_LT(translationError(transformation(window, 1), expected), 2.0) << transformation(window, 1);
        EXPECT_LT(rotationErrorDegrees(transformation(window, 1), expected), 0.5);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "Calibration");
        EXPECT_EQ(boxes.boxes[0].text, "Calibration succeeded.");
        EXPECT_TRUE(log.contains("Marker area in sensor 2: ")) << log.all();
        closeWindow(window);
    }
}

TEST_F(CalibrationWindowTest, SequentialCalibrationChainsThreeSensors)
{
    MainWindow* window = playTarget(markerTarget(300, kMarkerSide), {kRigPose0, kRigPose1, kRigPose2});
    Ui_MainWindow& ui = window->form();
    useMarker(window, "300", kMarkerSide);
    QTest::mouseClick(ui.pushButtonCalibrateSequential, Qt::LeftButton);

    EXPECT_FALSE(ui.pushButtonCalibrateSequential->isChecked());
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].title, "Sequential Calibration");
    EXPECT_EQ(boxes.boxes[0].text, "Show the calibration marker to sensors 1 and 2, then press OK");
    EXPECT_EQ(boxes.boxes[1].text, "Show the calibration marker to sensors 2 and 3, then press OK");
    EXPECT_EQ(boxes.boxes[2].title, "Sequential Calibration");
    EXPECT_EQ(boxes.boxes[2].text, "Calibration succeeded.");
    EXPECT_EQ(transformation(window, 0), Eigen::Matrix4d::Identity());
    // Sensor 3 is reached through sensor 2 (transformation 2 = transformation 1 · R⁻¹).
    for (int s : {1, 2}) {
        const Eigen::Matrix4d expected = rigTransformation(kRigPose0, s == 1 ? kRigPose1 : kRigPose2);
        EXPECT_LT(translationError(transformation(window, s), expected), 3.0) << s << "\n"
                                                                              << transformation(window, s);
        EXPECT_LT(rotationErrorDegrees(transformation(window, s), expected), 0.7) << s;
    }
}

TEST_F(CalibrationWindowTest, UncheckingTheButtonAbortsAndResetsEveryTransformation)
{
    // The form's 3 x 3 chessboard is refused by the solver: the calibration retries until the
    // user clicks the button again.
    MainWindow* window = playTarget(chessboardTarget(9, 6, 30.0), {kRigPose0, kRigPose1, kRigPose2});
    Ui_MainWindow& ui = window->form();
    useChessboard(window, 3, 3, 30);
    setTransformation(window, 1, translation(5, 0, 0));
    setTransformation(window, 2, translation(0, 5, 0));
    QTimer::singleShot(500, ui.pushButtonCalibrate,
                       [&ui] { QTest::mouseClick(ui.pushButtonCalibrate, Qt::LeftButton); });
    // Without the second click the retries would never end; the aborted box (not the no-frames
    // box of a wait that ran out) shows that the click ended them.
    QTest::mouseClick(ui.pushButtonCalibrate, Qt::LeftButton);
    EXPECT_FALSE(ui.pushButtonCalibrate->isChecked());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Calibration");
    EXPECT_EQ(boxes.boxes[0].text, "Calibration was aborted.");
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(transformation(window, s), Eigen::Matrix4d::Identity()) << s;
}

TEST_F(CalibrationWindowTest, MissingIntrinsicsOrFramesChangeNothing)
{
    // The player rests stopped: no frame comes.
    MainWindow* window = playTarget(markerTarget(300, kMarkerSide), {kRigPose0, kRigPose1}, false);
    Ui_MainWindow& ui = window->form();
    useMarker(window, "300", kMarkerSide);
    setTransformation(window, 1, translation(5, 0, 0));

    Timer elapsed;
    QTest::mouseClick(ui.pushButtonCalibrate, Qt::LeftButton);
    EXPECT_GE(elapsed.elapsed(), double(CalibrationController::FrameWaitLimitMs));
    EXPECT_FALSE(ui.pushButtonCalibrate->isChecked());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Calibration");
    EXPECT_EQ(boxes.boxes[0].text, "Did not receive data from sensor. Aborting calibration.");
    EXPECT_EQ(transformation(window, 1), translation(5, 0, 0));

    // A sensor without intrinsics: the box, the button stays checked.
    boxes.boxes.clear();
    // (colour intrinsics follow from the depth ones when unset)
    window->dataModel()->parameters()->setDepthIntrinsics(1, Eigen::Matrix3d::Zero());
    window->dataModel()->parameters()->setColorIntrinsics(1, Eigen::Matrix3d::Zero());
    QTest::mouseClick(ui.pushButtonCalibrate, Qt::LeftButton);
    EXPECT_TRUE(ui.pushButtonCalibrate->isChecked());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Calibration");
    EXPECT_EQ(boxes.boxes[0].text, "No sensor calibration");
    EXPECT_EQ(transformation(window, 1), translation(5, 0, 0));
}

TEST_F(CalibrationWindowTest, RefinementOnTheWindowsCpuEngineCorrectsTheSecondSensor)
{
    // The recording carries sensor 1's transformation 10 mm off.
    const QxRecordingTest::DeskRig rig;
    const Eigen::Matrix4d expected = rig.truth();
    ReconstructionParameters recorded;
    rig.setUp(recorded);
    recorded.setSensorTransformation(0, Eigen::Matrix4d::Identity());
    recorded.setSensorTransformation(1, translation(6, -8, 0) * expected);
    const std::string description = rig.write(QxTest::makeTempDir(), recorded);

    MainWindow* window = openRecording(description);
    ASSERT_NEAR(translationError(transformation(window, 1), expected), 10.0, 1e-6) << "the recording's own";
    ReconstructionParameters* parameters = window->dataModel()->parameters();
    parameters->setVolumeResolution(128, 128, 128);
    parameters->setVolumeSize(1200, 1200, 1200);
    parameters->setVolumeTransformation(rig.pose0);
    const int madeBefore = enginesMade;
    ASSERT_NE(window->engine(), nullptr);

    // The refinement button is a developer control: the slot is what it would call.
    QxTest::LogCapture log;
    window->onRefineCalibration();
    EXPECT_LT(translationError(transformation(window, 1), expected), 2.0) << transformation(window, 1);
    EXPECT_LT(rotationErrorDegrees(transformation(window, 1), expected), 0.5);
    EXPECT_TRUE(log.contains("dT: "));
    EXPECT_EQ(enginesMade, madeBefore) << "the window's own engine";
    EXPECT_FALSE(parameters->active) << "the engine was released";
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(window->dataModel()->state(), 1);
}

TEST_F(CalibrationWindowTest, CalibrationFilesAndThePanelMarker)
{
    MainWindow* window = playTarget(markerTarget(300, kMarkerSide), {kRigPose0, kRigPose1}, false);
    const std::string folder = QxTest::makeTempDir();
    setTransformation(window, 0, Eigen::Matrix4d::Identity());
    setTransformation(window, 1, translation(100, 0, 0));

    // Saved: the count, then every matrix row by row, each value followed by a blank.
    const std::string file = folder + "/rig.tcf";
    fileDialogs.answer = QString::fromStdString(file);
    window->onSaveCalibration();
    ASSERT_EQ(fileDialogs.requests.size(), 1u);
    EXPECT_EQ(fileDialogs.requests[0].kind, FileDialogRequest::SaveFile);
    EXPECT_EQ(fileDialogs.requests[0].caption, "Save calibration");
    EXPECT_EQ(fileDialogs.requests[0].filter, "Trellovan calibration file (*.tcf)");
    EXPECT_EQ(QxTest::readFile(file), "2\n"
                                      "1 0 0 0 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n"
                                      "1 0 0 100 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n");

    // Loaded back; a file whose second matrix has 15 numbers applies nothing.
    setTransformation(window, 1, Eigen::Matrix4d::Identity());
    window->onLoadCalibration();
    EXPECT_EQ(fileDialogs.requests.back().caption, "Load calibration");
    EXPECT_EQ(transformation(window, 1), translation(100, 0, 0));
    const std::string truncated = folder + "/truncated.tcf";
    ASSERT_TRUE(
        QxTest::writeFile(truncated, "2\n1 0 0 7 0 1 0 0 0 0 1 0 0 0 0 1\n1 0 0 9 0 1 0 0 0 0 1 0 0 0 0\n"));
    fileDialogs.answer = QString::fromStdString(truncated);
    window->onLoadCalibration();
    EXPECT_EQ(transformation(window, 0), Eigen::Matrix4d::Identity());
    EXPECT_EQ(transformation(window, 1), translation(100, 0, 0));

    // The panel's marker: "300" of side 190 becomes the only marker.
    useMarker(window, "300", 190);
    window->setDefaultMarker();
    std::vector<MarkerDescription> markers = window->markerConfiguration().getMarkers();
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].id, 300);
    EXPECT_EQ(markers[0].size, 190.0);
    EXPECT_EQ(markers[0].T, Eigen::Matrix4d::Identity());

    // A marker file loads; with "Custom" ticked the calibration uses it as it is.
    MarkerConfiguration written;
    written.setMarker(100, 150.0, translation(10, 20, 0));
    written.setMarker(200, 150.0, Eigen::Matrix4d::Identity());
    Properties tree("MarkerConfiguration");
    written.configuration(&tree);
    ASSERT_TRUE(tree.saveToFile(folder + "/markers.xml"));
    fileDialogs.answer = QString::fromStdString(folder + "/markers.xml");
    window->onLoadMarkerConfiguration();
    EXPECT_EQ(fileDialogs.requests.back().caption, "Load marker configuration");
    EXPECT_EQ(window->markerConfiguration().size(), 2);
    QTest::mouseClick(window->form().checkBoxCustomMarkerConfig, Qt::LeftButton);
    ASSERT_TRUE(window->form().checkBoxCustomMarkerConfig->isChecked());
    window->setDefaultMarker();
    EXPECT_EQ(window->markerConfiguration().size(), 2);
    EXPECT_TRUE(boxes.boxes.empty());
}

} // namespace
