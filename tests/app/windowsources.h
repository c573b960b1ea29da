#pragma once
// Sources for scans in the real main window (tests and bench/windowscan): frames in memory
// (the synthetic desk corner, or an image folder in box50's layout), written as a sequence file
// and read back as its player delivers them, a sequence file played by the window, and a live
// camera whose frames come from memory.
//
// Until the window opens sequences and sensors itself, a source is handed to it the way the
// opening will: the per-sensor state through the loop, the source in the hand-over, the window as
// its listener (for a sequence also the playback bar driving it), state 1; and the source stops
// when the window starts to close, as closing the sensors will.

#include "looptesting.h"

#include "app/framehandover.h"
#include "app/mainwindow.h"
#include "app/reconstructionloop.h"
#include "core/datamodel.h"
#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/playbackwidget.h"
#include "sensors/sequenceplayer.h"
#include "sensors/syntheticscene.h"

#include "scriptedsensor.h"
#include "views/displaywidgettrellovan.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace QxWindowTest {

using QxLoopTest::ColorImage;
using QxLoopTest::DepthImage;
using Quendrix::MainWindow;

// --- Frames -------------------------------------------------------------------------------------

/// One sensor's frames in memory with the intrinsics they were taken with.
struct Frames
{
    int width = 0;
    int height = 0;
    Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
    std::vector<std::unique_ptr<DepthImage>> depth;
    std::vector<std::unique_ptr<ColorImage>> color;

    int count() const { return static_cast<int>(depth.size()); }
    std::vector<std::pair<const DepthImage*, const ColorImage*>> list() const
    {
        std::vector<std::pair<const DepthImage*, const ColorImage*>> frames;
        for (size_t i = 0; i < depth.size(); ++i)
            frames.emplace_back(depth[i].get(), color[i].get());
        return frames;
    }
};

inline Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
    return m;
}

/// The desk corner seen by a camera that slides 1.5 mm and turns 0.23 degrees per frame, starting
/// at the volume's pose (centre `distance` mm ahead).
inline Frames deskFrames(int count, int width, int height, double distance)
{
    Frames frames;
    Quendrix::Synthetic::Camera camera;
    camera.width = frames.width = width;
    camera.height = frames.height = height;
    camera.fx = camera.fy = 0.82 * width;
    camera.cx = 0.5 * width - 0.3;
    camera.cy = 0.5 * height + 0.6;
    frames.k = camera.K();
    const Quendrix::Synthetic::Scene scene = Quendrix::Synthetic::deskScene(500.0);
    for (int i = 0; i < count; ++i) {
        const Eigen::Matrix4d pose =
            Quendrix::Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.004 * i, 0.0), Eigen::Vector3d(1.5 * i, 0.0, 0.0)) *
            translation(0.0, 0.0, distance);
        frames.depth.push_back(scene.renderDepth(camera, pose));
        frames.color.push_back(scene.renderColor(camera, pose));
    }
    return frames;
}

/// The first `count` frames of an image folder in box50's layout ("intrinsics.K.txt",
/// "depth/depth_NNNN.png" in tenths of a millimetre, "color/color_NNNN.png"); none when one is
/// missing or unreadable.
inline Frames imageFolderFrames(const std::string& folder, int count)
{
    Frames frames;
    std::ifstream intrinsics(folder + "/intrinsics.K.txt");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            intrinsics >> frames.k(r, c);
    if (!intrinsics)
        return {};
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.png", i);
        Quendrix::MemImage* depth = nullptr;
        Quendrix::MemImage* color = nullptr;
        if (!Quendrix::loadPNG(folder + "/depth/depth_" + name, &depth))
            return {};
        frames.depth.emplace_back(dynamic_cast<DepthImage*>(depth));
        if (!frames.depth.back()) {
            delete depth;
            return {};
        }
        if (!Quendrix::loadPNG(folder + "/color/color_" + name, &color))
            return {};
        frames.color.emplace_back(dynamic_cast<ColorImage*>(color));
        if (!frames.color.back()) {
            delete color;
            return {};
        }
    }
    if (frames.depth.empty())
        return {};
    frames.width = frames.depth.front()->width();
    frames.height = frames.depth.front()->height();
    return frames;
}

/// Writes the frames as a sequence file without poses.
inline bool writeFrames(const std::string& path, const Frames& frames)
{
    return QxLoopTest::writeSequence(path, frames.count(), frames.width, frames.height, frames.k, [&frames](int i) {
        auto depth = std::make_unique<DepthImage>(Quendrix::TypeCode::UnsignedShort, frames.width, frames.height, 1, 1);
        auto color = std::make_unique<ColorImage>(Quendrix::TypeCode::UnsignedByte, frames.width, frames.height, 1, 3);
        const DepthImage& d = *frames.depth[static_cast<size_t>(i)];
        const ColorImage& c = *frames.color[static_cast<size_t>(i)];
        std::copy(d.pixels(), d.pixels() + d.elementCount(), depth->pixels());
        std::copy(c.pixels(), c.pixels() + c.elementCount(), color->pixels());
        return std::make_pair(std::move(depth), std::move(color));
    });
}

/// The frames of a sequence file as its player delivers them (colour through the codec).
inline Frames readFrames(const std::string& path)
{
    Frames frames;
    Quendrix::SequencePlayer player;
    if (!player.open(path, false))
        return frames;
    frames.width = player.depthWidth(0);
    frames.height = player.depthHeight(0);
    player.depthIntrinsics(0, frames.k);
    for (int i = 0; i < player.frameCount(); ++i) {
        auto depth = std::make_unique<DepthImage>(Quendrix::TypeCode::UnsignedShort, frames.width, frames.height, 1, 1);
        auto color =
            std::make_unique<ColorImage>(Quendrix::TypeCode::UnsignedByte, player.colorWidth(0), player.colorHeight(0), 1, 3);
        if (!player.getFrame(i, 0, depth.get(), color.get(), nullptr))
            return {};
        frames.depth.push_back(std::move(depth));
        frames.color.push_back(std::move(color));
    }
    return frames;
}

// --- Sources handed to the window ----------------------------------------------------------------

/// Runs stop once when the window starts to close, before the window's own close handling: as
/// closing the sensors will, so that nothing delivers into a window that is shutting down.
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

/// The per-sensor state of `count` sensors of the given sizes and intrinsics; false when the
/// images cannot be made.
inline bool prepareSensors(MainWindow* window, int count, int width, int height, const Eigen::Matrix3d& k)
{
    Quendrix::ReconstructionParameters* parameters = window->dataModel()->parameters();
    Quendrix::DisplayWidgetTrellovan* display = window->form().displayWidget;
    display->makeCurrent();
    parameters->setNumberOfSensors(count);
    for (int s = 0; s < count; ++s) {
        parameters->setDepthWidth(s, width);
        parameters->setDepthHeight(s, height);
        parameters->setColorWidth(s, width);
        parameters->setColorHeight(s, height);
        parameters->setDepthIntrinsics(s, k);
    }
    window->reconstructionLoop()->setSensorCount(count);
    for (int s = 0; s < count; ++s)
        if (!window->reconstructionLoop()->allocateSensorImages(s))
            return false;
    display->setSensorCount(count);
    display->updateSensorViews();
    display->setLayoutMode(Quendrix::DisplayWidgetTrellovan::LayoutSensors);
    return true;
}

/// The volume every scan of these tests fills: a cube of `size` mm, `distance` mm ahead.
inline void setVolume(MainWindow* window, int resolution, double size, double distance, bool color = true)
{
    Quendrix::ReconstructionParameters* parameters = window->dataModel()->parameters();
    parameters->setVolumeResolution(resolution, resolution, resolution);
    parameters->setVolumeSize(size, size, size);
    parameters->setVolumeTransformation(translation(0.0, 0.0, distance));
    parameters->setColorVolume(color);
}

/// A sequence file played by the window: the player with the window as its listener, the bar
/// driving it, frame 0 shown once, state 1.
class PlayedSequence
{
  public:
    PlayedSequence(MainWindow* window, const std::string& path) : m_window(window)
    {
        m_player = std::make_unique<Quendrix::SequencePlayer>();
        opened = m_player->open(path, false);
        if (!opened)
            return;
        Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
        m_player->depthIntrinsics(0, k);
        opened = prepareSensors(window, m_player->sensorCount(), m_player->depthWidth(0), m_player->depthHeight(0), k);
        if (!opened)
            return;
        m_player->addListener(window);
        window->frameHandover()->setSources({}, m_player.get());
        Quendrix::PlaybackWidget* bar = window->form().playbackWidget;
        bar->setPlayer(m_player.get());
        bar->resetControls();
        bar->show();
        m_player->addProgressListener(bar);
        Quendrix::SequencePlayer* player = m_player.get();
        m_guard = std::make_unique<StopOnClose>(window, [player] { player->close(); });
        window->dataModel()->setState(1);
        Quendrix::deliverCurrentFrame(*m_player);
        if (m_player->stop())
            m_player->waitForAcknowledge();
    }

    /// Closes the player; a window still up forgets it.
    ~PlayedSequence()
    {
        m_player->close();
        if (opened && !m_window->isShutDown()) {
            // A playback store reads this player.
            Quendrix::ReconstructionLoop* loop = m_window->reconstructionLoop();
            if (loop->trackedSequence() && loop->trackedSequence()->isPlayback())
                loop->setTrackedSequence(nullptr);
            m_window->frameHandover()->setSources({}, nullptr);
            m_window->form().playbackWidget->setPlayer(nullptr);
        }
    }
    PlayedSequence(const PlayedSequence&) = delete;
    PlayedSequence& operator=(const PlayedSequence&) = delete;

    bool opened = false;
    Quendrix::SequencePlayer* player() const { return m_player.get(); }

  private:
    MainWindow* m_window;
    std::unique_ptr<Quendrix::SequencePlayer> m_player;
    std::unique_ptr<StopOnClose> m_guard;
};

/// Polls with events processed until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& condition, double timeoutMs)
{
    Quendrix::Timer waited;
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        Quendrix::sleepMs(2);
        QCoreApplication::processEvents();
    }
    return true;
}


/// A live camera whose frames are delivered one at a time, or on a capture thread of their own.
/// (A test or the bench plays the camera; the window treats it as its one open sensor.)
class LiveCamera
{
  public:
    /// With sensorCount above 1 the window has further cameras of the same kind that stay silent.
    LiveCamera(MainWindow* window, const Frames& frames, int sensorCount = 1)
        : m_window(window), m_frames(frames), m_sensor(frames.width, frames.height, frames.width, frames.height)
    {
        ready = prepareSensors(window, sensorCount, frames.width, frames.height, frames.k);
        std::vector<Quendrix::RGBDSensor*> sources{&m_sensor};
        for (int s = 1; s < sensorCount; ++s) {
            m_silent.push_back(
                std::make_unique<QxTest::ScriptedSensor>(frames.width, frames.height, frames.width, frames.height));
            sources.push_back(m_silent.back().get());
        }
        m_sensor.open();
        m_sensor.start();
        m_sensor.addListener(window);
        window->frameHandover()->setSources(sources, nullptr);
        m_guard = std::make_unique<StopOnClose>(window, [this] { stopFeeding(); });
        window->dataModel()->setState(1);
    }
    /// A window still up forgets the camera.
    ~LiveCamera()
    {
        stopFeeding();
        if (!m_window->isShutDown())
            m_window->frameHandover()->setSources({}, nullptr);
    }

    /// Frame i (modulo the count); waits until the loop has taken it, and while a reconstruction
    /// runs until it went through the engine.
    bool deliver(int i)
    {
        Quendrix::ReconstructionLoop* loop = m_window->reconstructionLoop();
        const bool reconstructing = loop->isReconstructing();
        const Quendrix::ReconstructionLoop::Counters before = loop->counters();
        Quendrix::RGBDFrame frame;
        frame.depthImage = m_frames.depth[static_cast<size_t>(i % m_frames.count())].get();
        frame.colorImage = m_frames.color[static_cast<size_t>(i % m_frames.count())].get();
        m_sensor.deliver(frame);
        Quendrix::SensorChannel* channel = m_window->frameHandover()->channel(0);
        return waitFor(
            [&] {
                if (!reconstructing)
                    return !channel->newFrame.load();
                const Quendrix::ReconstructionLoop::Counters now = loop->counters();
                return now.processed + now.failed + now.skipped > before.processed + before.failed + before.skipped;
            },
            20000.0);
    }

    /// Delivers the frames over and over on a capture thread until stopped: about 60 a second,
    /// or with asSoonAsTaken each one as soon as the loop has taken the one before (none replaced).
    void startFeeding(bool asSoonAsTaken = false)
    {
        m_feeding = true;
        m_thread = std::thread([this, asSoonAsTaken] {
            Quendrix::SensorChannel* channel = m_window->frameHandover()->channel(0);
            for (int i = 0; m_feeding.load(); ++i) {
                Quendrix::RGBDFrame frame;
                frame.depthImage = m_frames.depth[static_cast<size_t>(i % m_frames.count())].get();
                frame.colorImage = m_frames.color[static_cast<size_t>(i % m_frames.count())].get();
                m_sensor.deliver(frame);
                if (!asSoonAsTaken) {
                    Quendrix::sleepMs(16);
                    continue;
                }
                while (m_feeding.load() && channel->newFrame.load())
                    Quendrix::sleepMs(1);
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
    MainWindow* m_window;
    const Frames& m_frames;
    QxTest::ScriptedSensor m_sensor;
    std::vector<std::unique_ptr<QxTest::ScriptedSensor>> m_silent;
    std::unique_ptr<StopOnClose> m_guard;
    std::atomic<bool> m_feeding{false};
    std::thread m_thread;
};

} // namespace QxWindowTest
