#pragma once
// Plays a recording as if it were a set of live sensors: a sequence file (".tvs"), a
// multi-sensor description (".tvms") of sequence files or image folders, or a folder in the
// TUM layout. A playback thread reads one frame per sensor at a time into images the player
// owns and hands it to the listeners; the GUI thread commands it through a hand-over under the
// command lock (play, pause, step, stop, loop, jump).

#include "sensors/tumfolder.h"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quendrix {

class DataFile;
class FileSensor;
class Image;
class Progress;
class RGBDListener;
class TrellovanFilePlugin;
template <typename T> class TypedImage;

class SequencePlayer
{
  public:
    enum State {
        Closed = 0,
        Stopped = 1,
        Playing = 2,
        Paused = 3,
        SingleStep = 4,
    };

    /// Pacing rate after construction.
    static constexpr double DefaultFramesPerSecond = 30.0;

    SequencePlayer();
    /// Stops a running playback and closes the player.
    ~SequencePlayer();

    SequencePlayer(const SequencePlayer&) = delete;
    SequencePlayer& operator=(const SequencePlayer&) = delete;

    /// Opens the source and starts the playback thread in the stopped state; false when the
    /// player is open already or the source does not open (everything made is released).
    /// folderLayout reads path as a TUM folder; otherwise a path ending in ".tvms" is a
    /// description and anything else a sequence file.
    bool open(const std::string& path, bool folderLayout);
    /// Ends the playback thread and releases the source and the images; false when closed.
    bool close();

    /// From stopped (forward again) or paused (from the start when at the end); false otherwise.
    bool play();
    /// Delivers one frame and pauses; the same conditions as play.
    bool step();
    /// Only while playing.
    bool pause();
    /// Only while playing or paused; rewinds to frame 0.
    bool stop();
    /// Posts a command (a state 1 to 4) without waiting; it replaces a command still pending.
    void postCommand(int state);
    /// Waits in 10 ms steps, processing GUI events, until the playback thread has taken the
    /// last posted command (or a newer one). False, without waiting, when no playback thread
    /// would ever take it (closed player, or called from the playback thread itself).
    bool waitForAcknowledge();
    /// While stopped or paused and no command is pending: delivers the frame shown last once more.
    void replayLastFrame();

    /// Register before open; listeners are not owned and never removed.
    void addListener(RGBDListener* listener);
    void addProgressListener(Progress* progress);

    /// Reads one frame of one sensor without playing. Every output may be null. Images must have
    /// the sensor's sizes: depth TypedImage<unsigned short> (1 channel), colour
    /// TypedImage<unsigned char> (3 channels), mapping TypedImage<float> (2 channels, depth
    /// size). A mapping image comes back all +infinity when the sensor has no calibration for
    /// it. unsynchronised reads the sensor's own frame index instead of a row of the
    /// synchronisation table. Safe to call while the player does not play.
    bool getFrame(int frame, int sensor, Image* depth, Image* color, Image* mapping,
                  std::uint64_t* depthTimestamp = nullptr, std::uint64_t* colorTimestamp = nullptr,
                  Eigen::Matrix4d* pose = nullptr, bool unsynchronised = false);

    /// Ignored unless 0 <= index < frame count.
    void setCurrentFrame(int index);
    int currentFrame() const { return m_currentFrame.load(); }
    int frameCount() const { return m_frameCount.load(); }
    int sensorCount() const { return m_sensorCount.load(); }
    int state() const { return m_state.load(); }
    int direction() const { return m_direction.load(); }
    bool loop() const { return m_loop.load(); }
    void setLoop(bool loop) { m_loop = loop; }
    /// Takes effect in the next pass.
    void setFramesPerSecond(double fps) { m_framesPerSecond = fps; }
    double framesPerSecond() const { return m_framesPerSecond.load(); }

    /// False (matrix untouched) when the sensor is out of range or the matrix is all zero.
    bool depthIntrinsics(int sensor, Eigen::Matrix3d& intrinsics) const;
    bool colorIntrinsics(int sensor, Eigen::Matrix3d& intrinsics) const;
    bool depthToColorTransform(int sensor, Eigen::Matrix4d& transform) const;
    /// False only when the sensor is out of range.
    bool sensorTransform(int sensor, Eigen::Matrix4d& transform) const;
    /// The sensor's own index of the frame read last for it; -1 when the last row held none,
    /// after opening, and for a sensor out of range.
    int lastFrameIndex(int sensor) const;
    /// 0 for a sensor out of range.
    int depthWidth(int sensor) const;
    int depthHeight(int sensor) const;
    int colorWidth(int sensor) const;
    int colorHeight(int sensor) const;

    /// Milliseconds to sleep after a pass that took elapsedMs so that passes come at the given
    /// rate: 1000 / fps - elapsed, truncated toward zero. Zero or negative means no sleep; so
    /// does a rate that is not positive.
    static int pacingDelay(double framesPerSecond, double elapsedMs);

  private:
    struct Sensor;
    struct Source;

    /// Opens without starting a playback thread or creating images (nested players are only read,
    /// into their owner's images).
    bool openSource(const std::string& path, bool folderLayout, bool startThread);
    bool openSequenceFile(const std::string& path);
    bool openDescription(const std::string& path);
    bool openTumFolder(const std::string& path);
    /// Creates the per-sensor images; false when one cannot be created.
    bool createImages();
    /// Deletes sources, images and per-sensor data; sensor count and frame count 0.
    void releaseSources();
    Sensor* sensorAt(int sensor) const;

    bool readSequenceFileFrame(int frame, int sensor, Image* depth, Image* color, Image* mapping,
                               std::uint64_t* depthTimestamp, std::uint64_t* colorTimestamp);
    bool readDescriptionFrame(int frame, int sensor, Image* depth, Image* color, Image* mapping,
                              std::uint64_t* depthTimestamp, std::uint64_t* colorTimestamp,
                              Eigen::Matrix4d* pose, bool unsynchronised);
    bool readTumFrame(int frame, Image* depth, Image* color, Image* mapping);
    /// Whether the given images can take a frame of the sensor.
    bool fitsSensor(int sensor, const Image* depth, const Image* color, const Image* mapping) const;
    /// Builds the synchronisation table from the depth timestamps of the description's sources;
    /// leaves it empty when a timestamp cannot be read.
    void synchroniseSources();

    void run();
    /// postCommand's body, with m_commandLock held.
    void postCommandLocked(int state);
    /// One delivering pass of the playing or single-step state.
    void playPass();
    void reportProgress();
    /// Sets the state under the command lock unless the player is closing; with expected >= 0
    /// only when the state is still expected.
    void changeState(int state, int expected = -1);
    /// Sleeps up to ms milliseconds, waking early when a command is posted or the player closes.
    void sleepInterruptibly(int ms);
    void joinThread();

    // Playback control; the state changes only under the command lock.
    std::atomic<int> m_state{Closed};
    std::atomic<int> m_commandedState{Closed};
    std::atomic<bool> m_commandPending{false};
    std::atomic<bool> m_commandAcknowledged{false};
    // Commands are numbered, so a waiter whose command was replaced by a newer one is released
    // when that one is taken.
    std::uint64_t m_postedCommand = 0;
    std::uint64_t m_takenCommand = 0;
    std::atomic<double> m_framesPerSecond{DefaultFramesPerSecond};
    std::atomic<int> m_currentFrame{0};
    std::atomic<int> m_frameCount{0};
    std::atomic<bool> m_loop{false};
    std::atomic<int> m_direction{1};
    std::atomic<int> m_sensorCount{0};
    std::vector<RGBDListener*> m_listeners;
    std::vector<Progress*> m_progressListeners;
    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_threadRunning{false};
    mutable std::mutex m_commandLock;
    // Serialises the use of the sources between the playback thread and other readers.
    std::mutex m_readLock;

    std::vector<std::unique_ptr<Sensor>> m_sensors;
    std::unique_ptr<Source> m_source;
    bool m_folderLayout = false;
};

} // namespace Quendrix
