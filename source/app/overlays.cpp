/*
 * Measures the distance between two depth pixels and builds camera paths from stored frames. A
 * measurement takes the line's world points through the image's voxel mapping to pixels, then
 * through the inverse intrinsics to points in millimetres; a step that fails ends it with an empty
 * optional.
 */
#include "app/overlays.h"

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "gl/sharedimage.h"
#include "reconstruction/trackedsequence.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace Quendrix {

QString distanceLabel(double millimetres)
{
    return QString::number(millimetres, 'f', 1) + QStringLiteral(" mm");
}

std::optional<DistanceMeasurement> measureDistance(const TypedImage<unsigned short>& depth,
                                                   const Eigen::Matrix3d& k, const Eigen::Vector2d& first,
                                                   const Eigen::Vector2d& second)
{
    Eigen::Matrix3d inverse;
    bool invertible = false;
    k.computeInverseWithCheck(inverse, invertible);
    if (!invertible || !depth.pixels() || depth.channels() != 1)
        return std::nullopt;
    Eigen::Vector3d points[2];
    const Eigen::Vector2d* pixels[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        // Halves round up: -0.5 becomes pixel 0, while -0.6 becomes -1 and is refused below.
        const double u = std::floor(pixels[i]->x() + 0.5), v = std::floor(pixels[i]->y() + 0.5);
        // Written as a negated conjunction so that NaN is refused too, and tested before the
        // casts, which are undefined for values out of range.
        if (!(u >= 0.0 && v >= 0.0 && u < depth.width() && v < depth.height()))
            return std::nullopt;
        const size_t at =
            static_cast<size_t>(v) * static_cast<size_t>(depth.width()) + static_cast<size_t>(u);
        // Samples count tenths of a millimetre: 10000 is 1000.0 mm.
        const double millimetres = depth.pixels()[at] / 10.0;
        // With a last row of 0 0 1 in K the ray has z = 1, so the sample scales depth along the
        // camera axis, not length along the ray.
        points[i] = millimetres * (inverse * Eigen::Vector3d(u, v, 1.0));
    }
    DistanceMeasurement m;
    m.first = points[0];
    m.second = points[1];
    m.distance = (points[0] - points[1]).norm();
    m.label = distanceLabel(m.distance);
    return m;
}

std::optional<DistanceMeasurement> measureDistance(const SharedImage& depthImage,
                                                   const std::vector<Eigen::Vector3d>& linePoints,
                                                   const ReconstructionParameters& parameters)
{
    if (linePoints.size() != 2 || parameters.numberOfSensors() < 1)
        return std::nullopt;
    Eigen::Matrix3d k;
    if (!parameters.depthIntrinsics(0, k))
        return std::nullopt;
    // Null for a missing image as well as for another pixel type; both are refused below.
    const auto* depth = dynamic_cast<const TypedImage<unsigned short>*>(depthImage.memImageRaw());
    Eigen::Vector3d first, second;
    if (!depth || !depthImage.worldToVoxel(linePoints[0], first) ||
        !depthImage.worldToVoxel(linePoints[1], second))
        return std::nullopt;
    return measureDistance(*depth, k, first.head<2>(), second.head<2>());
}

std::vector<CameraPath> cameraPaths(const TrackedSequence* store, const Eigen::Matrix4d& volumeToMesh)
{
    std::vector<CameraPath> paths;
    if (!store)
        return paths;
    // Sized up front so that the index stays the sensor number even where a sensor has no frames;
    // a negative count would otherwise wrap to a huge size.
    paths.resize(static_cast<size_t>(std::max(0, store->sensorCount())));
    for (int s = 0; s < store->sensorCount(); ++s) {
        CameraPath& path = paths[static_cast<size_t>(s)];
        for (const auto& [number, frame] : store->frames(s)) {
            (void)number;
            // The inverse camera acts first, then volumeToMesh. Pose and colour are appended
            // together, so equal indices belong to the same frame.
            path.poses.push_back(volumeToMesh * frame.camera.inverse());
            path.colors.push_back(frame.marked ? Eigen::Vector3f(1.0f, 0.0f, 0.0f)
                                               : Eigen::Vector3f(0.0f, 1.0f, 0.0f));
        }
    }
    return paths;
}

} // namespace Quendrix
