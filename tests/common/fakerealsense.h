/*
 * Plays back camera data that a test scripts and records what the code using the RealSense
 * interfaces asked for. Control passes from the backend to a session, a capture and a device,
 * whose asynchronous read returns a sync point; synchronizing that takes one queued frame and
 * fills the caller's sample. These objects work on the same shared world and cameras, so an edit
 * by the test shows in devices that already exist. The mutex guards the frame queue, while the
 * other camera fields are read without a lock. A UV map is there for a projection only after a
 * successful synchronize.
 */
#pragma once
// A scripted RealSense device layer for tests: cameras with profiles, properties, automatic modes,
// calibration and queued frames, installed process-wide through RealSense::setBackend. The test
// edits a camera's fields directly (not while its capture thread reads frames) and sees what the
// sensor did in its record fields.

#include "sensors/realsensebackend.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace QxTest {

namespace rs = Quendrix::RealSense;

// Pitch and bytes are handed out as given, without being checked against the size and format, so
// the test has to make them agree.
struct FakeImageSpec
{
    int width = 0, height = 0;
    std::uint32_t format = 0;
    int pitch = 0;
    std::vector<std::uint8_t> bytes;
    bool refuseAccess = false;
};

struct FakeFrame
{
    FakeImageSpec depth, color;
    std::vector<float> uv; ///< empty: the UV query fails
    // Makes synchronize fail for this frame, which is used up all the same.
    bool failSync = false;
};

struct FakeCamera
{
    std::u16string name = u"Camera";
    // Reported as it stands in the device info; it is not derived from the profile lists below.
    int streams = 3;
    // A profile's position in its list is the index that queryStreamProfileSet takes, and an index
    // past the end fails.
    std::vector<rs::ProfileSet> depthProfiles, colorProfiles, combinedProfiles;
    bool refuseProfileSet = false;
    // An id missing here makes both reading and setting that property fail.
    std::map<int, float> properties;
    std::map<int, rs::PropertyInfo> infos;
    // Holds 0 or 1 once set through the device. Reading a missing id fails, but setting one adds
    // it, unless refusedAuto lists it.
    std::map<int, int> autoModes;
    std::set<int> refusedAuto;
    bool projection = true;
    // False makes queryCalibration return null. An empty optional below fails later instead: the
    // calibration object exists, but the query for that stream fails.
    bool calibration = true;
    std::optional<rs::StreamCalibration> depthCalibration, colorCalibration;
    rs::StreamTransform colorTransform;

    // What the sensor did.
    std::vector<std::pair<int, float>> propertyWrites;
    // Accepted sets only; a refused one leaves no entry, unlike a refused property write.
    std::vector<rs::ProfileSet> appliedProfiles;
    std::vector<int> resets;

    // Frames waiting to be read.
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<FakeFrame> frames;

    // May be called while another thread waits in synchronize. Frames are read in the order they
    // were pushed.
    void push(FakeFrame frame)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(std::move(frame));
        }
        // Notified after the lock is released, so a woken reader need not wait for this thread to
        // give up the mutex.
        arrived.notify_all();
    }
};

struct FakeImplementation
{
    bool captureCreatable = true;
    std::vector<std::shared_ptr<FakeCamera>> cameras;
};

struct FakeWorld
{
    std::vector<FakeImplementation> implementations;
    // Returned from setCoordinateSystem, which records the requested system whatever this status
    // is.
    int coordinateStatus = rs::Ok;
    std::vector<std::uint32_t> coordinateSystems;
    int sessions = 0;
};

class FakeImage : public rs::Image
{
  public:
    explicit FakeImage(FakeImageSpec spec) : m_spec(std::move(spec)) {}
    rs::ImageInfo info() const override { return {m_spec.width, m_spec.height, m_spec.format}; }
    int acquireAccess(rs::ImageData& data) override
    {
        if (m_spec.refuseAccess)
            return rs::Failed;
        data.pitch = m_spec.pitch;
        // Points into the image's own copy of the bytes, so it stays valid as long as the image
        // lives, and releaseAccess has nothing to undo.
        data.plane = m_spec.bytes.data();
        return rs::Ok;
    }
    void releaseAccess() override {}
    const FakeImageSpec& spec() const { return m_spec; }

  private:
    FakeImageSpec m_spec;
};

/// Hands the next queued frame to the sample once one is there.
class FakeSyncPoint : public rs::SyncPoint
{
  public:
    // Keeps references to the sample and the UV vector, so both must outlive the sync point. The
    // vector belongs to the device and its projections.
    FakeSyncPoint(std::shared_ptr<FakeCamera> camera, rs::Sample& sample, std::vector<float>& uv)
        : m_camera(std::move(camera)), m_sample(sample), m_uv(uv)
    {
    }
    int synchronize(int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_camera->mutex);
        // The predicate is tested before waiting, so a frame that is already queued returns at
        // once, and a wakeup without a frame goes on waiting for the rest of the timeout.
        if (!m_camera->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return !m_camera->frames.empty(); }))
            return rs::Timeout;
        FakeFrame frame = std::move(m_camera->frames.front());
        m_camera->frames.pop_front();
        // The frame has left the queue by now, so the next call moves on to the following one.
        // Sample and UV map keep their earlier contents.
        if (frame.failSync)
            return rs::Failed;
        m_sample.depth = std::make_unique<FakeImage>(frame.depth);
        m_sample.color = std::make_unique<FakeImage>(frame.color);
        // Replaces the map along with the images, so an empty one clears the map of the frame
        // before.
        m_uv = frame.uv;
        return rs::Ok;
    }

  private:
    std::shared_ptr<FakeCamera> m_camera;
    rs::Sample& m_sample;
    std::vector<float>& m_uv;
};

class FakeCalibration : public rs::Calibration
{
  public:
    explicit FakeCalibration(std::shared_ptr<FakeCamera> camera) : m_camera(std::move(camera)) {}
    int queryStreamProjectionParameters(int stream, rs::StreamCalibration& calibration,
                                        rs::StreamTransform& transform) override
    {
        // A stream other than CalibrationDepth gets the color calibration.
        const auto& c =
            stream == rs::CalibrationDepth ? m_camera->depthCalibration : m_camera->colorCalibration;
        if (!c)
            return rs::Failed;
        calibration = *c;
        // Only the color stream has a scripted transform; the others get a default-constructed
        // one.
        transform = stream == rs::CalibrationColor ? m_camera->colorTransform : rs::StreamTransform();
        return rs::Ok;
    }

  private:
    std::shared_ptr<FakeCamera> m_camera;
};

class FakeProjection : public rs::Projection
{
  public:
    // The camera is copied into both members rather than moved, since the second still needs it
    // after the first is made.
    FakeProjection(std::shared_ptr<FakeCamera> camera, std::shared_ptr<std::vector<float>> uv)
        : m_camera(camera), m_calibration(camera), m_uv(std::move(uv))
    {
    }
    int queryUVMap(rs::Image& depth, float* uv) override
    {
        const rs::ImageInfo info = depth.info();
        // The map holds two floats for each depth pixel: a 4 x 2 image needs exactly 16. An empty
        // or differently sized map fails here, before the copy into the caller's buffer, which
        // must have room for that many.
        if (m_uv->size() != std::size_t(info.width) * std::size_t(info.height) * 2)
            return rs::Failed;
        std::memcpy(uv, m_uv->data(), m_uv->size() * sizeof(float));
        return rs::Ok;
    }
    // The calibration is a member of the projection, so the returned pointer is valid only while
    // the projection lives.
    rs::Calibration* queryCalibration() override { return m_camera->calibration ? &m_calibration : nullptr; }

  private:
    std::shared_ptr<FakeCamera> m_camera;
    FakeCalibration m_calibration;
    std::shared_ptr<std::vector<float>> m_uv;
};

class FakeDevice : public rs::Device
{
  public:
    explicit FakeDevice(std::shared_ptr<FakeCamera> camera)
        : m_camera(std::move(camera)), m_uv(std::make_shared<std::vector<float>>())
    {
    }
    int queryStreamProfileSet(int mask, int index, rs::ProfileSet& profiles) override
    {
        // A mask that is neither depth alone nor color alone selects the combined list.
        const auto& list = mask == rs::DepthStream   ? m_camera->depthProfiles
                           : mask == rs::ColorStream ? m_camera->colorProfiles
                                                     : m_camera->combinedProfiles;
        if (index < 0 || index >= int(list.size()))
            return rs::Failed;
        profiles = list[std::size_t(index)];
        return rs::Ok;
    }
    int setStreamProfileSet(const rs::ProfileSet& profiles) override
    {
        if (m_camera->refuseProfileSet)
            return rs::Failed;
        m_camera->appliedProfiles.push_back(profiles);
        return rs::Ok;
    }
    std::unique_ptr<rs::Projection> createProjection() override
    {
        if (!m_camera->projection)
            return nullptr;
        // Shares the device's UV vector instead of copying it, so a projection created before the
        // first frame still sees the map of the latest sample.
        return std::make_unique<FakeProjection>(m_camera, m_uv);
    }
    int queryProperty(int id, float& value) override
    {
        auto it = m_camera->properties.find(id);
        if (it == m_camera->properties.end())
            return rs::Failed;
        value = it->second;
        return rs::Ok;
    }
    int queryPropertyInfo(int id, rs::PropertyInfo& info) override
    {
        auto it = m_camera->infos.find(id);
        if (it == m_camera->infos.end())
            return rs::Failed;
        info = it->second;
        return rs::Ok;
    }
    int setProperty(int id, float value) override
    {
        // Recorded before the check, so the test also sees writes to properties the camera lacks.
        // The value is stored as given, without a look at the range in infos.
        m_camera->propertyWrites.emplace_back(id, value);
        if (!m_camera->properties.count(id))
            return rs::Failed;
        m_camera->properties[id] = value;
        return rs::Ok;
    }
    int queryPropertyAuto(int id, int& on) override
    {
        auto it = m_camera->autoModes.find(id);
        if (it == m_camera->autoModes.end())
            return rs::Failed;
        on = it->second;
        return rs::Ok;
    }
    int setPropertyAuto(int id, bool on) override
    {
        if (m_camera->refusedAuto.count(id))
            return rs::Failed;
        m_camera->autoModes[id] = on ? 1 : 0;
        return rs::Ok;
    }
    void resetProperties(int mask) override { m_camera->resets.push_back(mask); }
    // Returns without waiting; the sample stays untouched until the sync point is synchronized.
    // Reading a single stream is refused.
    int readStreamsAsync(int mask, rs::Sample& sample, std::unique_ptr<rs::SyncPoint>& syncPoint) override
    {
        if (mask != rs::BothStreams)
            return rs::Failed;
        syncPoint = std::make_unique<FakeSyncPoint>(m_camera, sample, *m_uv);
        return rs::Ok;
    }

  private:
    std::shared_ptr<FakeCamera> m_camera;
    std::shared_ptr<std::vector<float>> m_uv; // the UV map of the latest sample
};

class FakeCapture : public rs::Capture
{
  public:
    explicit FakeCapture(const FakeImplementation& implementation) : m_implementation(implementation) {}
    int queryDeviceInfo(int index, rs::DeviceInfo& info) override
    {
        if (index < 0 || index >= int(m_implementation.cameras.size()))
            return rs::Failed;
        info.name = m_implementation.cameras[std::size_t(index)]->name;
        info.streams = m_implementation.cameras[std::size_t(index)]->streams;
        return rs::Ok;
    }
    std::unique_ptr<rs::Device> createDevice(int index) override
    {
        if (index < 0 || index >= int(m_implementation.cameras.size()))
            return nullptr;
        return std::make_unique<FakeDevice>(m_implementation.cameras[std::size_t(index)]);
    }

  private:
    // Refers to an element of the world's vector, so the world must outlive the capture and its
    // implementations must not be added or removed meanwhile. Each device, in contrast, shares
    // ownership of its camera.
    const FakeImplementation& m_implementation;
};

class FakeSession : public rs::Session
{
  public:
    explicit FakeSession(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    int queryImplementation(const rs::ImplementationDesc& templ, int index,
                            rs::ImplementationDesc& found) override
    {
        // Only the capture group and subgroup are answered. A caller can count the index up from 0
        // until this fails: with one implementation, 0 succeeds and 1 fails.
        if (templ.group != rs::CaptureGroup || templ.subgroup != rs::CaptureSubgroup || index < 0 ||
            index >= int(m_world->implementations.size()))
            return rs::Failed;
        found = templ;
        // The handle is the index into the world's list, which createCapture uses unchecked, so it
        // takes only descriptions filled in here.
        found.handle = index;
        return rs::Ok;
    }
    std::unique_ptr<rs::Capture> createCapture(const rs::ImplementationDesc& implementation) override
    {
        const FakeImplementation& impl = m_world->implementations[std::size_t(implementation.handle)];
        if (!impl.captureCreatable)
            return nullptr;
        return std::make_unique<FakeCapture>(impl);
    }
    int setCoordinateSystem(std::uint32_t system) override
    {
        m_world->coordinateSystems.push_back(system);
        return m_world->coordinateStatus;
    }

  private:
    std::shared_ptr<FakeWorld> m_world;
};

class FakeBackend : public rs::Backend
{
  public:
    explicit FakeBackend(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    std::unique_ptr<rs::Session> createSession() override
    {
        // Counts sessions ever created; the number does not fall when one is destroyed.
        ++m_world->sessions;
        return std::make_unique<FakeSession>(m_world);
    }

  private:
    std::shared_ptr<FakeWorld> m_world;
};

// Profiles and calibrations ----------------------------------------------------------------------

inline rs::StreamProfile profile(int width, int height, std::uint32_t format, float minRate,
                                 std::uint32_t options = 0)
{
    rs::StreamProfile p;
    p.width = width;
    p.height = height;
    p.pixelFormat = format;
    p.minFrameRate = minRate;
    // One fixed rate: passing 30 gives a range from 30 to 30.
    p.maxFrameRate = minRate;
    p.options = options;
    return p;
}

inline rs::ProfileSet colorOnly(const rs::StreamProfile& p)
{
    // The depth profile stays default-constructed, as the color profile does in depthOnly.
    rs::ProfileSet s;
    s.color = p;
    return s;
}

inline rs::ProfileSet depthOnly(const rs::StreamProfile& p)
{
    rs::ProfileSet s;
    s.depth = p;
    return s;
}

inline rs::ProfileSet combined(const rs::StreamProfile& color, const rs::StreamProfile& depth)
{
    rs::ProfileSet s;
    s.color = color;
    s.depth = depth;
    return s;
}

inline rs::StreamCalibration calibration(float fx, float fy, float cx, float cy)
{
    // Fields other than focal length and principal point keep their defaults.
    rs::StreamCalibration c;
    c.focalLength[0] = fx;
    c.focalLength[1] = fy;
    c.principalPoint[0] = cx;
    c.principalPoint[1] = cy;
    return c;
}

/// Installs a scripted layer with one implementation holding one camera for its lifetime;
/// the null layer comes back at the end.
class ScopedFakeRealSense
{
  public:
    ScopedFakeRealSense() : world(std::make_shared<FakeWorld>()), camera(std::make_shared<FakeCamera>())
    {
        world->implementations.resize(1);
        world->implementations[0].cameras.push_back(camera);
        // The backend shares the world with this object, so a test can go on changing world and
        // camera after the installation.
        rs::setBackend(std::make_shared<FakeBackend>(world));
    }
    ~ScopedFakeRealSense() { rs::setBackend(nullptr); }
    // Not copyable, because the destructor of a copy would remove the backend while the first
    // object still counts on it.
    ScopedFakeRealSense(const ScopedFakeRealSense&) = delete;
    ScopedFakeRealSense& operator=(const ScopedFakeRealSense&) = delete;

    std::shared_ptr<FakeWorld> world;
    std::shared_ptr<FakeCamera> camera; ///< the first camera ("0 0")
};

} // namespace QxTest
