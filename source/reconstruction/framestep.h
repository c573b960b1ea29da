#pragma once
// The frame step both engines run: the checks, the poses of a rig's other sensors, the first-frame
// and force rules, the tracking decision and when a frame is fused are kept here once; each engine
// supplies the stages (filter and pyramid, prediction, tracking, integration) on its own memory.

#include "reconstruction/surfacereconstruction.h"

#include <Eigen/Core>

namespace Quendrix {

class FrameStep
{
  public:
    virtual ~FrameStep() = default;

  protected:
    /// What differs between the engines in the rules of the step.
    struct Rules
    {
        /// Predicted pixels the tracking needs.
        int minMatches = 200;
        /// The first-frame rule holds until the prediction shows minMatches pixels; otherwise it
        /// holds for one frame.
        bool firstFrameUntilSurface = false;
        /// With fewer than minMatches predicted pixels the frame is lost without tracking;
        /// otherwise the tracking alone decides.
        bool trackingNeedsMatches = true;
        /// A forced frame is fused at its starting pose without tracking; otherwise the flag is
        /// ignored and the frame goes through the step like any other.
        bool honoursForce = true;
    };

    /// The whole step, as SurfaceReconstruction::processFrame describes it.
    int runStep(const FrameInput& frame);

    /// Set by init and reset: the model is empty, frames are fused at the pose they have.
    bool m_firstFrame = true;
    /// The camera pose the current frame started from (the pose its surface is predicted from).
    Eigen::Matrix4f m_framePose = Eigen::Matrix4f::Identity();
    /// Of the last step (0 for a stage that did not run or was not timed).
    ReconstructionStageTimes m_times;

  private:
    /// Zeroes what the engine reports of the last step, before anything is checked.
    virtual void clearStepRecord() {}
    /// Initialised, with the volumes the parameters asked for.
    virtual bool acceptsFrames() const = 0;
    virtual bool hasColorVolume() const = 0;
    /// Makes the frame buffers fit the images: 0, or the result code of a refusal.
    virtual int fitImages(const TypedImage<unsigned short>& depth,
                          const TypedImage<unsigned char>* color) = 0;
    /// Takes one consistent set of the parameters for the step.
    virtual Rules readStepSettings() = 0;
    virtual Eigen::Matrix3f levelZeroIntrinsics() const = 0;
    virtual void setIntrinsics(const Eigen::Matrix3d& k) = 0;
    /// The hint, when given, becomes the current pose; the current pose is published and returned.
    virtual Eigen::Matrix4f startPose(const Eigen::Matrix4d* hint) = 0;

    // Stages: 0, or negative when the stage failed (it logged why).
    virtual int depthStage(const TypedImage<unsigned short>& depth,
                           const TypedImage<unsigned char>* color) = 0;
    virtual int predictionStage(const Eigen::Matrix4f& framePose) = 0;
    /// Tracks from framePose; pose receives the new pose when moved is set.
    virtual int trackingStage(const Eigen::Matrix4f& framePose, Eigen::Matrix4f& pose, bool& moved,
                              bool& tracked) = 0;
    /// May also return ReconstructionResult::MappingRefused.
    virtual int integrationStage(const Eigen::Matrix4f& pose, const TypedImage<unsigned char>* color,
                                 const TypedImage<float>* mapping) = 0;

    /// Starts copying the prediction's rendering into scene; a failure is logged, not returned.
    virtual void startSceneCopy(TypedImage<unsigned char>& scene) = 0;
    /// The copy started is complete (called on every way out of a step).
    virtual void finishSceneCopy() {}
    /// The predicted pixels that found the surface; false when they cannot be counted.
    virtual bool countMatches(int& matches) = 0;
    /// Whether the stage just run is timed; waits for its work to finish when it is.
    virtual bool finishStage() { return true; }
    /// The step ended as it should: pose is the new current and published pose.
    virtual void endStep(const Eigen::Matrix4f& pose) = 0;
};

} // namespace Quendrix
