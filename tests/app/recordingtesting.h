#pragma once
// Multi-sensor recordings for the suites that play them into the window's frame hand-over:
// every sensor's frames are written through the multi-sensor recorder (a recording folder with
// "sequence.tvms"), and the cameras of a rendered calibration target set up in the parameters.
// Also the rigs the calibration suites share: three cameras around a printed target, and two
// cameras on the desk corner for the refinement.

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "sensors/multiimagerecorder.h"
#include "sensors/syntheticscene.h"

#include "calibrationscene.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QxRecordingTest {

using DepthImage = Quendrix::TypedImage<unsigned short>;
using ColorImage = Quendrix::TypedImage<unsigned char>;
using FrameImages = std::pair<std::unique_ptr<DepthImage>, std::unique_ptr<ColorImage>>;

/// Every sensor of the parameters records `frames` frames, frame f of sensor s from make(s, f),
/// into folder. The path of the description, or an empty string when anything failed.
inline std::string writeRecording(const std::string& folder,
                                  const Quendrix::ReconstructionParameters& parameters, int frames,
                                  const std::function<FrameImages(int sensor, int frame)>& make)
{
    const int sensors = parameters.numberOfSensors();
    Quendrix::MultiImageRecorder recorder(folder, sensors * frames);
    if (!recorder.open(&parameters))
        return std::string();
    for (int f = 0; f < frames; ++f) {
        for (int s = 0; s < sensors; ++s) {
            const FrameImages images = make(s, f);
            if (recorder.addFrame(s, images.first.get(), images.second.get(), 0, 0) < 0)
                return std::string();
        }
    }
    recorder.startWriter();
    recorder.stop();
    if (!recorder.close() || recorder.hasFailed())
        return std::string();
    return folder + "/sequence.tvms";
}

/// `sensors` cameras with these image sizes and intrinsics in the parameters, transformations identity.
inline void setUpCameras(Quendrix::ReconstructionParameters& parameters, int sensors, int depthWidth,
                         int depthHeight, const Eigen::Matrix3d& depthK, int colorWidth, int colorHeight,
                         const Eigen::Matrix3d& colorK)
{
    parameters.setNumberOfSensors(0);
    parameters.setNumberOfSensors(sensors);
    for (int s = 0; s < sensors; ++s) {
        parameters.setDepthWidth(s, depthWidth);
        parameters.setDepthHeight(s, depthHeight);
        parameters.setColorWidth(s, colorWidth);
        parameters.setColorHeight(s, colorHeight);
        parameters.setDepthIntrinsics(s, depthK);
        parameters.setColorIntrinsics(s, colorK);
    }
}

/// `sensors` cameras of the model.
inline void setUpCameras(Quendrix::ReconstructionParameters& parameters,
                         const QxCalibration::CameraModel& model, int sensors)
{
    setUpCameras(parameters, sensors, model.depthWidth, model.depthHeight, model.depthK(), model.colorWidth,
                 model.colorHeight, model.colorK());
}

/// A recording of the target seen by one camera per pose (world to camera), all of the model.
inline std::string writeTargetRecording(const std::string& folder, const QxCalibration::Target& target,
                                        const QxCalibration::CameraModel& model,
                                        const std::vector<Eigen::Matrix4d>& poses, int frames = 2)
{
    Quendrix::ReconstructionParameters parameters;
    setUpCameras(parameters, model, static_cast<int>(poses.size()));
    std::vector<QxCalibration::Frame> views;
    for (const Eigen::Matrix4d& pose : poses)
        views.push_back(QxCalibration::render(target, model, pose));
    return writeRecording(folder, parameters, frames, [&](int s, int) {
        const QxCalibration::Frame& view = views[static_cast<size_t>(s)];
        return FrameImages(std::unique_ptr<DepthImage>(dynamic_cast<DepthImage*>(view.depth->clone())),
                           std::unique_ptr<ColorImage>(dynamic_cast<ColorImage*>(view.color->clone())));
    });
}

inline Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() << x, y, z;
    return m;
}

// --- The calibration rig: three 640 x 480 cameras 0.85 to 0.95 m from a printed target -----------

inline const QxCalibration::CameraModel kRigCamera{640, 480, 540.0, 640, 480, 540.0};
inline const Eigen::Matrix4d kRigPose0 = QxCalibration::cameraPose(15, -8, 0, {30, -20, 850});
inline const Eigen::Matrix4d kRigPose1 = QxCalibration::cameraPose(-20, 10, 6, {-40, 25, 950});
inline const Eigen::Matrix4d kRigPose2 = QxCalibration::cameraPose(5, 12, -4, {20, 30, 900});
/// Side of the printed marker, millimetres.
constexpr double kRigMarkerSide = 250.0;

/// The two printed targets the calibration suites run a case on: marker 300 of kRigMarkerSide, and
/// a 9 x 6 chessboard of 45 mm cells.
struct TargetCase
{
    const char* what;
    bool chessboard;

    QxCalibration::Target target() const
    {
        return chessboard ? QxCalibration::chessboardTarget(9, 6, 45.0)
                          : QxCalibration::markerTarget(300, kRigMarkerSide);
    }
};
inline const TargetCase kTargetCases[] = {{"marker 300", false}, {"9 x 6 chessboard", true}};

/// Sensor i's transformation as the rig truly stands: camera i into camera 0 (poses map the world
/// into the cameras).
inline Eigen::Matrix4d rigTransformation(const Eigen::Matrix4d& pose0, const Eigen::Matrix4d& posei)
{
    return pose0 * posei.inverse();
}

// --- The refinement rig: two cameras on the desk corner ------------------------------------------

/// Two 320 x 240 cameras look at the desk corner from 1 m, 20 degrees apart: a scene the
/// refinement can track (a plane alone could not be tracked).
struct DeskRig
{
    DeskRig() : scene(Quendrix::Synthetic::deskScene(1000.0))
    {
        camera.width = 320;
        camera.height = 240;
        camera.fx = camera.fy = 262.5;
        camera.cx = 159.5;
        camera.cy = 119.5;
        scene.maxDepth = 2500.0;
    }

    /// Both cameras' sizes and intrinsics (depth and colour alike) in the parameters.
    void setUp(Quendrix::ReconstructionParameters& parameters) const
    {
        setUpCameras(parameters, 2, camera.width, camera.height, camera.K(), camera.width, camera.height,
                     camera.K());
    }

    /// The two cameras' frames recorded with the parameters (their transformations included);
    /// the path of the description, or an empty string.
    std::string write(const std::string& folder, const Quendrix::ReconstructionParameters& parameters) const
    {
        return writeRecording(folder, parameters, 2, [this](int s, int) {
            const Eigen::Matrix4d& pose = s == 0 ? pose0 : pose1;
            return FrameImages(scene.renderDepth(camera, pose), scene.renderColor(camera, pose));
        });
    }

    /// Camera 1 into camera 0.
    Eigen::Matrix4d truth() const { return rigTransformation(pose0, pose1); }

    Quendrix::Synthetic::Camera camera;
    Quendrix::Synthetic::Scene scene;
    Eigen::Matrix4d pose0 = Quendrix::Synthetic::lookAt({0, -100, -1000}, Eigen::Vector3d::Zero());
    Eigen::Matrix4d pose1 = Quendrix::Synthetic::lookAt({340, -150, -940}, Eigen::Vector3d::Zero());
};

} // namespace QxRecordingTest
