#include "reconstruction/framestep.h"

#include "core/logging.h"
#include "core/timer.h"
#include "reconstruction/enginecommon.h"

#include <Eigen/LU>

namespace Quendrix {

int FrameStep::runStep(const FrameInput& in)
{
    Timer total;
    m_times = ReconstructionStageTimes();
    clearStepRecord();
    const FrameCheck check = checkFrameInputs(acceptsFrames(), hasColorVolume(), in.depth, in.color,
                                              in.depthK, in.pose, in.sensorT);
    if (!check.usable()) {
        LOG4CXX_ERROR(getLogger(), check.message);
        return check.code;
    }
    if (const int refused = fitImages(*in.depth, in.color))
        return refused;
    const Rules rules = readStepSettings();
    const bool force = in.force && rules.honoursForce;

    if (in.depthK) {
        const Eigen::Matrix3f kf = in.depthK->cast<float>();
        const Eigen::Matrix3f k0 = levelZeroIntrinsics();
        bool differs = false;
        for (int i = 0; i < 9; ++i)
            differs = differs || !(kf(i) == k0(i));
        if (differs)
            setIntrinsics(*in.depthK);
    }

    // A frame of another sensor works in that sensor's camera; the rig pose is set again only at
    // the end, so a step that fails leaves it as it was.
    const Eigen::Matrix4f start = startPose(in.pose);
    const bool transformed = in.sensorT && !isIdentityTransform(*in.sensorT);
    // In double, so that the same frame gives both engines the same pose.
    const Eigen::Matrix4f framePose =
        transformed ? Eigen::Matrix4f((in.sensorT->inverse() * start.cast<double>()).cast<float>()) : start;
    m_framePose = framePose;
    Eigen::Matrix4f pose = framePose;

    Timer stage;
    if (depthStage(*in.depth, in.color) < 0)
        return ReconstructionResult::DepthStageFailed;
    if (finishStage())
        m_times.filter = stage.elapsed(true);
    if (predictionStage(framePose) < 0)
        return ReconstructionResult::PredictionFailed;
    if (finishStage())
        m_times.raycast = stage.elapsed(true);

    if (in.scene)
        startSceneCopy(*in.scene);
    // The scene copy must be complete on every way out.
    struct SceneCopy
    {
        FrameStep& step;
        bool started;
        ~SceneCopy()
        {
            if (started)
                step.finishSceneCopy();
        }
    } sceneCopy{*this, in.scene != nullptr};

    bool tracked = false;
    bool fuse = false;
    if (in.pose && !in.track) {
        tracked = true;
        fuse = in.integrate;
    } else {
        stage.elapsed(true);
        int matches = 0;
        if (!countMatches(matches))
            return ReconstructionResult::PredictionFailed;
        const bool firstFrameHolds =
            m_firstFrame && (!rules.firstFrameUntilSurface || matches < rules.minMatches);
        if (force || firstFrameHolds) {
            tracked = true;
            fuse = true;
            if (force || !rules.firstFrameUntilSurface)
                m_firstFrame = false;
        } else {
            m_firstFrame = false;
            if (!rules.trackingNeedsMatches || matches >= rules.minMatches) {
                bool moved = false;
                if (trackingStage(framePose, pose, moved, tracked) < 0)
                    return ReconstructionResult::TrackingFailed;
                fuse = moved && in.integrate;
            }
        }
        if (finishStage())
            m_times.icp = stage.elapsed(true);
    }

    // A pose hint while the first-frame rule holds is fused too.
    if (fuse || force || m_firstFrame) {
        stage.elapsed(true);
        const int result = integrationStage(pose, hasColorVolume() ? in.color : nullptr, in.mapping);
        if (result == ReconstructionResult::MappingRefused)
            return result;
        if (result < 0)
            return ReconstructionResult::IntegrationFailed;
        if (finishStage())
            m_times.integrate = stage.elapsed(true);
    }

    sceneCopy.started = false;
    if (in.scene)
        finishSceneCopy();
    // An unmoved camera keeps exactly its rig pose: the round trip through the sensor's camera
    // would add rounding at every frame.
    Eigen::Matrix4f end = pose;
    if (transformed)
        end = pose == framePose ? start : Eigen::Matrix4f((*in.sensorT * pose.cast<double>()).cast<float>());
    m_times.total = total.elapsed();
    endStep(end);
    return tracked ? ReconstructionResult::Tracked : ReconstructionResult::NotTracked;
}

} // namespace Quendrix
