// Scanning in the real main window under the X server: sequences played through the window into
// the CPU engine (and once the OpenCL engine on PoCL) against the bare engine loop on the same
// frames, to a welded, recoloured and framed mesh with its camera paths on F9; cancel, finish and
// continue; a live sensor's temporary sequences and the relocalisation after continue; timed
// scans with the beep; the measuring line; closing in the middle of a scan.
//
// Until the window opens sequences and live sensors itself, a test hands it its source the way
// the opening will: the per-sensor state through the loop, the source in the hand-over, the window
// as the source's listener, state 1; and the source is stopped when the window starts to close.
#include "windowsources.h"
#include "windowtesting.h"

#include "app/countdowndialog.h"
#include "app/framehandover.h"
#include "app/meshframing.h"
#include "app/reconstructioneffects.h"
#include "app/reconstructionloop.h"
#include "core/mesh.h"
#include "core/platform.h"
#include "core/reconstructionparameters.h"
#include "gl/glimage.h"
#include "gl/glpointbasedannotation.h"
#include "gl/glposegraph.h"
#include "gl/sharedimage.h"
#include "mesh/meshgeneration.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/sequenceplayer.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"
#include "views/interaction3d.h"
#include "views/interactiveview.h"
#include "views/pointbasedannotationmanipulator.h"

#include "logcapture.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QTest>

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

/// The memory copy of a channel image against what its texture holds.
template <typename T> bool textureMatchesMemory(SharedImage& image)
{
    const auto* memory = dynamic_cast<const TypedImage<T>*>(image.memImageRaw());
    GlImage* texture = image.glImageRaw();
    if (!memory || !texture)
        return false;
    TypedImage<T> readBack(memory->type(), memory->width(), memory->height(), 1, memory->channels());
    if (!texture->download(readBack))
        return false;
    return std::equal(memory->pixels(), memory->pixels() + memory->elementCount(), readBack.pixels());
}

enum class EngineKind
{
    Cpu,
    OpenCl
};

class WindowScanTest : public QxTest::WindowTest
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

    /// Engines of that kind from now on (the CPU engine, or the OpenCL engine on PoCL's processor
    /// device); every one made is counted.
    void useEngine(EngineKind kind)
    {
        OpenClSeams seams = QxTest::allDeviceSeams([this, kind](bool cpuOnly, ClContext* context)
                                                               -> std::unique_ptr<SurfaceReconstruction> {
            ++enginesMade;
            if (kind == EngineKind::OpenCl && !cpuOnly && context)
                return std::make_unique<SurfaceReconstructionGPU>(context);
            return std::make_unique<SurfaceReconstructionCPU>();
        });
        // Scoped seams restore what was in force before them: the old ones go first.
        m_seams.reset();
        m_seams = std::make_unique<ScopedOpenClSeams>(seams);
    }

    /// The states the window went through.
    struct StateLog : DataModelListener
    {
        void onDataModelEvent(DataModelEvent event) override
        {
            if (event.kind == DataModelEvent::StateChanged && model)
                states.push_back(model->state());
        }
        DataModel* model = nullptr;
        std::vector<int> states;
    };
    void logStates(MainWindow* window)
    {
        stateLog.model = window->dataModel();
        window->dataModel()->addListener(&stateLog);
    }

    /// Plays the frames through the window to the end and checks the scan against the bare engine
    /// loop on the same frames (as the player delivers them), the mesh, its colours, the framing,
    /// the camera path on F9, and the finish that follows.
    /// A shown window on the CPU engine with a 64³ volume whose input is the frames written as a
    /// sequence file; null (after a failed expectation) when they cannot be played.
    std::unique_ptr<PlayedSequence> playInNewWindow(const Frames& frames, MainWindow*& window)
    {
        useEngine(EngineKind::Cpu);
        window = openWindow();
        setVolume(window, 64, 600.0, 700.0);
        const std::string path = folder() + "/desk.tvs";
        EXPECT_TRUE(writeFrames(path, frames));
        auto sequence = std::make_unique<PlayedSequence>(window, path);
        EXPECT_TRUE(sequence->opened);
        if (!sequence->opened)
            sequence.reset();
        return sequence;
    }

    /// expectedTracked: the tracked count the frames must give (-1: whatever the bare loop gives).
    void playToTheEnd(const Frames& source, EngineKind kind, int resolution, double size, double distance,
                      int expectedTracked = -1);

    std::atomic<int> enginesMade{0};
    StateLog stateLog;

  private:
    std::string m_folder;
    std::unique_ptr<ScopedOpenClSeams> m_seams;
};

void WindowScanTest::playToTheEnd(const Frames& source, EngineKind kind, int resolution, double size,
                                  double distance, int expectedTracked)
{
    const std::string path = folder() + "/scan.tvs";
    ASSERT_TRUE(writeFrames(path, source));
    const Frames played = readFrames(path);
    ASSERT_EQ(played.count(), source.count());

    useEngine(kind);
    MainWindow* window = openWindow();
    ASSERT_NE(window->engine(), nullptr);
    if (kind == EngineKind::OpenCl) {
        ASSERT_NE(dynamic_cast<SurfaceReconstructionGPU*>(window->engine()), nullptr) << "no OpenCL device";
    }
    setVolume(window, resolution, size, distance);
    PlayedSequence sequence(window, path);
    ASSERT_TRUE(sequence.opened);
    ReconstructionParameters* parameters = window->dataModel()->parameters();
    logStates(window);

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
    sequence.player()->setFramesPerSecond(20.0);
    ASSERT_TRUE(waitFor([&] { return window->dataModel()->state() != 2; }, 300000.0)) << "the playback never ended";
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
        const auto* shownDepth = hostImage<unsigned short>(channel->depth);
        ASSERT_NE(shownDepth, nullptr);
        EXPECT_TRUE(std::equal(lastDepth->pixels(), lastDepth->pixels() + lastDepth->elementCount(),
                               shownDepth->pixels()));
        EXPECT_TRUE(textureMatchesMemory<unsigned short>(*channel->depth));
        EXPECT_TRUE(textureMatchesMemory<unsigned char>(*channel->scene));
        const auto* scene = hostImage<unsigned char>(channel->scene);
        const auto* background = hostImage<unsigned char>(channel->background);
        EXPECT_FALSE(std::equal(scene->pixels(), scene->pixels() + scene->elementCount(), background->pixels()))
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
    const std::string used = "Used " + std::to_string(stored) + " of " + std::to_string(stored) + " frames for texturing";
    const std::vector<std::string> lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), used), lines.end()) << used;
    EXPECT_TRUE(ui.displayWidget->meshInteraction()->rotationCenter().isApprox(meshFraming(*mesh).rotationCenter, 1e-9));
    const Eigen::Vector3d voxel = Eigen::Vector3d::Constant(size / resolution);
    EXPECT_TRUE(window->volumeOffset().isApprox(meshVolumeOffset(Eigen::Vector3i::Constant(resolution), voxel), 1e-12));

    // One hidden camera path, one marker per stored frame, shown and hidden again by F9.
    ASSERT_EQ(window->trajectoryGraphs().size(), 1u);
    auto* graph = window->trajectoryGraphs().front()->getObject();
    EXPECT_FALSE(graph->isVisible());
    EXPECT_EQ(graph->getPoses().size(), stored);
    EXPECT_EQ(graph->getColors().size(), stored);
    EXPECT_TRUE(ui.displayWidget->meshView()->interactiveObjects().contains(window->trajectoryGraphs().front()));
    // Shortcuts reach the active window; there is no window manager to make it so again after
    // the progress dialogs.
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_F9);
    EXPECT_TRUE(graph->isVisible());
    QTest::keyClick(window, Qt::Key_F9);
    EXPECT_FALSE(graph->isVisible());

    // Finishing goes back to capturing with a new engine and no store.
    ui.pushButtonFinish->click();
    EXPECT_EQ(window->dataModel()->state(), 0);
    EXPECT_EQ(enginesMade.load(), made + 1);
    EXPECT_NE(window->engine(), nullptr);
    EXPECT_EQ(loop->trackedSequence(), nullptr);
    EXPECT_TRUE(boxes.boxes.empty());
}

} // namespace

TEST_F(WindowScanTest, ASyntheticSequenceOnTheCpuEngineBecomesAFramedRecolouredMesh)
{
    playToTheEnd(deskFrames(48, 320, 240, 700.0), EngineKind::Cpu, 128, 600.0, 700.0);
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
    playToTheEnd(deskFrames(24, 160, 120, 700.0), EngineKind::OpenCl, 128, 600.0, 700.0);
}

TEST_F(WindowScanTest, CancelGoesStraightBackToIdleWithANewEngine)
{
    const Frames frames = deskFrames(30, 64, 48, 700.0);
    MainWindow* window = nullptr;
    const std::unique_ptr<PlayedSequence> sequence = playInNewWindow(frames, window);
    ASSERT_NE(sequence, nullptr);
    logStates(window);
    const int made = enginesMade.load();

    window->form().pushButtonStartReconstruction->click();
    sequence->player()->setFramesPerSecond(10.0);
    ReconstructionLoop* loop = window->reconstructionLoop();
    ASSERT_TRUE(waitFor([loop] { return loop->counters().processed >= 2; }, 20000.0));
    window->form().pushButtonCancelReconstruction->click();

    EXPECT_EQ(stateLog.states, (std::vector<int>{2, 0}));
    EXPECT_FALSE(loop->isReconstructing());
    EXPECT_LT(loop->counters().processed, frames.count());
    EXPECT_EQ(window->dataModel()->currentMesh(), nullptr);
    EXPECT_EQ(loop->trackedSequence(), nullptr);
    EXPECT_EQ(enginesMade.load(), made + 1);
    EXPECT_NE(window->engine(), nullptr);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WindowScanTest, ContinueIsRefusedForAScanOfASequence)
{
    MainWindow* window = nullptr;
    const std::unique_ptr<PlayedSequence> sequence = playInNewWindow(deskFrames(8, 64, 48, 700.0), window);
    ASSERT_NE(sequence, nullptr);

    window->form().pushButtonStartReconstruction->click();
    ASSERT_TRUE(waitFor([window] { return window->dataModel()->state() == 3; }, 60000.0));
    ASSERT_NE(window->reconstructionLoop()->trackedSequence(), nullptr);
    window->onContinueReconstruction();

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Continue reconstruction"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Cannot continue reconstruction on sequences"));
    EXPECT_EQ(window->dataModel()->state(), 3);
    EXPECT_FALSE(window->reconstructionLoop()->isReconstructing());
}

TEST_F(WindowScanTest, ALiveScanKeepsItsFramesInTmpTvsAndContinuingRelocalisesIntoTheNextFile)
{
    useEngine(EngineKind::Cpu);
    MainWindow* window = openWindow();
    setVolume(window, 64, 600.0, 700.0);
    const Frames frames = deskFrames(12, 160, 120, 700.0);
    LiveCamera camera(window, frames);
    ASSERT_TRUE(camera.ready);
    ReconstructionLoop* loop = window->reconstructionLoop();
    QxTest::LogCapture log;

    // The start button follows the window's own sensor selection; the slot is what it calls.
    window->onStartReconstruction();
    ASSERT_EQ(window->dataModel()->state(), 2);
    TrackedSequence* store = loop->trackedSequence();
    ASSERT_NE(store, nullptr);
    const QString first = QString::fromStdString(sequenceFolder()) + "/tmp.tvs";
    EXPECT_EQ(QString::fromStdString(store->currentFile()), first) << "the missing folder is made";
    for (int i = 0; i < frames.count(); ++i)
        ASSERT_TRUE(camera.deliver(i));
    EXPECT_EQ(loop->counters().tracked, frames.count());
    window->form().pushButtonFinishReconstruction->click();
    ASSERT_EQ(window->dataModel()->state(), 3);

    // The kept frames (the first, every tenth, every real move) are in the file, and gave the colours.
    const size_t kept = store->frames(0).size();
    EXPECT_GE(kept, 3u);
    EXPECT_LT(kept, static_cast<size_t>(frames.count()));
    {
        SequencePlayer recorded;
        ASSERT_TRUE(recorded.open(first.toStdString(), false));
        EXPECT_EQ(recorded.frameCount(), static_cast<int>(kept));
    }
    const std::string used = "Used " + std::to_string(kept) + " of " + std::to_string(kept) + " frames for texturing";
    std::vector<std::string> lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), used), lines.end()) << used;
    const Mesh* firstMesh = window->dataModel()->currentMesh();
    ASSERT_NE(firstMesh, nullptr);

    // Without sensors the window can open again, continue stops at its box.
    window->onContinueReconstruction();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Cannot continue reconstruction"));
    EXPECT_EQ(window->dataModel()->state(), 3);
    EXPECT_FALSE(window->busyDialog()->isVisible());

    // With the sensors running again: the next file, and the first frame relocalises (the counter
    // starts from 0 instead of standing at 5).
    window->resumeReconstruction();
    ASSERT_EQ(window->dataModel()->state(), 2);
    EXPECT_EQ(QString::fromStdString(store->currentFile()), first + ".1");
    EXPECT_FALSE(loop->isTracked(0));
    ASSERT_TRUE(camera.deliver(0));
    EXPECT_TRUE(loop->isTracked(0));
    EXPECT_EQ(loop->trackedCounter(0), 1);
    for (int i = 1; i < frames.count(); ++i)
        ASSERT_TRUE(camera.deliver(i));
    EXPECT_EQ(loop->trackedCounter(0), 5);
    window->form().pushButtonFinishReconstruction->click();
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

TEST_F(WindowScanTest, WithoutKeptFramesTheMeshKeepsTheVolumeColoursAndCannotBeContinued)
{
    struct Case
    {
        const char* name;
        int sensors;
        bool unwritableFile; ///< a folder stands where "tmp.tvs" would be written
    };
    for (const Case& c : {Case{"two live sensors", 2, false}, Case{"tmp.tvs cannot be written", 1, true}}) {
        SCOPED_TRACE(c.name);
        if (c.unwritableFile) {
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sequenceFolder() + "/tmp.tvs")));
        }
        useEngine(EngineKind::Cpu);
        MainWindow* window = openWindow();
        setVolume(window, 64, 600.0, 700.0);
        const Frames frames = deskFrames(6, 160, 120, 700.0);
        LiveCamera camera(window, frames, c.sensors);
        ASSERT_TRUE(camera.ready);
        QxTest::LogCapture log;

        window->onStartReconstruction();
        ASSERT_EQ(window->dataModel()->state(), 2);
        EXPECT_EQ(window->reconstructionLoop()->trackedSequence(), nullptr);
        for (int i = 0; i < frames.count(); ++i)
            ASSERT_TRUE(camera.deliver(i));
        window->onStopReconstruction();
        ASSERT_EQ(window->dataModel()->state(), 3);

        const Mesh* mesh = window->dataModel()->currentMesh();
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->colors.size(), mesh->vertices.size()) << "the colour volume's colours";
        const std::vector<std::string> lines = log.messages();
        EXPECT_EQ(std::find_if(lines.begin(), lines.end(), [](const std::string& m) { return m.rfind("Used ", 0) == 0; }),
                  lines.end());
        EXPECT_TRUE(window->trajectoryGraphs().empty());
        window->onContinueReconstruction();
        EXPECT_EQ(window->dataModel()->state(), 3);
        EXPECT_TRUE(boxes.boxes.empty());
        closeWindow(window);
    }
}

TEST_F(WindowScanTest, ATimedScanStopsByItselfWithABeepAtStartAndEnd)
{
    QxTest::ScopedSettingsFolder::set("enableBeep", true);
    ScopedBeepCounter beeps;
    useEngine(EngineKind::Cpu);
    MainWindow* window = openWindow();
    setVolume(window, 64, 600.0, 700.0);
    const Frames frames = deskFrames(12, 64, 48, 700.0);
    LiveCamera camera(window, frames);
    ASSERT_TRUE(camera.ready);
    camera.startFeeding();
    Ui_MainWindow& ui = window->form();
    ui.spinBoxStartDelay->setValue(1);
    ui.checkBoxDuration->setChecked(true);
    ui.spinBoxDuration->setValue(2);
    DataModel* model = window->dataModel();

    // A cancelled count-down starts nothing.
    window->onStartReconstruction();
    EXPECT_TRUE(window->reconstructionCountDown()->isVisible());
    window->reconstructionCountDown()->reject();
    QTest::qWait(1500);
    EXPECT_EQ(model->state(), 1);
    EXPECT_EQ(beeps.count(), 0);

    window->onStartReconstruction();
    EXPECT_TRUE(window->reconstructionCountDown()->isVisible());
    EXPECT_EQ(model->state(), 1);
    ASSERT_TRUE(waitFor([model] { return model->state() == 2; }, 5000.0));
    EXPECT_EQ(beeps.count(), 1);
    Timer running;
    ASSERT_TRUE(waitFor([model] { return model->state() != 2; }, 10000.0));
    EXPECT_GE(running.elapsed(), 1900.0);
    EXPECT_EQ(model->state(), 3);
    EXPECT_EQ(beeps.count(), 2);
    // A timed stop after the scan has stopped does nothing.
    window->stopTimedReconstruction();
    EXPECT_EQ(beeps.count(), 2);
    EXPECT_EQ(model->state(), 3);
}

TEST_F(WindowScanTest, ClosingInTheMiddleOfAScanOrOfItsMeshStopsTheLoopFirst)
{
    for (const bool duringMesh : {false, true}) {
        SCOPED_TRACE(duringMesh ? "while the mesh is made" : "while frames are fused");
        // The fixture's engine log outlives the windows.
        ScopedOpenClSeams seams(QxTest::allDeviceSeams(
            [this, duringMesh](bool cpuOnly, ClContext* context) -> std::unique_ptr<SurfaceReconstruction> {
                if (duringMesh)
                    return std::make_unique<SurfaceReconstructionCPU>();
                return engines.factory()(cpuOnly, context);
            }));
        MainWindow* window = makeWindow();
        window->show();
        ASSERT_TRUE(waitFor([window] { return window->engine() != nullptr; }, 20000.0));
        setVolume(window, 64, 600.0, 700.0);
        const Frames frames = deskFrames(12, 64, 48, 700.0);
        LiveCamera camera(window, frames);
        ASSERT_TRUE(camera.ready);
        camera.startFeeding();
        ReconstructionLoop* loop = window->reconstructionLoop();
        window->onStartReconstruction();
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
    }
}

TEST_F(WindowScanTest, TheMeasuringLineIsLabelledWithTheDistanceItSpansInTheDepthImage)
{
    useEngine(EngineKind::Cpu);
    MainWindow* window = openWindow();
    QApplication::setActiveWindow(window);
    // A wall 1 m away seen with fx = fy = 50: one pixel across is 20 mm on the wall.
    Frames frames;
    frames.width = 64;
    frames.height = 48;
    frames.k << 50.0, 0.0, 31.5, 0.0, 50.0, 23.5, 0.0, 0.0, 1.0;
    frames.depth.push_back(QxLoopTest::flatDepth(10000, 64, 48));
    frames.color.push_back(QxLoopTest::flatColor(120, 64, 48));
    LiveCamera camera(window, frames);
    ASSERT_TRUE(camera.ready);
    ASSERT_TRUE(camera.deliver(0));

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
    const QPoint left = QxTest::Input::glPoint(display, view.center().x() - view.width() / 4, view.center().y());
    const QPoint right = QxTest::Input::glPoint(display, view.center().x() + view.width() / 4, view.center().y());
    QxTest::Input::click(display, Qt::LeftButton, left);
    EXPECT_EQ(line->getObject()->getPoints().size(), 1u);
    window->updateGUI();
    EXPECT_EQ(line->getObject()->getLabelText(), "") << "one point measures nothing";
    QxTest::Input::click(display, Qt::LeftButton, right);
    const std::vector<Eigen::Vector3d> points = line->getObject()->getPoints();
    ASSERT_EQ(points.size(), 2u);
    SensorChannel* channel = window->frameHandover()->channel(0);
    Eigen::Vector3d a, b;
    ASSERT_TRUE(channel->depth->worldToVoxel(points[0], a));
    ASSERT_TRUE(channel->depth->worldToVoxel(points[1], b));
    const double pixels = std::abs(std::floor(a.x() + 0.5) - std::floor(b.x() + 0.5));
    ASSERT_GT(pixels, 5.0);
    const QString expected = QString::number(20.0 * pixels, 'f', 1) + " mm";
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
