// Recorded sequences in the real main window: opened from the File menu, by path and by the
// constructor (as the command line and scripts/run.sh do), shown at their first frame and driven
// with the playback bar; cancelled, broken and vanished files; a multi-sensor description with
// its transformations; and the sample sequence that scripts/run.sh opens, played and scanned into
// a mesh on the CPU engine; the README's image-folder example; a file named relatively on the
// command line, opened again from Recent Files in another working folder, and one named through a
// link followed by ".."; the volume panel and the sensor list across a language switch. The views
// are read back from the display's frame.

#include "windowtesting.h"

#include "app/recentfiles.h"
#include "app/sequencecontrol.h"
#include "app/startup.h"
#include "app/volumesettings.h"
#include "app/workspacefile.h"
#include "core/imagefiles.h"
#include "core/mesh.h"
#include "core/reconstructionparameters.h"
#include "mesh/plyfile.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "sensors/playbackwidget.h"
#include "sensors/sequenceplayer.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"

#include "findchild.h"
#include "meshshapes.h"
#include "recordingtesting.h"
#include "sequencefile.h"
#include "slidermouse.h"
#include "synthetic.h"
#include "testcatalogues.h"
#include "workingfolder.h"

#include <GL/glew.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

using namespace Quendrix;

namespace {

constexpr int FrameWidth = 32;
constexpr int FrameHeight = 24;
constexpr unsigned short DepthBase = 1000;

/// Colour of frame f of the test sequences.
QColor frameColor(int f)
{
    return QColor(20 * f, 120, 200);
}

/// Frames whose depth reads DepthBase + f and whose colour is frameColor(f) everywhere.
bool writeNumbered(const std::string& path, int frames)
{
    Eigen::Matrix3d k;
    k << 30, 0, 16, 0, 30, 12, 0, 0, 1;
    return QxTest::writeSequenceFile(
        path, frames, FrameWidth, FrameHeight, &k,
        [](int f, TypedImage<unsigned short>& depth, TypedImage<unsigned char>& color) {
            std::fill_n(depth.pixels(), depth.elementCount(), static_cast<unsigned short>(DepthBase + f));
            const QColor c = frameColor(f);
            for (std::int64_t i = 0; i < color.elementCount(); i += 3) {
                color.pixels()[i] = static_cast<unsigned char>(c.red());
                color.pixels()[i + 1] = static_cast<unsigned char>(c.green());
                color.pixels()[i + 2] = static_cast<unsigned char>(c.blue());
            }
        });
}

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string text(const QColor& c)
{
    return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ")";
}

/// The first block fenced with `fence` (such as "```xml") in the section of README.md under `heading`,
/// without its fence lines; empty when there is none.
std::string readmeBlock(const std::string& heading, const std::string& fence)
{
    const std::string readme = QxTest::readFile(std::string(QX_SOURCE_DIR) + "/README.md");
    const std::size_t section = readme.find("\n" + heading + "\n");
    if (section == std::string::npos)
        return {};
    const std::size_t nextSection = readme.find("\n## ", section + 1);
    const std::size_t open = readme.find("\n" + fence + "\n", section);
    if (open == std::string::npos || open > nextSection)
        return {};
    const std::size_t begin = open + fence.size() + 2;
    const std::size_t close = readme.find("\n```", begin);
    if (close == std::string::npos)
        return {};
    return readme.substr(begin, close + 1 - begin);
}

/// Counts the display's expose events: the window system asks for those paints itself (another
/// test's window moved away), they are no change of the window's own.
class ExposeCounter : public QObject
{
  public:
    explicit ExposeCounter(QWindow* window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Expose)
            ++exposes;
        return false;
    }
    int exposes = 0;
};

/// Waits until `passes` periodic updates in a row painted nothing; false when it never got quiet.
bool quiet(MainWindow* window, unsigned passes = 3)
{
    DisplayWidgetTrellovan* display = window->form().displayWidget;
    quint64 paints = display->paintCount();
    unsigned long long from = window->liveViews().passes();
    return QTest::qWaitFor(
        [&] {
            if (display->paintCount() != paints) {
                paints = display->paintCount();
                from = window->liveViews().passes();
                return false;
            }
            return window->liveViews().passes() >= from + passes;
        },
        10000);
}

/// The display as the screen shows it (read from the X server; no paint is asked for), once
/// nothing of another test's windows covers it; null when something always did.
QImage onScreen(MainWindow* window)
{
    QWidget* display = window->form().displayWidget;
    auto uncovered = [display] {
        const int w = display->width(), h = display->height();
        for (const QPoint& p :
             {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2), QPoint(w / 2, h / 2)})
            if (QApplication::widgetAt(display->mapToGlobal(p)) != display)
                return false;
        return true;
    };
    QImage shot;
    const bool read = QTest::qWaitFor(
        [&] {
            window->raise();
            window->activateWindow();
            QApplication::processEvents();
            if (!uncovered())
                return false;
            shot = QGuiApplication::primaryScreen()->grabWindow(display->winId()).toImage();
            return uncovered();
        },
        10000);
    return read ? shot : QImage();
}

/// An engine that takes its time over every frame (as a real one does on a larger volume) and
/// paints each frame's model picture in a colour of its own.
class SlowEngine : public SurfaceReconstruction
{
  public:
    bool init(ReconstructionParameters*) override { return true; }
    void release() override {}
    int processFrame(const TypedImage<unsigned short>*, const TypedImage<unsigned char>*,
                     const Eigen::Matrix3d*, const TypedImage<float>*, const Eigen::Matrix4d*, bool,
                     TypedImage<unsigned char>* scene, bool, const Eigen::Matrix4d*, bool) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(60)); // the work, not a wait for anything
        m_pose(0, 3) += 1.0f;
        ++m_frames;
        if (scene)
            std::fill_n(scene->pixels(), scene->elementCount(), static_cast<unsigned char>(10 * m_frames));
        return ReconstructionResult::Tracked;
    }
    Eigen::Matrix4f getPose() const override { return m_pose; }
    void setPose(const Eigen::Matrix4f& pose) override { m_pose = pose; }
    void resetVolume() override {}

  private:
    Eigen::Matrix4f m_pose = Eigen::Matrix4f::Identity();
    int m_frames = 0;
};

class SequenceWindowTest : public QxTest::WindowTest
{
  protected:
    // The real CPU engine on any device: the scans here are real.
    SequenceWindowTest()
        : m_seams(QxTest::allDeviceSeams([](bool, ClContext*) -> std::unique_ptr<SurfaceReconstruction> {
              return std::make_unique<SurfaceReconstructionCPU>();
          }))
    {
    }

    std::string folder() const { return m_folder; }

    static PlaybackWidget* bar(MainWindow* window) { return window->form().playbackWidget; }
    template <class Widget> static Widget* barChild(MainWindow* window, const char* name)
    {
        return bar(window)->findChild<Widget*>(QLatin1String(name));
    }
    static QString frameLabel(MainWindow* window) { return barChild<QLabel>(window, "labelFrame")->text(); }
    static SequencePlayer* player(MainWindow* window) { return window->sequenceControl()->player(); }

    /// First depth value of sensor s as the window's loop took it.
    static int shownDepth(MainWindow* window, int s = 0)
    {
        FrameHandover* handover = window->frameHandover();
        SensorChannel* channel = handover->channel(s);
        if (!channel)
            return -1;
        const auto lock = handover->lockFrame(s);
        const TypedImage<unsigned short>* depth = channel->depth.get();
        return depth ? depth->pixels()[0] : -1;
    }

    /// The colour at the centre of sensor 0's colour view, as the display paints it once a
    /// periodic update has brought its textures up to date with the frames the loop has taken.
    static QColor colorViewCentre(MainWindow* window)
    {
        const unsigned long long from = window->liveViews().passes();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->liveViews().passes() > from; }, 10000))
            << "no periodic update of the live views ran";
        const QPoint centre =
            window->form().displayWidget->colorView(0)->rect().center(); // GL coordinates, y up
        const QImage frame = QxTest::grabDisplay(window, {centre});
        EXPECT_FALSE(frame.isNull()) << "the window never came on top";
        return frame.isNull() ? QColor() : QxTest::glPixel(frame, centre);
    }

    /// Waits until the loop has taken frame f and the bar shows it.
    static bool shows(MainWindow* window, int f)
    {
        return QxTest::waitUntil([&] {
            return shownDepth(window) == DepthBase + f && frameLabel(window) == QString::number(f + 1);
        });
    }

    /// Outlive the windows.
    QxTest::StateLog stateLog;
    QxTest::StateLog otherStateLog;

  private:
    ScopedOpenClSeams m_seams;
    std::string m_folder = QxTest::makeTempDir();
};

TEST_F(SequenceWindowTest, OpenedFromTheMenuItShowsFrameZeroAndTheBarDrivesIt)
{
    const std::string path = folder() + "/ten.tvs";
    ASSERT_TRUE(writeNumbered(path, 10));
    MainWindow* window = openWindow();
    Ui_MainWindow& ui = window->form();
    fileDialogs.answer = QString::fromStdString(path);
    ui.actionOpenSequence->trigger();

    ASSERT_EQ(fileDialogs.requests.size(), 1u);
    EXPECT_EQ(fileDialogs.requests[0].kind, FileDialogRequest::OpenFile);
    EXPECT_EQ(fileDialogs.requests[0].caption, "Load sequence");
    EXPECT_EQ(fileDialogs.requests[0].filter, "Trellovan sequence (*.tvs *.tvms)");
    ASSERT_EQ(window->dataModel()->state(), 1);
    SequencePlayer* opened = player(window);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(window->frameHandover()->player(), opened);
    EXPECT_EQ(bar(window)->player(), opened);
    EXPECT_EQ(opened->state(), SequencePlayer::Stopped);
    EXPECT_EQ(opened->currentFrame(), 0);
    EXPECT_TRUE(bar(window)->isVisible());
    EXPECT_FALSE(ui.pushButtonRecord->isEnabled()) << "a sequence is not recorded again";
    EXPECT_EQ(ui.comboBoxSensor->itemText(0), "Sequence (sensor #1)");
    EXPECT_EQ(window->dataModel()->parameters()->depthWidth(0), FrameWidth);

    // Frame 0 in the window's images, the bar and on screen.
    ASSERT_TRUE(shows(window, 0));
    auto* slider = barChild<QSlider>(window, "sliderPosition");
    EXPECT_TRUE(QxTest::waitUntil(
        [&] { return barChild<QLabel>(window, "labelFrames")->text() == "10" && slider->maximum() == 9; }));
    EXPECT_EQ(slider->minimum(), 0);
    QColor seen = colorViewCentre(window);
    EXPECT_TRUE(near(seen, frameColor(0))) << text(seen);

    // Play runs to the last frame; Stop rewinds to frame 0 and shows it again.
    QTest::mouseClick(barChild<QPushButton>(window, "pushButtonPlay"), Qt::LeftButton);
    EXPECT_TRUE(bar(window)->isPlaying());
    ASSERT_TRUE(shows(window, 9));
    seen = colorViewCentre(window);
    EXPECT_TRUE(near(seen, frameColor(9))) << text(seen);
    EXPECT_EQ(window->dataModel()->state(), 1) << "the end of the sequence ends nothing outside a scan";
    QTest::mouseClick(barChild<QPushButton>(window, "pushButtonStop"), Qt::LeftButton);
    ASSERT_TRUE(shows(window, 0));
    EXPECT_TRUE(QxTest::waitUntil([&] { return opened->state() == SequencePlayer::Stopped; }));
    EXPECT_EQ(opened->currentFrame(), 0);

    // Closing the sequence hides the bar and frees the record button; a second close does nothing.
    window->closeSequence();
    EXPECT_EQ(player(window), nullptr);
    EXPECT_EQ(window->frameHandover()->player(), nullptr);
    EXPECT_EQ(bar(window)->player(), nullptr);
    EXPECT_FALSE(bar(window)->isVisible());
    EXPECT_TRUE(ui.pushButtonRecord->isEnabled());
    ui.pushButtonRecord->setEnabled(false);
    window->closeSequence();
    EXPECT_FALSE(ui.pushButtonRecord->isEnabled());
}

TEST_F(SequenceWindowTest, CancelledBrokenAndVanishedFilesChangeNothing)
{
    const std::string path = folder() + "/ten.tvs";
    ASSERT_TRUE(writeNumbered(path, 10));
    MainWindow* window = openWindow();
    Ui_MainWindow& ui = window->form();
    ASSERT_TRUE(window->openFile(path));
    SequencePlayer* opened = player(window);
    ASSERT_NE(opened, nullptr);

    // A cancelled dialog: the same sequence, player and selection.
    fileDialogs.answer.clear();
    ui.actionOpenSequence->trigger();
    EXPECT_EQ(player(window), opened);
    EXPECT_EQ(window->sequenceControl()->selectedPath(), path);
    EXPECT_EQ(window->dataModel()->state(), 1);
    EXPECT_TRUE(boxes.boxes.empty());

    // A file that is no sequence: the box, and no input left behind.
    const std::string broken = folder() + "/broken.tvs";
    ASSERT_TRUE(QxTest::writeFile(broken, "not a sequence"));
    fileDialogs.answer = QString::fromStdString(broken);
    ui.actionOpenSequence->trigger();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Load sequence");
    EXPECT_EQ(boxes.boxes[0].text, "Could not load sequence");
    EXPECT_EQ(window->dataModel()->state(), 0);
    EXPECT_EQ(player(window), nullptr);
    EXPECT_FALSE(bar(window)->isVisible());

    // A chosen file deleted before it is opened: false before any player is made.
    const std::string vanished = folder() + "/vanished.tvs";
    ASSERT_TRUE(writeNumbered(vanished, 2));
    ASSERT_TRUE(window->chooseSequenceFile(vanished));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(vanished)));
    EXPECT_FALSE(window->openSequence());
    EXPECT_EQ(player(window), nullptr);
    EXPECT_FALSE(bar(window)->isVisible());
    EXPECT_FALSE(window->chooseSequenceFile(vanished)) << "a missing path is not taken";
}

TEST_F(SequenceWindowTest, AGlErrorInThePeriodicUpdateTakesThePaintsFatalPath)
{
    const std::string path = folder() + "/two.tvs";
    ASSERT_TRUE(writeNumbered(path, 2));
    MainWindow* window = openWindow();
    ASSERT_TRUE(window->openFile(path));
    ASSERT_TRUE(shows(window, 0));
    const bool quitOnLastWindow = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    DisplayWidgetTrellovan* display = window->form().displayWidget;

    // A texture upload of the update fails (an error left pending stands for one).
    SensorChannel* channel = window->frameHandover()->channel(0);
    ASSERT_NE(channel, nullptr);
    display->makeCurrent();
    glEnable(GLenum(0x7fff));
    {
        const auto lock = window->frameHandover()->lockFrame(0);
        channel->markWritten(ShownImage::Depth);
    }
    EXPECT_NO_THROW(window->updateGUI());
    EXPECT_TRUE(display->renderError().contains("OpenGL error")) << display->renderError().toStdString();

    // Once: a later update syncs nothing and reports nothing.
    display->makeCurrent();
    glEnable(GLenum(0x7fff));
    EXPECT_NO_THROW(window->updateGUI());
    EXPECT_NE(glGetError(), GLenum(GL_NO_ERROR)) << "the second error was not even looked for";
    EXPECT_TRUE(QxTest::waitUntil([&] { return window->isShutDown(); })) << "the window was not closed";
    EXPECT_EQ(boxes.count("There was a critical error during rendering"), 1);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.front().title, "Fatal Error");
    QApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
}

TEST_F(SequenceWindowTest, AThreeSensorDescriptionBringsItsTransformations)
{
    ReconstructionParameters recorded;
    QxRecordingTest::setUpCameras(recorded, QxCalibration::CameraModel{32, 24, 30.0, 32, 24, 30.0}, 3);
    Eigen::Matrix4d poses[3];
    for (int s = 0; s < 3; ++s) {
        poses[s] = Eigen::Matrix4d::Identity();
        poses[s].topRightCorner<3, 1>() = Eigen::Vector3d(100.0 * s, -20.0 * s, 5.0 * s);
        recorded.setSensorTransformation(s, poses[s]);
    }
    const std::string description =
        QxRecordingTest::writeRecording(QxTest::makeTempDir(), recorded, 2, [](int s, int f) {
            auto depth = std::make_unique<QxRecordingTest::DepthImage>(TypeCode::UnsignedShort, 32, 24, 1, 1);
            auto color = std::make_unique<QxRecordingTest::ColorImage>(TypeCode::UnsignedByte, 32, 24, 1, 3);
            std::fill_n(depth->pixels(), depth->elementCount(),
                        static_cast<unsigned short>(DepthBase + 10 * s + f));
            color->fill(static_cast<unsigned char>(s));
            return QxRecordingTest::FrameImages(std::move(depth), std::move(color));
        });
    ASSERT_FALSE(description.empty());
    const std::string single = folder() + "/single.tvs";
    ASSERT_TRUE(writeNumbered(single, 2));

    MainWindow* window = openWindow();
    ReconstructionParameters* parameters = window->dataModel()->parameters();
    ASSERT_TRUE(window->openFile(description));
    ASSERT_EQ(parameters->numberOfSensors(), 3);
    EXPECT_EQ(window->form().comboBoxSensor->count(), 3);
    for (int s = 0; s < 3; ++s) {
        Eigen::Matrix4d t = Eigen::Matrix4d::Zero();
        EXPECT_TRUE(parameters->sensorTransformation(s, t));
        EXPECT_EQ(t, poses[s]) << s;
        // Every sensor shows its frame 0.
        EXPECT_TRUE(QxTest::waitUntil([&] { return shownDepth(window, s) == DepthBase + 10 * s; })) << s;
    }

    // A single file brings none: its sensor is where the sensor is.
    ASSERT_TRUE(window->openFile(single));
    ASSERT_EQ(parameters->numberOfSensors(), 1);
    Eigen::Matrix4d t = Eigen::Matrix4d::Zero();
    if (parameters->sensorTransformation(0, t)) {
        EXPECT_EQ(t, Eigen::Matrix4d::Identity());
    }
}

TEST_F(SequenceWindowTest, OpeningWhileAMeshIsShownFinishesItFirst)
{
    const std::string path = folder() + "/ten.tvs";
    ASSERT_TRUE(writeNumbered(path, 10));
    const std::string meshPath = folder() + "/box.tmf";
    ASSERT_TRUE(savePLY(QxTest::boxMesh(Eigen::Vector3d(-50, -50, 450), Eigen::Vector3d(50, 50, 550)),
                        meshPath, true));
    // From the menu, or dropped, from the recent files or the command line (openFile).
    for (const bool fromMenu : {true, false}) {
        SCOPED_TRACE(fromMenu ? "the menu" : "openFile");
        MainWindow* window = openWindow();
        fileDialogs.answer = QString::fromStdString(meshPath);
        window->form().actionOpenMesh->trigger();
        ASSERT_EQ(window->dataModel()->state(), 3);

        QxTest::StateLog& states = fromMenu ? stateLog : otherStateLog;
        states.attach(window->dataModel());
        if (fromMenu) {
            fileDialogs.answer = QString::fromStdString(path);
            window->form().actionOpenSequence->trigger();
        } else {
            EXPECT_TRUE(window->openFile(path));
        }
        EXPECT_EQ(states.states, (std::vector<int>{0, 1}))
            << "the result stage ends before the sequence opens";
        EXPECT_NE(player(window), nullptr);
        EXPECT_TRUE(shows(window, 0));
        EXPECT_EQ(window->form().stackedWidget->currentIndex(), 0);
    }
}

TEST_F(SequenceWindowTest, ForgettingTheInputForgetsTheSequence)
{
    const std::string path = folder() + "/ten.tvs";
    ASSERT_TRUE(writeNumbered(path, 10));
    MainWindow* window = openWindow();
    ASSERT_TRUE(window->openFile(path));
    ASSERT_NE(player(window), nullptr);

    // The user turns to live cameras (there are none): the sequence is closed and forgotten, so
    // neither state 0 nor a later opening brings it back.
    stateLog.attach(window->dataModel());
    QTest::mouseClick(window->form().pushButtonSelectSensor, Qt::LeftButton);
    EXPECT_EQ(stateLog.states, std::vector<int>{0});
    EXPECT_EQ(player(window), nullptr);
    EXPECT_FALSE(bar(window)->isVisible());
    EXPECT_TRUE(window->sequenceControl()->selectedPath().empty());
    EXPECT_FALSE(window->openSequence());
    EXPECT_EQ(player(window), nullptr);
    const std::string workspace = folder() + "/after.tvw";
    ASSERT_TRUE(window->saveWorkspace(workspace));
    EXPECT_EQ(QxTest::readFile(workspace).find("Sequence"), std::string::npos) << "no sequence is in use";
}

TEST_F(SequenceWindowTest, AWindowClosedWhileTheBarWaitsForThePlayerClosesOnceTheBarIsDone)
{
    // The bar's controls wait for the player with events going on. A close handled meanwhile (here
    // at the moment the wait begins, so it lands inside it every time) is carried out once the bar
    // is done with the player: the player goes only then, and the window closes cleanly.
    enum class Control { Play, Step, Stop, Slider };
    struct Case
    {
        const char* name;
        bool playing; ///< the bar plays the sequence before the control is used
        Control control;
    };
    const std::string path = folder() + "/ten.tvs";
    ASSERT_TRUE(writeNumbered(path, 10));
    for (const Case& c :
         {Case{"Play", false, Control::Play}, Case{"Play while playing, which pauses", true, Control::Play},
          Case{"Step", false, Control::Step}, Case{"Stop while playing", true, Control::Stop},
          Case{"the slider dragged and released", false, Control::Slider}}) {
        SCOPED_TRACE(c.name);
        MainWindow* window = openWindow();
        ASSERT_TRUE(window->openFile(path));
        SequencePlayer* opened = player(window);
        ASSERT_NE(opened, nullptr);
        ASSERT_TRUE(shows(window, 0));
        auto* replay = window->findChild<QTimer*>(QStringLiteral("sequenceReplayTimer"));
        EXPECT_TRUE(QxTest::waitUntil([replay] { return !replay || !replay->isActive(); }));
        auto* slider = barChild<QSlider>(window, "sliderPosition");
        ASSERT_TRUE(QxTest::waitUntil([slider] { return slider->maximum() == 9; }));
        if (c.playing) {
            // Slowly, so that the bar's command waits for the player's next frame.
            opened->setFramesPerSecond(2.0);
            QTest::mouseClick(barChild<QPushButton>(window, "pushButtonPlay"), Qt::LeftButton);
            ASSERT_EQ(opened->state(), SequencePlayer::Playing);
        }

        QObject receivers;
        bool acting = false;
        int depth = 0;
        int closes = 0;
        bool keptThroughTheWait = false;
        QObject::connect(bar(window), &PlaybackWidget::waitStarted, &receivers, [&] {
            ++depth;
            if (acting && closes == 0) {
                ++closes;
                window->close();
            }
        });
        QObject::connect(bar(window), &PlaybackWidget::waitEnded, &receivers, [&] {
            if (--depth == 0 && closes > 0)
                keptThroughTheWait = !window->isShutDown() && bar(window)->player() == opened;
        });
        acting = true;
        switch (c.control) {
        case Control::Play:
            QTest::mouseClick(barChild<QPushButton>(window, "pushButtonPlay"), Qt::LeftButton);
            break;
        case Control::Step:
            QTest::mouseClick(barChild<QPushButton>(window, "pushButtonSingleStep"), Qt::LeftButton);
            break;
        case Control::Stop:
            QTest::mouseClick(barChild<QPushButton>(window, "pushButtonStop"), Qt::LeftButton);
            break;
        case Control::Slider: {
            QxTest::SliderMouse mouse(slider);
            mouse.press();
            mouse.dragTo(4);
            mouse.release();
            break;
        }
        }
        acting = false;

        ASSERT_EQ(closes, 1) << "the bar never waited for the player";
        EXPECT_TRUE(keptThroughTheWait) << "the window closed, and the player went, inside the bar's wait";
        EXPECT_FALSE(window->isShutDown());
        EXPECT_TRUE(QxTest::waitUntil([window] { return window->isShutDown(); })) << "the close was lost";
        EXPECT_EQ(bar(window)->player(), nullptr);
    }
}

TEST_F(SequenceWindowTest, ASequenceChosenInTheDialogIsTheOneInUse)
{
    const std::string path = folder() + "/ten.tvs";
    ASSERT_TRUE(writeNumbered(path, 10));
    MainWindow* window = openWindow();
    fileDialogs.answer = QString::fromStdString(path);
    ASSERT_TRUE(window->loadSequence(std::string(), true));
    ASSERT_EQ(fileDialogs.requests.size(), 1u);
    EXPECT_EQ(QSettings().value("recentFileNameList").toStringList().value(0), fileDialogs.answer);
    const std::string workspace = folder() + "/chosen.tvw";
    ASSERT_TRUE(window->saveWorkspace(workspace));
    EXPECT_NE(QxTest::readFile(workspace).find("ten.tvs"), std::string::npos) << "the workspace names it";

    // State 0 opens it again, as after a finished scan.
    window->closeSensors();
    window->dataModel()->setState(0);
    ASSERT_NE(player(window), nullptr);
    EXPECT_EQ(window->dataModel()->state(), 1);
    EXPECT_TRUE(shows(window, 0));
}

TEST_F(SequenceWindowTest, ARelativeCommandLineFileOpensFromRecentFilesWhereverTheWorkingFolderIs)
{
    // Started as "trellovan-dovra --nosensor ten.tvs" in the sequence's folder; another folder
    // holds a shorter sequence under the same name.
    ASSERT_TRUE(writeNumbered(folder() + "/ten.tvs", 10));
    const std::string elsewhere = QxTest::makeTempDir();
    ASSERT_TRUE(writeNumbered(elsewhere + "/ten.tvs", 3));
    const QxTest::ScopedWorkingFolder started(QString::fromStdString(folder()));
    ASSERT_TRUE(started.moved());
    const QString file = QDir::currentPath() + "/ten.tvs";
    const CommandLine line = parseCommandLine({"--nosensor", "ten.tvs"});
    ASSERT_TRUE(line.ok);
    MainWindow* window = makeWindow(line.options.workspace, line.options.nosensor);
    window->show();
    ASSERT_TRUE(QxTest::waitUntil([window] { return window->engine() != nullptr; }));
    ASSERT_EQ(window->dataModel()->state(), 1);
    ASSERT_EQ(player(window)->frameCount(), 10);
    EXPECT_EQ(RecentFiles::list(), QStringList{file});

    // Later the working folder is another one; the entry still names the file that was opened.
    const QxTest::ScopedWorkingFolder moved(QString::fromStdString(elsewhere));
    ASSERT_TRUE(moved.moved());
    QAction* entry = window->form().menuRecentFiles->actions().value(0);
    ASSERT_TRUE(entry && entry->isVisible()) << "Recent Files shows no entry";
    EXPECT_EQ(entry->text(), "&1 " + file);
    entry->trigger();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text.toStdString();
    ASSERT_EQ(window->dataModel()->state(), 1);
    EXPECT_EQ(window->sequenceControl()->selectedPath(), file.toStdString());
    EXPECT_EQ(player(window)->frameCount(), 10);
    EXPECT_TRUE(shows(window, 0));
    EXPECT_EQ(RecentFiles::list(), QStringList{file});

    // Started again from there as "trellovan-dovra --nosensor link/../ten.tvs", link leading to a
    // folder beside the first ten.tvs: the system takes ".." after the link, so those ten frames
    // open, and Recent Files and a saved workspace name them, not the three beside the link.
    closeWindow(window);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder() + "/deep")));
    ASSERT_TRUE(
        QFile::link(QString::fromStdString(folder() + "/deep"), QString::fromStdString(elsewhere + "/link")));
    const CommandLine linked = parseCommandLine({"--nosensor", "link/../ten.tvs"});
    ASSERT_TRUE(linked.ok);
    MainWindow* again = makeWindow(linked.options.workspace, linked.options.nosensor);
    again->show();
    ASSERT_TRUE(QxTest::waitUntil([again] { return again->engine() != nullptr; }));
    ASSERT_EQ(again->dataModel()->state(), 1);
    EXPECT_EQ(player(again)->frameCount(), 10);
    EXPECT_EQ(RecentFiles::list(), QStringList{file});
    const std::string workspace = elsewhere + "/ws.tvw";
    ASSERT_TRUE(again->saveWorkspace(workspace));
    Workspace saved;
    ASSERT_TRUE(Workspace::load(workspace, saved));
    EXPECT_EQ(saved.sequenceFile, file.toStdString());
}

TEST_F(SequenceWindowTest, ALanguageSwitchKeepsWhatTheVolumePanelShowsAndRenamesTheSensors)
{
    QxTest::ScopedTestCatalogues catalogues;
    QTranslator translator, translatorQt;
    MainWindow* window = openWindow();
    window->setTranslator(&translator, &translatorQt);
    VolumeSettings* panel = window->form().widgetVolumeSettings;
    // What the panel computes: the voxel size (text and colour), the voxel count, the sizes and the
    // position.
    auto readOuts = [panel] {
        auto* voxel = QxTest::child<QLabel>(panel, "labelVoxelResolution");
        QStringList texts{voxel->text(), voxel->styleSheet(),
                          QxTest::child<QLabel>(panel, "labelVolRes")->text()};
        for (const char* box : {"spinBoxVolSizeX", "spinBoxVolSizeY", "spinBoxVolSizeZ", "spinBoxVolPosX",
                                "spinBoxVolPosY", "spinBoxVolPosZ"})
            texts << QxTest::child<QSpinBox>(panel, box)->text();
        return texts;
    };

    auto click = [panel](const char* button) {
        QTest::mouseClick(QxTest::child<QPushButton>(panel, button), Qt::LeftButton);
    };
    QComboBox* sensors = window->form().comboBoxSensor;
    auto entries = [sensors] {
        QStringList texts;
        for (int i = 0; i < sensors->count(); ++i)
            texts << sensors->itemText(i);
        return texts;
    };

    // No input open: the 100 cm cube at 256 voxels; the presets change what the panel reads, the
    // large cube at low resolution; then German.
    ASSERT_EQ(window->dataModel()->state(), 0);
    ASSERT_EQ(readOuts().mid(0, 4), (QStringList{"3.9 mm", "color: white;\n", "256 voxels", "100 cm"}));
    click("pushButtonVolSizeLarge");
    click("pushButtonVolResLow");
    const QStringList empty = readOuts();
    EXPECT_EQ(empty.mid(0, 4), (QStringList{"31.3 mm", "color: white;\n", "128 voxels", "400 cm"}));
    ASSERT_TRUE(QxTest::chooseLanguage(window, 1, panel));
    EXPECT_FALSE(translator.isEmpty()) << "the German test catalogue was not installed";
    EXPECT_EQ(readOuts(), empty);

    // A sequence of two sensors opened in German, the second sensor chosen, the head at high
    // resolution; then English again.
    ReconstructionParameters recorded;
    QxRecordingTest::setUpCameras(recorded, QxCalibration::CameraModel{32, 24, 30.0, 32, 24, 30.0}, 2);
    const std::string path =
        QxRecordingTest::writeRecording(QxTest::makeTempDir(), recorded, 2, [](int, int f) {
            auto depth = std::make_unique<QxRecordingTest::DepthImage>(TypeCode::UnsignedShort, 32, 24, 1, 1);
            auto color = std::make_unique<QxRecordingTest::ColorImage>(TypeCode::UnsignedByte, 32, 24, 1, 3);
            std::fill_n(depth->pixels(), depth->elementCount(), static_cast<unsigned short>(DepthBase + f));
            color->fill(static_cast<unsigned char>(f));
            return QxRecordingTest::FrameImages(std::move(depth), std::move(color));
        });
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(window->openFile(path));
    ASSERT_EQ(entries(), (QStringList{"Sequenz (Sensor #1)", "Sequenz (Sensor #2)"}));
    sensors->setCurrentIndex(1);
    SequencePlayer* const playing = player(window);
    click("pushButtonVolSizeHead");
    click("pushButtonVolResHigh");
    const QStringList open = readOuts();
    ASSERT_EQ(open.mid(0, 4), (QStringList{"0.8 mm", "color: red;\n", "512 voxels", "40 cm"}));
    ASSERT_TRUE(QxTest::chooseLanguage(window, 0, panel));
    EXPECT_EQ(readOuts(), open);
    // The list speaks the new language; the chosen sensor and the open sequence stay.
    EXPECT_EQ(entries(), (QStringList{"Sequence (sensor #1)", "Sequence (sensor #2)"}));
    EXPECT_EQ(sensors->currentIndex(), 1);
    EXPECT_EQ(player(window), playing);
    EXPECT_EQ(window->dataModel()->state(), 1);

    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&translatorQt);
}

TEST_F(SequenceWindowTest, TheSampleOfRunShOpensPlaysAndScansIntoAMesh)
{
    // The sample scripts/run.sh writes, shorter; opened as "--workspace desk.tvs" opens it.
    const std::string sample = folder() + "/samples/desk.tvs";
    constexpr int Frames = 12;
    std::string error;
    ASSERT_TRUE(ScanBench::writeSyntheticRecording(sample, Frames, error)) << error;
    SequencePlayer reference;
    ASSERT_TRUE(reference.open(sample, false));
    TypedImage<unsigned short> depth0(TypeCode::UnsignedShort, reference.depthWidth(0),
                                      reference.depthHeight(0), 1, 1);
    TypedImage<unsigned char> color0(TypeCode::UnsignedByte, reference.colorWidth(0),
                                     reference.colorHeight(0), 1, 3);
    ASSERT_TRUE(reference.getFrame(0, 0, &depth0, &color0, nullptr));
    reference.close();

    MainWindow* window = makeWindow(sample, false);
    window->show();
    ASSERT_TRUE(QxTest::waitUntil([window] { return window->engine() != nullptr; }));
    ASSERT_EQ(window->dataModel()->state(), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    ReconstructionParameters* parameters = window->dataModel()->parameters();
    EXPECT_EQ(parameters->depthWidth(0), 640);
    Eigen::Matrix3d k;
    EXPECT_TRUE(parameters->depthIntrinsics(0, k)) << "the intrinsics come from the file";

    // The first frame, in the images and on screen: the colour view's centre shows the colours
    // around the image's centre (the view scales the image, so a blend of them).
    EXPECT_TRUE(QxTest::waitUntil([&] { return shownDepth(window) == depth0.pixels()[0]; }));
    int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
    for (int y = 236; y <= 244; ++y)
        for (int x = 316; x <= 324; ++x)
            for (int c = 0; c < 3; ++c) {
                const int value = color0.pixels()[3 * (y * 640 + x) + c];
                low[c] = std::min(low[c], value);
                high[c] = std::max(high[c], value);
            }
    const QColor seen = colorViewCentre(window);
    const int channels[3] = {seen.red(), seen.green(), seen.blue()};
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(channels[c] >= low[c] - 3 && channels[c] <= high[c] + 3)
            << "channel " << c << " of " << text(seen) << " outside " << low[c] << " .. " << high[c];

    // Play plays it to its end.
    QTest::mouseClick(barChild<QPushButton>(window, "pushButtonPlay"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frameLabel(window) == QString::number(Frames); }, 10000));

    // Start reconstruction scans it from its first frame into a mesh.
    parameters->setVolumeResolution(128, 128, 128);
    QTest::mouseClick(window->form().pushButtonStartReconstruction, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->dataModel()->state() == 3; }, 120000));
    const Mesh* mesh = window->dataModel()->currentMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_GT(mesh->vertices.size(), 1000u);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SequenceWindowTest, TheReadmesImageFolderExamplePlaysItsFolder)
{
    // The README's description, beside an image folder laid out as the README says: sensor 0's
    // folder "0" with 16-bit depth PNGs and RGB colour PNGs, numbered with the same count of digits.
    const std::string example = readmeBlock("## Playing a folder of images", "```xml");
    ASSERT_FALSE(example.empty()) << "README.md shows no description under its image-folder heading";
    namespace fs = std::filesystem;
    const fs::path recording = fs::path(folder()) / "recording";
    fs::create_directories(recording / "0" / "color");
    fs::create_directories(recording / "0" / "depth");
    const std::string description = (recording / "sequence.tvms").string();
    ASSERT_TRUE(QxTest::writeFile(description, example));
    constexpr int Frames = 5;
    for (int f = 0; f < Frames; ++f) {
        TypedImage<unsigned short> depth(TypeCode::UnsignedShort, FrameWidth, FrameHeight, 1, 1);
        std::fill_n(depth.pixels(), depth.elementCount(), static_cast<unsigned short>(DepthBase + f));
        TypedImage<unsigned char> color(TypeCode::UnsignedByte, FrameWidth, FrameHeight, 1, 3);
        const QColor c = frameColor(f);
        for (std::int64_t i = 0; i < color.elementCount(); i += 3) {
            color.pixels()[i] = static_cast<unsigned char>(c.red());
            color.pixels()[i + 1] = static_cast<unsigned char>(c.green());
            color.pixels()[i + 2] = static_cast<unsigned char>(c.blue());
        }
        const std::string name = "_000" + std::to_string(f) + ".png";
        ASSERT_TRUE(savePNG((recording / "0" / "depth" / ("depth" + name)).string(), &depth, 1));
        ASSERT_TRUE(savePNG((recording / "0" / "color" / ("color" + name)).string(), &color, 1));
    }

    // File -> Open Sequence, as the README says.
    MainWindow* window = openWindow();
    fileDialogs.answer = QString::fromStdString(description);
    window->form().actionOpenSequence->trigger();
    ASSERT_EQ(window->dataModel()->state(), 1)
        << (boxes.boxes.empty() ? std::string("no box") : boxes.boxes[0].text.toStdString());
    EXPECT_TRUE(boxes.boxes.empty());
    SequencePlayer* opened = player(window);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->frameCount(), Frames);
    Eigen::Matrix3d k = Eigen::Matrix3d::Zero();
    EXPECT_TRUE(window->dataModel()->parameters()->depthIntrinsics(0, k))
        << "the example's depthK was not taken";
    ASSERT_TRUE(shows(window, 0));

    // Play shows every frame up to the last, in the loop's images, the bar and the colour view.
    QTest::mouseClick(barChild<QPushButton>(window, "pushButtonPlay"), Qt::LeftButton);
    ASSERT_TRUE(shows(window, Frames - 1));
    const QColor seen = colorViewCentre(window);
    EXPECT_TRUE(near(seen, frameColor(Frames - 1))) << text(seen);
}

// --- Repaints ------------------------------------------------------------------------------------

TEST_F(SequenceWindowTest, APausedSequencePaintsNothingAndEveryChangeReachesTheScreen)
{
    const std::string path = folder() + "/ten.tvs";
    ASSERT_TRUE(writeNumbered(path, 10));
    MainWindow* window = openWindow();
    window->resize(1000, 700);
    ASSERT_TRUE(window->openFile(path));
    ASSERT_EQ(window->dataModel()->state(), 1);
    ASSERT_TRUE(shows(window, 0));
    DisplayWidgetTrellovan* display = window->form().displayWidget;
    ExposeCounter exposes(display->windowHandle());

    // Nothing changes: the periodic update passes without a paint (a pass in which the window
    // system exposed the display is taken again).
    bool rested = false;
    for (int attempt = 0; attempt < 5 && !rested; ++attempt) {
        ASSERT_TRUE(quiet(window)) << "the display never stopped painting";
        const quint64 paints = display->paintCount();
        const int exposed = exposes.exposes;
        const unsigned long long from = window->liveViews().passes();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->liveViews().passes() >= from + 20; }, 20000))
            << "the periodic update stopped";
        if (exposes.exposes != exposed)
            continue;
        EXPECT_EQ(display->paintCount(), paints) << "paints without a change";
        rested = true;
    }
    EXPECT_TRUE(rested) << "the display was exposed in every try";

    auto* slider = barChild<QSlider>(window, "sliderPosition");
    ASSERT_TRUE(QxTest::waitUntil([&] { return slider->maximum() == 9; }));
    auto* volumeSize = window->form().widgetVolumeSettings->findChild<QSpinBox*>("spinBoxVolSizeX");
    ASSERT_NE(volumeSize, nullptr);
    const auto inView = [display](InteractiveView* view, double fx, double fy) {
        const QRect r = view->rect(); // GL coordinates, y up
        return QPoint(r.left() + int(fx * r.width()),
                      display->height() - 1 - (r.top() + int(fy * r.height())));
    };

    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool screenChanges;
    };
    const std::vector<Case> cases = {
        {"the playback position",
         [&] {
             bar(window)->sliderPressed();
             bar(window)->sliderMoved(6);
             bar(window)->sliderReleased();
         },
         true},
        // After the slider: an opened sequence rests stopped at frame 0, and a step from there shows
        // frame 0 again.
        {"the next frame", [&] { bar(window)->singleStep(); }, true},
        {"the depth cut-off",
         [&] {
             window->form().spinBoxDepthCutoff->setValue(5);
             window->form().checkBoxDepthCutoff->setChecked(true);
         },
         true},
        // The frames are of one colour: turned they look the same.
        {"the sensor orientation", [&] { window->form().comboBoxSensorOrientation->setCurrentIndex(1); },
         false},
        {"the measuring line",
         [&] {
             window->onMeasureDistance();
             ImageView2D* depthView = display->depthView(0);
             QxTest::Input::click(display, Qt::LeftButton, inView(depthView, 0.3, 0.5));
             QxTest::Input::click(display, Qt::LeftButton, inView(depthView, 0.7, 0.5));
         },
         true},
        {"an orbit of the point cloud",
         [&] {
             InteractiveView* cloud = display->pointCloudView();
             QxTest::Input::drag(display, Qt::LeftButton, inView(cloud, 0.5, 0.5), inView(cloud, 0.7, 0.6));
         },
         true},
        {"the volume panel", [&] { volumeSize->setValue(volumeSize->value() / 2); }, true},
        {"a language change",
         [&] {
             QEvent change(QEvent::LanguageChange);
             QCoreApplication::sendEvent(display, &change);
         },
         false},
        {"a resize",
         [&] {
             const QSize size = display->size();
             window->resize(window->width() + 100, window->height() + 50);
             EXPECT_TRUE(QTest::qWaitFor([&] { return display->size() != size; }, 10000))
                 << "the display kept its size";
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(quiet(window)) << "the display never stopped painting";
        const QImage before = onScreen(window);
        ASSERT_FALSE(before.isNull()) << "the window never came on top";
        ASSERT_TRUE(quiet(window));
        const quint64 paints = display->paintCount();
        c.change();
        EXPECT_TRUE(QTest::qWaitFor([&] { return display->paintCount() > paints; }, 10000)) << "no repaint";
        ASSERT_TRUE(quiet(window));
        const QImage after = onScreen(window);
        ASSERT_FALSE(after.isNull()) << "the window never came on top";
        if (c.screenChanges) {
            EXPECT_NE(before, after) << "the screen shows what it showed before";
        }
    }
}

TEST_F(SequenceWindowTest, AScanDrawsTheLiveViewsAtMostOncePerFrame)
{
    ScopedOpenClSeams slow(
        QxTest::allDeviceSeams([](bool, ClContext*) -> std::unique_ptr<SurfaceReconstruction> {
            return std::make_unique<SlowEngine>();
        }));
    constexpr int Frames = 24;
    const std::string path = folder() + "/many.tvs";
    ASSERT_TRUE(writeNumbered(path, Frames));
    MainWindow* window = openWindow();
    ASSERT_TRUE(window->openFile(path));
    ASSERT_TRUE(shows(window, 0));
    DisplayWidgetTrellovan* display = window->form().displayWidget;
    ASSERT_TRUE(quiet(window));
    ExposeCounter exposes(display->windowHandle());

    QTest::mouseClick(window->form().pushButtonStartReconstruction, Qt::LeftButton);
    ASSERT_EQ(window->dataModel()->state(), 2);
    ReconstructionLoop* loop = window->reconstructionLoop();
    auto processed = [loop] { return loop->counters().processed; };
    // Past the start's own repaints (state, layout, panels), over ten frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return processed() >= 2; }, 60000)) << "the scan took no frame";
    const quint64 paints = display->paintCount();
    const int exposed = exposes.exposes;
    const int first = processed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return processed() >= first + 10; }, 60000))
        << "the scan took " << processed() - first << " frames of ten";
    const quint64 painted = display->paintCount() - paints;
    const int frames = processed() - first;
    window->onCancelReconstruction();
    // A frame may have been finished, but not yet drawn, when the count began.
    EXPECT_LE(painted, quint64(frames + 1 + exposes.exposes - exposed))
        << "paints during " << frames << " frames";
    EXPECT_GE(painted, quint64(frames / 2)) << "the views did not follow the scan";
}

} // namespace
