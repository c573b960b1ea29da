/*
 * Drives an OpenNI2 depth camera with optional colour: finds devices, sets modes and controls, and
 * delivers frames through notifyFrame or by one blocking read. Waits on streams run as tasks on
 * pooled threads that never end. open creates the streams and must come before choosing formats
 * and before start, which picks one of two capture loops by m_model. The synchronised loop reads
 * depth and then colour, while the other polls both and pairs them by device time. stop and close
 * clear m_running and wait for the task, and close then destroys the streams.
 */
#include "sensors/openni2sensor.h"

#include "core/logging.h"
#include "sensors/openni2frames.h"

#include <OpenNI.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Quendrix {

/// One piece of work for a reader thread; wait() returns once it has run.
class OpenNI2ReaderTask
{
  public:
    explicit OpenNI2ReaderTask(std::function<void()> work) : m_work(std::move(work)) {}

    // Kept apart from finish so that the pool can count its thread as free between the two.
    void work()
    {
        m_work();
        // Destroys the function and its captures on the reader thread, before finish wakes a
        // waiter.
        m_work = nullptr;
    }

    void finish()
    {
        {
            // Set under the mutex, so a waiter cannot test the flag, miss the notification and
            // then sleep on.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_finished.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The flag also covers a task that finished before the wait began, and wake-ups without a
        // cause.
        m_finished.wait(lock, [this] { return m_done; });
    }

  private:
    std::function<void()> m_work;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
};

namespace {

// Every wait on an OpenNI2 stream happens on one of these threads, which live as long as the
// process. The runtime remembers each thread that ever waited on a stream and later asks whether
// it still lives; for a thread that has ended and whose stack the C library has since freed, that
// question reads freed memory (a crash after a few restarts of the cameras). A thread is made
// only when none is free, so there are never more than cameras ever ran at once.
class ReaderThreads
{
  public:
    static ReaderThreads& instance()
    {
        // Never destroyed: its threads never end.
        static ReaderThreads* threads = new ReaderThreads;
        return *threads;
    }

    // Queues the work and returns without waiting for it; whoever needs the result calls wait on
    // the returned task. The task is shared, so it outlives whichever side lets go first.
    std::shared_ptr<OpenNI2ReaderTask> run(std::function<void()> work)
    {
        auto task = std::make_shared<OpenNI2ReaderTask>(std::move(work));
        bool spawn = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(task);
            // Free threads = waiting threads - queued tasks.
            spawn = m_free == 0;
            // The free thread is reserved in the same locked step as the push. With one free
            // thread, a first call lowers the count from 1 to 0 and a second call, even before
            // that thread has woken, finds 0 and makes another.
            if (!spawn)
                --m_free;
        }
        // A new thread goes straight to the queue and is not counted as free until its first task
        // is done. It is detached because it never ends and so is never joined.
        if (spawn)
            std::thread([this] { serve(); }).detach();
        else
            m_queued.notify_one();
        return task;
    }

    static bool isReaderThread() { return t_readerThread; }

  private:
    void serve()
    {
        // grab asks for this mark to decide whether it may wait on a stream here or has to hand
        // itself to the pool.
        t_readerThread = true;
        for (;;) {
            std::shared_ptr<OpenNI2ReaderTask> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The condition lets a new thread take its task without a notification, since run
                // notifies only threads that already exist.
                m_queued.wait(lock, [this] { return !m_queue.empty(); });
                task = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs outside the lock so that other cameras can be started meanwhile. An exception
            // must not leave the work, as it would end the process from here.
            task->work();
            // Free again before anyone hears of the end: a camera started right after its stop
            // takes this thread.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_free;
            }
            task->finish();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::shared_ptr<OpenNI2ReaderTask>> m_queue;
    // Waiting threads not yet promised to a queued task; guarded by m_mutex.
    std::size_t m_free = 0;
    static thread_local bool t_readerThread;
};

thread_local bool ReaderThreads::t_readerThread = false;

constexpr int ApiVersion = 2002;
constexpr int RegistrationDepthToColor = 1;
// Limit of each wait in the synchronised loop, after which a silent device counts as a failure.
constexpr int SynchronisedWaitMs = 500;
// Kept short because the unsynchronised loop waits for depth and colour in turn: a round without
// frames takes about 2 ms.
constexpr int PollWaitMs = 1;
// grab waits up to three times, for either stream, for depth and for colour, so it can block for
// about 4.5 seconds.
constexpr int GrabWaitMs = 1500;
// Longest single wait inside the library, and so about the delay until a stop is noticed; 500 ms
// are waited in up to ten slices.
constexpr int WaitSliceMs = 50;

// Guards the flag and the start itself, so that sensors created on several threads start the
// library once.
std::mutex g_libraryMutex;
bool g_libraryStarted = false;

std::string extendedError()
{
    return openni::OpenNI::getExtendedError();
}

/// Starts the library once per process; a failure leaves the flag unset so the next call tries
/// again.
void startLibrary()
{
    std::lock_guard<std::mutex> lock(g_libraryMutex);
    if (g_libraryStarted)
        return;
    if (oniInitialize(ApiVersion) != ONI_STATUS_OK) {
        LOG4CXX_ERROR(getLogger(), "OpenNI initialization failed. " << extendedError());
        // The runtime counts even a failed start as started and would answer the next attempt
        // with success; undo the count so that the next attempt really tries again.
        oniShutdown();
        throw std::runtime_error("OpenNI initialization failed");
    }
    g_libraryStarted = true;
}

std::string lowerCase(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::uint64_t hostMicroseconds()
{
    using namespace std::chrono;
    // Wall-clock time, which can jump when the system clock is set. It goes out as a frame's
    // timestamp, while pairing relies on the device's own times.
    return std::uint64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

OpenNI2Frames::FrameView viewOf(const openni::VideoFrameRef& frame)
{
    // The view only borrows the pixels, so the frame reference must stay alive and unchanged while
    // it is used.
    OpenNI2Frames::FrameView view;
    view.pixelFormat = int(frame.getVideoMode().getPixelFormat());
    view.data = frame.getData();
    // A negative size becomes 0, which the converters refuse, instead of a huge unsigned value.
    view.dataSize = frame.getDataSize() > 0 ? std::size_t(frame.getDataSize()) : 0;
    view.width = frame.getWidth();
    view.height = frame.getHeight();
    view.strideBytes = frame.getStrideInBytes();
    return view;
}

std::string formatText(const char* prefix, const SensorFormat& format)
{
    std::ostringstream text;
    // Keeps a global locale from grouping digits, which could print 1280 as "1,280".
    text.imbue(std::locale::classic());
    text << prefix << format.width << " x " << format.height << " " << format.fps << " fps " << format.kind
         << " pixel format";
    return text.str();
}

// Stopped is separate from Failed so that a capture loop can end quietly on a stop and log only
// trouble with the device.
enum class Wait { Ready, Failed, Stopped };

/// Waits up to timeoutMs for a frame on any of the streams, in short slices so that clearing
/// running ends the wait soon also while the device is silent.
Wait waitForStreams(openni::VideoStream** streams, int count, int timeoutMs, const std::atomic<bool>& running)
{
    int ready = -1;
    for (int waited = 0; waited < timeoutMs;) {
        // The last slice is cut to the time that is left: 120 ms are waited as 50, 50 and 20.
        const int slice = std::min(WaitSliceMs, timeoutMs - waited);
        const openni::Status status = openni::OpenNI::waitForAnyStream(streams, count, &ready, slice);
        if (status == openni::STATUS_OK)
            return Wait::Ready;
        // A slice that merely timed out leads to the next one; any other error ends the wait at
        // once.
        if (status != openni::STATUS_TIME_OUT)
            return Wait::Failed;
        waited += slice;
        // Tested only after a slice without a frame, so a frame that is already there is returned
        // even when a stop has begun.
        if (!running)
            return Wait::Stopped;
    }
    // The whole limit passed in silence, which callers handle like an error of the device.
    return Wait::Failed;
}

/// Waits for a frame on this stream alone and reads it; the wait keeps a silent stream from
/// blocking the caller forever (a plain read waits without a limit).
Wait readReady(openni::VideoStream& stream, openni::VideoFrameRef& frame, int timeoutMs,
               const std::atomic<bool>& running)
{
    openni::VideoStream* streams[] = {&stream};
    const Wait wait = waitForStreams(streams, 1, timeoutMs, running);
    if (wait != Wait::Ready)
        return wait;
    return stream.readFrame(&frame) == openni::STATUS_OK && frame.isValid() ? Wait::Ready : Wait::Failed;
}

} // namespace

// The order of the members matters: they are destroyed in reverse, so the streams go before the
// device they were created from.
struct OpenNI2RGBDSensor::Device
{
    openni::Device device;
    openni::VideoStream depth;
    openni::VideoStream color;

    bool connected() const { return device.isValid(); }
    // Null without a colour stream, so callers test the pointer before using a control.
    openni::CameraSettings* colorSettings() { return color.isValid() ? color.getCameraSettings() : nullptr; }
};

// Gives 2, 3 or 4 for the products 0401, 0402 and 0403 and 0 for others, so "2bc5/0402@1/5" gives
// 3. open may replace the result with 1 from the device's name. The number selects the capture
// loop, the default focal length and the limits on offered formats.
int OpenNI2RGBDSensor::modelFromUri(const std::string& uri)
{
    // Windows device paths carry "vid_2bc5&pid_0401", Linux URIs "2bc5/0401@bus/address".
    const std::string lower = lowerCase(uri);
    int model = 0;
    const char* products[] = {"0401", "0402", "0403"};
    for (int i = 0; i < 3; ++i) {
        const std::string product = products[i];
        if (lower.find("vid_2bc5&pid_" + product) != std::string::npos ||
            lower.find("2bc5/" + product) != std::string::npos)
            model = 2 + i;
    }
    return model;
}

// Throws std::runtime_error when the library cannot be started. The camera itself is not touched
// until it is opened or queried.
OpenNI2RGBDSensor::OpenNI2RGBDSensor(const std::string& uri)
    : m_device(std::make_unique<Device>()), m_uri(uri), m_model(modelFromUri(uri))
{
    startLibrary();
}

OpenNI2RGBDSensor::~OpenNI2RGBDSensor()
{
    m_running = false;
    joinCaptureThread();
    close();
}

int OpenNI2RGBDSensor::enumerate(std::vector<RGBDSensor*>& out)
{
    // Only the pointers are dropped: sensors from an earlier call still belong to the caller, as
    // do the new ones created below.
    out.clear();
    startLibrary();

    openni::Array<openni::DeviceInfo> devices;
    openni::OpenNI::enumerateDevices(&devices);
    if (devices.getSize() == 0) {
        LOG4CXX_INFO(getLogger(), "No OpenNI devices found");
        return 0;
    }

    std::vector<std::string> taken;
    for (int i = 0; i < devices.getSize(); ++i) {
        const std::string uri = devices[i].getUri();
        // A handle for probing only, closed again at the end of the round; the returned sensor
        // opens the device itself later. A device that cannot be opened now is left out of the
        // list.
        openni::Device device;
        if (device.open(uri.c_str()) != openni::STATUS_OK)
            continue;
        // A URI that the library lists twice yields one sensor.
        if (device.hasSensor(openni::SENSOR_DEPTH) &&
            std::find(taken.begin(), taken.end(), uri) == taken.end()) {
            out.push_back(new OpenNI2RGBDSensor(uri));
            taken.push_back(uri);
        }
        device.close();
    }
    return int(out.size());
}

void OpenNI2RGBDSensor::configure(const Properties* properties)
{
    if (!properties)
        return;
    // A value missing from the tree leaves its control alone. The setters do nothing without a
    // colour stream, so configuring a closed sensor has no effect and is not remembered for a
    // later open.
    int exposure = 0;
    if (properties->param("Exposure", exposure))
        setExposure(exposure);
    bool on = false;
    if (properties->param("AutoExposure", on))
        setAutoExposure(on);
    if (properties->param("AutoWhiteBalance", on))
        setAutoWhiteBalance(on);
}

void OpenNI2RGBDSensor::configuration(Properties* properties) const
{
    if (!properties)
        return;
    // The getters ask the device and are not const.
    auto* self = const_cast<OpenNI2RGBDSensor*>(this);
    // Without colour settings the getters answer 0 and false, and those are then written.
    properties->setParam("Exposure", self->getExposure());
    properties->setParam("AutoExposure", self->getAutoExposure());
    properties->setParam("AutoWhiteBalance", self->getAutoWhiteBalance());
}

bool OpenNI2RGBDSensor::open()
{
    if (m_open)
        return true;
    m_open = false;
    Device& d = *m_device;

    // Each step is skipped when its object already exists. A failure on the way calls close, which
    // takes everything down again, so the next open starts from the beginning. An empty URI
    // accepts any device.
    if (!d.connected() &&
        d.device.open(m_uri.empty() ? openni::ANY_DEVICE : m_uri.c_str()) != openni::STATUS_OK) {
        LOG4CXX_ERROR(getLogger(), "OpenNI: Couldn't find supported device. " << extendedError());
        close();
        return false;
    }
    if (!d.depth.isValid() && d.depth.create(d.device, openni::SENSOR_DEPTH) != openni::STATUS_OK) {
        LOG4CXX_WARN(getLogger(), "OpenNI: Cannot create depth stream. " << extendedError());
        close();
        return false;
    }
    // hasColor answers false until the device is connected, so it can be asked only after the step
    // that opens it.
    if (hasColor() && !d.color.isValid() &&
        d.color.create(d.device, openni::SENSOR_COLOR) != openni::STATUS_OK) {
        LOG4CXX_WARN(getLogger(), "OpenNI: Cannot open color device. " << extendedError());
        close();
        return false;
    }

    // The name overrides the model found from the URI. Model 1 gets the unsynchronised loop and
    // has its rows mirrored in software.
    const std::string name = d.device.getDeviceInfo().getName();
    if (name.find("Kinect") != std::string::npos)
        m_model = 1;

    if (d.depth.isValid())
        d.depth.setMirroringEnabled(false);
    if (d.color.isValid())
        d.color.setMirroringEnabled(false);

    // Failing to synchronise is only warned about and the sensor still opens, whereas failing to
    // register depth to colour below ends the opening.
    if (m_model >= 2 && m_model <= 4 && d.device.setDepthColorSyncEnabled(true) != openni::STATUS_OK)
        LOG4CXX_WARN(getLogger(), "OpenNI: Cannot enable depth color sync. " << extendedError());

    if (d.device.setProperty<int>(openni::DEVICE_PROPERTY_IMAGE_REGISTRATION, RegistrationDepthToColor) !=
        openni::STATUS_OK) {
        LOG4CXX_ERROR(getLogger(), "OpenNI: Cannot set image registration mode. " << extendedError());
        close();
        return false;
    }

    // Repeated here because the model may just have changed, and the focal length depends on it.
    computeDefaultIntrinsics();
    m_open = true;
    return true;
}

bool OpenNI2RGBDSensor::close()
{
    // Streams must not vanish under a running reader.
    m_running = false;
    joinCaptureThread();
    Device& d = *m_device;
    // The streams go before the device that made them. Destroying a stream that was never created
    // does nothing, so open can call close from any half-finished state.
    d.depth.destroy();
    d.color.destroy();
    if (d.connected())
        d.device.close();
    m_open = false;
    return true;
}

bool OpenNI2RGBDSensor::hasColor()
{
    if (m_noColor || !m_device->connected())
        return false;
    return m_device->device.hasSensor(openni::SENSOR_COLOR);
}

bool OpenNI2RGBDSensor::readsColor()
{
    // The device having a colour sensor is not enough: the stream must exist too, since the
    // capture code waits on it.
    return hasColor() && m_device->color.isValid();
}

std::string OpenNI2RGBDSensor::getUuid()
{
    if (m_device->connected())
        return m_device->device.getDeviceInfo().getUri();
    // Without a connection the device is opened just for this question; if that fails, the answer
    // is empty.
    openni::Device device;
    if (device.open(m_uri.empty() ? openni::ANY_DEVICE : m_uri.c_str()) != openni::STATUS_OK)
        return std::string();
    std::string uri = device.getDeviceInfo().getUri();
    device.close();
    return uri;
}

std::string OpenNI2RGBDSensor::getName()
{
    auto describe = [](const openni::DeviceInfo& info) {
        return std::string(info.getVendor()) + " " + info.getName();
    };
    if (m_device->connected())
        return describe(m_device->device.getDeviceInfo());
    // Opened for the moment only, as in getUuid, with an empty name on failure.
    openni::Device device;
    if (device.open(m_uri.empty() ? openni::ANY_DEVICE : m_uri.c_str()) != openni::STATUS_OK)
        return std::string();
    std::string name = describe(device.getDeviceInfo());
    device.close();
    return name;
}

bool OpenNI2RGBDSensor::getDepthFormats(std::vector<SensorFormat>& formats)
{
    if (!m_open)
        return false;
    // An open sensor without a depth stream is a success that adds nothing; false is kept for a
    // closed sensor.
    if (!m_device->depth.isValid())
        return true;
    const auto& modes = m_device->depth.getSensorInfo().getSupportedVideoModes();
    const bool limitWidth = m_model >= 2 && m_model <= 4;
    std::vector<SensorFormat> found;
    // The first pass lists the modes in tenths of a millimetre, the second adds a millimetre mode
    // only if sameMode finds no equal one. A size and rate offered in both formats thus appears
    // once, and findMode, which prefers the same order, resolves it to the finer format.
    for (int pass = 0; pass < 2; ++pass) {
        const int wanted = pass == 0 ? OpenNI2Frames::DepthTenthMillimetres : OpenNI2Frames::DepthMillimetres;
        for (int i = 0; i < modes.getSize(); ++i) {
            const openni::VideoMode& m = modes[i];
            if (int(m.getPixelFormat()) != wanted || (limitWidth && m.getResolutionX() > 640))
                continue;
            SensorFormat f(SensorFormat::Depth, m.getResolutionX(), m.getResolutionY(), double(m.getFps()));
            const bool listed =
                std::any_of(found.begin(), found.end(), [&](const SensorFormat& g) { return g.sameMode(f); });
            if (pass == 0 || !listed)
                found.push_back(f);
        }
    }
    // Appended, so formats already in the caller's list are kept.
    formats.insert(formats.end(), found.begin(), found.end());
    return true;
}

bool OpenNI2RGBDSensor::getColorFormats(std::vector<SensorFormat>& formats)
{
    if (!m_open)
        return false;
    if (!m_device->color.isValid())
        return true;
    const auto& modes = m_device->color.getSensorInfo().getSupportedVideoModes();
    const bool limitHeight = m_model == 2 || m_model == 3;
    for (int i = 0; i < modes.getSize(); ++i) {
        const openni::VideoMode& m = modes[i];
        if (int(m.getPixelFormat()) != OpenNI2Frames::ColorRGB888 ||
            (limitHeight && m.getResolutionY() > 640))
            continue;
        formats.emplace_back(SensorFormat::Color24, m.getResolutionX(), m.getResolutionY(),
                             double(m.getFps()));
    }
    return true;
}

namespace {

/// The first mode of the pixel formats, in order of preference, that matches the format.
bool findMode(const openni::VideoStream& stream, const SensorFormat& format,
              std::initializer_list<int> pixelFormats, openni::VideoMode& found)
{
    if (!stream.isValid())
        return false;
    const auto& modes = stream.getSensorInfo().getSupportedVideoModes();
    // The pixel format is the outer loop, so a preferred format wins even if the device lists the
    // other one earlier.
    for (int pixelFormat : pixelFormats)
        for (int i = 0; i < modes.getSize(); ++i) {
            const openni::VideoMode& m = modes[i];
            // Rates must be equal exactly. The library gives whole numbers, so 30 can match while
            // 29.97 never does.
            if (int(m.getPixelFormat()) == pixelFormat && m.getResolutionX() == format.width &&
                m.getResolutionY() == format.height && double(m.getFps()) == format.fps) {
                found = m;
                return true;
            }
        }
    return false;
}

} // namespace

bool OpenNI2RGBDSensor::setDepthFormat(const SensorFormat& format)
{
    if (!m_open || format.kind != SensorFormat::Depth)
        return false;
    openni::VideoStream& stream = m_device->depth;
    openni::VideoMode mode;
    if (!findMode(stream, format, {OpenNI2Frames::DepthTenthMillimetres, OpenNI2Frames::DepthMillimetres},
                  mode)) {
        LOG4CXX_ERROR(getLogger(), "OpenNI: Depth sensor does not support desired format");
        return false;
    }
    if (stream.setVideoMode(mode) != openni::STATUS_OK) {
        LOG4CXX_ERROR(getLogger(), "OpenNI: Cannot set depth sensor format. " << extendedError());
        return false;
    }
    // Taken over only after the device has accepted the mode, because the capture code sizes its
    // images and checks arriving frames by this format.
    m_depthFormat = format;
    computeDefaultIntrinsics();
    LOG4CXX_INFO(getLogger(), formatText("Selected depth sensor format: ", format));
    return true;
}

bool OpenNI2RGBDSensor::setColorFormat(const SensorFormat& format)
{
    if (!m_open || format.kind != SensorFormat::Color24)
        return false;
    openni::VideoStream& stream = m_device->color;
    openni::VideoMode mode;
    if (!findMode(stream, format, {OpenNI2Frames::ColorRGB888}, mode)) {
        LOG4CXX_ERROR(getLogger(), "OpenNI: Color sensor does not support desired format");
        return false;
    }
    if (stream.setVideoMode(mode) != openni::STATUS_OK) {
        LOG4CXX_ERROR(getLogger(), "OpenNI: Cannot set color sensor format. " << extendedError());
        return false;
    }
    // Like the depth format, it is kept only once the device has accepted it; the colour images
    // get their size from it.
    m_colorFormat = format;
    computeDefaultIntrinsics();
    LOG4CXX_INFO(getLogger(), formatText("Selected color sensor format: ", format));
    return true;
}

void OpenNI2RGBDSensor::computeDefaultIntrinsics()
{
    // Focal length in pixels for a 640 x 480 image whose principal point is at 320, 240. The rows
    // are then scaled to the chosen depth size: model 2 at 320 x 240 gets 521 / 2 = 260.5 with the
    // point at 160, 120.
    const double f = m_model == 4 ? 581.0 : (m_model == 2 || m_model == 3) ? 521.0 : 531.0;
    Eigen::Matrix3d k;
    k << f, 0, 320, 0, f, 240, 0, 0, 1;
    k.row(0) *= double(m_depthFormat.width) / 640.0;
    k.row(1) *= double(m_depthFormat.height) / 480.0;
    m_depthIntrinsics = k;
}

bool OpenNI2RGBDSensor::getDepthIntrinsics(Eigen::Matrix3d& intrinsics)
{
    intrinsics = m_depthIntrinsics;
    return true;
}

// Colour-camera controls -----------------------------------------------------------------------

bool OpenNI2RGBDSensor::supportsAutoWhiteBalance()
{
    openni::CameraSettings* settings = m_device->colorSettings();
    if (!settings)
        return false;
    // Found out by trial: the setting is flipped, read back and restored, so asking briefly
    // changes the picture of a running camera.
    const bool first = settings->getAutoWhiteBalanceEnabled();
    if (settings->setAutoWhiteBalanceEnabled(!first) != openni::STATUS_OK ||
        settings->getAutoWhiteBalanceEnabled() != !first)
        return false;
    settings->setAutoWhiteBalanceEnabled(first);
    return true;
}

bool OpenNI2RGBDSensor::setAutoWhiteBalance(bool on)
{
    openni::CameraSettings* settings = m_device->colorSettings();
    if (!settings)
        return false;
    // The status alone is not enough: the value read back must also be the one requested.
    return settings->setAutoWhiteBalanceEnabled(on) == openni::STATUS_OK &&
           settings->getAutoWhiteBalanceEnabled() == on;
}

bool OpenNI2RGBDSensor::getAutoWhiteBalance()
{
    openni::CameraSettings* settings = m_device->colorSettings();
    return settings && settings->getAutoWhiteBalanceEnabled();
}

bool OpenNI2RGBDSensor::supportsAutoExposure()
{
    openni::CameraSettings* settings = m_device->colorSettings();
    if (!settings)
        return false;
    // The same trial as for white balance, with exposure control switched over for a moment.
    const bool first = settings->getAutoExposureEnabled();
    if (settings->setAutoExposureEnabled(!first) != openni::STATUS_OK ||
        settings->getAutoExposureEnabled() != !first)
        return false;
    settings->setAutoExposureEnabled(first);
    return true;
}

bool OpenNI2RGBDSensor::setAutoExposure(bool on)
{
    openni::CameraSettings* settings = m_device->colorSettings();
    if (!settings)
        return false;
    return settings->setAutoExposureEnabled(on) == openni::STATUS_OK &&
           settings->getAutoExposureEnabled() == on;
}

bool OpenNI2RGBDSensor::getAutoExposure()
{
    openni::CameraSettings* settings = m_device->colorSettings();
    return settings && settings->getAutoExposureEnabled();
}

bool OpenNI2RGBDSensor::setGain(int gain)
{
    if (!m_open || !hasColor() || !m_device->colorSettings())
        return false;
    return m_device->colorSettings()->setGain(gain) == openni::STATUS_OK;
}

int OpenNI2RGBDSensor::getGain()
{
    // The 0 for a closed sensor or one without colour settings cannot be told apart from a real 0.
    if (!m_open || !hasColor() || !m_device->colorSettings())
        return 0;
    return m_device->colorSettings()->getGain();
}

bool OpenNI2RGBDSensor::setExposure(int exposure)
{
    // Unlike the automatic modes, gain and exposure are not read back; the library's status is the
    // whole answer.
    if (!m_open || !hasColor() || !m_device->colorSettings())
        return false;
    return m_device->colorSettings()->setExposure(exposure) == openni::STATUS_OK;
}

int OpenNI2RGBDSensor::getExposure()
{
    if (!m_open || !hasColor() || !m_device->colorSettings())
        return 0;
    return m_device->colorSettings()->getExposure();
}

// Capture ----------------------------------------------------------------------------------------

bool OpenNI2RGBDSensor::start()
{
    // A second start is refused while capture runs, so there is at most one capture task per
    // sensor.
    if (!m_open || m_running)
        return false;
    Device& d = *m_device;
    if (!d.depth.isValid() || d.depth.start() != openni::STATUS_OK) {
        LOG4CXX_ERROR(getLogger(), "OpenNI: Cannot start depth sensor. " << extendedError());
        stop();
        return false;
    }
    // A device with a colour sensor must deliver colour too, unless m_noColor makes hasColor
    // answer false.
    if (hasColor() && !(d.color.isValid() && d.color.start() == openni::STATUS_OK)) {
        LOG4CXX_WARN(getLogger(), "OpenNI: Cannot start color sensor. " << extendedError());
        stop();
        return false;
    }
    // Set before the task is queued, because both loops test it first and would end at once.
    m_running = true;
    // The models for which open asked the device to synchronise its streams; the others have their
    // frames matched by device time.
    if (m_model >= 2 && m_model <= 4)
        m_capture = ReaderThreads::instance().run([this] { runSynchronised(); });
    else
        m_capture = ReaderThreads::instance().run([this] { runUnsynchronised(); });
    return true;
}

bool OpenNI2RGBDSensor::stop()
{
    // A closed sensor gives false, while an open one that is not capturing has no task to wait for
    // and gives true.
    if (!m_open)
        return false;
    m_running = false;
    joinCaptureThread();
    return true;
}

// Returns once the capture loop has ended, or at once when there is none. It must not be called
// from the capture task itself, which would then wait for its own end.
void OpenNI2RGBDSensor::joinCaptureThread()
{
    if (m_capture) {
        m_capture->wait();
        m_capture.reset();
    }
}

void OpenNI2RGBDSensor::runSynchronised()
{
    Device& d = *m_device;
    const bool readColor = m_model != 4 && readsColor();
    const int depthWidth = m_depthFormat.width, depthHeight = m_depthFormat.height;
    const int colorWidth = m_colorFormat.width, colorHeight = m_colorFormat.height;
    if (depthWidth < 0 || (readColor && colorWidth < 0))
        return;

    TypedImage<unsigned short> depthImage(TypeCode::UnsignedShort, depthWidth, depthHeight, 1, 1);
    // Starts as all "no measurement", since convertDepth leaves the image as it is when it refuses
    // a frame.
    std::fill_n(depthImage.pixels(), std::size_t(depthWidth) * std::size_t(depthHeight), 0);
    std::unique_ptr<TypedImage<unsigned char>> colorImage;
    // The colour stream of model 4 is not read; its frames carry a uniform image of value 128 in
    // the size of the depth image.
    if (m_model == 4)
        colorImage = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, depthWidth,
                                                                 depthHeight, 1, 3);
    else if (readColor)
        colorImage = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, colorWidth,
                                                                 colorHeight, 1, 3);
    if (colorImage)
        colorImage->fill(128);

    openni::VideoStream* streams[] = {&d.depth, &d.color};
    // With a count of 1 the library does not look at the second entry, whose stream may not exist.
    const int streamCount = readColor ? 2 : 1;
    openni::VideoFrameRef depthFrame, colorFrame;
    int attempt = -1;
    while (m_running) {
        // Counts every round from 0, failed ones included, so the number given to notifyFrameError
        // is that of the round.
        ++attempt;
        Wait wait = waitForStreams(streams, streamCount, SynchronisedWaitMs, m_running);
        if (wait == Wait::Stopped)
            break;
        if (wait == Wait::Failed) {
            LOG4CXX_WARN(getLogger(), "OpenNI: Cannot read data from device. " << extendedError());
            // A failure is reported but does not end the loop, so capture goes on if the device
            // recovers.
            notifyFrameError(attempt);
            continue;
        }
        // The wait above ends when either stream is ready, which says nothing about the other, so
        // each one gets its own limited wait before it is read.
        wait = readReady(d.depth, depthFrame, SynchronisedWaitMs, m_running);
        if (wait == Wait::Stopped)
            break;
        if (wait == Wait::Failed) {
            LOG4CXX_WARN(getLogger(), "OpenNI: Invalid depth data. " << extendedError());
            continue;
        }
        OpenNI2Frames::convertDepth(viewOf(depthFrame), depthImage.pixels(), depthWidth, depthHeight);
        if (readColor) {
            wait = readReady(d.color, colorFrame, SynchronisedWaitMs, m_running);
            if (wait == Wait::Stopped)
                break;
            if (wait == Wait::Failed) {
                LOG4CXX_WARN(getLogger(), "OpenNI: Invalid color data. " << extendedError());
                continue;
            }
            OpenNI2Frames::copyColor(viewOf(colorFrame), colorImage->pixels(), colorWidth, colorHeight);
        }
        // The next round writes into the same images, so a receiver has to copy what it wants to
        // keep.
        RGBDFrame frame;
        frame.sensor = FrameSender::live(this);
        frame.colorImage = colorImage.get();
        frame.depthImage = &depthImage;
        notifyFrame(frame);
    }
}

void OpenNI2RGBDSensor::runUnsynchronised()
{
    using OpenNI2Frames::FramePairing;
    Device& d = *m_device;
    const bool readColor = readsColor();
    const bool mirror = m_model == 1;
    const int depthWidth = m_depthFormat.width, depthHeight = m_depthFormat.height;
    const int colorWidth = m_colorFormat.width, colorHeight = m_colorFormat.height;
    if (depthWidth < 0 || (readColor && colorWidth < 0))
        return;

    std::vector<std::unique_ptr<TypedImage<unsigned short>>> depthRing;
    std::vector<std::unique_ptr<TypedImage<unsigned char>>> colorRing;
    // One image per slot of FramePairing under the same index, so a slot number names both the
    // times and the pixels.
    for (int i = 0; i < FramePairing::RingSize; ++i) {
        depthRing.push_back(std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, depthWidth,
                                                                         depthHeight, 1, 1));
        if (readColor)
            colorRing.push_back(std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte,
                                                                            colorWidth, colorHeight, 1, 3));
    }
    FramePairing rings;

    openni::VideoStream* depthStream[] = {&d.depth};
    openni::VideoStream* colorStream[] = {&d.color};
    openni::VideoFrameRef depthFrame, colorFrame;
    while (m_running) {
        int ready = -1;
        std::uint64_t depthHost = 0, colorHost = 0;
        // The streams are polled separately to learn which one is ready, and the host time is
        // taken directly after each poll, before reading and converting can delay it.
        const bool depthReady =
            openni::OpenNI::waitForAnyStream(depthStream, 1, &ready, PollWaitMs) == openni::STATUS_OK;
        if (depthReady)
            depthHost = hostMicroseconds();
        const bool colorReady = readColor && openni::OpenNI::waitForAnyStream(
                                                 colorStream, 1, &ready, PollWaitMs) == openni::STATUS_OK;
        if (colorReady)
            colorHost = hostMicroseconds();
        if (!depthReady && !colorReady)
            continue;

        // Stays -1 in a round without a depth frame; it is what decides about sending when colour
        // is not read.
        int storedDepth = -1;
        if (depthReady) {
            if (d.depth.readFrame(&depthFrame) != openni::STATUS_OK || !depthFrame.isValid()) {
                LOG4CXX_WARN(getLogger(), "OpenNI: Invalid depth data. " << extendedError());
                continue;
            }
            // The image is filled before storeDepth marks the slot and moves on. A refused frame
            // leaves image, times and position as they were, and the next frame uses the same
            // slot.
            TypedImage<unsigned short>& image = *depthRing[std::size_t(rings.depthWritePosition())];
            if (!OpenNI2Frames::convertDepth(viewOf(depthFrame), image.pixels(), depthWidth, depthHeight)) {
                LOG4CXX_WARN(getLogger(), "OpenNI: Invalid depth format");
                continue;
            }
            if (mirror)
                OpenNI2Frames::mirrorRows(image.pixels(), depthWidth, depthHeight, 2);
            // The device time serves for pairing, the host time becomes the timestamp of the
            // delivered frame.
            storedDepth = rings.storeDepth(depthFrame.getTimestamp(), depthHost);
        }
        if (colorReady) {
            if (d.color.readFrame(&colorFrame) != openni::STATUS_OK || !colorFrame.isValid()) {
                LOG4CXX_WARN(getLogger(), "OpenNI: Invalid color data. " << extendedError());
                continue;
            }
            TypedImage<unsigned char>& image = *colorRing[std::size_t(rings.colorWritePosition())];
            if (OpenNI2Frames::copyColor(viewOf(colorFrame), image.pixels(), colorWidth, colorHeight)) {
                if (mirror)
                    OpenNI2Frames::mirrorRows(image.pixels(), colorWidth, colorHeight, 3);
                rings.storeColor(colorFrame.getTimestamp(), colorHost);
            } else {
                LOG4CXX_WARN(getLogger(), "OpenNI: Invalid color format");
            }
        }

        if (readColor) {
            // At most one pair per round. Its slots are already invalid, but their images stay
            // intact during notifyFrame because the rings are written only by this loop.
            if (auto pair = rings.takePair()) {
                RGBDFrame frame;
                frame.sensor = FrameSender::live(this);
                frame.colorImage = colorRing[std::size_t(pair->colorSlot)].get();
                frame.depthImage = depthRing[std::size_t(pair->depthSlot)].get();
                frame.colorTimestamp = rings.colorSlot(pair->colorSlot).hostTime;
                frame.depthTimestamp = rings.depthSlot(pair->depthSlot).hostTime;
                notifyFrame(frame);
            }
        } else if (storedDepth >= 0) {
            RGBDFrame frame;
            frame.sensor = FrameSender::live(this);
            frame.depthImage = depthRing[std::size_t(storedDepth)].get();
            frame.depthTimestamp = rings.depthSlot(storedDepth).hostTime;
            // takePair does not run without colour, so the slot is retired here.
            rings.invalidateDepth(storedDepth);
            notifyFrame(frame);
        }
    }
}

// depthBuffer needs two bytes and colorBuffer three bytes per pixel of the chosen formats: at 640
// x 480 these are 614400 and 921600 bytes.
bool OpenNI2RGBDSensor::grab(void* depthBuffer, void* colorBuffer)
{
    // Its waits too run on a reader thread.
    if (!ReaderThreads::isReaderThread()) {
        bool grabbed = false;
        // The method runs itself again on a pooled thread, where the test above fails and the
        // reading below takes place. Capturing by reference works because this caller stays
        // blocked until the task is done.
        ReaderThreads::instance().run([&] { grabbed = grab(depthBuffer, colorBuffer); })->wait();
        return grabbed;
    }
    Device& d = *m_device;
    if (!m_open || !depthBuffer)
        return false;
    const bool readColor = readsColor();
    const int depthWidth = m_depthFormat.width, depthHeight = m_depthFormat.height;
    const int colorWidth = m_colorFormat.width, colorHeight = m_colorFormat.height;
    if (depthWidth < 0 || (readColor && colorWidth < 0))
        return false;

    // Nothing stops a synchronous read but its time-out.
    const std::atomic<bool> keepWaiting{true};
    openni::VideoStream* streams[] = {&d.depth, &d.color};
    if (waitForStreams(streams, readColor ? 2 : 1, GrabWaitMs, keepWaiting) != Wait::Ready)
        return false;

    openni::VideoFrameRef depthFrame;
    if (readReady(d.depth, depthFrame, GrabWaitMs, keepWaiting) != Wait::Ready) {
        LOG4CXX_WARN(getLogger(), "OpenNI: Invalid depth data. " << extendedError());
        return false;
    }
    auto* depth = static_cast<std::uint16_t*>(depthBuffer);
    if (!OpenNI2Frames::convertDepth(viewOf(depthFrame), depth, depthWidth, depthHeight)) {
        LOG4CXX_WARN(getLogger(), "OpenNI: Invalid depth format");
        return false;
    }
    // The same mirroring as in the unsynchronised loop, so single reads and captured frames have
    // the same orientation.
    if (m_model == 1)
        OpenNI2Frames::mirrorRows(depth, depthWidth, depthHeight, 2);
    if (!readColor)
        return true;

    openni::VideoFrameRef colorFrame;
    if (readReady(d.color, colorFrame, GrabWaitMs, keepWaiting) != Wait::Ready) {
        LOG4CXX_WARN(getLogger(), "OpenNI: Invalid color data. " << extendedError());
        return false;
    }
    // Without a buffer the colour frame has still been read from the stream, only its pixels are
    // not copied.
    if (colorBuffer) {
        auto* color = static_cast<std::uint8_t*>(colorBuffer);
        if (OpenNI2Frames::copyColor(viewOf(colorFrame), color, colorWidth, colorHeight)) {
            if (m_model == 1)
                OpenNI2Frames::mirrorRows(color, colorWidth, colorHeight, 3);
        } else {
            LOG4CXX_WARN(getLogger(), "OpenNI: Invalid color format");
        }
    }
    return true;
}

} // namespace Quendrix
