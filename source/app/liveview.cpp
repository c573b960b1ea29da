/*
 * Works out, for one sensor, the values that the depth-map shader and the point-cloud view draw
 * with, and tracks whether they need refreshing. liveViewUniforms() gathers them from the
 * parameters and the live state, and the two apply functions pass them on. LiveViewRefresh
 * compares them with what it remembers per sensor: a pass goes from beginPass() through
 * refreshSensor() and showUniforms() to endPass(), which reports whether anything changed.
 */
#include "app/liveview.h"

#include "core/datamodel.h"
#include "core/reconstructionparameters.h"
#include "gl/glpointcloudview.h"
#include "gl/glprogram.h"

#include <Eigen/LU>

#include <algorithm>
#include <limits>

namespace Quendrix {

LiveViewUniforms liveViewUniforms(const ReconstructionParameters& parameters, int sensor,
                                  const LiveViewState& state)
{
    LiveViewUniforms u;
    Eigen::Vector3i resolution;
    Eigen::Vector3d size;
    {
        // Resolution and size are copied under one lock so that they belong together; it is
        // released before the calls on the parameters below.
        const auto lock = parameters.lock();
        resolution = parameters.volumeResolution;
        size = parameters.volumeSize;
    }
    for (int a = 0; a < 3; ++a) {
        // A size of 1000 over a resolution of 250 gives a voxel of 4.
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
            // The scale lets invK take image coordinates from 0 to 1: at 640x480, (0.5, 0.5, 1)
            // becomes pixel (320, 240, 1) before the inverse applies. Without invertible
            // intrinsics invK keeps its default.
            u.invK = inverse.cast<float>() * scale.asDiagonal();
        }
    }

    // The pose maps the volume into the camera; T is its inverse.
    Eigen::Matrix4d pose;
    // Without an engine pose, even a running reconstruction falls back to the pose in the
    // parameters.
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
        // Bits 0, 1 and 2 of the corner number choose the sign of x, y and z: corner 5 is +x, -y,
        // +z.
        const Eigen::Vector4f p((corner & 1 ? 0.5f : -0.5f) * u.volSize.x(),
                                (corner & 2 ? 0.5f : -0.5f) * u.volSize.y(),
                                (corner & 4 ? 0.5f : -0.5f) * u.volSize.z(), 1.0f);
        const float z = (toCamera * p).z();
        zmin = std::min(zmin, z);
        zmax = std::max(zmax, z);
    }
    // Depth behind the camera is cut to 0: corners from -200 to 800 give the range 0 to 800, and a
    // volume wholly behind gives 0 to 0.
    u.zmin = std::max(zmin, 0.0f);
    u.zmax = std::max(zmax, 0.0f);
    u.volMinDepth = depthTextureValue(u.zmin);
    u.volMaxDepth = depthTextureValue(u.zmax);
    u.depthCutOff =
        state.depthCutOffEnabled ? depthTextureValue(state.depthCutOffMm) : LiveViewUniforms::NoCutOff;
    // False only while reconstructing without tracking.
    u.useT = !state.reconstructing || state.tracked;

    Eigen::Matrix4d transform;
    if (parameters.sensorTransformation(sensor, transform)) {
        u.sensorTransform = transform;
        u.sensorT = transform.cast<float>();
    }
    Eigen::Matrix4d depthToColor;
    // Only the availability of the mapping is used; the matrix itself is dropped.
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

bool sameUniforms(const LiveViewUniforms& a, const LiveViewUniforms& b)
{
    // The comparison is exact, so the slightest change of pose counts. zmin and zmax take part
    // only through the depth values derived from them.
    return a.volMinDepth == b.volMinDepth && a.volMaxDepth == b.volMaxDepth &&
           a.depthCutOff == b.depthCutOff && a.invK == b.invK && a.T == b.T && a.volSize == b.volSize &&
           a.useT == b.useT && a.sensorT == b.sensorT && a.feedPointCloud == b.feedPointCloud && a.K == b.K &&
           a.sensorTransform == b.sensorTransform && a.useMapping == b.useMapping;
}

void LiveViewRefresh::beginPass(int applicationState, int sensors)
{
    ++m_passes;
    const size_t count = static_cast<size_t>(std::max(sensors, 0));
    // Both comparisons must come before the members are overwritten below. A negative sensor count
    // is treated as 0.
    m_passStartChanged = applicationState != m_state || count != m_sensors.size();
    m_changed = m_passStartChanged;
    m_state = applicationState;
    if (count != m_sensors.size())
        m_sensors.assign(count, Sensor());
}

bool LiveViewRefresh::refreshSensor(int sensor, const LiveViewState& state, unsigned completedFrames)
{
    if (sensor < 0 || static_cast<size_t>(sensor) >= m_sensors.size())
        return false;
    Sensor& s = m_sensors[static_cast<size_t>(sensor)];
    // Tests for a different count, not a larger one, so a counter that starts again from 0 is
    // noticed too.
    const bool newFrame = !s.refreshed || completedFrames != s.completedFrames;
    const bool cutOffChanged =
        state.depthCutOffEnabled != s.cutOffEnabled || state.depthCutOffMm != s.cutOffMm;
    // Skipping happens only during a reconstruction: frame count 41 seen twice with the same
    // cut-off returns false, while in other states every pass refreshes.
    if (state.reconstructing && !newFrame && !cutOffChanged && !m_passStartChanged)
        return false;
    // A changed cut-off alone causes a refresh but does not mark a new frame.
    s.newFrame = newFrame || m_passStartChanged;
    s.refreshed = true;
    s.completedFrames = completedFrames;
    s.cutOffEnabled = state.depthCutOffEnabled;
    s.cutOffMm = state.depthCutOffMm;
    return true;
}

bool LiveViewRefresh::hasNewFrame(int sensor) const
{
    return sensor >= 0 && static_cast<size_t>(sensor) < m_sensors.size() &&
           m_sensors[static_cast<size_t>(sensor)].newFrame;
}

bool LiveViewRefresh::showUniforms(int sensor, const LiveViewUniforms& u)
{
    if (sensor < 0 || static_cast<size_t>(sensor) >= m_sensors.size())
        return false;
    Sensor& s = m_sensors[static_cast<size_t>(sensor)];
    // The first uniforms of a sensor count as a change, since there is nothing to compare them
    // with.
    const bool changed = !s.hasUniforms || !sameUniforms(u, s.uniforms);
    if (changed)
        m_changed = true;
    s.uniforms = u;
    s.hasUniforms = true;
    return changed;
}

bool LiveViewRefresh::endPass()
{
    // hasNewFrame() must be asked before this point, as the marks last only until the pass ends.
    for (Sensor& s : m_sensors)
        s.newFrame = false;
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

} // namespace Quendrix
