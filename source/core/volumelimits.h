#pragma once
// The volume a user can place: the volume panel's ranges, which every other editor of the volume
// keeps to as well, so that a saved workspace always reads back what was set.

#include <Eigen/Core>

#include <algorithm>

namespace Quendrix::VolumeLimits {

/// Extent per axis, mm.
constexpr double MinSize = 200.0;
constexpr double MaxSize = 5000.0;
/// Translation of the volume pose per axis, either sign, mm (100 m).
constexpr double MaxTranslation = 100000.0;
/// Voxels per axis, from 1: the panel's slider ends at 12 x 64 on the longest axis. The engines
/// take a cube of it (x * y * z * 3 fits their 32-bit element count): 5.4 GB of volumes on the
/// CPU with colour.
constexpr int MaxResolution = 768;

inline bool sizeInside(const Eigen::Vector3d& size)
{
    return (size.array() >= MinSize).all() && (size.array() <= MaxSize).all();
}

inline bool resolutionInside(const Eigen::Vector3i& resolution)
{
    return (resolution.array() >= 1).all() && (resolution.array() <= MaxResolution).all();
}

inline bool translationInside(const Eigen::Matrix4d& pose)
{
    return (pose.block<3, 1>(0, 3).array().abs() <= MaxTranslation).all();
}

/// The pose with its translation brought inside, axis by axis; the rotation is kept.
inline Eigen::Matrix4d withTranslationInside(Eigen::Matrix4d pose)
{
    for (int a = 0; a < 3; ++a)
        pose(a, 3) = std::clamp(pose(a, 3), -MaxTranslation, MaxTranslation);
    return pose;
}

/// size scaled by factor, the factor reduced so that no axis leaves the range (the proportions
/// kept); a size that does not fit at any factor is brought inside axis by axis.
inline Eigen::Vector3d scaledInside(const Eigen::Vector3d& size, double factor)
{
    const double low = MinSize / size.minCoeff(), high = MaxSize / size.maxCoeff();
    if (low <= high)
        factor = std::clamp(factor, low, high);
    Eigen::Vector3d scaled = size * factor;
    for (int a = 0; a < 3; ++a)
        scaled[a] = std::clamp(scaled[a], MinSize, MaxSize);
    return scaled;
}

} // namespace Quendrix::VolumeLimits
