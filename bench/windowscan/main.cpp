// windowscan: the same frames into a 256³ volume on the CPU engine, first through the bare engine
// loop (the engine driven with the reconstruction loop's rules, frames in memory, as bench/scan
// drives it), then through the real main window as the frames of its one live camera, each handed
// over as soon as the loop took the one before (hand-over, reconstruction thread with its scene
// image, relocaliser and kept frames, the live views every 20 ms), and both frame rates. The
// window's loop should stay within 15 % of the bare loop. Message boxes are answered by the hook,
// settings and the kept frames go to a temporary folder. Needs a display: run it under xvfb-run.
//
//   windowscan [FOLDER] [--frames N] [--runs N] [--threads N] [--resolution N] [--volume-size MM]
//              [--volume-distance MM] [--hide-views]
//
// FOLDER is an image folder in box50's layout (its first N frames, 50 by default); without it the
// synthetic desk corner is rendered at 640 x 480 (60 frames by default). The pair of runs is
// repeated --runs times (5 by default): other work on the machine moves single figures, so the
// medians are printed, and the median of each pair's ratio (the two runs of a pair follow each
// other). The last window run ends with the mesh, as the Stop button would. Without --threads both
// engines choose their thread count themselves, leaving out the cores other threads keep busy
// (in the window also its own GUI threads); --threads N fixes it for both, which compares the
// loops alone. --hide-views empties the display's layout while the window scans: the display is
// still cleared and swapped every pass but draws no live view, which tells the loop's own cost
// from that of drawing the views (on a software renderer the larger part).

#include <GL/glew.h>

#include "windowsources.h"

#include "app/mainwindow.h"
#include "core/messagebox.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/openclsetup.h"
#include "reconstruction/reconstructionloop.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "views/displaywidgettrellovan.h"

#include "scriptedsensor.h"
#include "settingsfolder.h"

#include "figures.h"
#include "options.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

using namespace Quendrix;
using namespace QxWindowTest;
using QxBench::fixed;
using QxBench::median;

namespace {

struct Options
{
    std::string folder;
    int frames = 0; // 0: the default of the source
    int runs = 5;
    int threads = 0; // 0: the engine's automatic count
    bool hideViews = false;
    int resolution = 256;
    double volumeSize = 1000.0;
    double volumeDistance = 700.0;
};

[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "windowscan: " << message << std::endl;
    std::exit(1);
}

double number(const std::string& option, const std::string& text)
{
    const std::optional<double> value = QxBench::parseNumber(text);
    if (!value || *value <= 0.0)
        fail(option + " expects a positive number, not \"" + text + "\"");
    return *value;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--frames")
            o.frames = static_cast<int>(number(arg, value()));
        else if (arg == "--runs")
            o.runs = static_cast<int>(number(arg, value()));
        else if (arg == "--hide-views")
            o.hideViews = true;
        else if (arg == "--threads")
            o.threads = static_cast<int>(number(arg, value()));
        else if (arg == "--resolution")
            o.resolution = static_cast<int>(number(arg, value()));
        else if (arg == "--volume-size")
            o.volumeSize = number(arg, value());
        else if (arg == "--volume-distance")
            o.volumeDistance = number(arg, value());
        else if (!arg.empty() && arg[0] == '-')
            fail("unknown option " + arg);
        else
            o.folder = arg;
    }
    if (o.resolution > 512)
        fail("--resolution above 512 would not fit the colour volume into memory here");
    return o;
}

/// The machine's load over the last minute (other work moves the figures); empty where unknown.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string oneMinute;
    in >> oneMinute;
    return oneMinute;
}

/// The window's one live camera: the frames from memory, each handed over as soon as the loop
/// took the one before, on a capture thread of its own. Set up by hand as the window's opening
/// does (per-sensor state, the hand-over's source, state 1), so that no driver paces the frames.
class LiveCamera
{
  public:
    LiveCamera(MainWindow* window, const Frames& frames)
        : m_window(window), m_frames(frames),
          m_sensor(frames.width, frames.height, frames.width, frames.height)
    {
        ready = prepareSensors();
        m_sensor.open();
        m_sensor.start();
        m_sensor.addListener(window);
        window->frameHandover()->setSources({&m_sensor}, nullptr);
        m_stopOnClose = std::make_unique<StopOnClose>(window, [this] { stopFeeding(); });
        window->dataModel()->setState(1);
    }
    ~LiveCamera()
    {
        stopFeeding();
        if (!m_window->isShutDown())
            m_window->frameHandover()->setSources({}, nullptr);
    }
    LiveCamera(const LiveCamera&) = delete;
    LiveCamera& operator=(const LiveCamera&) = delete;

    void startFeeding()
    {
        m_feeding = true;
        m_thread = std::thread([this] {
            SensorChannel* channel = m_window->frameHandover()->channel(0);
            for (int i = 0; m_feeding.load(); ++i) {
                RGBDFrame frame;
                frame.depthImage = m_frames.depth[static_cast<size_t>(i % m_frames.count())].get();
                frame.colorImage = m_frames.color[static_cast<size_t>(i % m_frames.count())].get();
                m_sensor.deliver(frame);
                while (m_feeding.load() && channel->newFrame.load())
                    sleepMs(1);
            }
        });
    }
    void stopFeeding()
    {
        m_feeding = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    /// The per-sensor state could be made.
    bool ready = false;

  private:
    /// Stops the feeding once when the window starts to close, as closing its sensors would.
    class StopOnClose : public QObject
    {
      public:
        StopOnClose(QWidget* window, std::function<void()> stop) : m_stop(std::move(stop))
        {
            window->installEventFilter(this);
        }
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Close && m_stop) {
                const std::function<void()> stop = std::move(m_stop);
                m_stop = nullptr;
                stop();
            }
            return false;
        }

      private:
        std::function<void()> m_stop;
    };

    bool prepareSensors()
    {
        ReconstructionParameters* parameters = m_window->dataModel()->parameters();
        DisplayWidgetTrellovan* display = m_window->form().displayWidget;
        display->makeCurrent();
        parameters->setNumberOfSensors(1);
        parameters->setDepthWidth(0, m_frames.width);
        parameters->setDepthHeight(0, m_frames.height);
        parameters->setColorWidth(0, m_frames.width);
        parameters->setColorHeight(0, m_frames.height);
        parameters->setDepthIntrinsics(0, m_frames.k);
        m_window->reconstructionLoop()->setSensorCount(1);
        if (!m_window->reconstructionLoop()->allocateSensorImages(0))
            return false;
        display->setSensorCount(1);
        display->updateSensorViews();
        display->setLayoutMode(DisplayWidgetTrellovan::LayoutSensors);
        return true;
    }

    MainWindow* m_window;
    const Frames& m_frames;
    QxTest::ScriptedSensor m_sensor;
    std::unique_ptr<StopOnClose> m_stopOnClose;
    std::atomic<bool> m_feeding{false};
    std::thread m_thread;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quendrix");
    QApplication::setApplicationName("Trellovan Dovra");
    const Options options = parse(argc, argv);

    // Nothing may wait for a person, nor write the user's own settings.
    ScopedMessageBoxHook boxes([](QMessageBox& box) {
        std::cout << "(box answered: " << box.text().toStdString() << ")\n";
        return box.defaultButton() ? int(box.standardButton(box.defaultButton())) : int(QMessageBox::Ok);
    });
    QxTest::ScopedSettingsFolder settings;
    QTemporaryDir folder;
    if (!folder.isValid())
        fail("no temporary folder");
    QxTest::ScopedSettingsFolder::set("sequenceTempLocation", folder.path() + "/sequences");

    const Frames frames =
        options.folder.empty()
            ? deskFrames(options.frames > 0 ? options.frames : 60, 640, 480, options.volumeDistance)
            : imageFolderFrames(options.folder, options.frames > 0 ? options.frames : 50);
    if (frames.count() == 0)
        fail("no frames in " + options.folder);
    std::cout << "frames: " << frames.count() << " of " << frames.width << " x " << frames.height << " ("
              << (options.folder.empty() ? std::string("synthetic desk") : options.folder)
              << ")\nvolume: " << options.resolution << "^3 voxels, " << options.volumeSize << " mm, centre "
              << options.volumeDistance << " mm ahead, colour; CPU engine; load average " << loadAverage()
              << std::endl;

    ReconstructionParameters bareParameters;
    bareParameters.setVolumeResolution(options.resolution, options.resolution, options.resolution);
    bareParameters.setVolumeSize(options.volumeSize, options.volumeSize, options.volumeSize);
    bareParameters.setVolumeTransformation(translation(0.0, 0.0, options.volumeDistance));
    bareParameters.setColorVolume(true);
    bareParameters.setNumberOfSensors(1);
    bareParameters.setDepthWidth(0, frames.width);
    bareParameters.setDepthHeight(0, frames.height);
    bareParameters.setColorWidth(0, frames.color.front()->width());
    bareParameters.setColorHeight(0, frames.color.front()->height());
    bareParameters.setDepthIntrinsics(0, frames.k);

    OpenClSeams seams;
    seams.engineFactory = [](bool, ClContext*) -> std::unique_ptr<SurfaceReconstruction> {
        return std::make_unique<SurfaceReconstructionCPU>();
    };
    ScopedOpenClSeams cpuEngine(seams);
    MainWindow window("", true, false, false);
    if (window.initFailed())
        fail("the window did not set itself up");
    window.resize(1280, 800);
    window.show();
    if (!waitFor([&window] { return window.engine() != nullptr; }, 60000.0))
        fail("the window made no engine");
    {
        DisplayWidgetTrellovan* display = window.form().displayWidget;
        display->makeCurrent();
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        std::cout << "views drawn by: " << (renderer ? renderer : "unknown")
                  << (options.hideViews ? " (views hidden while the window scans)" : "") << std::endl;
    }
    setVolume(&window, options.resolution, options.volumeSize, options.volumeDistance);
    LiveCamera camera(&window, frames);
    if (!camera.ready)
        fail("the window cannot take the camera's frames");
    ReconstructionLoop* loop = window.reconstructionLoop();

    std::vector<double> bareRates, windowRates, ratios;
    for (int run = 1; run <= options.runs; ++run) {
        // The bare loop.
        double bareFps = 0.0;
        int bareTracked = 0;
        int bareThreads = 0;
        {
            SurfaceReconstructionCPU engine;
            engine.setThreadCount(options.threads);
            if (!engine.init(&bareParameters))
                fail("the engine does not initialise");
            Timer timer;
            bareTracked = QxLoopTest::bareEngineLoop(engine, frames.list(), frames.k);
            const double ms = timer.elapsed();
            if (bareTracked < 0)
                fail("the engine failed on a frame");
            bareFps = frames.count() * 1000.0 / ms;
            bareThreads = engine.threadCount();
            engine.release();
        }

        // The window: from the start to the last frame through the engine, timed by a watcher of
        // the loop's counters (the GUI thread is busy with the views meanwhile).
        if (auto* windowEngine = dynamic_cast<SurfaceReconstructionCPU*>(window.engine()))
            windowEngine->setThreadCount(options.threads);
        std::atomic<double> lastFrameMs{-1.0};
        std::atomic<bool> watching{true};
        Timer timer;
        window.onStartReconstruction();
        const bool started = window.dataModel()->state() == 2;
        if (options.hideViews)
            window.form().displayWidget->setLayoutMode(DisplayWidgetTrellovan::LayoutEmpty);
        std::thread watcher([&] {
            while (watching.load()) {
                const ReconstructionLoop::Counters c = loop->counters();
                if (c.processed + c.failed >= frames.count()) {
                    lastFrameMs = timer.elapsed();
                    return;
                }
                sleepMs(1);
            }
        });
        if (started)
            camera.startFeeding();
        const bool processed =
            started && waitFor([&lastFrameMs] { return lastFrameMs.load() >= 0.0; }, 600000.0);
        camera.stopFeeding();
        watching = false;
        watcher.join();
        if (!processed)
            fail(started ? "the window did not process every frame" : "the reconstruction did not start");
        const double windowFps = frames.count() * 1000.0 / lastFrameMs.load();
        const int windowTracked = loop->counters().tracked;
        const auto* windowEngine = dynamic_cast<const SurfaceReconstructionCPU*>(window.engine());
        const int windowThreads = windowEngine ? windowEngine->threadCount() : 0;
        std::cout << "run " << run << ": bare loop " << fixed(bareFps, 1) << " fps (" << bareTracked << "/"
                  << frames.count() << " tracked, " << bareThreads << " threads), window "
                  << fixed(windowFps, 1) << " fps (" << windowTracked << "/" << frames.count() << " tracked, "
                  << windowThreads << " threads, its rate label " << fixed(loop->reconstructionFps(), 1)
                  << "); load average " << loadAverage() << std::endl;
        bareRates.push_back(bareFps);
        windowRates.push_back(windowFps);
        ratios.push_back(windowFps / bareFps);

        if (run < options.runs) {
            window.onCancelReconstruction();
            window.dataModel()->setState(1);
        } else {
            Timer meshTimer;
            window.onStopReconstruction();
            std::cout << "window: mesh and colours after the scan in "
                      << fixed(meshTimer.elapsed() / 1000.0, 1) << " s (state " << window.dataModel()->state()
                      << ")" << std::endl;
        }
    }
    window.close();

    const double ratio = median(ratios);
    std::cout << "bare loop: " << fixed(median(bareRates), 1)
              << " fps (median)\nwindow: " << fixed(median(windowRates), 1)
              << " fps (median)\nwindow / bare loop: " << fixed(100.0 * ratio, 1)
              << " % (median of the pairs; " << (ratio >= 0.85 ? "within" : "NOT within") << " 15 %)"
              << std::endl;
    return 0;
}
