// Scanning in the real main window under the X server, with its input opened the way a user opens
// it: sequence files through openFile, live cameras of the scripted OpenNI2 driver found and
// started by the window. Sequences played into the CPU engine (and once the OpenCL engine on PoCL)
// against the bare engine loop on the same frames, to a welded, recoloured and framed mesh with its
// camera paths on F9; cancel, finish and continue; a live camera's temporary sequences and the
// relocalisation after continue; the volume's colours on screen when the refinement is cancelled or
// skipped; timed scans with the beep; the measuring line; closing in the middle of a scan.
#include "camerawindowtesting.h"
#include "windowsources.h"

#include "app/countdowndialog.h"
#include "app/liveviewpresenter.h"
#include "app/meshframing.h"
#include "app/recentfiles.h"
#include "app/sequencecontrol.h"
#include "app/settingsdialog.h"
#include "app/workspacefile.h"
#include "core/mesh.h"
#include "core/platform.h"
#include "core/reconstructionparameters.h"
#include "gl/glimage.h"
#include "gl/glpointbasedannotation.h"
#include "gl/glposegraph.h"
#include "gl/sharedimage.h"
#include "mesh/meshgeneration.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructioneffects.h"
#include "reconstruction/reconstructionloop.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/playbackwidget.h"
#include "sensors/sequenceplayer.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"

#include "texturetesting.h"
#include "views/interaction3d.h"
#include "views/interactiveview.h"
#include "views/pointbasedannotationmanipulator.h"

#include "logcapture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace Quendrix;
using namespace QxWindowTest;

namespace {

/// box50's frames; none without the shared data.
Frames box50Frames()
{
    const std::string folder = QxTest::sharedDataPath("rgbd/box50");
    if (folder.empty() || !QFileInfo(QString::fromStdString(folder)).isDir())
        return {};
    return imageFolderFrames(folder, 50);
}

bool near(const QColor& seen, const Eigen::Vector3i& rgb, int tolerance = 3)
{
    return std::abs(seen.red() - rgb.x()) <= tolerance && std::abs(seen.green() - rgb.y()) <= tolerance &&
           std::abs(seen.blue() - rgb.z()) <= tolerance;
}

std::string text(const QColor& c)
{
    return "(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ")";
}

/// The colour every frame of the colour tests shows everywhere.
const Eigen::Vector3i Orange(200, 120, 40);

/// Has the "Improving mesh color ..." dialog cancelled as soon as it shows, as a user pressing
/// its Cancel button before the first frame is done; counts the cancellations.
class CancelColourRefinement : public QObject
{
  public:
    CancelColourRefinement() { qApp->installEventFilter(this); }
    ~CancelColourRefinement() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QProgressDialog*>(watched))
                if (dialog->labelText() == QStringLiteral("Improving mesh color ...") &&
                    !dialog->wasCanceled()) {
                    dialog->cancel();
                    ++cancelled;
                }
        return false;
    }
    int cancelled = 0;
};

/// Sends frames over and over on a thread of its own, about 60 a second, until it goes.
class CameraFeed
{
  public:
    explicit CameraFeed(std::function<void(int)> send)
        : m_thread([this, send] {
              for (int i = 0; m_running.load(); ++i) {
                  send(i);
                  sleepMs(16);
              }
          })
    {
    }
    ~CameraFeed()
    {
        m_running = false;
        m_thread.join();
    }
    CameraFeed(const CameraFeed&) = delete;
    CameraFeed& operator=(const CameraFeed&) = delete;

  private:
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

enum class EngineKind {
    Cpu,
    OpenCl,
    Recording ///< the fixture's recording engines
};

class WindowScanTest : public QxTest::CameraWindowTest
{
  protected:
    void SetUp() override
    {
        m_folder = QxTest::makeTempDir();
        QxTest::ScopedSettingsFolder::set("sequenceTempLocation", QString::fromStdString(sequenceFolder()));
    }

    /// Where the temporary sequences go (made by the first live scan).
    std::string sequenceFolder() const { return m_folder + "/sequences"; }
    std::string folder() const { return m_folder; }

    /// Engines of that kind from now on (the CPU engine, the OpenCL engine on PoCL's processor
    /// device, or recording engines); every real one made is counted.
    void useEngine(EngineKind kind)
    {
        OpenClSeams seams = QxTest::allDeviceSeams(
            [this, kind](bool cpuOnly, ClContext* context) -> std::unique_ptr<SurfaceReconstruction> {
                if (kind == EngineKind::Recording)
                    return engines.factory()(cpuOnly, context);
                ++enginesMade;
                if (kind == EngineKind::OpenCl && !cpuOnly && context)
                    return std::make_unique<SurfaceReconstructionGPU>(context);
                return std::make_unique<SurfaceReconstructionCPU>();
            });
        // Scoped seams restore what was in force before them: the old ones go first.
        m_seams.reset();
        m_seams = std::make_unique<ScopedOpenClSeams>(seams);
    }

    /// The frames written as a sequence file and opened in the window, as a dropped file is:
    /// state 1, its player at frame 0. Null (after a failed expectation) when that fails.
    SequencePlayer* openSequence(MainWindow* window, const Frames& frames,
                                 const std::string& name = "scan.tvs")
    {
        const std::string path = folder() + "/" + name;
        EXPECT_TRUE(writeFrames(path, frames));
        EXPECT_TRUE(window->openFile(path));
        EXPECT_EQ(window->dataModel()->state(), 1);
        return window->sequenceControl()->player();
    }

    /// A shown window on the CPU engine with a 64³ volume whose input is the frames, opened as a
    /// sequence file; its player, null when it did not open.
    SequencePlayer* playInNewWindow(const Frames& frames, MainWindow*& window)
    {
        useEngine(EngineKind::Cpu);
        window = openWindow();
        setVolume(window, 64, 600.0, 700.0);
        return openSequence(window, frames);
    }

    /// Presses Start with the player slowed from the scan's first frame on, so that the scan still
    /// runs when the test acts: the window sets its own pace as the scan starts, so the slow one is
    /// set as the bar's start begins to wait (after the click it may have played out already).
    static void startSlowScan(MainWindow* window, SequencePlayer* player)
    {
        DataModel* model = window->dataModel();
        const QMetaObject::Connection pace =
            QObject::connect(window->form().playbackWidget, &PlaybackWidget::waitStarted, [player, model] {
                if (model->state() == AppState::Reconstructing)
                    player->setFramesPerSecond(10.0);
            });
        window->form().pushButtonStartReconstruction->click();
        QObject::disconnect(pace);
    }

    /// The window's replay of a loaded sequence's frame, which these tests drive themselves.
    static QTimer* replayTimer(MainWindow* window)
    {
        return window->findChild<QTimer*>(QStringLiteral("sequenceReplayTimer"));
    }

    /// The frame numbers the store keeps for sensor 0, in order.
    static std::vector<int> storedNumbers(const TrackedSequence& store)
    {
        std::vector<int> numbers;
        for (const auto& entry : store.frames(0))
            numbers.push_back(entry.first);
        return numbers;
    }

    /// Plugs a camera with one depth mode (in tenths of a millimetre) and one colour mode of that size.
    std::string plugCamera(int width, int height)
    {
        QxTestDriver::DeviceScript script;
        script.depthModes = {{101, width, height, 30}};
        script.colorModes = {{200, width, height, 30}};
        return plug(script);
    }

    /// The desk frames through the window's intrinsics of its first camera.
    static Frames cameraFrames(MainWindow* window, int count, int width, int height)
    {
        Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
        EXPECT_TRUE(window->dataModel()->parameters()->depthIntrinsics(0, k));
        return deskFrames(count, width, height, k, 700.0);
    }

    using CameraWindowTest::deliver;
    /// Frame i of the frames from the camera, as deliver does.
    bool deliver(MainWindow* window, const std::string& uri, const Frames& frames, int i)
    {
        return CameraWindowTest::deliver(window, uri, frames.depthValues(i), frames.colorValues(i));
    }

    /// The mesh view as the display paints it: the share of its pixels that show rgb (within three
    /// levels; the colour mode draws vertex colours unlit) and its centre.
    struct MeshViewPixels
    {
        double share = 0.0;
        QColor centre;
    };
    static MeshViewPixels meshViewPixels(MainWindow* window, const Eigen::Vector3i& rgb)
    {
        // The result page may widen the control column: the views take their places once the
        // window has laid itself out again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QRect view = window->form().displayWidget->meshView()->rect(); // GL coordinates, y up
        const QImage frame =
            QxTest::grabDisplay(window, {view.center(), QPoint(view.left() + 2, view.top() + 2),
                                         QPoint(view.right() - 2, view.bottom() - 2)});
        EXPECT_FALSE(frame.isNull()) << "the window never came on top";
        MeshViewPixels pixels;
        if (frame.isNull())
            return pixels;
        int matching = 0;
        for (int y = view.top(); y <= view.bottom(); ++y)
            for (int x = view.left(); x <= view.right(); ++x)
                matching += near(QxTest::glPixel(frame, QPoint(x, y)), rgb) ? 1 : 0;
        pixels.share = double(matching) / double(view.width() * view.height());
        pixels.centre = QxTest::glPixel(frame, view.center());
        return pixels;
    }

    /// expectedTracked: the tracked count the frames must give (-1: whatever the bare loop gives).
    void playToTheEnd(const Frames& source, EngineKind kind, int resolution, double size, double distance,
                      int expectedTracked = -1);

    std::atomic<int> enginesMade{0};
    /// Outlives the windows.
    QxTest::StateLog stateLog;

  private:
    std::string m_folder;
    std::unique_ptr<ScopedOpenClSeams> m_seams;
};

/// Plays the frames through the window to the end and checks the scan against the bare engine
/// loop on the same frames (as the player delivers them), the mesh, its colours, the framing, the
/// camera path on F9, and the finish that follows.
void WindowScanTest::playToTheEnd(const Frames& source, EngineKind kind, int resolution, double size,
                                  double distance, int expectedTracked)
{
    useEngine(kind);
    MainWindow* window = openWindow();
    ASSERT_NE(window->engine(), nullptr);
    if (kind == EngineKind::OpenCl) {
        ASSERT_NE(dynamic_cast<SurfaceReconstructionGPU*>(window->engine()), nullptr) << "no OpenCL device";
    }
    setVolume(window, resolution, size, distance);
    SequencePlayer* player = openSequence(window, source);
    ASSERT_NE(player, nullptr);
    const Frames played = readFrames(folder() + "/scan.tvs");
    ASSERT_EQ(played.count(), source.count());
    ReconstructionParameters* parameters = window->dataModel()->parameters();
    stateLog.attach(window->dataModel());

    // The bare loop: a new engine of the same kind on the same frames and settings.
    int bareTracked = -1;
    {
        ReconstructionParameters bareParameters(*parameters);
        std::unique_ptr<SurfaceReconstruction> bare;
        if (kind == EngineKind::OpenCl)
            bare = std::make_unique<SurfaceReconstructionGPU>(window->dataModel()->clContext);
        else
            bare = std::make_unique<SurfaceReconstructionCPU>();
        ASSERT_TRUE(bare->init(&bareParameters));
        bareTracked = QxLoopTest::bareEngineLoop(*bare, played.list(), played.k);
        bare->release();
    }
    ASSERT_GE(bareTracked, 0);
    if (expectedTracked >= 0) {
        EXPECT_EQ(bareTracked, expectedTracked);
    }

    QxTest::LogCapture log;
    const int made = enginesMade.load();
    ReconstructionLoop* loop = window->reconstructionLoop();
    window->form().pushButtonStartReconstruction->click();
    EXPECT_EQ(window->dataModel()->state(), 2);
    // At a camera's rate rather than as fast as the loop takes them, so that the rates are
    // measured on any machine (the rate labels want more than a second of frames).
    player->setFramesPerSecond(20.0);
    ASSERT_TRUE(waitFor([&] { return window->dataModel()->state() != 2; }, 300000.0))
        << "the playback never ended";
    ASSERT_EQ(window->dataModel()->state(), 3) << "no mesh";
    EXPECT_EQ(stateLog.states, (std::vector<int>{2, 3}));

    // Every played frame went through the engine, with the bare loop's outcome.
    const ReconstructionLoop::Counters counters = loop->counters();
    EXPECT_EQ(counters.failed, 0);
    EXPECT_EQ(counters.processed, source.count());
    EXPECT_EQ(counters.tracked, bareTracked);
    Ui_MainWindow& ui = window->form();
    EXPECT_EQ(ui.labelRecStatus->styleSheet(), statusLightStyle(true));
    EXPECT_GT(loop->reconstructionFps(), 0.0);
    EXPECT_EQ(ui.labelRecRecFPS->text(), rateText(loop->reconstructionFps()));
    EXPECT_GT(window->frameHandover()->videoFps(), 0.0);
    EXPECT_EQ(ui.labelRecVideoFPS->text(), rateText(window->frameHandover()->videoFps()));

    // The views' textures hold the last frame's depth and the engine's picture of the model.
    SensorChannel* channel = window->frameHandover()->channel(0);
    ui.displayWidget->makeCurrent();
    window->updateGUI();
    {
        const DepthImage* lastDepth = played.depth.back().get();
        const auto* shownDepth = channel->depth.get();
        ASSERT_NE(shownDepth, nullptr);
        EXPECT_TRUE(std::equal(lastDepth->pixels(), lastDepth->pixels() + lastDepth->elementCount(),
                               shownDepth->pixels()));
        // The views' images borrow the channel's own, without a copy.
        LiveViewPresenter* views = window->liveViewPresenter();
        SharedImage* depthImage = views->image(0, ShownImage::Depth);
        SharedImage* sceneImage = views->image(0, ShownImage::Scene);
        ASSERT_TRUE(depthImage && sceneImage);
        EXPECT_EQ(depthImage->memImageRaw(), channel->depth.get());
        EXPECT_EQ(sceneImage->memImageRaw(), channel->scene.get());
        EXPECT_TRUE(textureMatchesMemory<unsigned short>(*depthImage));
        EXPECT_TRUE(textureMatchesMemory<unsigned char>(*sceneImage));
        const auto* scene = channel->scene.get();
        const auto* background = channel->background.get();
        EXPECT_FALSE(
            std::equal(scene->pixels(), scene->pixels() + scene->elementCount(), background->pixels()))
            << "the model image still shows the background";
    }

    // The mesh: welded, with normals, recoloured from every stored frame, framed.
    EXPECT_EQ(window->busyDialog()->labelText(), QStringLiteral("Generating mesh ..."));
    EXPECT_FALSE(window->busyDialog()->isVisible());
    const Mesh* mesh = window->dataModel()->currentMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(window->dataModel()->meshes().size(), 1u);
    ASSERT_GT(mesh->faces.size(), 100u);
    EXPECT_EQ(mesh->normals.size(), mesh->vertices.size());
    EXPECT_EQ(mesh->colors.size(), mesh->vertices.size());
    std::set<std::tuple<double, double, double>> positions;
    for (const Eigen::Vector3d& v : mesh->vertices)
        positions.emplace(v.x(), v.y(), v.z());
    EXPECT_EQ(positions.size(), mesh->vertices.size()) << "vertices were not welded";
    TrackedSequence* store = loop->trackedSequence();
    ASSERT_NE(store, nullptr);
    const size_t stored = store->frames(0).size();
    EXPECT_EQ(stored, static_cast<size_t>(counters.tracked)) << "playback keeps every fully tracked frame";
    const std::string used =
        "Used " + std::to_string(stored) + " of " + std::to_string(stored) + " frames for texturing";
    const std::vector<std::string> lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), used), lines.end()) << used;
    EXPECT_TRUE(ui.displayWidget->meshInteraction()->rotationCenter().isApprox(
        meshFraming(*mesh).rotationCenter, 1e-9));
    const Eigen::Vector3d voxel = Eigen::Vector3d::Constant(size / resolution);
    EXPECT_TRUE(window->volumeOffset().isApprox(
        meshVolumeOffset(Eigen::Vector3i::Constant(resolution), voxel), 1e-12));

    // One hidden camera path, one marker per stored frame, shown and hidden again by F9.
    ASSERT_EQ(window->trajectoryGraphs().size(), 1u);
    auto* graph = window->trajectoryGraphs().front()->getObject();
    EXPECT_FALSE(graph->isVisible());
    EXPECT_EQ(graph->getPoses().size(), stored);
    EXPECT_EQ(graph->getColors().size(), stored);
    EXPECT_TRUE(
        ui.displayWidget->meshView()->interactiveObjects().contains(window->trajectoryGraphs().front()));
    // Shortcuts reach the active window; there is no window manager to make it so again after
    // the progress dialogs.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_F9);
    EXPECT_TRUE(graph->isVisible());
    QTest::keyClick(window, Qt::Key_F9);
    EXPECT_FALSE(graph->isVisible());

    // Finishing goes back to capturing with a new engine and no store; the sequence opens again.
    ui.pushButtonFinish->click();
    // State 0 opens the sequence again while the window handles it: listeners after the window
    // see that event with state 1 already.
    EXPECT_EQ(stateLog.states, (std::vector<int>{2, 3, 1, 1}));
    EXPECT_EQ(enginesMade.load(), made + 1);
    EXPECT_NE(window->engine(), nullptr);
    EXPECT_EQ(loop->trackedSequence(), nullptr);
    ASSERT_NE(window->sequenceControl()->player(), nullptr);
    EXPECT_EQ(window->sequenceControl()->player()->currentFrame(), 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

} // namespace

// The desk orbit is tracked frame by frame on either engine: every frame counts as tracked.
TEST_F(WindowScanTest, ASyntheticSequenceOnTheCpuEngineBecomesAFramedRecolouredMesh)
{
    playToTheEnd(deskFrames(48, 320, 240, 700.0), EngineKind::Cpu, 128, 600.0, 700.0, 48);
}

TEST_F(WindowScanTest, Box50OnTheCpuEngineTracksEveryFrame)
{
    const Frames frames = box50Frames();
    if (frames.count() == 0)
        GTEST_SKIP() << "box50 is not in the shared data";
    playToTheEnd(frames, EngineKind::Cpu, 128, 600.0, 450.0, 50);
}

TEST_F(WindowScanTest, ASyntheticSequenceOnTheOpenClEngineBecomesAFramedRecolouredMesh)
{
    playToTheEnd(deskFrames(24, 160, 120, 700.0), EngineKind::OpenCl, 128, 600.0, 700.0, 24);
}

TEST_F(WindowScanTest, CancelEndsTheScanWithANewEngineAndTheSequenceOpensAgain)
{
    const Frames frames = deskFrames(30, 64, 48, 700.0);
    MainWindow* window = nullptr;
    SequencePlayer* player = playInNewWindow(frames, window);
    ASSERT_NE(player, nullptr);
    stateLog.attach(window->dataModel());
    const int made = enginesMade.load();
    Ui_MainWindow& ui = window->form();

    startSlowScan(window, player);
    ASSERT_EQ(window->dataModel()->state(), 2);
    ReconstructionLoop* loop = window->reconstructionLoop();
    ASSERT_TRUE(waitFor([loop] { return loop->counters().processed >= 2; }, 20000.0));
    ui.pushButtonCancelReconstruction->click();

    // No mesh: the scan is dropped (state 0), and the input comes back as the user left it (state
    // 1, set while the window handles state 0, so listeners after it see 1 twice).
    EXPECT_EQ(stateLog.states, (std::vector<int>{2, 1, 1}));
    EXPECT_FALSE(loop->isReconstructing());
    EXPECT_LT(loop->counters().processed, frames.count());
    EXPECT_EQ(window->dataModel()->currentMesh(), nullptr);
    EXPECT_EQ(loop->trackedSequence(), nullptr);
    EXPECT_EQ(enginesMade.load(), made + 1);
    EXPECT_NE(window->engine(), nullptr);
    SequencePlayer* reopened = window->sequenceControl()->player();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->state(), SequencePlayer::Stopped);
    EXPECT_EQ(reopened->currentFrame(), 0);
    EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);
    EXPECT_TRUE(ui.playbackWidget->isVisible());
    EXPECT_TRUE(ui.pushButtonStartReconstruction->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WindowScanTest, ADeviceAppliedDuringAScanIsTakenUpOnceItsResultIsFinished)
{
    const Frames frames = deskFrames(30, 64, 48, 700.0);
    MainWindow* window = nullptr;
    SequencePlayer* player = playInNewWindow(frames, window);
    ASSERT_NE(player, nullptr);
    DataModel* model = window->dataModel();
    Ui_MainWindow& ui = window->form();
    // A second entry for the first device, so that the settings dialog offers a choice.
    ASSERT_TRUE(QxTest::addSecondDeviceEntry(*model)) << "no OpenCL device";
    ASSERT_EQ(model->clDeviceIndex, 0);
    // The settings dialog is modeless: opened before the scan, it stays open through it.
    QApplication::setActiveWindow(window);
    ui.actionSettings->trigger();
    auto* settings = window->findChild<SettingsDialog*>();
    ASSERT_NE(settings, nullptr);
    auto* devices = settings->findChild<QComboBox*>(QStringLiteral("comboBoxGPU"));
    ASSERT_EQ(devices->count(), int(model->clDevices.size()));
    QPushButton* apply =
        settings->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Apply);
    const SurfaceReconstruction* scanning = window->engine();
    ReconstructionLoop* loop = window->reconstructionLoop();
    const int made = enginesMade.load();

    startSlowScan(window, player);
    ASSERT_EQ(model->state(), 2);
    ASSERT_TRUE(waitFor([loop] { return loop->counters().processed >= 2; }, 20000.0));
    devices->setCurrentIndex(int(model->clDevices.size()) - 1);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(model->clDeviceIndex, int(model->clDevices.size()) - 1);
    EXPECT_EQ(window->engine(), scanning) << "the engine was exchanged under the scan";

    // The scan goes on into its mesh, which keeps the volume it came from.
    ASSERT_TRUE(waitFor([model] { return model->state() != 2; }, 60000.0));
    EXPECT_EQ(model->state(), 3);
    EXPECT_NE(model->currentMesh(), nullptr);
    EXPECT_EQ(loop->counters().failed, 0);
    EXPECT_EQ(window->engine(), scanning);
    EXPECT_TRUE(boxes.boxes.empty());

    // Finishing takes the change up: an engine on the context of the chosen entry.
    ui.pushButtonFinish->click();
    ASSERT_TRUE(waitFor(
        [window] { return !window->commandGate().isWaiting() && !window->commandGate().hasDeferred(); },
        20000.0));
    EXPECT_NE(model->clContext, nullptr);
    EXPECT_FALSE(window->isCpuOnly());
    EXPECT_NE(window->engine(), nullptr);
    EXPECT_EQ(enginesMade.load(), made + 2) << "the finish's engine, then the chosen device's";
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WindowScanTest, FilesDroppedDuringAScanAreRefusedAndTheScanEndsIntoAMesh)
{
    const Frames frames = deskFrames(30, 64, 48, 700.0);
    MainWindow* window = nullptr;
    SequencePlayer* player = playInNewWindow(frames, window);
    ASSERT_NE(player, nullptr);
    DataModel* model = window->dataModel();
    const std::string other = folder() + "/other.tvs";
    ASSERT_TRUE(writeFrames(other, deskFrames(5, 64, 48, 700.0)));
    Workspace workspace;
    workspace.sequence = true;
    workspace.sequenceFile = other;
    workspace.volume.size = Eigen::Vector3d(300, 300, 300);
    const std::string otherWorkspace = folder() + "/other.tvw";
    ASSERT_TRUE(workspace.save(otherWorkspace));
    ReconstructionLoop* loop = window->reconstructionLoop();

    startSlowScan(window, player);
    ASSERT_EQ(model->state(), 2);
    ASSERT_TRUE(waitFor([loop] { return loop->counters().processed >= 2; }, 20000.0));
    for (const std::string& path : {other, otherWorkspace}) {
        SCOPED_TRACE(path);
        boxes.boxes.clear();
        QxTest::dropOnto(window, {QUrl::fromLocalFile(QString::fromStdString(path))});
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Reconstruction"));
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Files cannot be opened during a reconstruction."));
        EXPECT_EQ(model->state(), 2);
        EXPECT_TRUE(loop->isReconstructing());
        EXPECT_EQ(window->sequenceControl()->player(), player);
    }

    // The scan ends into its mesh; once that is finished the volume is free to change again.
    ASSERT_TRUE(waitFor([model] { return model->state() != 2; }, 60000.0));
    EXPECT_EQ(model->state(), 3);
    EXPECT_NE(model->currentMesh(), nullptr);
    window->form().pushButtonFinish->click();
    EXPECT_EQ(model->state(), 1);
    EXPECT_EQ(window->sequenceControl()->selectedPath(), folder() + "/scan.tvs");
    ReconstructionParameters* parameters = model->parameters();
    const bool color = parameters->snapshot().colorVolume;
    parameters->setColorVolume(!color);
    EXPECT_EQ(parameters->snapshot().colorVolume, !color) << "the parameters stayed locked";
    EXPECT_FALSE(RecentFiles::list().contains(QString::fromStdString(other)));
}

TEST_F(WindowScanTest, TheEndOfAPlaybackReportedWhileTheStartWaitsOnThePlayerEndsTheScanAfterIt)
{
    MainWindow* window = nullptr;
    ASSERT_NE(playInNewWindow(deskFrames(30, 64, 48, 700.0), window), nullptr);
    DataModel* model = window->dataModel();
    // The player's play waits for its thread with events processed: a short sequence can end
    // there. The report comes from inside the click, once the scan runs.
    bool clicking = false;
    int reports = 0;
    int stateAfterReport = -1;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!clicking || model->state() != 2 || reports > 0)
            return;
        ++reports;
        emit window->form().playbackWidget->finishedPlayback();
        stateAfterReport = model->state();
    });
    probe.start();
    clicking = true;
    window->form().pushButtonStartReconstruction->click();
    clicking = false;
    probe.stop();

    ASSERT_EQ(reports, 1) << "no event came while the start waited on the player";
    EXPECT_EQ(stateAfterReport, 2) << "the scan ended, and the player went, inside the call waiting on it";
    ASSERT_TRUE(waitFor([model] { return model->state() != 2; }, 60000.0));
    EXPECT_EQ(model->state(), 3);
    EXPECT_EQ(window->sequenceControl()->player(), nullptr);
}

TEST_F(WindowScanTest, AWindowClosedWhileTheStartPausesAPlayingSequenceClosesAfterThePause)
{
    MainWindow* window = nullptr;
    SequencePlayer* player = playInNewWindow(deskFrames(30, 64, 48, 700.0), window);
    ASSERT_NE(player, nullptr);
    // Played slowly with the bar, so that it still plays when Start pauses it.
    player->setFramesPerSecond(2.0);
    QTest::mouseClick(
        window->form().playbackWidget->findChild<QPushButton*>(QStringLiteral("pushButtonPlay")),
        Qt::LeftButton);
    ASSERT_EQ(player->state(), SequencePlayer::Playing);

    // The close is handled as the bar's pause begins to wait, so it lands inside the wait every time.
    QObject receivers;
    bool clicking = false;
    int closes = 0;
    int stateAtClose = -1;
    bool waitEnded = false;
    SequencePlayer* barPlayerAfterWait = nullptr;
    bool shutDownAfterWait = true;
    PlaybackWidget* bar = window->form().playbackWidget;
    QObject::connect(bar, &PlaybackWidget::waitStarted, &receivers, [&] {
        if (!clicking || closes > 0)
            return;
        ++closes;
        stateAtClose = player->state();
        window->close();
    });
    QObject::connect(bar, &PlaybackWidget::waitEnded, &receivers, [&] {
        if (closes == 1 && !waitEnded) {
            waitEnded = true;
            barPlayerAfterWait = bar->player();
            shutDownAfterWait = window->isShutDown();
        }
    });
    clicking = true;
    window->form().pushButtonStartReconstruction->click();
    clicking = false;

    ASSERT_EQ(closes, 1) << "the start did not pause the player";
    EXPECT_EQ(stateAtClose, SequencePlayer::Playing);
    ASSERT_TRUE(waitEnded);
    EXPECT_FALSE(shutDownAfterWait) << "the window closed, and the player went, inside the pause";
    EXPECT_EQ(barPlayerAfterWait, player);
    EXPECT_FALSE(window->isShutDown()) << "the window closed inside the start";
    ASSERT_TRUE(waitFor([window] { return window->isShutDown(); }, 20000.0)) << "the close was lost";
    EXPECT_EQ(window->reconstructionLoop(), nullptr);
    EXPECT_EQ(window->form().playbackWidget->player(), nullptr);
}

TEST_F(WindowScanTest, AScanStartsAtFrameZeroUnlessTheUserLeftThePlayerFurtherOn)
{
    enum class Before {
        Nothing,       ///< Start once the opening and its replay are over
        PlayAndStop,   ///< played to the end, then Stop
        PauseOnTheWay, ///< Play, and Play again (pause) a few frames later: today's rule holds
    };
    struct Case
    {
        const char* name;
        Before before;
        /// As on a loaded machine: the loop's thread takes no frame from the replay on until the
        /// scan has started, so the frame shown last still waits in the hand-over at the start.
        bool loopLate;
    };
    const Frames frames = deskFrames(10, 160, 120, 700.0);
    for (const Case& c :
         {Case{"as opened", Before::Nothing, false}, Case{"played and stopped", Before::PlayAndStop, false},
          Case{"paused on the way", Before::PauseOnTheWay, false},
          Case{"as opened, the loop late", Before::Nothing, true},
          Case{"played and stopped, the loop late", Before::PlayAndStop, true},
          Case{"paused on the way, the loop late", Before::PauseOnTheWay, true}}) {
        SCOPED_TRACE(c.name);
        MainWindow* window = nullptr;
        SequencePlayer* player = playInNewWindow(frames, window);
        ASSERT_NE(player, nullptr);
        QTimer* replay = replayTimer(window);
        ASSERT_NE(replay, nullptr);
        ReconstructionLoop* loop = window->reconstructionLoop();
        if (c.loopLate) {
            replay->stop();
            loop->joinThread();
            replay->start(0);
        }
        ASSERT_TRUE(waitFor([replay] { return !replay->isActive(); }, 10000.0)) << "the replay never came";
        EXPECT_EQ(player->state(), SequencePlayer::Stopped);
        EXPECT_EQ(player->currentFrame(), 0) << "the replay moved the player on";

        auto* play = window->form().playbackWidget->findChild<QPushButton*>(QStringLiteral("pushButtonPlay"));
        auto* stop = window->form().playbackWidget->findChild<QPushButton*>(QStringLiteral("pushButtonStop"));
        ASSERT_TRUE(play && stop);
        int first = 0;
        if (c.before == Before::PlayAndStop) {
            QTest::mouseClick(play, Qt::LeftButton);
            ASSERT_TRUE(waitFor([player] { return player->state() == SequencePlayer::Paused; }, 20000.0));
            QTest::mouseClick(stop, Qt::LeftButton);
            ASSERT_EQ(player->state(), SequencePlayer::Stopped);
        } else if (c.before == Before::PauseOnTheWay) {
            player->setFramesPerSecond(5.0);
            QTest::mouseClick(play, Qt::LeftButton);
            ASSERT_TRUE(waitFor([player] { return player->currentFrame() >= 3; }, 20000.0));
            QTest::mouseClick(play, Qt::LeftButton);
            ASSERT_EQ(player->state(), SequencePlayer::Paused);
            first = player->currentFrame();
            ASSERT_LT(first, frames.count() - 1) << "paused too late to tell the rules apart";
        }

        // A late loop's thread comes back once the scan has started, as the bar starts the player.
        QMetaObject::Connection resume;
        if (c.loopLate)
            resume =
                QObject::connect(window->form().playbackWidget, &PlaybackWidget::waitStarted, [window, loop] {
                    if (window->dataModel()->state() == AppState::Reconstructing)
                        loop->startThread();
                });
        window->form().pushButtonStartReconstruction->click();
        QObject::disconnect(resume);
        ASSERT_TRUE(loop->isThreadRunning()) << "the scan never started the player";
        ASSERT_TRUE(waitFor([window] { return window->dataModel()->state() != 2; }, 60000.0));
        ASSERT_EQ(window->dataModel()->state(), 3);
        EXPECT_EQ(loop->counters().processed, frames.count() - first);
        const TrackedSequence* store = loop->trackedSequence();
        ASSERT_NE(store, nullptr);
        const std::vector<int> numbers = storedNumbers(*store);
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), first);
        EXPECT_LT(numbers.back(), frames.count());
        closeWindow(window);
    }
}

TEST_F(WindowScanTest, TheReplayDueWhileTheStartWaitsOnAPlayerAtItsEndFusesNoFrameTwice)
{
    const Frames frames = deskFrames(30, 160, 120, 700.0);
    MainWindow* window = nullptr;
    SequencePlayer* player = playInNewWindow(frames, window);
    ASSERT_NE(player, nullptr);
    QTimer* replay = replayTimer(window);
    ASSERT_NE(replay, nullptr);
    // The replay comes when the test says: inside the start's wait on the player, once the
    // player has played every frame and rests at its end.
    replay->stop();
    DataModel* model = window->dataModel();
    bool clicking = false;
    bool ended = false;
    int probes = 0;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!clicking || probes > 0 || model->state() != 2)
            return;
        ++probes;
        ended = waitFor(
            [player] {
                return player->state() == SequencePlayer::Paused &&
                       player->currentFrame() == player->frameCount();
            },
            60000.0);
        replay->start(0);
        waitFor([replay] { return !replay->isActive(); }, 10000.0);
    });
    probe.start();
    clicking = true;
    window->form().pushButtonStartReconstruction->click();
    clicking = false;
    probe.stop();

    ASSERT_EQ(probes, 1) << "no event came while the start waited on the player";
    ASSERT_TRUE(ended) << "the player never reached its end";
    ASSERT_TRUE(waitFor([model] { return model->state() != 2; }, 60000.0));
    ASSERT_EQ(model->state(), 3);
    ReconstructionLoop* loop = window->reconstructionLoop();
    EXPECT_EQ(loop->counters().processed, frames.count()) << "a frame was fused twice";
    const TrackedSequence* store = loop->trackedSequence();
    ASSERT_NE(store, nullptr);
    const std::vector<int> numbers = storedNumbers(*store);
    ASSERT_FALSE(numbers.empty());
    EXPECT_LT(numbers.back(), frames.count()) << "a frame numbered past the sequence";
}

TEST_F(WindowScanTest, ALoopedScanKeepsTheSequencesFrameNumbersForTheColours)
{
    constexpr int Count = 12;
    MainWindow* window = nullptr;
    SequencePlayer* player = playInNewWindow(deskFrames(Count, 160, 120, 700.0), window);
    ASSERT_NE(player, nullptr);
    auto* loopBox = window->form().playbackWidget->findChild<QCheckBox*>(QStringLiteral("checkBoxLoop"));
    ASSERT_NE(loopBox, nullptr);
    QTest::mouseClick(loopBox, Qt::LeftButton);
    ASSERT_TRUE(player->loop());
    ReconstructionLoop* loop = window->reconstructionLoop();
    QxTest::LogCapture log;

    // Back and forth without end: 40 frames are more than three passes over the sequence.
    window->form().pushButtonStartReconstruction->click();
    ASSERT_EQ(window->dataModel()->state(), 2);
    ASSERT_TRUE(waitFor([loop] { return loop->counters().processed >= 40; }, 60000.0));
    window->form().pushButtonFinishReconstruction->click();
    ASSERT_TRUE(waitFor([window] { return window->dataModel()->state() != 2; }, 60000.0));
    ASSERT_EQ(window->dataModel()->state(), 3);

    const TrackedSequence* store = loop->trackedSequence();
    ASSERT_NE(store, nullptr);
    const std::vector<int> numbers = storedNumbers(*store);
    ASSERT_FALSE(numbers.empty());
    EXPECT_GE(numbers.front(), 0);
    EXPECT_LT(numbers.back(), Count) << "frames numbered past the sequence";
    EXPECT_FALSE(log.contains("Cannot read frame"));
    const std::string used = "Used " + std::to_string(numbers.size()) + " of " +
                             std::to_string(numbers.size()) + " frames for texturing";
    EXPECT_TRUE(log.contains(used)) << used;
}

TEST_F(WindowScanTest, ContinueIsRefusedForAScanOfASequence)
{
    MainWindow* window = nullptr;
    ASSERT_NE(playInNewWindow(deskFrames(8, 64, 48, 700.0), window), nullptr);

    window->form().pushButtonStartReconstruction->click();
    ASSERT_TRUE(waitFor([window] { return window->dataModel()->state() == 3; }, 60000.0));
    ASSERT_NE(window->reconstructionLoop()->trackedSequence(), nullptr);
    EXPECT_FALSE(window->form().pushButtonContinueReconstruction->isVisible());
    window->onContinueReconstruction();

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Continue reconstruction"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Cannot continue reconstruction on sequences"));
    EXPECT_EQ(window->dataModel()->state(), 3);
    EXPECT_FALSE(window->reconstructionLoop()->isReconstructing());

    // The sequence closed after the mesh was made, and with it the frames the colours came from.
    const Mesh* mesh = window->dataModel()->currentMesh();
    ASSERT_NE(mesh, nullptr);
    const std::vector<Eigen::Vector3d> colors = mesh->colors;
    window->textureMesh();
    EXPECT_EQ(mesh->colors, colors);
}

TEST_F(WindowScanTest, ALiveScanKeepsItsFramesInTmpTvsAndContinuingRelocalisesIntoTheNextFile)
{
    useEngine(EngineKind::Cpu);
    const std::string uri = plugCamera(160, 120);
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    setVolume(window, 64, 600.0, 700.0);
    const Frames frames = cameraFrames(window, 12, 160, 120);
    ReconstructionLoop* loop = window->reconstructionLoop();
    Ui_MainWindow& ui = window->form();
    stateLog.attach(window->dataModel());
    QxTest::LogCapture log;

    ui.pushButtonStartReconstruction->click();
    ASSERT_EQ(window->dataModel()->state(), 2);
    TrackedSequence* store = loop->trackedSequence();
    ASSERT_NE(store, nullptr);
    const QString first = QString::fromStdString(sequenceFolder()) + "/tmp.tvs";
    EXPECT_EQ(QString::fromStdString(store->currentFile()), first) << "the missing folder is made";
    for (int i = 0; i < frames.count(); ++i)
        ASSERT_TRUE(deliver(window, uri, frames, i)) << i;
    EXPECT_EQ(loop->counters().tracked, frames.count());
    ui.pushButtonFinishReconstruction->click();
    ASSERT_EQ(window->dataModel()->state(), 3);
    EXPECT_EQ(QxTestDriver::status(uri).openCount, 0) << "the camera was closed";
    EXPECT_TRUE(ui.pushButtonContinueReconstruction->isVisible());

    // The kept frames (the first, every tenth, every real move) are in the file, and gave the colours.
    const size_t kept = store->frames(0).size();
    EXPECT_GE(kept, 3u);
    EXPECT_LT(kept, static_cast<size_t>(frames.count()));
    {
        SequencePlayer recorded;
        ASSERT_TRUE(recorded.open(first.toStdString(), false));
        EXPECT_EQ(recorded.frameCount(), static_cast<int>(kept));
    }
    const std::string used =
        "Used " + std::to_string(kept) + " of " + std::to_string(kept) + " frames for texturing";
    std::vector<std::string> lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), used), lines.end()) << used;
    const Mesh* firstMesh = window->dataModel()->currentMesh();
    ASSERT_NE(firstMesh, nullptr);

    // With the camera unplugged continue stops at its box; the scan stays as it is.
    ASSERT_TRUE(QxTestDriver::removeDevice(uri));
    ui.pushButtonContinueReconstruction->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Continue reconstruction"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Cannot continue reconstruction"));
    EXPECT_EQ(window->dataModel()->state(), 3);
    EXPECT_EQ(window->dataModel()->currentMesh(), firstMesh);
    EXPECT_FALSE(window->busyDialog()->isVisible());

    // Plugged in again: the camera runs, the store records into the next file, and the first frame
    // relocalises (the counter starts from 0 instead of standing at 5).
    QxTestDriver::DeviceScript again;
    again.uri = uri;
    again.depthModes = {{101, 160, 120, 30}};
    again.colorModes = {{200, 160, 120, 30}};
    plug(again);
    ui.pushButtonContinueReconstruction->click();
    ASSERT_EQ(window->dataModel()->state(), 2);
    EXPECT_EQ(stateLog.states, (std::vector<int>{2, 3, 1, 2}));
    EXPECT_TRUE(QxTestDriver::status(uri).depthStarted);
    EXPECT_EQ(QString::fromStdString(store->currentFile()), first + ".1");
    EXPECT_FALSE(loop->isTracked(0));
    ASSERT_TRUE(deliver(window, uri, frames, 0));
    EXPECT_TRUE(loop->isTracked(0));
    EXPECT_EQ(loop->trackedCounter(0), 1);
    for (int i = 1; i < frames.count(); ++i)
        ASSERT_TRUE(deliver(window, uri, frames, i)) << i;
    EXPECT_EQ(loop->trackedCounter(0), 5);
    ui.pushButtonFinishReconstruction->click();
    ASSERT_EQ(window->dataModel()->state(), 3);

    EXPECT_GT(store->frames(0).size(), kept);
    {
        SequencePlayer recorded;
        ASSERT_TRUE(recorded.open((first + ".1").toStdString(), false));
        EXPECT_EQ(recorded.frameCount(), static_cast<int>(store->frames(0).size() - kept));
    }
    EXPECT_EQ(window->dataModel()->meshes().size(), 1u) << "the new mesh replaces the first";
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(WindowScanTest, ACancelledColourRefinementLeavesTheVolumesColoursOnScreen)
{
    Frames frames = deskFrames(12, 160, 120, 700.0);
    frames.paint(Orange);
    MainWindow* window = nullptr;
    ASSERT_NE(playInNewWindow(frames, window), nullptr);
    window->resize(900, 700);
    CancelColourRefinement cancel;
    QxTest::LogCapture log;

    window->form().pushButtonStartReconstruction->click();
    ASSERT_TRUE(waitFor([window] { return window->dataModel()->state() != 2; }, 60000.0));
    ASSERT_EQ(window->dataModel()->state(), 3);
    EXPECT_EQ(cancel.cancelled, 1);
    EXPECT_FALSE(log.contains("frames for texturing")) << "the refinement ran to its end";

    // The marching cubes' colours, taken from the colour volume, which every frame painted orange.
    const Mesh* mesh = window->dataModel()->currentMesh();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->colors.size(), mesh->vertices.size());
    int orange = 0;
    for (const Eigen::Vector3d& c : mesh->colors)
        orange +=
            ((c * 255.0).array().round() - Orange.cast<double>().array()).abs().maxCoeff() <= 3.0 ? 1 : 0;
    EXPECT_GT(orange, int(mesh->colors.size() * 9 / 10));
    const MeshViewPixels pixels = meshViewPixels(window, Orange);
    EXPECT_GT(pixels.share, 0.15);
    EXPECT_TRUE(near(pixels.centre, Orange)) << text(pixels.centre);
}

TEST_F(WindowScanTest, WithoutKeptFramesTheMeshShowsTheVolumesColoursAndCannotBeContinued)
{
    struct Case
    {
        const char* name;
        int cameras;
        bool unwritableFile; ///< a folder stands where "tmp.tvs" would be written
    };
    for (const Case& c : {Case{"two live cameras", 2, false}, Case{"tmp.tvs cannot be written", 1, true}}) {
        SCOPED_TRACE(c.name);
        if (c.unwritableFile) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sequenceFolder() + "/tmp.tvs")));
        }
        useEngine(EngineKind::Cpu);
        std::vector<std::string> uris;
        for (int i = 0; i < c.cameras; ++i)
            uris.push_back(plugCamera(160, 120));
        MainWindow* window = startedWindow();
        QX_REQUIRE_TEST_DRIVER();
        ASSERT_EQ(window->selectedSensors().size(), size_t(c.cameras));
        window->resize(900, 700);
        setVolume(window, 64, 600.0, 700.0);
        Frames frames = cameraFrames(window, 6, 160, 120);
        frames.paint(Orange);
        // The other camera stays silent.
        const std::string& first = window->selectedSensors()[0]->getUuid();
        QxTest::LogCapture log;

        window->form().pushButtonStartReconstruction->click();
        ASSERT_EQ(window->dataModel()->state(), 2);
        EXPECT_EQ(window->reconstructionLoop()->trackedSequence(), nullptr);
        for (int i = 0; i < frames.count(); ++i)
            ASSERT_TRUE(deliver(window, first, frames, i)) << i;
        window->form().pushButtonFinishReconstruction->click();
        ASSERT_EQ(window->dataModel()->state(), 3);

        const Mesh* mesh = window->dataModel()->currentMesh();
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->colors.size(), mesh->vertices.size()) << "the colour volume's colours";
        EXPECT_FALSE(log.contains("frames for texturing"));
        const MeshViewPixels pixels = meshViewPixels(window, Orange);
        EXPECT_GT(pixels.share, 0.15);
        EXPECT_TRUE(near(pixels.centre, Orange)) << text(pixels.centre);
        EXPECT_TRUE(window->trajectoryGraphs().empty());
        EXPECT_FALSE(window->form().pushButtonContinueReconstruction->isVisible());
        window->onContinueReconstruction();
        EXPECT_EQ(window->dataModel()->state(), 3);
        EXPECT_TRUE(boxes.boxes.empty());
        closeWindow(window);
        // The next window finds only its own cameras.
        for (const std::string& uri : uris)
            QxTestDriver::removeDevice(uri);
    }
}

TEST_F(WindowScanTest, ATimedScanStopsByItselfWithABeepAtStartAndEnd)
{
    QxTest::ScopedSettingsFolder::set("enableBeep", true);
    ScopedBeepCounter beeps;
    useEngine(EngineKind::Cpu);
    const std::string uri = plugCamera(64, 48);
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    setVolume(window, 64, 600.0, 700.0);
    const Frames frames = cameraFrames(window, 12, 64, 48);
    CameraFeed feed([&](int i) { push(uri, frames.depthValues(i), frames.colorValues(i)); });
    Ui_MainWindow& ui = window->form();
    ui.spinBoxStartDelay->setValue(1);
    ui.checkBoxDuration->setChecked(true);
    ui.spinBoxDuration->setValue(2);
    DataModel* model = window->dataModel();

    // A cancelled count-down starts nothing.
    ui.pushButtonStartReconstruction->click();
    EXPECT_TRUE(window->reconstructionCountDown()->isVisible());
    window->reconstructionCountDown()->reject();
    QTest::qWait(1500);
    EXPECT_EQ(model->state(), 1);
    EXPECT_EQ(beeps.count(), 0);

    ui.pushButtonStartReconstruction->click();
    EXPECT_TRUE(window->reconstructionCountDown()->isVisible());
    EXPECT_EQ(model->state(), 1);
    ASSERT_TRUE(waitFor([model] { return model->state() == 2; }, 5000.0));
    EXPECT_EQ(beeps.count(), 1);
    Timer running;
    ASSERT_TRUE(waitFor([model] { return model->state() != 2; }, 10000.0));
    EXPECT_GE(running.elapsed(), 1900.0);
    EXPECT_EQ(model->state(), 3);
    EXPECT_GT(window->reconstructionLoop()->counters().processed, 0);
    EXPECT_EQ(beeps.count(), 2);
    // A timed stop after the scan has stopped does nothing.
    window->stopTimedReconstruction();
    EXPECT_EQ(beeps.count(), 2);
    EXPECT_EQ(model->state(), 3);
}

TEST_F(WindowScanTest, ClosingInTheMiddleOfAScanOrOfItsMeshStopsTheLoopFirst)
{
    const std::string uri = plugCamera(64, 48);
    for (const bool duringMesh : {false, true}) {
        SCOPED_TRACE(duringMesh ? "while the mesh is made" : "while frames are fused");
        useEngine(duringMesh ? EngineKind::Cpu : EngineKind::Recording);
        MainWindow* window = startedWindow();
        QX_REQUIRE_TEST_DRIVER();
        setVolume(window, 64, 600.0, 700.0);
        const Frames frames = cameraFrames(window, 12, 64, 48);
        CameraFeed feed([&](int i) { push(uri, frames.depthValues(i), frames.colorValues(i)); });
        ReconstructionLoop* loop = window->reconstructionLoop();
        window->form().pushButtonStartReconstruction->click();
        ASSERT_TRUE(waitFor([loop] { return loop->counters().processed >= 3; }, 20000.0));

        if (duringMesh) {
            // The request arrives inside the mesh generation's waits and is carried out after it.
            QxTest::LogCapture lines;
            QTimer::singleShot(0, window, &QWidget::close);
            window->form().pushButtonFinishReconstruction->click();
            ASSERT_TRUE(waitFor([window] { return window->isShutDown(); }, 20000.0));
            const std::vector<std::string> messages = lines.messages();
            EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                                   [](const std::string& m) { return m.rfind("Used ", 0) == 0; }),
                      messages.end())
                << "the colours were refined before the window closed";
        } else {
            closeWindow(window);
            EXPECT_TRUE(window->isShutDown());
            const std::vector<QxTest::EngineDeletion> deletions = engines.deletions();
            ASSERT_EQ(deletions.size(), 1u);
            EXPECT_FALSE(deletions[0].loopThreadRunning);
            EXPECT_TRUE(deletions[0].onGuiThread);
        }
        EXPECT_EQ(window->reconstructionLoop(), nullptr);
        EXPECT_EQ(QxTestDriver::status(uri).openCount, 0) << "the camera was closed";
    }
}

TEST_F(WindowScanTest, TheMeasuringLineIsLabelledWithTheDistanceItSpansInTheDepthImage)
{
    useEngine(EngineKind::Cpu);
    const std::string uri = plugCamera(64, 48);
    MainWindow* window = startedWindow();
    QX_REQUIRE_TEST_DRIVER();
    QApplication::setActiveWindow(window);
    // A wall 1 m away: one pixel across is 1000 / fx mm on the wall.
    Eigen::Matrix3d k;
    ASSERT_TRUE(window->dataModel()->parameters()->depthIntrinsics(0, k));
    ASSERT_TRUE(deliver(window, uri, std::vector<std::uint16_t>(64 * 48, 10000),
                        std::vector<std::uint8_t>(64 * 48 * 3, 120)));

    DisplayWidgetTrellovan* display = window->form().displayWidget;
    window->onMeasureDistance();
    MainWindow::MeasureLine* line = window->measureLine();
    MainWindow::MeasureLine3d* twin = window->measureLine3d();
    ASSERT_NE(line, nullptr);
    ASSERT_NE(twin, nullptr);
    ImageView2D* depthView = display->depthView(0);
    EXPECT_TRUE(depthView->interactiveObjects().contains(line));
    EXPECT_TRUE(display->pointCloudView()->interactiveObjects().contains(twin));
    EXPECT_EQ(line->getManipulator()->allowedModes, 18);
    EXPECT_EQ(line->getObject()->getColor(), Eigen::Vector3d(1.0, 0.0, 0.0));
    EXPECT_TRUE(line->getObject()->isCenteredText());

    // Two clicks in the depth view place the end points; the label follows at once.
    display->updateGL();
    const QRect view = depthView->rect();
    const QPoint left =
        QxTest::Input::glPoint(display, view.center().x() - view.width() / 4, view.center().y());
    const QPoint right =
        QxTest::Input::glPoint(display, view.center().x() + view.width() / 4, view.center().y());
    QxTest::Input::click(display, Qt::LeftButton, left);
    EXPECT_EQ(line->getObject()->getPoints().size(), 1u);
    window->updateGUI();
    EXPECT_EQ(line->getObject()->getLabelText(), "") << "one point measures nothing";
    QxTest::Input::click(display, Qt::LeftButton, right);
    const std::vector<Eigen::Vector3d> points = line->getObject()->getPoints();
    ASSERT_EQ(points.size(), 2u);
    SharedImage* depthImage = window->liveViewPresenter()->image(0, ShownImage::Depth);
    ASSERT_NE(depthImage, nullptr);
    Eigen::Vector3d a, b;
    ASSERT_TRUE(depthImage->worldToVoxel(points[0], a));
    ASSERT_TRUE(depthImage->worldToVoxel(points[1], b));
    const double pixels = std::abs(std::floor(a.x() + 0.5) - std::floor(b.x() + 0.5));
    ASSERT_GT(pixels, 5.0);
    const QString expected = QString::number(1000.0 * pixels / k(0, 0), 'f', 1) + " mm";
    EXPECT_EQ(QString::fromStdString(line->getObject()->getLabelText()), expected);
    EXPECT_TRUE(line->getObject()->isLabelVisible());
    EXPECT_EQ(QString::fromStdString(twin->getObject()->getLabelText()), expected);
    const std::vector<Eigen::Vector3d> inSpace = twin->getObject()->getPoints();
    ASSERT_EQ(inSpace.size(), 2u);
    EXPECT_NEAR(inSpace[0].z(), 1000.0, 1e-9);
    EXPECT_NEAR(inSpace[1].z(), 1000.0, 1e-9);

    // An end point off the depth image leaves both labels as they are, also in the periodic update.
    line->getObject()->setPoints({points[0], points[1] + Eigen::Vector3d(1000.0, 0.0, 0.0)});
    window->updateGUI();
    EXPECT_EQ(QString::fromStdString(line->getObject()->getLabelText()), expected);
    EXPECT_EQ(QString::fromStdString(twin->getObject()->getLabelText()), expected);

    // A new measurement replaces both lines in their views.
    window->onMeasureDistance();
    EXPECT_NE(window->measureLine(), nullptr);
    EXPECT_EQ(depthView->interactiveObjects().count(window->measureLine()), 1);
    EXPECT_EQ(depthView->interactiveObjects().size(), 1);
    EXPECT_EQ(display->pointCloudView()->interactiveObjects().count(window->measureLine3d()), 1);
}
