#pragma once
// Set-ups shared by the reconstruction engine suites: a single-sensor rig in front of a synthetic
// scene, rendered frames, processFrame with the arguments the tests vary, and pose errors. The
// engines' loops run on two threads in these suites (the automatic count never exceeds the OpenMP
// limit), so that suites run side by side do not oversubscribe the machine.

#include "sensors/syntheticscene.h"

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "reconstruction/surfacereconstruction.h"

#include <Eigen/Geometry>
#include <omp.h>

#include <cmath>
#include <memory>

namespace QxEngineTest {

inline const bool fewEngineThreads = [] {
    omp_set_num_threads(2);
    return true;
}();

using DepthImage = Quendrix::TypedImage<unsigned short>;
using ColorImage = Quendrix::TypedImage<unsigned char>;

inline Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
    return m;
}

/// Camera position (volume frame) and orientation errors between two engine poses.
inline void poseError(const Eigen::Matrix4d& estimate, const Eigen::Matrix4d& truth, double& mm,
                      double& degrees)
{
    const Eigen::Matrix3d re = estimate.topLeftCorner<3, 3>(), rt = truth.topLeftCorner<3, 3>();
    const Eigen::Vector3d ce = -re.transpose() * estimate.topRightCorner<3, 1>();
    const Eigen::Vector3d ct = -rt.transpose() * truth.topRightCorner<3, 1>();
    mm = (ce - ct).norm();
    degrees = Eigen::AngleAxisd(re * rt.transpose()).angle() * 180.0 / M_PI;
}

/// A single-sensor set-up: parameters, camera and the volume placed `distance` mm ahead.
struct Rig
{
    Quendrix::Synthetic::Camera camera;
    Quendrix::ReconstructionParameters params;

    Rig(int resolution, double size, double distance, bool color, int width = 320, int height = 240)
    {
        camera.width = width;
        camera.height = height;
        camera.fx = camera.fy = 0.82 * width;
        camera.cx = 0.5 * width - 0.3;
        camera.cy = 0.5 * height + 0.6;
        params.setVolumeResolution(resolution, resolution, resolution);
        params.setVolumeSize(size, size, size);
        params.setVolumeTransformation(translation(0.0, 0.0, distance));
        params.setColorVolume(color);
        params.setNumberOfSensors(1);
        params.setDepthWidth(0, width);
        params.setDepthHeight(0, height);
        params.setColorWidth(0, width);
        params.setColorHeight(0, height);
        params.setDepthIntrinsics(0, camera.K());
    }
    Eigen::Matrix4d initialPose() const { return params.volumeTransformation(); }
};

struct Frame
{
    std::unique_ptr<DepthImage> depth;
    std::unique_ptr<ColorImage> color;
};

inline Frame render(const Quendrix::Synthetic::Scene& scene, const Quendrix::Synthetic::Camera& camera,
                    const Eigen::Matrix4d& pose)
{
    Frame f;
    f.depth = scene.renderDepth(camera, pose);
    f.color = scene.renderColor(camera, pose);
    return f;
}

/// processFrame with the arguments the tests vary; the rest are the reconstruction loop's usual ones.
struct Step
{
    const DepthImage* depth = nullptr;
    const ColorImage* color = nullptr;
    const Eigen::Matrix3d* depthK = nullptr;
    const Quendrix::TypedImage<float>* mapping = nullptr;
    const Eigen::Matrix4d* pose = nullptr;
    bool track = true;
    ColorImage* scene = nullptr;
    bool integrate = true;
    const Eigen::Matrix4d* sensorT = nullptr;
    bool force = false;

    int run(Quendrix::SurfaceReconstruction& engine) const
    {
        return engine.processFrame(depth, color, depthK, mapping, pose, track, scene, integrate, sensorT,
                                   force);
    }
};

inline Step stepOf(const Frame& frame)
{
    Step s;
    s.depth = frame.depth.get();
    s.color = frame.color.get();
    return s;
}

/// One frame step with the frame's images, optionally from a given pose.
inline int step(Quendrix::SurfaceReconstruction& engine, const Frame& frame,
                const Eigen::Matrix4d* pose = nullptr, bool track = true)
{
    Step s = stepOf(frame);
    s.pose = pose;
    s.track = track;
    return s.run(engine);
}

} // namespace QxEngineTest
