#pragma once
// Shared by the suites of the frame hand-over and the reconstruction loop: a record of the GUI
// effects, an engine that answers from a script and records every call, flat test frames, and a
// small sequence file writer.

#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructioneffects.h"
#include "reconstruction/surfacereconstruction.h"
#include "sensors/imagerecorder.h"

#include "scriptedsensor.h"

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace QxLoopTest {

using DepthImage = Quendrix::TypedImage<unsigned short>;
using ColorImage = Quendrix::TypedImage<unsigned char>;

/// Every effect the hand-over and the loop ask for, in order.
class RecordingEffects : public Quendrix::ReconstructionEffects
{
  public:
    void hideBusyDialog() override { ++busyHides; }
    void showTrackingState(bool tracked) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lights.push_back(tracked);
    }
    void showVideoRate(double fps) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        videoRates.push_back(fps);
    }
    void showReconstructionRate(double fps) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reconstructionRates.push_back(fps);
    }
    void requestStop() override { ++stops; }
    void requestLowResolution() override { ++lowResolutionRequests; }
    void requestEndRecording() override { ++endRecordingRequests; }

    std::vector<bool> trackingStates() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lights;
    }
    std::vector<double> videoRateValues() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return videoRates;
    }

    std::atomic<int> busyHides{0};
    std::atomic<int> stops{0};
    std::atomic<int> lowResolutionRequests{0};
    std::atomic<int> endRecordingRequests{0};

  private:
    mutable std::mutex mutex;
    std::vector<bool> lights;
    std::vector<double> videoRates;
    std::vector<double> reconstructionRates;
};

/// One call the engine received: a setPose, or a frame step with its arguments.
struct EngineCall
{
    bool isSetPose = false;
    bool hasPose = false;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Zero(); ///< the pose set or given
    bool track = false;
    bool integrate = false;
    bool force = false;
    bool scene = false;
    bool hasDepthK = false;
    bool hasMapping = false;
    bool hasSensorT = false;
    std::vector<unsigned short> depth; ///< the depth image as the engine saw it
    int result = 0;
};

/// An engine whose frame steps answer from a script (0 once the script is used up) and whose
/// pose after a tracked step comes from a pose script (unchanged once that is used up).
class ScriptedEngine : public Quendrix::SurfaceReconstruction
{
  public:
    bool init(Quendrix::ReconstructionParameters* parameters) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_inits;
        if (!initResult)
            return false;
        m_pose = parameters->volumeTransformation().cast<float>();
        m_initialised = true;
        return true;
    }
    void release() override { m_initialised = false; }
    int processFrame(const DepthImage* depth, const ColorImage*, const Eigen::Matrix3d* depthK,
                     const Quendrix::TypedImage<float>* mapping, const Eigen::Matrix4d* pose, bool track,
                     ColorImage* scene, bool integrate, const Eigen::Matrix4d* sensorT, bool force) override
    {
        inStep = true;
        int result;
        int delay;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            EngineCall call;
            call.hasPose = pose != nullptr;
            if (pose)
                call.pose = *pose;
            call.track = track;
            call.integrate = integrate;
            call.force = force;
            call.scene = scene != nullptr;
            call.hasDepthK = depthK != nullptr;
            call.hasMapping = mapping != nullptr;
            call.hasSensorT = sensorT != nullptr;
            if (depth)
                call.depth.assign(depth->pixels(), depth->pixels() + depth->elementCount());
            result = 0;
            if (!m_results.empty()) {
                result = m_results.front();
                m_results.pop_front();
            }
            call.result = result;
            m_calls.push_back(call);
            if (pose)
                m_pose = pose->cast<float>();
            if (result == 0 && !(pose && !track) && !m_poses.empty()) {
                m_pose = m_poses.front();
                m_poses.pop_front();
            }
            if (scene)
                std::fill_n(scene->pixels(), scene->elementCount(), sceneValue.load());
            delay = stepDelayMs.load();
        }
        if (delay > 0)
            Quendrix::sleepMs(delay);
        ++m_steps;
        inStep = false;
        return result;
    }
    Eigen::Matrix4f getPose() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pose;
    }
    void setPose(const Eigen::Matrix4f& pose) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pose = pose;
        EngineCall call;
        call.isSetPose = true;
        call.pose = pose.cast<double>();
        m_calls.push_back(call);
    }
    void resetVolume() override { ++m_resets; }

    void scriptResults(std::initializer_list<int> results)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.insert(m_results.end(), results.begin(), results.end());
    }
    void scriptPoses(const std::vector<Eigen::Matrix4d>& poses)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& p : poses)
            m_poses.push_back(p.cast<float>());
    }
    std::vector<EngineCall> calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    /// The frame steps only.
    std::vector<EngineCall> steps() const
    {
        std::vector<EngineCall> result;
        for (const EngineCall& c : calls())
            if (!c.isSetPose)
                result.push_back(c);
        return result;
    }
    std::vector<Eigen::Matrix4d> setPoses() const
    {
        std::vector<Eigen::Matrix4d> result;
        for (const EngineCall& c : calls())
            if (c.isSetPose)
                result.push_back(c.pose);
        return result;
    }
    int stepCount() const { return m_steps.load(); }
    int resetCount() const { return m_resets.load(); }

    bool initResult = true;
    std::atomic<int> stepDelayMs{0};
    std::atomic<unsigned char> sceneValue{77};
    std::atomic<bool> inStep{false};

  private:
    mutable std::mutex m_mutex;
    std::vector<EngineCall> m_calls;
    std::deque<int> m_results;
    std::deque<Eigen::Matrix4f> m_poses;
    Eigen::Matrix4f m_pose = Eigen::Matrix4f::Identity();
    bool m_initialised = false;
    int m_inits = 0;
    std::atomic<int> m_steps{0};
    std::atomic<int> m_resets{0};
};

inline std::unique_ptr<DepthImage> flatDepth(unsigned short value, int width = 64, int height = 48)
{
    auto image = std::make_unique<DepthImage>(Quendrix::TypeCode::UnsignedShort, width, height, 1, 1);
    std::fill_n(image->pixels(), image->elementCount(), value);
    return image;
}

inline std::unique_ptr<ColorImage> flatColor(unsigned char value, int width = 64, int height = 48)
{
    auto image = std::make_unique<ColorImage>(Quendrix::TypeCode::UnsignedByte, width, height, 1, 3);
    image->fill(value);
    return image;
}

inline Eigen::Matrix3d intrinsics(double f, double cx, double cy)
{
    Eigen::Matrix3d k;
    k << f, 0.0, cx, 0.0, f, cy, 0.0, 0.0, 1.0;
    return k;
}

/// Parameters of `sensors` new sensors with the given image sizes (0: none) and simple intrinsics.
inline void setUpSensors(Quendrix::ReconstructionParameters& parameters, int sensors, int width = 64,
                         int height = 48, int colorWidth = 64, int colorHeight = 48)
{
    parameters.setNumberOfSensors(0);
    parameters.setNumberOfSensors(sensors);
    for (int s = 0; s < sensors; ++s) {
        parameters.setDepthWidth(s, width);
        parameters.setDepthHeight(s, height);
        parameters.setColorWidth(s, colorWidth);
        parameters.setColorHeight(s, colorHeight);
        parameters.setDepthIntrinsics(s, intrinsics(0.8 * width, 0.5 * width, 0.5 * height));
    }
}

/// `count` scripted sensors delivering to the hand-over, which takes them as its open sensors.
inline std::vector<std::unique_ptr<QxTest::ScriptedSensor>> connectSensors(Quendrix::FrameHandover& handover,
                                                                           int count)
{
    std::vector<std::unique_ptr<QxTest::ScriptedSensor>> sensors;
    std::vector<Quendrix::RGBDSensor*> open;
    for (int s = 0; s < count; ++s) {
        sensors.push_back(std::make_unique<QxTest::ScriptedSensor>());
        sensors.back()->addListener(&handover);
        open.push_back(sensors.back().get());
    }
    handover.setSources(open, nullptr);
    return sensors;
}

/// The hand-over's per-sensor state and images for `count` sensors, and `count` scripted sensors
/// delivering to it; none when the images cannot be made.
inline std::vector<std::unique_ptr<QxTest::ScriptedSensor>> attachSensors(Quendrix::FrameHandover& handover,
                                                                          int count)
{
    handover.setSensorCount(count);
    for (int s = 0; s < count; ++s)
        if (!handover.allocateSensorImages(s))
            return {};
    return connectSensors(handover, count);
}

/// Writes a single-sensor sequence file without poses; frame i comes from make(i).
inline bool writeSequence(
    const std::string& path, int frames, int width, int height, const Eigen::Matrix3d& k,
    const std::function<std::pair<std::unique_ptr<DepthImage>, std::unique_ptr<ColorImage>>(int)>& make)
{
    Quendrix::ImageRecorder recorder(path);
    if (!recorder.open(width, height, width, height, &k, nullptr, nullptr))
        return false;
    recorder.startWriter();
    for (int i = 0; i < frames; ++i) {
        auto frame = make(i);
        // The queue may be full for a moment while the writer catches up.
        Quendrix::Timer waited;
        while (recorder.addFrame(frame.first.get(), frame.second.get(), 0, 0) < 0) {
            if (recorder.hasFailed() || waited.elapsed() > 10000.0)
                return false;
            Quendrix::sleepMs(2);
        }
    }
    recorder.stop();
    return recorder.finish() && !recorder.hasFailed();
}

/// The engine driven with the reconstruction loop's rules over one sensor's frames (no pose given,
/// no relocaliser): every frame counts as tracked at the start, a frame is fused only while the
/// counter of consecutive tracked frames stands at five, and after a lost frame the next starts
/// from the last fully tracked pose. The tracked count, or -1 when a frame step failed.
inline int bareEngineLoop(Quendrix::SurfaceReconstruction& engine,
                          const std::vector<std::pair<const DepthImage*, const ColorImage*>>& frames,
                          const Eigen::Matrix3d& k)
{
    int counter = 5, tracked = 0;
    bool trackedFlag = true;
    Eigen::Matrix4f lastTracked = Eigen::Matrix4f::Identity();
    for (const auto& frame : frames) {
        int result;
        if (!trackedFlag) {
            engine.setPose(lastTracked);
            result = engine.processFrame(frame.first, frame.second, &k, nullptr, nullptr, false, nullptr,
                                         false, nullptr, false);
            counter = 0;
        } else {
            result = engine.processFrame(frame.first, frame.second, &k, nullptr, nullptr, true, nullptr,
                                         counter >= 5, nullptr, false);
        }
        if (result < 0)
            return -1;
        trackedFlag = result == 0;
        counter = trackedFlag ? std::min(counter + 1, 5) : 0;
        tracked += trackedFlag ? 1 : 0;
        if (trackedFlag && counter == 5)
            lastTracked = engine.getPose();
    }
    return tracked;
}

/// Polls until the condition holds or the time is up; true when it held.
inline bool waitFor(const std::function<bool()>& condition, double timeoutMs = 20000.0)
{
    Quendrix::Timer waited;
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        Quendrix::sleepMs(2);
    }
    return true;
}

} // namespace QxLoopTest
