#pragma once
// Pixel work of the RealSense capture: depth in millimetres to tenths, colour to R, G, B,
// undistortion with precomputed remap tables, and the colour position of every depth pixel
// (from the device's UV map or by own registration). Mapping images hold (column, row) pairs
// in colour pixels, +infinity in both where a depth pixel has no colour position.
//
// Planes are read with their row pitch; outputs are tightly packed.

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <array>
#include <cstdint>

namespace Quendrix {
namespace RealSenseConversion {

/// Millimetres to tenths of a millimetre; over 6553 mm does not fit and becomes 0.
inline std::uint16_t millimetresToTenths(std::uint16_t millimetres)
{
    return millimetres > 6553 ? std::uint16_t(0) : std::uint16_t(millimetres * 10);
}

/// Undistortion tables for an image of width x height with camera matrix k and distortion
/// k1, k2, p1, p2, k3: a 16-bit signed two-channel fixed-point map and its interpolation map.
/// The undistorted image keeps the camera matrix k.
void buildUndistortMaps(const Eigen::Matrix3d& k, const std::array<double, 5>& distortion, int width,
                        int height, cv::Mat& map1, cv::Mat& map2);

/// Depth plane (16-bit millimetres) into tenths of a millimetre.
void convertDepth(const std::uint8_t* plane, int pitch, int width, int height, std::uint16_t* out);

/// As convertDepth, undistorted through the tables of buildUndistortMaps (nearest neighbour,
/// 0 outside); the tables must have the size width x height.
void undistortDepth(const std::uint8_t* plane, int pitch, int width, int height, const cv::Mat& map1,
                    const cv::Mat& map2, std::uint16_t* out);

/// B, G, R planes (3 or 4 bytes per pixel) into R, G, B.
void convertColor(const std::uint8_t* plane, int pitch, int bytesPerPixel, int width, int height,
                  std::uint8_t* out);

/// As convertColor, undistorted through the tables (bilinear, 0 outside).
void undistortColor(const std::uint8_t* plane, int pitch, int bytesPerPixel, int width, int height,
                    const cv::Mat& map1, const cv::Mat& map2, std::uint8_t* out);

/// Colour positions from the device's UV map: (W·u, H·v) when 0 ≤ W·u ≤ W − 1 and
/// 0 ≤ H·v ≤ H − 1 for the colour size W x H, else +infinity; also +infinity where the depth
/// is 0. uv and mapping hold depthWidth x depthHeight pairs.
void mappingFromUV(const float* uv, const std::uint16_t* depth, int depthWidth, int depthHeight,
                   int colorWidth, int colorHeight, float* mapping);

/// Colour positions by projecting each depth pixel (tenths of a millimetre) with the depth
/// intrinsics, the depth-to-colour transform and the colour intrinsics; kept when
/// 0 ≤ u ≤ W − 1 and 0 ≤ v ≤ H − 1 and the point lies in front of the colour camera.
void mappingByRegistration(const std::uint16_t* depth, int depthWidth, int depthHeight,
                           const Eigen::Matrix3d& depthIntrinsics, const Eigen::Matrix4d& depthToColor,
                           const Eigen::Matrix3d& colorIntrinsics, int colorWidth, int colorHeight,
                           float* mapping);

} // namespace RealSenseConversion
} // namespace Quendrix
