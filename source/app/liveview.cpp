#include "app/liveview.h"

#include "core/datamodel.h"
#include "core/reconstructionparameters.h"
#include "gl/glpointcloudview.h"
#include "gl/glprogram.h"

#include <Eigen/LU>

#include <algorithm>
#include <limits>

namespace Quendrix {

LiveViewUniforms liveViewUniforms(const ReconstructionParameters& parameters, int sensor, const LiveViewState& state)
{
    LiveViewUniforms u;
    Eigen::Vector3i resolution;
    Eigen::Vector3d size;
    {
        const auto lock = parameters.lock();
        resolution = parameters.volumeResolution;
        size = parameters.volumeSize;
    }
    for (int a = 0; a < 3; ++a) {
        u.voxel(a) = static_cast<float>(size(a)) / static_cast<float>(resolution(a));
        u.volSize(a) = static_cast<float>(resolution(a)) * u.voxel(a);
    }

    Eigen::Matrix3d k = Eigen::Matrix3d::Zero();
    if (parameters.depthIntrinsics(sensor, k)) {
        u.K = k.cast<float>();
        Eigen::Matrix3d inverse;
        bool invertible = false;
        k.computeInverseWithCheck(inverse, invertible);
        if (invertible) {
            const Eigen::Vector3f scale(static_cast<float>(parameters.depthWidth(sensor)),
                                        static_cast<float>(parameters.depthHeight(sensor)), 1.0f);
            u.invK = inverse.cast<float>() * scale.asDiagonal();
        }
    }

    // The pose maps the volume into the camera; T is its inverse.
    Eigen::Matrix4d pose;
    if (state.reconstructing && state.hasEnginePose) {
        pose = state.enginePose.cast<double>();
        u.T = state.enginePose.inverse();
    } else {
        pose = parameters.volumeTransformation();
        u.T = pose.inverse().cast<float>();
    }

    float zmin = std::numeric_limits<float>::infinity(), zmax = 0.0f;
    const Eigen::Matrix4f toCamera = pose.cast<float>();
    for (int corner = 0; corner < 8; ++corner) {
        const Eigen::Vector4f p((corner & 1 ? 0.5f : -0.5f) * u.volSize.x(), (corner & 2 ? 0.5f : -0.5f) * u.volSize.y(),
                                (corner & 4 ? 0.5f : -0.5f) * u.volSize.z(), 1.0f);
        const float z = (toCamera * p).z();
        zmin = std::min(zmin, z);
        zmax = std::max(zmax, z);
    }
    u.zmin = std::max(zmin, 0.0f);
    u.zmax = std::max(zmax, 0.0f);
    u.volMinDepth = depthTextureValue(u.zmin);
    u.volMaxDepth = depthTextureValue(u.zmax);
    u.depthCutOff = state.depthCutOffEnabled ? depthTextureValue(state.depthCutOffMm) : LiveViewUniforms::NoCutOff;
    u.useT = !state.reconstructing || state.tracked;

    Eigen::Matrix4d transform;
    if (parameters.sensorTransformation(sensor, transform)) {
        u.sensorTransform = transform;
        u.sensorT = transform.cast<float>();
    }
    Eigen::Matrix4d depthToColor;
    u.useMapping = parameters.depthToColorTransformation(sensor, depthToColor);
    u.feedPointCloud = state.applicationState == AppState::InputRunning;
    return u;
}

void applyDepthMapUniforms(GlProgram& program, const LiveViewUniforms& u)
{
    program.enable();
    program.setUniform("volMinDepth", u.volMinDepth);
    program.setUniform("volMaxDepth", u.volMaxDepth);
    program.setUniform("depthCutOff", u.depthCutOff);
    program.setUniform("invK", u.invK);
    program.setUniform("T", u.T);
    program.setUniform("volSize", u.volSize);
    program.setUniform("useT", u.useT);
    program.setUniform("sensorT", u.sensorT);
    program.disable();
}

void applyPointCloudUniforms(GlPointCloudView& cloud, const LiveViewUniforms& u, int sensor)
{
    cloud.setVolumeTransform(u.T);
    cloud.setDepthRange(u.volMinDepth, u.volMaxDepth);
    cloud.setDepthCutOff(u.depthCutOff, sensor);
    cloud.setVolumeSize(u.volSize);
}

} // namespace Quendrix
