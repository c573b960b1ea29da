#pragma once
// What the periodic live-view update hands to a sensor's depth-view program and to the
// point-cloud view, computed from the parameters and the loop's state without touching GL
// (applyDepthMapUniforms and applyPointCloudUniforms alone hand them over).
//
// Depth reaches the views as the depth texture's values: tenths of a millimetre / 65535, so a
// texture value t is t × 6553.5 mm. Depth range and cut-off are given in that same scale.

#include <Eigen/Core>

#include <vector>

namespace Quendrix {

class GlPointCloudView;
class GlProgram;
class ReconstructionParameters;

/// The state of one sensor as the live view sees it.
struct LiveViewState
{
    bool reconstructing = false;
    /// The engine's pose while reconstructing with an engine (ReconstructionLoop::enginePose).
    bool hasEnginePose = false;
    Eigen::Matrix4f enginePose = Eigen::Matrix4f::Identity();
    /// The sensor's last processed frame was tracked.
    bool tracked = true;
    bool depthCutOffEnabled = false;
    int depthCutOffMm = 0;
    /// The data model's state: 0 idle, 1 input running, 2 reconstructing, 3 mesh available.
    int applicationState = 0;
};

struct LiveViewUniforms
{
    Eigen::Vector3f voxel = Eigen::Vector3f::Zero();   ///< mm per voxel
    Eigen::Vector3f volSize = Eigen::Vector3f::Zero(); ///< the volume's edge lengths, mm
    /// K⁻¹ · diag(depth width, depth height, 1): normalised image coordinates to a camera ray
    /// (zero without usable intrinsics).
    Eigen::Matrix3f invK = Eigen::Matrix3f::Zero();
    /// Camera to volume: the inverse of the engine's pose while reconstructing, otherwise of the
    /// volume transformation.
    Eigen::Matrix4f T = Eigen::Matrix4f::Identity();
    /// Nearest and farthest camera z of the volume's corners, mm, at least 0.
    float zmin = 0.0f;
    float zmax = 0.0f;
    /// The uniforms "volMinDepth", "volMaxDepth" and "depthCutOff" in texture scale; a cut-off
    /// above 1 cuts nothing.
    float volMinDepth = 0.0f;
    float volMaxDepth = 0.0f;
    float depthCutOff = NoCutOff;
    bool useT = true;
    Eigen::Matrix4f sensorT = Eigen::Matrix4f::Identity();

    // Point-cloud view, fed only while the input runs without a reconstruction.
    bool feedPointCloud = false;
    Eigen::Matrix3f K = Eigen::Matrix3f::Identity();
    Eigen::Matrix4d sensorTransform = Eigen::Matrix4d::Identity();
    /// Hand the mapping image over (the sensor has a depth-to-colour transformation).
    bool useMapping = false;

    static constexpr float NoCutOff = 1.1f;
};

/// Whether two passes hand the views the same values.
bool sameUniforms(const LiveViewUniforms& a, const LiveViewUniforms& b);

/// What the live views showed after the last periodic update, and so whether a pass brings
/// anything new: the display is repainted only then (a repaint takes processor time from the
/// engine where the display renders in software). A pass: beginPass, then per sensor
/// refreshSensor and, when it says so, the images' sync and showUniforms, then endPass.
class LiveViewRefresh
{
  public:
    /// Starts a pass; a new application state or sensor count refreshes every sensor.
    void beginPass(int applicationState, int sensors);
    /// Whether the pass takes this sensor's images and uniforms. Outside a scan always (only
    /// images with changes are synced); during a scan (state.reconstructing) once the loop
    /// finished a frame of the sensor (completedFrames moved: the frame's images, pose and
    /// model picture are complete), or when the cut-off or the pass's start changed, so that
    /// the views are drawn at most once per frame and never halfway through it.
    bool refreshSensor(int sensor, const LiveViewState& state, unsigned completedFrames);
    /// The sensor got a frame since its last refresh (its point cloud is fed again).
    bool hasNewFrame(int sensor) const;
    /// Something the views show changed in this pass (images synced, a label rewritten).
    void markChanged() { m_changed = true; }
    /// Keeps what the views now receive; a difference to the last values is a change (true:
    /// the views are to be handed them).
    bool showUniforms(int sensor, const LiveViewUniforms& u);
    /// Ends the pass: true when the display should repaint.
    bool endPass();

    /// Passes so far.
    unsigned long long passes() const { return m_passes; }

  private:
    struct Sensor
    {
        bool refreshed = false;
        unsigned completedFrames = 0;
        bool newFrame = true;
        bool cutOffEnabled = false;
        int cutOffMm = 0;
        bool hasUniforms = false;
        LiveViewUniforms uniforms;
    };

    int m_state = -1;
    bool m_changed = false;
    bool m_passStartChanged = false;
    unsigned long long m_passes = 0;
    std::vector<Sensor> m_sensors;
};

/// Millimetres as a depth-texture value.
inline float depthTextureValue(double millimetres)
{
    return static_cast<float>(millimetres * 10.0 / 65535.0);
}

LiveViewUniforms liveViewUniforms(const ReconstructionParameters& parameters, int sensor,
                                  const LiveViewState& state);

/// Sets the depth-view program's uniforms ("volMinDepth", "volMaxDepth", "depthCutOff", "invK", "T",
/// "volSize", "useT", "sensorT") between enabling and disabling it. Needs the GL context.
void applyDepthMapUniforms(GlProgram& program, const LiveViewUniforms& u);

/// Hands the point-cloud view the volume's transformation, depth range and size, and the
/// sensor's cut-off (its frame goes in separately, under the sensor's frame lock).
void applyPointCloudUniforms(GlPointCloudView& cloud, const LiveViewUniforms& u, int sensor);

} // namespace Quendrix
