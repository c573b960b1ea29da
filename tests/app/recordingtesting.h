#pragma once
// Multi-sensor recordings for the suites that play them into the window's frame hand-over:
// every sensor's frames are written through the multi-sensor recorder (a recording folder with
// "sequence.tvms"), and the cameras of a rendered calibration target set up in the parameters.

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "sensors/multiimagerecorder.h"

#include "calibrationscene.h"

#include <Eigen/Core>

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
inline std::string writeRecording(const std::string& folder, const Quendrix::ReconstructionParameters& parameters,
                                  int frames, const std::function<FrameImages(int sensor, int frame)>& make)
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

/// `sensors` cameras of the model: sizes and intrinsics in the parameters, transformations identity.
inline void setUpCameras(Quendrix::ReconstructionParameters& parameters, const QxCalibration::CameraModel& model,
                         int sensors)
{
    parameters.setNumberOfSensors(0);
    parameters.setNumberOfSensors(sensors);
    for (int s = 0; s < sensors; ++s) {
        parameters.setDepthWidth(s, model.depthWidth);
        parameters.setDepthHeight(s, model.depthHeight);
        parameters.setColorWidth(s, model.colorWidth);
        parameters.setColorHeight(s, model.colorHeight);
        parameters.setDepthIntrinsics(s, model.depthK());
        parameters.setColorIntrinsics(s, model.colorK());
    }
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

} // namespace QxRecordingTest
