#pragma once
// The volumetric fusion engine: tracks each depth frame against the surface predicted from a
// truncated-signed-distance volume and fuses tracked frames into it.

#include <Eigen/Core>

namespace Quendrix {

class ReconstructionParameters;
template <typename T> class TypedImage;

/// Results of SurfaceReconstruction::processFrame. A negative code aborts the reconstruction.
namespace ReconstructionResult {
constexpr int Tracked = 0;         ///< tracked, pose given, or fused without tracking
constexpr int NotTracked = 1;      ///< lost; nothing was fused
constexpr int NotInitialised = -1; ///< not initialised or a required input is missing
constexpr int WrongImage = -2;     ///< wrong image format or size
constexpr int DepthStageFailed = -3;
constexpr int PredictionFailed = -4;
constexpr int TrackingFailed = -5;
constexpr int IntegrationFailed = -6;
constexpr int MappingRefused = -8; ///< the mapping image cannot be used
} // namespace ReconstructionResult

/// Milliseconds spent in each stage of an engine's last frame step (0 for a stage that did not run).
struct ReconstructionStageTimes
{
    double filter = 0.0;    ///< depth filtering, pyramid, vertex and normal maps
    double raycast = 0.0;   ///< surface prediction and its pyramid
    double icp = 0.0;       ///< camera tracking
    double integrate = 0.0; ///< fusion into the volumes
    double total = 0.0;     ///< the whole frame step
};

/// The ten arguments of a frame step as one record (see SurfaceReconstruction::processFrame);
/// the defaults are a frame that is tracked from the current pose and may be fused.
struct FrameInput
{
    const TypedImage<unsigned short>* depth = nullptr;
    const TypedImage<unsigned char>* color = nullptr;
    const Eigen::Matrix3d* depthK = nullptr;
    const TypedImage<float>* mapping = nullptr;
    const Eigen::Matrix4d* pose = nullptr;
    bool track = true;
    TypedImage<unsigned char>* scene = nullptr;
    bool integrate = true;
    const Eigen::Matrix4d* sensorT = nullptr;
    bool force = false;
};

/// Poses are single-precision rigid transforms from the volume frame (mm, origin at the volume
/// centre) into the camera frame of sensor 0, stored column-major.
///
/// Threads: processFrame, setPose and getPose run on the reconstruction thread; init, release,
/// resetVolume and reading the volumes on the GUI thread, never during a frame step. getPose
/// alone may be called from any thread at any time.
class SurfaceReconstruction
{
  public:
    virtual ~SurfaceReconstruction() = default;

    /// Releases a previous state, allocates the volumes for the parameters (kept, not owned) and
    /// marks them active. False leaves the engine unusable until the next successful init.
    virtual bool init(ReconstructionParameters* parameters) = 0;
    /// Frees what init allocated and clears the parameters' active flag; nothing when not initialised.
    virtual void release() = 0;

    /// One frame step.
    /// depth: tenths of a millimetre, 0 = no measurement (required).
    /// color: RGB, required with a colour volume. depthK: this frame's depth intrinsics or null.
    /// mapping: 2-channel depth-to-colour pixel map of the depth size, or null.
    /// pose: starting pose or null for the current one; with track false it is taken as the
    /// frame's pose. scene: receives an RGB rendering of the model from the starting pose.
    /// integrate: the frame may be fused once tracked. sensorT: this sensor's pose in the rig
    /// (maps its camera frame to sensor 0's), null for sensor 0. force: fuse at the starting pose
    /// without tracking (the OpenCL engine; the CPU engine ignores it).
    /// Returns a ReconstructionResult code.
    virtual int processFrame(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                             const Eigen::Matrix3d* depthK, const TypedImage<float>* mapping,
                             const Eigen::Matrix4d* pose, bool track, TypedImage<unsigned char>* scene,
                             bool integrate, const Eigen::Matrix4d* sensorT, bool force) = 0;
    /// The frame step of a record.
    int processFrame(const FrameInput& frame)
    {
        return processFrame(frame.depth, frame.color, frame.depthK, frame.mapping, frame.pose, frame.track,
                            frame.scene, frame.integrate, frame.sensorT, frame.force);
    }

    /// The pose at the end of the last frame step (a consistent copy from any thread).
    virtual Eigen::Matrix4f getPose() const = 0;
    /// The pose the next frame step starts from.
    virtual void setPose(const Eigen::Matrix4f& pose) = 0;
    /// Empty volume, initial pose, first-frame rule armed again; nothing when not initialised.
    virtual void resetVolume() = 0;
};

} // namespace Quendrix
