// A scripted OpenNI2 driver: devices, video modes, properties and frames come from the test
// through the control functions of testdriver.h.

#include "testdriver.h"

// ONI_EXPORT_DRIVER at the end of the drivers's classes creates and deletes the driver object
// through these two macros, so they must be defined before it is expanded.
#define XN_NEW(type, arg) new type(arg)
#define XN_DELETE(p) delete (p)
#include <Driver/OniDriverAPI.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

using QxTestDriver::DeviceScript;
using QxTestDriver::Mode;

class TestStream;
class TestDriver;

// This state belongs to the device, not to the stream object, so the mode and mirroring can still
// be read after the runtime has destroyed the stream. The stream pointer is null while no stream
// of this kind exists.
struct StreamState
{
    TestStream* stream = nullptr;
    bool started = false;
    OniVideoMode mode{};
    // -1 means that no client has written it. getProperty reports that as FALSE, while status
    // passes the -1 on.
    int mirroring = -1;
    int nextFrameIndex = 1;
};

// Addresses inside this structure are handed out: info to the runtime, the mode arrays to the
// sensor list, and the structure itself as the frame-sync handle. Entries are therefore never
// erased or moved, and the mode vectors must not change once addDevice has filled them.
struct DeviceState
{
    DeviceScript script;
    OniDeviceInfo info{};
    std::vector<OniVideoMode> depthModes, colorModes;
    std::vector<OniSensorInfo> sensors;
    std::map<int, int> colorProperties;
    std::vector<std::pair<int, int>> colorWrites;
    int openCount = 0;
    bool removed = false;
    bool syncEnabled = false;
    int registration = 0;
    StreamState depth, color;
};

// Process-wide state shared by the runtime's threads and the test.
struct State
{
    // Recursive because the runtime is called back with the lock held, and a listener that enters
    // the driver again on the same thread would otherwise deadlock.
    std::recursive_mutex mutex;
    std::deque<DeviceState> devices; // a deque keeps addresses stable
    TestDriver* driver = nullptr;
    // Separate from the driver pointer, which is set on construction: devices can only be
    // announced once initialize has passed on the runtime's callbacks.
    bool initialised = false;

    /// The latest device of that URI (an earlier one was removed), also when it is removed.
    DeviceState* find(const std::string& uri)
    {
        // Searching from the back matters when a URI is added, removed and added again: the deque
        // then holds two entries with that URI, and the newer one must win.
        for (auto it = devices.rbegin(); it != devices.rend(); ++it)
            if (uri == it->info.uri)
                return &*it;
        return nullptr;
    }
};

State& state()
{
    // Built on first use, so it exists whichever of the runtime and the test gets here first.
    static State s;
    return s;
}

OniVideoMode toOni(const Mode& m)
{
    OniVideoMode v{};
    v.pixelFormat = static_cast<OniPixelFormat>(m.pixelFormat);
    v.resolutionX = m.width;
    v.resolutionY = m.height;
    v.fps = m.fps;
    return v;
}

Mode fromOni(const OniVideoMode& v)
{
    return Mode{static_cast<int>(v.pixelFormat), v.resolutionX, v.resolutionY, v.fps};
}

// Every format other than RGB888 counts as two bytes, which fits the 16-bit depth formats. A mode
// with another pixel size needs its own case here, because deliver derives the data size and
// stride from this value.
int bytesPerPixel(OniPixelFormat format)
{
    return format == ONI_PIXEL_FORMAT_RGB888 ? 3 : 2;
}

class TestStream : public oni::driver::StreamBase
{
  public:
    // Runs under the lock taken by createStream. Resetting the slot makes a new stream start
    // stopped, unmirrored and with frame index 1, whatever an earlier stream left there. Its mode
    // is the first one listed, so a default script starts depth in 640 x 480 at 30 fps.
    TestStream(DeviceState* device, OniSensorType type) : m_device(device), m_type(type)
    {
        StreamState& s = own();
        s = StreamState();
        s.stream = this;
        const auto& modes = type == ONI_SENSOR_DEPTH ? device->depthModes : device->colorModes;
        if (!modes.empty())
            s.mode = modes.front();
    }

    // Clearing the pointer under the lock keeps push from reaching a deleted stream. The mode and
    // mirroring are left for status to report.
    ~TestStream() override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        own().stream = nullptr;
        own().started = false;
    }

    OniStatus setProperty(int id, const void* data, int size) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        StreamState& s = own();
        if (id == ONI_STREAM_PROPERTY_VIDEO_MODE) {
            // A wrong size or a script that refuses modes gives a general error, whereas a
            // well-formed mode that is not listed gives ONI_STATUS_BAD_PARAMETER below. In both
            // cases the current mode stays.
            if (size != sizeof(OniVideoMode) || !m_device->script.acceptVideoModes)
                return ONI_STATUS_ERROR;
            const OniVideoMode* wanted = static_cast<const OniVideoMode*>(data);
            const auto& modes = m_type == ONI_SENSOR_DEPTH ? m_device->depthModes : m_device->colorModes;
            // All fields must match exactly: with only 640 x 480 at 30 fps listed, the same size
            // at 25 fps is rejected.
            for (const OniVideoMode& m : modes)
                if (std::memcmp(&m, wanted, sizeof(OniVideoMode)) == 0) {
                    s.mode = m;
                    return ONI_STATUS_OK;
                }
            return ONI_STATUS_BAD_PARAMETER;
        }
        if (id == ONI_STREAM_PROPERTY_MIRRORING) {
            if (size != sizeof(OniBool))
                return ONI_STATUS_ERROR;
            s.mirroring = *static_cast<const OniBool*>(data);
            return ONI_STATUS_OK;
        }
        if (!colorProperty(id) || size != sizeof(int))
            return ONI_STATUS_NOT_SUPPORTED;
        // Recorded before the refusal check, so refused writes show up too. If 103 holds 100 and a
        // write of 50 is refused, colorWrites gains {103, 50} and the property stays at 100.
        m_device->colorWrites.emplace_back(id, *static_cast<const int*>(data));
        if (m_device->script.refusedWrites.count(id))
            return ONI_STATUS_ERROR;
        // An ignored write still returns OK; the caller can notice it only by reading the old
        // value back.
        if (!m_device->script.ignoredWrites.count(id))
            m_device->colorProperties[id] = *static_cast<const int*>(data);
        return ONI_STATUS_OK;
    }

    OniStatus getProperty(int id, void* data, int* size) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        StreamState& s = own();
        if (id == ONI_STREAM_PROPERTY_VIDEO_MODE) {
            // The size is the buffer's capacity on entry and the number of bytes written on
            // return.
            if (*size < int(sizeof(OniVideoMode)))
                return ONI_STATUS_ERROR;
            *static_cast<OniVideoMode*>(data) = s.mode;
            *size = sizeof(OniVideoMode);
            return ONI_STATUS_OK;
        }
        if (id == ONI_STREAM_PROPERTY_MIRRORING) {
            if (*size < int(sizeof(OniBool)))
                return ONI_STATUS_ERROR;
            *static_cast<OniBool*>(data) = s.mirroring > 0;
            *size = sizeof(OniBool);
            return ONI_STATUS_OK;
        }
        if (!colorProperty(id) || *size < int(sizeof(int)))
            return ONI_STATUS_NOT_SUPPORTED;
        // The property still counts as supported, since its key stays in the map; only reading it
        // fails.
        if (m_device->script.unreadable.count(id))
            return ONI_STATUS_ERROR;
        *static_cast<int*>(data) = m_device->colorProperties[id];
        *size = sizeof(int);
        return ONI_STATUS_OK;
    }

    OniBool isPropertySupported(int id) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        return id == ONI_STREAM_PROPERTY_VIDEO_MODE || id == ONI_STREAM_PROPERTY_MIRRORING ||
               colorProperty(id);
    }

    OniStatus start() override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        if (!m_device->script.startable)
            return ONI_STATUS_ERROR;
        own().started = true;
        return ONI_STATUS_OK;
    }

    void stop() override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        own().started = false;
    }

    /// Called with the state locked; the frame is raised after the lock is given up by the
    /// caller holding a reference to this stream only while it is started.
    void deliver(std::uint64_t timestamp, const void* bytes, size_t byteCount, int pixelFormat,
                 int frameIndex)
    {
        StreamState& s = own();
        // If the runtime supplies no frame, nothing is raised and the frame index does not
        // advance.
        OniFrame* frame = getServices().acquireFrame();
        if (!frame)
            return;
        const int bpp = bytesPerPixel(s.mode.pixelFormat);
        // For 640 x 480 this is 614400 bytes of depth or 921600 bytes of RGB.
        const int dataSize = s.mode.resolutionX * s.mode.resolutionY * bpp;
        // The buffer may hold an earlier frame, so it is cleared before the copy. Input longer
        // than the frame is cut off; ten depth values fill 20 bytes and leave the rest 0.
        std::memset(frame->data, 0, size_t(dataSize));
        std::memcpy(frame->data, bytes, std::min(byteCount, size_t(dataSize)));
        frame->dataSize = dataSize;
        frame->sensorType = m_type;
        frame->timestamp = timestamp;
        // A given index also moves the counter: after a frame pushed with index 10, the next one
        // without an index gets 11.
        frame->frameIndex = frameIndex >= 0 ? frameIndex : s.nextFrameIndex;
        s.nextFrameIndex = frame->frameIndex + 1;
        frame->width = s.mode.resolutionX;
        frame->height = s.mode.resolutionY;
        frame->videoMode = s.mode;
        // Only the reported format changes. The data size and stride still follow the stream's own
        // mode.
        if (pixelFormat != 0)
            frame->videoMode.pixelFormat = static_cast<OniPixelFormat>(pixelFormat);
        frame->croppingEnabled = FALSE;
        frame->cropOriginX = frame->cropOriginY = 0;
        frame->stride = s.mode.resolutionX * bpp;
        raiseNewFrame(frame);
        // Gives up the reference obtained from acquireFrame, so it has to come after the frame is
        // raised.
        getServices().releaseFrame(frame);
    }

  private:
    StreamState& own() { return m_type == ONI_SENSOR_DEPTH ? m_device->depth : m_device->color; }
    bool colorProperty(int id) const
    {
        // Uses count rather than operator[], which would insert the id and thereby make it
        // supported.
        return m_type == ONI_SENSOR_COLOR && m_device->colorProperties.count(id) > 0;
    }

    DeviceState* m_device;
    OniSensorType m_type;
};

class TestDevice : public oni::driver::DeviceBase
{
  public:
    explicit TestDevice(DeviceState* device) : m_device(device) {}

    // The runtime gets a pointer into the device's own storage and must not free it.
    OniStatus getSensorInfoList(OniSensorInfo** infos, int* count) override
    {
        *infos = m_device->sensors.data();
        *count = int(m_device->sensors.size());
        return ONI_STATUS_OK;
    }

    oni::driver::StreamBase* createStream(OniSensorType type) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        // A missing sensor is also absent from the sensor list, while one that is merely not
        // creatable is listed and fails only here.
        const DeviceScript& script = m_device->script;
        if (type == ONI_SENSOR_DEPTH && script.depthSensor && script.depthStreamCreatable)
            return new TestStream(m_device, type);
        if (type == ONI_SENSOR_COLOR && script.colorSensor && script.colorStreamCreatable)
            return new TestStream(m_device, type);
        return nullptr;
    }

    void destroyStream(oni::driver::StreamBase* stream) override { delete stream; }

    OniStatus setProperty(int id, const void* data, int size) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        if (id != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION || size != sizeof(int))
            return ONI_STATUS_NOT_SUPPORTED;
        if (!m_device->script.acceptRegistration)
            return ONI_STATUS_ERROR;
        m_device->registration = *static_cast<const int*>(data);
        return ONI_STATUS_OK;
    }

    OniStatus getProperty(int id, void* data, int* size) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        if (id != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION || *size < int(sizeof(int)))
            return ONI_STATUS_NOT_SUPPORTED;
        *static_cast<int*>(data) = m_device->registration;
        *size = sizeof(int);
        return ONI_STATUS_OK;
    }

    OniBool isPropertySupported(int id) override { return id == ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION; }

    // Follows the same switch as setProperty, for every mode. The property itself is reported as
    // supported even when writes to it are refused.
    OniBool isImageRegistrationModeSupported(OniImageRegistrationMode) override
    {
        return m_device->script.acceptRegistration;
    }

    DeviceState* device() const { return m_device; }

  private:
    DeviceState* m_device;
};

class TestDriver : public oni::driver::DriverBase
{
  public:
    explicit TestDriver(OniDriverServices* services) : DriverBase(services)
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        state().driver = this;
    }

    OniStatus initialize(oni::driver::DeviceConnectedCallback connected,
                         oni::driver::DeviceDisconnectedCallback disconnected,
                         oni::driver::DeviceStateChangedCallback changed, void* cookie) override
    {
        // The base class stores the callbacks that deviceConnected uses, so this must precede the
        // loop.
        DriverBase::initialize(connected, disconnected, changed, cookie);
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        state().initialised = true;
        // Announces what was added before initialisation. Setting the flag under the same lock
        // leaves later devices to addDevice, so none is missed or announced twice.
        for (DeviceState& d : state().devices)
            if (!d.removed)
                deviceConnected(&d.info);
        return ONI_STATUS_OK;
    }

    void announce(const DeviceState& d) { deviceConnected(&d.info); }
    void unplug(DeviceState& d) { deviceDisconnected(&d.info); }

    oni::driver::DeviceBase* deviceOpen(const char* uri, const char*) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        DeviceState* d = state().find(uri);
        if (!d || d->removed || !d->script.openable)
            return nullptr;
        // Several opens of one device share its DeviceState, each through its own TestDevice.
        ++d->openCount;
        return new TestDevice(d);
    }

    void deviceClose(oni::driver::DeviceBase* device) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        auto* test = static_cast<TestDevice*>(device);
        // The count is reached through the device object, so it must be lowered before the delete.
        --test->device()->openCount;
        delete test;
    }

    // Clearing the pointer stops the control functions from calling a driver that is about to be
    // destroyed. The devices stay, and a driver initialised later announces them again.
    void shutdown() override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        state().initialised = false;
        state().driver = nullptr;
    }

    // The first device found to own one of the streams decides the result. Its DeviceState serves
    // as the group handle that disableFrameSync gets back.
    void* enableFrameSync(oni::driver::StreamBase** streams, int count) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        for (DeviceState& d : state().devices)
            for (int i = 0; i < count; ++i)
                if (d.depth.stream == streams[i] || d.color.stream == streams[i]) {
                    if (!d.script.acceptSync)
                        return nullptr;
                    d.syncEnabled = true;
                    return &d;
                }
        return nullptr;
    }

    void disableFrameSync(void* group) override
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        if (group)
            static_cast<DeviceState*>(group)->syncEnabled = false;
    }
};

// The lock is held through the delivery, so the stream can be neither stopped nor destroyed by
// another thread between the check and the frame.
bool push(const std::string& uri, bool depth, std::uint64_t timestamp, const void* bytes, size_t count,
          int pixelFormat, int frameIndex)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    DeviceState* d = state().find(uri);
    if (!d)
        return false;
    StreamState& s = depth ? d->depth : d->color;
    if (!s.stream || !s.started)
        return false;
    s.stream->deliver(timestamp, bytes, count, pixelFormat, frameIndex);
    return true;
}

} // namespace

ONI_EXPORT_DRIVER(TestDriver)

namespace QxTestDriver {

void addDevice(const DeviceScript& script)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().devices.emplace_back();
    DeviceState& d = state().devices.back();
    d.script = script;
    // At most ONI_MAX_STR - 1 characters are copied into zeroed arrays, so the last byte stays 0
    // and the strings are terminated.
    std::strncpy(d.info.uri, script.uri.c_str(), ONI_MAX_STR - 1);
    std::strncpy(d.info.vendor, script.vendor.c_str(), ONI_MAX_STR - 1);
    std::strncpy(d.info.name, script.name.c_str(), ONI_MAX_STR - 1);
    for (const Mode& m : script.depthModes)
        d.depthModes.push_back(toOni(m));
    for (const Mode& m : script.colorModes)
        d.colorModes.push_back(toOni(m));
    // The sensor entries keep raw pointers to the mode arrays, so both lists must be complete by
    // now; a later push_back could reallocate them.
    if (script.depthSensor)
        d.sensors.push_back(OniSensorInfo{ONI_SENSOR_DEPTH, int(d.depthModes.size()), d.depthModes.data()});
    if (script.colorSensor)
        d.sensors.push_back(OniSensorInfo{ONI_SENSOR_COLOR, int(d.colorModes.size()), d.colorModes.data()});
    d.colorProperties = script.colorProperties;
    // Comes last because the runtime may open the device from within the callback. Before
    // initialisation nothing is sent, and initialize announces the device instead.
    if (state().initialised && state().driver)
        state().driver->announce(d);
}

bool removeDevice(const std::string& uri)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    DeviceState* d = state().find(uri);
    if (!d || d->removed)
        return false;
    // Set before the runtime is told, so an attempt to open the device during the callback already
    // fails.
    d->removed = true;
    if (state().initialised && state().driver)
        state().driver->unplug(*d);
    return true;
}

bool pushDepth(const std::string& uri, std::uint64_t timestamp, const std::vector<std::uint16_t>& values,
               int pixelFormat, int frameIndex)
{
    return push(uri, true, timestamp, values.data(), values.size() * sizeof(std::uint16_t), pixelFormat,
                frameIndex);
}

bool pushColor(const std::string& uri, std::uint64_t timestamp, const std::vector<std::uint8_t>& rgb,
               int pixelFormat, int frameIndex)
{
    return push(uri, false, timestamp, rgb.data(), rgb.size(), pixelFormat, frameIndex);
}

// Returns a copy taken under the lock. An unknown URI gives the defaults with known false, and a
// mode is all zeros until the first stream of its kind has been created.
DeviceStatus status(const std::string& uri)
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    DeviceStatus result;
    DeviceState* d = state().find(uri);
    if (!d)
        return result;
    result.known = true;
    result.removed = d->removed;
    result.openCount = d->openCount;
    result.syncEnabled = d->syncEnabled;
    result.registration = d->registration;
    result.depthStream = d->depth.stream != nullptr;
    result.colorStream = d->color.stream != nullptr;
    result.depthStarted = d->depth.started;
    result.colorStarted = d->color.started;
    result.depthMode = fromOni(d->depth.mode);
    result.colorMode = fromOni(d->color.mode);
    result.depthMirroring = d->depth.mirroring;
    result.colorMirroring = d->color.mirroring;
    result.colorProperties = d->colorProperties;
    result.colorWrites = d->colorWrites;
    return result;
}

// Turns false again after shutdown.
bool loadedByRuntime()
{
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    return state().driver != nullptr;
}

} // namespace QxTestDriver
