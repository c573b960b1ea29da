#pragma once
// Ground-truth trajectories and the absolute trajectory error.

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace ScanBench {

/// One ground-truth pose per frame: camera-to-world in millimetres, valid when `valid` is set.
struct GroundTruth
{
    std::vector<Eigen::Matrix4d> cameraToWorld;
    std::vector<char> valid;
    int validCount() const;
};

/// Reads "timestamp tx ty tz qx qy qz qw" lines (seconds, metres; "#" comments) and gives each
/// frame time (microseconds) the pose with the nearest timestamp when it lies within 20 ms, as
/// the TUM association does. False with a message in error when the file cannot be read or a
/// line does not parse.
bool readTumGroundTruth(const std::string& path, const std::vector<std::int64_t>& frameTimes,
                        GroundTruth& truth, std::string& error);

/// RMSE in mm of the camera centres after the rigid (rotation and translation, no scale)
/// least-squares alignment of the estimated centres onto the true ones. Estimated poses map the
/// volume frame into the camera (engine convention), true ones the camera into the world. Only
/// frames with both poses count; count receives their number. Negative with fewer than three.
double absoluteTrajectoryError(const std::vector<Eigen::Matrix4d>& volumeToCamera,
                               const std::vector<char>& estimated, const GroundTruth& truth, int& count);

} // namespace ScanBench
