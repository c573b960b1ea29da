#pragma once
// The numbers behind two overlays of the main window: the distance measured between two points
// of sensor 0's depth view, and the camera path of a scan. The window draws them; nothing here
// touches GL or widgets, so the camera path can be built on a pool thread.

#include <Eigen/Core>
#include <QString>

#include <optional>
#include <vector>

namespace Quendrix {

class ReconstructionParameters;
class SharedImage;
class TrackedSequence;
template <typename T> class TypedImage;

struct DistanceMeasurement
{
    Eigen::Vector3d first = Eigen::Vector3d::Zero(); ///< camera coordinates, mm
    Eigen::Vector3d second = Eigen::Vector3d::Zero();
    double distance = 0.0; ///< mm
    QString label;         ///< "100.0 mm"
};

/// The distance label: fixed notation, one decimal, " mm".
QString distanceLabel(double millimetres);

/// Back-projects two pixel positions (continuous, rounded to the nearest pixel) through their
/// depth samples and the depth intrinsics K. A sample of 0 lands on the camera centre. Nothing
/// when a position lies outside the image or K cannot be inverted.
std::optional<DistanceMeasurement> measureDistance(const TypedImage<unsigned short>& depth,
                                                   const Eigen::Matrix3d& k, const Eigen::Vector2d& first,
                                                   const Eigen::Vector2d& second);

/// The measuring line's end points (world coordinates of sensor 0's depth view) mapped into
/// depthImage and measured with sensor 0's depth intrinsics. Nothing without exactly two
/// points, without a sensor or intrinsics, or with an end point outside the image: the labels
/// then keep their text.
std::optional<DistanceMeasurement> measureDistance(const SharedImage& depthImage,
                                                   const std::vector<Eigen::Vector3d>& linePoints,
                                                   const ReconstructionParameters& parameters);

/// One sensor's camera path: a pose per stored frame in frame-number order, red for marked
/// frames (key frames, or frames that gave colour), green for the others.
struct CameraPath
{
    std::vector<Eigen::Matrix4d> poses;
    std::vector<Eigen::Vector3f> colors;
};

/// The camera paths of every sensor of the store (empty for a sensor without frames): each
/// frame's camera placed in mesh coordinates, volumeToMesh · camera⁻¹. volumeToMesh is the
/// inverse of the mesh's volume offset. Empty without a store.
std::vector<CameraPath> cameraPaths(const TrackedSequence* store, const Eigen::Matrix4d& volumeToMesh);

} // namespace Quendrix
