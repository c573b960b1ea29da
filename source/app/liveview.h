#pragma once
// What the periodic live-view update hands to a sensor's depth-view program and to the
// point-cloud view, computed from the parameters and the loop's state without touching GL
// (applyDepthMapUniforms and applyPointCloudUniforms alone hand them over).
//
// Depth reaches the views as the depth texture's values: tenths of a millimetre / 65535, so a
// texture value t is t × 6553.5 mm. Depth range and cut-off are given in that same scale.

#include <Eigen/Core>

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

/// Millimetres as a depth-texture value.
inline float depthTextureValue(double millimetres)
{
    return static_cast<float>(millimetres * 10.0 / 65535.0);
}

LiveViewUniforms liveViewUniforms(const ReconstructionParameters& parameters, int sensor, const LiveViewState& state);

/// Sets the depth-view program's uniforms ("volMinDepth", "volMaxDepth", "depthCutOff", "invK", "T",
/// "volSize", "useT", "sensorT") between enabling and disabling it. Needs the GL context.
void applyDepthMapUniforms(GlProgram& program, const LiveViewUniforms& u);

/// Hands the point-cloud view the volume's transformation, depth range and size, and the
/// sensor's cut-off (its frame goes in separately, under the sensor's frame lock).
void applyPointCloudUniforms(GlPointCloudView& cloud, const LiveViewUniforms& u, int sensor);

} // namespace Quendrix
