/*
 * Turns raw camera planes into tightly packed images and works out where each depth pixel falls in
 * the colour image. buildUndistortMaps prepares tables that undistortDepth and undistortColor then
 * read for every frame, while convertDepth and convertColor handle streams that need no
 * undistortion. Both mapping functions expect depth already in tenths of a millimetre, so the
 * depth conversion has to run first. The functions keep no state of their own, and the parallel
 * loops split the work so that threads write to separate parts of the output.
 */
#include "sensors/realsenseconversion.h"

#include "core/parallelthreads.h"

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace Quendrix {
namespace RealSenseConversion {

namespace {

const float Infinity = std::numeric_limits<float>::infinity();

// Works in place on packed three-byte pixels; rows share no bytes, so different threads can take
// them.
void swapRedBlue(std::uint8_t* rgb, int width, int height)
{
#pragma omp parallel for num_threads(parallelThreads(2))
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = rgb + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x, p += 3)
            std::swap(p[0], p[2]);
    }
}

} // namespace

void buildUndistortMaps(const Eigen::Matrix3d& k, const std::array<double, 5>& distortion, int width,
                        int height, cv::Mat& map1, cv::Mat& map2)
{
    cv::Matx33d camera;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            camera(r, c) = k(r, c);
    const cv::Matx<double, 1, 5> coefficients(distortion[0], distortion[1], distortion[2], distortion[3],
                                              distortion[4]);
    // Passing camera again as the new camera matrix keeps focal lengths and centre, so the same
    // intrinsics describe the undistorted image. CV_16SC2 puts whole source positions into map1
    // and the fractions into map2, the layout that undistortDepth decodes by hand.
    cv::initUndistortRectifyMap(camera, coefficients, cv::noArray(), camera, cv::Size(width, height),
                                CV_16SC2, map1, map2);
}

void convertDepth(const std::uint8_t* plane, int pitch, int width, int height, std::uint16_t* out)
{
#pragma omp parallel for num_threads(parallelThreads(2))
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint16_t*>(plane + std::size_t(y) * std::size_t(pitch));
        std::uint16_t* o = out + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            o[x] = millimetresToTenths(in[x]);
    }
}

void undistortDepth(const std::uint8_t* plane, int pitch, int width, int height, const cv::Mat& map1,
                    const cv::Mat& map2, std::uint16_t* out)
{
    // Nearest neighbour read straight from the fixed-point tables: cv::remap with INTER_NEAREST
    // on such a pair (OpenCV 4.6) moves pixels by one once its interpolation tables are set up.
    constexpr int Bits = cv::INTER_BITS, Half = 1 << (Bits - 1), Mask = (1 << Bits) - 1;
#pragma omp parallel for num_threads(parallelThreads(2))
    for (int y = 0; y < height; ++y) {
        const auto* m1 = map1.ptr<cv::Vec2s>(y);
        const auto* m2 = map2.ptr<std::uint16_t>(y);
        std::uint16_t* o = out + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            // The low five bits of m2 are the x fraction in 1/32 pixel, the next five the y
            // fraction, and 16 or more rounds up. A source column of 10.75 is stored as 10 and 24,
            // so sx becomes 11; 10.25 is stored as 10 and 8 and stays 10.
            const int sx = m1[x][0] + ((m2[x] & Mask) >= Half ? 1 : 0);
            const int sy = m1[x][1] + (((m2[x] >> Bits) & Mask) >= Half ? 1 : 0);
            // Tested after rounding, which can itself leave the image: with width 640, column
            // 639.5 becomes 640 and the pixel gets 0, the value for no depth.
            if (sx < 0 || sy < 0 || sx >= width || sy >= height) {
                o[x] = 0;
                continue;
            }
            const auto* row =
                reinterpret_cast<const std::uint16_t*>(plane + std::size_t(sy) * std::size_t(pitch));
            o[x] = millimetresToTenths(row[sx]);
        }
    }
}

void convertColor(const std::uint8_t* plane, int pitch, int bytesPerPixel, int width, int height,
                  std::uint8_t* out)
{
#pragma omp parallel for num_threads(parallelThreads(2))
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = plane + std::size_t(y) * std::size_t(pitch);
        std::uint8_t* o = out + std::size_t(y) * std::size_t(width) * 3;
        for (int x = 0; x < width; ++x, in += bytesPerPixel, o += 3) {
            // The first and third bytes change places; in a four-byte pixel the last byte is
            // passed over by the step of in.
            o[0] = in[2];
            o[1] = in[1];
            o[2] = in[0];
        }
    }
}

void undistortColor(const std::uint8_t* plane, int pitch, int bytesPerPixel, int width, int height,
                    const cv::Mat& map1, const cv::Mat& map2, std::uint8_t* out)
{
    cv::Mat packed;
    if (bytesPerPixel == 3) {
        // Wraps the plane without copying it. The cast only satisfies the constructor, as remap
        // does not write to its source.
        packed = cv::Mat(height, width, CV_8UC3, const_cast<std::uint8_t*>(plane), std::size_t(pitch));
    } else {
        // Bytes 0, 1, 2 of every 4-byte pixel.
        packed.create(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = plane + std::size_t(y) * std::size_t(pitch);
            std::uint8_t* o = packed.ptr<std::uint8_t>(y);
            for (int x = 0; x < width; ++x, in += bytesPerPixel, o += 3)
                std::memcpy(o, in, 3);
        }
    }
    // The header already has the size and type that remap asks for, so remap writes into out
    // instead of allocating a new buffer.
    cv::Mat target(height, width, CV_8UC3, out);
    cv::remap(packed, target, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // Interpolation treats the three channels alike, so the change to R, G, B can wait until the
    // pixels are in out.
    swapRedBlue(out, width, height);
}

void mappingFromUV(const float* uv, const std::uint16_t* depth, int depthWidth, int depthHeight,
                   int colorWidth, int colorHeight, float* mapping)
{
    const float w = float(colorWidth), h = float(colorHeight);
    // Widened before the multiplication, so the product is not limited to the range of int.
    const long long count = (long long)depthWidth * depthHeight;
#pragma omp parallel for num_threads(parallelThreads(2))
    for (long long i = 0; i < count; ++i) {
        // For a colour width of 640, u = 0.5 gives column 320 and is kept, while u = 0.999 gives
        // 639.36, beyond the last column 639, and becomes infinity.
        const float x = w * uv[2 * i], y = h * uv[2 * i + 1];
        // Comparisons with NaN fail, so NaN pairs end up here too.
        const bool inside = depth[i] != 0 && x >= 0 && x <= w - 1 && y >= 0 && y <= h - 1;
        mapping[2 * i] = inside ? x : Infinity;
        mapping[2 * i + 1] = inside ? y : Infinity;
    }
}

void mappingByRegistration(const std::uint16_t* depth, int depthWidth, int depthHeight,
                           const Eigen::Matrix3d& depthIntrinsics, const Eigen::Matrix4d& depthToColor,
                           const Eigen::Matrix3d& colorIntrinsics, int colorWidth, int colorHeight,
                           float* mapping)
{
    const Eigen::Matrix3d inverse = depthIntrinsics.inverse();
    const Eigen::Matrix3d rotation = depthToColor.topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = depthToColor.topRightCorner<3, 1>();
#pragma omp parallel for num_threads(parallelThreads(2))
    for (int y = 0; y < depthHeight; ++y) {
        for (int x = 0; x < depthWidth; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(depthWidth) + std::size_t(x);
            float u = Infinity, v = Infinity;
            // Back to millimetres, the unit of the translation. Depth 0 gives z = 0 and leaves
            // both coordinates at infinity.
            const double z = depth[i] / 10.0;
            if (z > 0) {
                // Multiplying by z before the inverse yields the point in space directly. With
                // focal length 600, centre 320, x = 620 and z = 1000, its X is 300 * 1000 / 600 =
                // 500 mm; a colour camera with the same intrinsics and an X translation of 30 mm
                // then sees it at 320 + 600 * 530 / 1000 = 638.
                const Eigen::Vector3d p = inverse * Eigen::Vector3d(x * z, y * z, z);
                const Eigen::Vector3d q = colorIntrinsics * (rotation * p + translation);
                // A point on or behind the colour camera's plane would divide by zero or be
                // mirrored into the image.
                if (q.z() > 0) {
                    const double cu = q.x() / q.z(), cv = q.y() / q.z();
                    if (cu >= 0 && cu <= colorWidth - 1 && cv >= 0 && cv <= colorHeight - 1) {
                        u = float(cu);
                        v = float(cv);
                    }
                }
            }
            mapping[2 * i] = u;
            mapping[2 * i + 1] = v;
        }
    }
}

} // namespace RealSenseConversion
} // namespace Quendrix
