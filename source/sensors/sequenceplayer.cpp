/*
 * Plays back recorded depth and colour sequences from one sequence file, an image folder or a
 * description of several sensors. Opening fills the source, the sensor list and, for a player with
 * its own thread, one reusable set of images per sensor. Callers post numbered commands under
 * m_commandLock; the playback thread takes them between passes, and each pass reads one frame per
 * sensor through getFrame, hands it to the listeners and moves m_currentFrame by m_direction.
 * m_readLock keeps a read from overlapping the release of the source. Teardown has a fixed order:
 * set Closed, join the thread, then release the sources.
 */
#include "sensors/sequenceplayer.h"

#include "core/logging.h"
#include "core/parallelthreads.h"
#include "core/progress.h"
#include "core/timer.h"
#include "sensors/rgbdsensor.h"
#include "sensors/sequenceplayer_internal.h"

#include <Eigen/LU>
#include <QCoreApplication>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace Quendrix {

namespace {

// Set on a playback thread, so that a listener issuing a command there does not wait for itself.
thread_local const SequencePlayer* t_playbackThreadOf = nullptr;

// Gives null both for a null image and for one with another pixel type, so callers need just one
// test.
template <typename T> TypedImage<T>* typedImage(Image* image)
{
    return dynamic_cast<TypedImage<T>*>(image);
}

// Infinity is the same "no colour pixel" marker that computeMapping writes, so readers of a
// mapping need no separate case for uncalibrated sensors.
void fillNoMapping(TypedImage<float>& mapping)
{
    mapping.fill(std::numeric_limits<float>::infinity());
}

/// Depth pixel (j, i) with value v lands at colour pixel (u, w); +infinity where it has no
/// value or falls outside the colour image.
void computeMapping(const TypedImage<unsigned short>& depth, TypedImage<float>& mapping,
                    const Eigen::Matrix3d& depthIntrinsics, const Eigen::Matrix3d& colorIntrinsics,
                    const Eigen::Matrix4d& depthToColor, int colorWidth, int colorHeight)
{
    const int width = depth.width();
    const int height = depth.height();
    // Inverted once here instead of per pixel. A singular matrix yields infinities or NaN, which
    // the range tests in the loop turn into "no mapping".
    const Eigen::Matrix3d depthInverse = depthIntrinsics.inverse();
    const Eigen::Matrix3d rotation = depthToColor.topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = depthToColor.topRightCorner<3, 1>();
    // The last valid coordinate, not the size: a 1920 pixel wide colour image accepts u from 0 to
    // 1919 inclusive.
    const double maxU = colorWidth - 1;
    const double maxW = colorHeight - 1;
    const float none = std::numeric_limits<float>::infinity();
    const unsigned short* values = depth.pixels();
    float* out = mapping.pixels();
#pragma omp parallel for num_threads(parallelThreads(2))
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            // Computed in 64 bits. Each depth pixel owns the two floats at 2 * index, so the
            // parallel rows write to separate places and need no lock.
            const std::int64_t index = static_cast<std::int64_t>(i) * width + j;
            float* target = out + 2 * index;
            // Written first so that each early exit below leaves the pixel marked as having no
            // colour position.
            target[0] = none;
            target[1] = none;
            const unsigned short v = values[index];
            if (v == 0)
                continue;
            // The division turns v = 10000 into z = 1000, which must be in the same unit as the
            // translation of depthToColor.
            const double z = v / 10.0;
            // Back-projects the pixel to a 3D point, moves it into the colour camera and projects
            // it there. With focal length 500 and centre (320, 240), pixel (420, 240) at z = 1000
            // becomes (200, 0, 1000). A pure shift of 25 in x gives (225, 0, 1000), and a colour
            // camera with focal length 1000 and centre (960, 540) puts it at u = 1185, w = 540.
            const Eigen::Vector3d x = z * (depthInverse * Eigen::Vector3d(j, i, 1.0));
            const Eigen::Vector3d p = colorIntrinsics * (rotation * x + translation);
            const double u = p.x() / p.z();
            // Written as a negated "inside" test so that NaN, from a zero p.z() or a singular
            // matrix, is rejected too; u < 0 || u > maxU would let NaN through.
            if (!(u >= 0.0 && u <= maxU))
                continue;
            const double w = p.y() / p.z();
            if (!(w >= 0.0 && w <= maxW))
                continue;
            target[0] = static_cast<float>(u);
            target[1] = static_cast<float>(w);
        }
    }
}

/// Version-1 streams store millimetres.
void millimetresToTenths(TypedImage<unsigned short>& depth)
{
    // Values up to 6500 become at most 65000, which fits 16 bits. From 6501 on they are set to 0,
    // the mark for no depth, so a product can't wrap round to a false short distance. A 0 stays 0.
    unsigned short* values = depth.pixels();
    const std::int64_t count = depth.elementCount();
#pragma omp parallel for num_threads(parallelThreads(2))
    for (std::int64_t k = 0; k < count; ++k)
        values[k] = values[k] < 6501 ? static_cast<unsigned short>(values[k] * 10) : 0;
}

} // namespace

SequencePlayer::SequencePlayer() = default;

// The thread has to be joined before the members go, because destroying a joinable std::thread
// ends the program. The calls after close do nothing when it has already joined and released.
SequencePlayer::~SequencePlayer()
{
    const int current = m_state.load();
    if (current == Playing || current == Paused) {
        postCommand(Stopped);
        waitForAcknowledge();
        m_currentFrame = 0;
    }
    close();
    joinThread();
    releaseSources();
}

bool SequencePlayer::open(const std::string& path, bool folderLayout)
{
    return openSource(path, folderLayout, true);
}

// Shared by open and by nested players, which pass startThread false: those get neither images nor
// a thread and are read through getFrame. Works only from Closed, and a failure leaves the player
// Closed with its sources released.
bool SequencePlayer::openSource(const std::string& path, bool folderLayout, bool startThread)
{
    if (m_state.load() != Closed)
        return false;
    releaseSources();

    bool opened = false;
    try {
        // Created before the layout is known, since the open functions fill it in and getFrame
        // later dispatches on its kind.
        m_source = std::make_unique<Source>();
        if (folderLayout) {
            opened = openTumFolder(path);
        } else {
            const std::string extension = ".tvms";
            // The size test keeps the subtraction from wrapping for paths shorter than the
            // extension. The comparison is case-sensitive, so "rig.TVMS" is opened as a single
            // sequence file.
            const bool description =
                path.size() >= extension.size() &&
                path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
            opened = description ? openDescription(path) : openSequenceFile(path);
        }
        // A nested player is read into its owner's images and needs none of its own.
        if (opened && startThread && !createImages()) {
            LOG4CXX_ERROR(getLogger(), "Could not create the playback images for " << path);
            opened = false;
        }
    } catch (const std::exception& e) {
        // Opening often runs on a background job: report, never throw.
        LOG4CXX_ERROR(getLogger(), "Could not open " << path << ": " << e.what());
        opened = false;
    }
    if (!opened) {
        releaseSources();
        return false;
    }

    m_folderLayout = folderLayout;
    m_currentFrame = 0;
    m_direction = 1;
    {
        std::lock_guard<std::mutex> lock(m_commandLock);
        // A command posted while the player was closed must not act on this opening.
        m_commandPending = false;
        m_commandAcknowledged = false;
        m_takenCommand = m_postedCommand;
        // Must be set before the thread starts, because run leaves its loop as soon as it sees
        // Closed.
        m_state = Stopped;
    }
    if (startThread) {
        // Set before the thread exists, so that a command posted right after opening does not find
        // it false and give up waiting before run has begun.
        m_threadRunning = true;
        try {
            m_thread = std::make_unique<std::thread>(&SequencePlayer::run, this);
        } catch (const std::exception& e) {
            LOG4CXX_ERROR(getLogger(), "Could not start the playback thread: " << e.what());
            m_threadRunning = false;
            {
                std::lock_guard<std::mutex> lock(m_commandLock);
                m_state = Closed;
            }
            releaseSources();
            return false;
        }
    }
    return true;
}

// Uses the first block whose type id maps to a known version and ignores later ones. The data file
// and plugin stay in m_source after success, because frames are read from the plugin on demand.
bool SequencePlayer::openSequenceFile(const std::string& path)
{
    Source& source = *m_source;
    source.dataFile = std::make_unique<DataFile>(path);
    if (!source.dataFile->open(DataFile::Read)) {
        LOG4CXX_ERROR(getLogger(), "Couldn't open file");
        source.dataFile.reset();
        return false;
    }

    std::vector<std::int32_t> typeIds;
    std::vector<std::int64_t> sizes;
    if (source.dataFile->blockTable(typeIds, sizes) < 0) {
        LOG4CXX_ERROR(getLogger(), "Couldn't read the block table of " << path);
        source.dataFile.reset();
        return false;
    }
    int block = -1;
    int version = 0;
    for (std::size_t k = 0; k < typeIds.size(); ++k) {
        version = TrellovanFilePlugin::versionOfTypeId(typeIds[k]);
        if (version != 0) {
            block = static_cast<int>(k);
            break;
        }
    }
    if (block < 0) {
        LOG4CXX_ERROR(getLogger(), "Block type not found in file");
        source.dataFile.reset();
        return false;
    }

    // Held locally until beginRead has succeeded, so a failed open adds no half-filled sensor to
    // m_sensors.
    auto sensor = std::make_unique<Sensor>();
    source.plugin = std::make_unique<TrellovanFilePlugin>(version);
    int frames = 0;
    bool ok = source.dataFile->readBlock(block, source.plugin.get());
    if (ok)
        ok = source.plugin->beginRead(sensor->depthWidth, sensor->depthHeight, sensor->colorWidth,
                                      sensor->colorHeight, sensor->depthIntrinsics, sensor->colorIntrinsics,
                                      sensor->depthToColor, frames);
    if (!ok) {
        source.plugin.reset();
        source.dataFile->close();
        source.dataFile.reset();
        return false;
    }
    m_sensors.push_back(std::move(sensor));
    m_sensorCount = 1;
    m_frameCount = frames;
    source.kind = Source::SequenceFile;
    return true;
}

// Allocates one colour, depth and mapping image per sensor, overwritten by each later frame. On
// failure it returns with some images made and leaves the cleanup to openSource.
bool SequencePlayer::createImages()
{
    for (auto& sensor : m_sensors) {
        sensor->lastFrameIndex = -1;
        sensor->colorImage.reset(TypedImage<unsigned char>::create(TypeCode::UnsignedByte, sensor->colorWidth,
                                                                   sensor->colorHeight, 1, 3));
        sensor->depthImage.reset(TypedImage<unsigned short>::create(
            TypeCode::UnsignedShort, sensor->depthWidth, sensor->depthHeight, 1, 1));
        sensor->mappingImage.reset();
        if (!sensor->colorImage || !sensor->depthImage)
            return false;
        // Without a depth-to-colour transform the mapping image stays null, and a null is then
        // passed on to getFrame and to the listeners.
        if (!isExactlyZero(sensor->depthToColor)) {
            // Left unfilled: every successful read fills it before it is delivered.
            sensor->mappingImage.reset(
                TypedImage<float>::create(TypeCode::Float, sensor->depthWidth, sensor->depthHeight, 1, 2));
            if (!sensor->mappingImage)
                return false;
        }
    }
    return true;
}

void SequencePlayer::releaseSources()
{
    // Waits for a getFrame in progress, which holds the same lock. Later calls find m_source null
    // and return false.
    std::lock_guard<std::mutex> lock(m_readLock);
    m_source.reset();
    m_sensors.clear();
    m_sensorCount = 0;
    m_frameCount = 0;
    m_folderLayout = false;
}

bool SequencePlayer::close()
{
    if (t_playbackThreadOf == this) {
        // A listener cannot end the thread that is calling it.
        LOG4CXX_WARN(getLogger(), "The sequence player cannot be closed from its playback thread");
        return false;
    }
    bool wasOpen = false;
    {
        // Scoped so that the lock is free again before joinThread: run needs it to notice Closed,
        // and holding it while joining would deadlock.
        std::lock_guard<std::mutex> lock(m_commandLock);
        wasOpen = m_state.load() != Closed;
        m_state = Closed;
        m_commandPending = false;
    }
    if (!wasOpen && !m_thread)
        return false;
    // The join comes first because playPass uses m_sensors and their images outside m_readLock.
    joinThread();
    releaseSources();
    return true;
}

void SequencePlayer::joinThread()
{
    if (!m_thread)
        return;
    if (m_thread->joinable())
        m_thread->join();
    m_thread.reset();
}

void SequencePlayer::postCommand(int state)
{
    // Relies on the order of the enumerators: commands are the values from Stopped to SingleStep.
    // Closing goes through close, not through a command.
    if (state < Stopped || state > SingleStep) {
        LOG4CXX_WARN(getLogger(), "Ignoring playback command " << state);
        return;
    }
    std::lock_guard<std::mutex> lock(m_commandLock);
    postCommandLocked(state);
}

// The caller must hold m_commandLock. There is one slot, so a newer command replaces one not yet
// taken, while the counter still rises for each.
void SequencePlayer::postCommandLocked(int state)
{
    m_commandedState = state;
    m_commandPending = true;
    m_commandAcknowledged = false;
    ++m_postedCommand;
}

// Blocks until the playback thread has taken the latest command, not until a frame has been shown.
// Returns false when no thread can take it, which includes a call from a listener on the playback
// thread.
bool SequencePlayer::waitForAcknowledge()
{
    std::uint64_t command = 0;
    {
        std::lock_guard<std::mutex> lock(m_commandLock);
        command = m_postedCommand;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_commandLock);
            // Compared with >= because commands can be replaced. If Play is number 5 and Stop
            // number 6 arrives before the thread looks, it takes 6 directly and both waiters are
            // released.
            if (m_takenCommand >= command) {
                m_commandAcknowledged = false;
                return true;
            }
            // Nobody would ever take the command.
            if (m_state.load() == Closed || !m_threadRunning.load() || t_playbackThreadOf == this)
                return false;
        }
        // Sleeping and event handling happen with the lock released: the mutex is not recursive,
        // and a handler run by processEvents may itself post a command.
        sleepMs(10);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
}

// Starts from Stopped or Paused and is refused in other states. A run without looping ends Paused
// with m_currentFrame equal to the frame count, so playing again from there restarts at frame 0.
bool SequencePlayer::play()
{
    const int current = m_state.load();
    if (current == Stopped)
        m_direction = 1;
    else if (current == Paused) {
        if (m_currentFrame.load() >= m_frameCount.load())
            m_currentFrame = 0;
    } else {
        return false;
    }
    postCommand(Playing);
    waitForAcknowledge();
    return true;
}

bool SequencePlayer::step()
{
    const int current = m_state.load();
    if (current == Stopped)
        m_direction = 1;
    else if (current == Paused) {
        if (m_currentFrame.load() >= m_frameCount.load())
            m_currentFrame = 0;
    } else {
        return false;
    }
    // playPass turns SingleStep into Paused after its one frame, so the next step or play
    // continues from the following frame.
    postCommand(SingleStep);
    waitForAcknowledge();
    return true;
}

// m_currentFrame is kept, so a later play carries on where this left off, unlike stop.
bool SequencePlayer::pause()
{
    if (m_state.load() != Playing)
        return false;
    postCommand(Paused);
    waitForAcknowledge();
    return true;
}

bool SequencePlayer::stop()
{
    const int current = m_state.load();
    if (current != Playing && current != Paused)
        return false;
    postCommand(Stopped);
    waitForAcknowledge();
    // Reset after the wait: the thread takes commands between passes, so the last pass has by then
    // made its own change to m_currentFrame and can't overwrite the 0.
    m_currentFrame = 0;
    return true;
}

void SequencePlayer::replayLastFrame()
{
    {
        std::lock_guard<std::mutex> lock(m_commandLock);
        const int current = m_state.load();
        if (current != Stopped && current != Paused)
            return;
        // A replay only shows the frame again; it never replaces a command on its way, such as
        // a Play whose wait runs the event that asks for the replay.
        if (m_commandPending.load())
            return;
        // Steps back to the frame shown last, since m_currentFrame names the next one. Playing
        // forward with m_currentFrame at 5, it becomes 4; the single step shows 4 and moves on to
        // 5 again. At 0 nothing has been shown yet, so 1 - 1 makes the step show frame 0.
        if (m_currentFrame.load() == 0)
            m_currentFrame = 1;
        m_currentFrame -= m_direction.load();
        postCommandLocked(SingleStep);
    }
    waitForAcknowledge();
}

// Null and repeated listeners are ignored, so none is called twice per frame. The plain pointer is
// used from the playback thread, so the listener must outlive playback.
void SequencePlayer::addListener(RGBDListener* listener)
{
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void SequencePlayer::addProgressListener(Progress* progress)
{
    if (progress && std::find(m_progressListeners.begin(), m_progressListeners.end(), progress) ==
                        m_progressListeners.end())
        m_progressListeners.push_back(progress);
}

// Indices outside the sequence are ignored without notice. While stopped or paused, the next pass
// starts at the given frame.
void SequencePlayer::setCurrentFrame(int index)
{
    if (index >= 0 && index < m_frameCount.load())
        m_currentFrame = index;
}

SequencePlayer::Sensor* SequencePlayer::sensorAt(int sensor) const
{
    if (sensor < 0 || sensor >= static_cast<int>(m_sensors.size()))
        return nullptr;
    return m_sensors[static_cast<std::size_t>(sensor)].get();
}

// An all-zero matrix means the sensor has no calibration. The result is then false and the
// caller's matrix is left as it was; the colour and depth-to-colour getters do the same.
bool SequencePlayer::depthIntrinsics(int sensor, Eigen::Matrix3d& intrinsics) const
{
    const Sensor* s = sensorAt(sensor);
    if (!s || isExactlyZero(s->depthIntrinsics))
        return false;
    intrinsics = s->depthIntrinsics;
    return true;
}

bool SequencePlayer::colorIntrinsics(int sensor, Eigen::Matrix3d& intrinsics) const
{
    const Sensor* s = sensorAt(sensor);
    if (!s || isExactlyZero(s->colorIntrinsics))
        return false;
    intrinsics = s->colorIntrinsics;
    return true;
}

bool SequencePlayer::depthToColorTransform(int sensor, Eigen::Matrix4d& transform) const
{
    const Sensor* s = sensorAt(sensor);
    if (!s || isExactlyZero(s->depthToColor))
        return false;
    transform = s->depthToColor;
    return true;
}

bool SequencePlayer::sensorTransform(int sensor, Eigen::Matrix4d& transform) const
{
    const Sensor* s = sensorAt(sensor);
    if (!s)
        return false;
    transform = s->transform;
    return true;
}

// Gives -1 both for an unknown sensor and for one that has not delivered a frame since its images
// were created.
int SequencePlayer::lastFrameIndex(int sensor) const
{
    const Sensor* s = sensorAt(sensor);
    return s ? s->lastFrameIndex.load() : -1;
}

int SequencePlayer::depthWidth(int sensor) const
{
    const Sensor* s = sensorAt(sensor);
    return s ? s->depthWidth : 0;
}

int SequencePlayer::depthHeight(int sensor) const
{
    const Sensor* s = sensorAt(sensor);
    return s ? s->depthHeight : 0;
}

int SequencePlayer::colorWidth(int sensor) const
{
    const Sensor* s = sensorAt(sensor);
    return s ? s->colorWidth : 0;
}

int SequencePlayer::colorHeight(int sensor) const
{
    const Sensor* s = sensorAt(sensor);
    return s ? s->colorHeight : 0;
}

// Milliseconds left of a frame's time slot: at 30 frames per second with 12.5 ms used, 33.33 -
// 12.5 is cut to 20. A rate that is zero, negative or NaN means no waiting.
int SequencePlayer::pacingDelay(double framesPerSecond, double elapsedMs)
{
    if (!(framesPerSecond > 0.0) || std::isnan(elapsedMs))
        return 0;
    const double wait = std::trunc(1000.0 / framesPerSecond - elapsedMs);
    if (wait <= 0.0)
        return 0;
    // Tested before the cast, as converting a double beyond the int range is undefined. A rate of
    // 1e-10 would ask for 1e13 ms and gets INT_MAX.
    return wait >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(wait);
}

// Checks pixel type, size, slices, channels and data of the images the caller passed; a null image
// means that part is not wanted and passes. The raw pointer loops rely on this, as they do no
// bounds checks of their own.
bool SequencePlayer::fitsSensor(int sensor, const Image* depth, const Image* color,
                                const Image* mapping) const
{
    const Sensor* s = sensorAt(sensor);
    if (!s)
        return false;
    if (depth && (!dynamic_cast<const TypedImage<unsigned short>*>(depth) ||
                  depth->width() != s->depthWidth || depth->height() != s->depthHeight ||
                  depth->slices() != 1 || depth->channels() != 1 || !depth->data()))
        return false;
    if (color && (!dynamic_cast<const TypedImage<unsigned char>*>(color) || color->width() != s->colorWidth ||
                  color->height() != s->colorHeight || color->slices() != 1 || color->channels() != 3 ||
                  !color->data()))
        return false;
    if (mapping && (!dynamic_cast<const TypedImage<float>*>(mapping) || mapping->width() != s->depthWidth ||
                    mapping->height() != s->depthHeight || mapping->slices() != 1 ||
                    mapping->channels() != 2 || !mapping->data()))
        return false;
    return true;
}

bool SequencePlayer::getFrame(int frame, int sensor, Image* depth, Image* color, Image* mapping,
                              std::uint64_t* depthTimestamp, std::uint64_t* colorTimestamp,
                              Eigen::Matrix4d* pose, bool unsynchronised)
{
    // Held for the whole read, so reads run one at a time and the source can't be released under
    // them. It is free again when playPass calls the listeners.
    std::lock_guard<std::mutex> lock(m_readLock);
    if (!m_source)
        return false;
    switch (m_source->kind) {
    case Source::TumFolder:
        // Folder sequences take neither the sensor nor the timestamps and pose, so those outputs
        // keep what the caller put there.
        return readTumFrame(frame, depth, color, mapping);
    case Source::Players:
    case Source::FileSensors:
        return readDescriptionFrame(frame, sensor, depth, color, mapping, depthTimestamp, colorTimestamp,
                                    pose, unsynchronised);
    case Source::SequenceFile:
        return readSequenceFileFrame(frame, sensor, depth, color, mapping, depthTimestamp, colorTimestamp);
    case Source::None:
        break;
    }
    return false;
}

bool SequencePlayer::readSequenceFileFrame(int frame, int sensor, Image* depth, Image* color, Image* mapping,
                                           std::uint64_t* depthTimestamp, std::uint64_t* colorTimestamp)
{
    TrellovanFilePlugin* plugin = m_source->plugin.get();
    // Checked against sensor 0 whatever sensor was asked for, because a sequence file holds a
    // single one.
    if (!plugin || !fitsSensor(0, depth, color, mapping))
        return false;
    auto* depthImage = typedImage<unsigned short>(depth);
    if (!plugin->readFrame(frame, depthImage, typedImage<unsigned char>(color), depthTimestamp,
                           colorTimestamp))
        return false;
    // An unknown sensor number does not fail the read; its frame index is just not recorded.
    if (Sensor* s = sensorAt(sensor))
        s->lastFrameIndex = frame;
    // The mapping is derived from the depth values, so it is filled only when the caller also asks
    // for depth.
    if (depthImage) {
        const Sensor& first = *m_sensors.front();
        if (auto* mappingImage = typedImage<float>(mapping)) {
            if (!isExactlyZero(first.depthToColor))
                computeMapping(*depthImage, *mappingImage, first.depthIntrinsics, first.colorIntrinsics,
                               first.depthToColor, first.colorWidth, first.colorHeight);
            else
                fillNoMapping(*mappingImage);
        }
        if (plugin->version() == 1)
            millimetresToTenths(*depthImage);
    }
    return true;
}

// Changes the state from within the playback thread without undoing a close made meanwhile. With
// expected 0 or above, the change happens only if that is still the current state; a negative
// value skips this test.
void SequencePlayer::changeState(int state, int expected)
{
    std::lock_guard<std::mutex> lock(m_commandLock);
    const int current = m_state.load();
    // Only open revives a closed player.
    if (current == Closed)
        return;
    if (expected >= 0 && current != expected)
        return;
    m_state = state;
}

void SequencePlayer::reportProgress()
{
    const int current = m_currentFrame.load();
    const int count = m_frameCount.load();
    for (Progress* progress : m_progressListeners)
        progress->update(current, count);
}

// Checks for Closed or a pending command before each slice of at most 10 ms; a wait of 25 ms
// sleeps 10, 10 and 5.
void SequencePlayer::sleepInterruptibly(int ms)
{
    // Slices keep close and new commands prompt even at low rates.
    while (ms > 0) {
        if (m_state.load() == Closed || m_commandPending.load())
            return;
        const int slice = std::min(ms, 10);
        sleepMs(slice);
        ms -= slice;
    }
}

// Body of the playback thread: takes a pending command, then acts on the resulting state, until it
// finds Closed.
void SequencePlayer::run()
{
    // Lets close and waitForAcknowledge recognise calls made by listeners on this thread, which
    // would otherwise wait for themselves.
    t_playbackThreadOf = this;
    m_currentFrame = 0;
    reportProgress();
    for (;;) {
        int current = Closed;
        {
            // State check and command pick-up share one lock, so a close can't slip in between and
            // be overwritten by the commanded state.
            std::lock_guard<std::mutex> lock(m_commandLock);
            current = m_state.load();
            if (current == Closed)
                break;
            if (m_commandPending.load()) {
                current = m_commandedState.load();
                m_state = current;
                m_commandPending = false;
                m_commandAcknowledged = true;
                m_takenCommand = m_postedCommand;
            }
        }
        if (current == Playing || current == SingleStep) {
            playPass();
        } else if (current == Paused) {
            sleepInterruptibly(20);
        } else {
            // A stopped player plays forward next time, even if a looping run was going backwards
            // when it was stopped. Progress is repeated on each idle round, so listeners also see
            // a changed m_currentFrame.
            m_direction = 1;
            reportProgress();
            sleepInterruptibly(20);
        }
    }
    t_playbackThreadOf = nullptr;
    // Cleared last, so that waiters give up only once the loop has ended.
    m_threadRunning = false;
}

// Shows one frame and moves on. Looping runs back and forth rather than jumping to the start, and
// without looping the ends change the state instead.
void SequencePlayer::playPass()
{
    Timer timer;
    const int count = m_frameCount.load();
    int frame = m_currentFrame.load();
    const bool loop = m_loop.load();
    if (frame >= count) {
        if (!loop) {
            changeState(Paused);
            return;
        }
        // Turns back at the end without showing the last frame twice: with 10 frames, 9 is
        // followed by 8, 7 and so on. A sequence of one frame stays at 0.
        frame = count - 2 < 1 ? 0 : count - 2;
        m_direction = -m_direction.load();
    }
    if (frame < 0) {
        if (!loop) {
            changeState(Stopped);
            return;
        }
        // The same turn at the start: after frame 0 comes frame 1. With one frame this gives 0,
        // and with none -1, which the range test below skips.
        frame = count - 1 < 1 ? count - 1 : 1;
        m_direction = -m_direction.load();
    }
    m_currentFrame = frame;

    // An empty sequence turns around without reading.
    if (frame >= 0 && frame < count) {
        const int sensors = m_sensorCount.load();
        for (int s = 0; s < sensors; ++s) {
            Sensor& sensor = *m_sensors[static_cast<std::size_t>(s)];
            Eigen::Matrix4d pose = Eigen::Matrix4d::Zero();
            std::uint64_t depthTimestamp = 0;
            std::uint64_t colorTimestamp = 0;
            // A sensor without a readable frame is passed over, and the others of the same row are
            // still delivered.
            if (!getFrame(frame, s, sensor.depthImage.get(), sensor.colorImage.get(),
                          sensor.mappingImage.get(), &depthTimestamp, &colorTimestamp, &pose, false))
                continue;
            // The record, the pose and the images are reused or gone after the calls, so a
            // listener must copy what it wants to keep.
            RGBDFrame record;
            record.sensor = FrameSender::playback(s);
            record.colorImage = sensor.colorImage.get();
            record.depthImage = sensor.depthImage.get();
            record.mappingImage = sensor.mappingImage.get();
            // The pose starts at zero and a source without poses leaves it so; listeners then get
            // null instead of a meaningless matrix.
            record.pose = isExactlyZero(pose) ? nullptr : &pose;
            record.colorTimestamp = colorTimestamp;
            record.depthTimestamp = depthTimestamp;
            for (RGBDListener* listener : m_listeners)
                listener->onNewFrame(&record);
        }
    }

    // Ends a single step; a Playing state does not match the expected one and carries on.
    changeState(Paused, SingleStep);
    reportProgress();
    // Moved after reportProgress, so progress names the frame just shown and not the next one.
    m_currentFrame += m_direction.load();
    // The timer started at the top of the pass, so reading and listener time count towards the
    // frame's slot and a slow pass waits less or not at all.
    const int wait = pacingDelay(m_framesPerSecond.load(), timer.elapsed());
    if (wait > 0)
        sleepInterruptibly(wait);
}

} // namespace Quendrix
