// Pixel work of the RealSense capture: depth scaling, colour order, undistortion and the colour
// position of each depth pixel.

#include "sensors/realsenseconversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Quendrix::RealSenseConversion;

namespace {

// Marks a depth pixel without a position in the colour image. Both coordinates are set to it, so
// either one can be tested.
const float Inf = std::numeric_limits<float>::infinity();

/// A plane of 16-bit values with `pad` unused values after each row.
std::vector<std::uint8_t> depthPlane(const std::vector<std::uint16_t>& values, int width, int height, int pad)
{
    std::vector<std::uint16_t> padded;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            padded.push_back(values[std::size_t(y * width + x)]);
        // The padding value would appear as 9990 in a converted image if the pitch were ignored.
        for (int p = 0; p < pad; ++p)
            padded.push_back(999);
    }
    // The conversions take planes as bytes with a pitch in bytes, so the values are copied
    // unchanged, two bytes each.
    std::vector<std::uint8_t> bytes(padded.size() * 2);
    std::memcpy(bytes.data(), padded.data(), bytes.size());
    return bytes;
}

Eigen::Matrix3d camera(double fx, double fy, double cx, double cy)
{
    Eigen::Matrix3d k;
    // Eigen fills the matrix row by row: focal lengths on the diagonal, principal point in the
    // last column.
    k << fx, 0, cx, 0, fy, cy, 0, 0, 1;
    return k;
}

} // namespace

TEST(RealSenseConversion, MillimetresToTenthsWithoutWrapping)
{
    // 6553 is the last value whose tenfold fits into 16 bits. 6554 would give 65540 and wrap to 4,
    // a false short distance, so it is expected as 0, like a missing depth.
    EXPECT_EQ(millimetresToTenths(0), 0);
    EXPECT_EQ(millimetresToTenths(1234), 12340);
    EXPECT_EQ(millimetresToTenths(6553), 65530);
    EXPECT_EQ(millimetresToTenths(6554), 0);
    EXPECT_EQ(millimetresToTenths(65535), 0);
}

TEST(RealSenseConversion, DepthPlaneIsReadWithItsPitch)
{
    const std::vector<std::uint16_t> values{1, 1234, 0, 7000, 5, 6};
    const std::vector<std::uint8_t> plane = depthPlane(values, 3, 2, 2);
    std::vector<std::uint16_t> out(6, 77);
    // The pitch is (3 + 2) * 2 = 10 bytes. The value 7000 is beyond the range and becomes 0.
    convertDepth(plane.data(), 10, 3, 2, out.data());
    EXPECT_EQ(out, (std::vector<std::uint16_t>{10, 12340, 0, 0, 50, 60}));
}

TEST(RealSenseConversion, ColourBecomesRgbFromBothPixelSizes)
{
    // Two pixels per row, rows padded by one byte: B, G, R (, X).
    const std::vector<std::uint8_t> bgr{1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12, 0};
    const std::vector<std::uint8_t> bgrx{1, 2, 3, 99, 4, 5, 6, 99, 0, 7, 8, 9, 99, 10, 11, 12, 99, 0};
    const std::vector<std::uint8_t> expected{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10};
    std::vector<std::uint8_t> out(12);
    // The arguments after the plane are the pitch and the bytes per pixel: 2 * 3 + 1 = 7 here, and
    // 2 * 4 + 1 = 9 for the four-byte pixels below.
    convertColor(bgr.data(), 7, 3, 2, 2, out.data());
    EXPECT_EQ(out, expected);
    // Clears the first result, which would otherwise satisfy the second comparison without any
    // conversion.
    std::fill(out.begin(), out.end(), 0);
    convertColor(bgrx.data(), 9, 4, 2, 2, out.data());
    EXPECT_EQ(out, expected);
}

TEST(RealSenseConversion, UndistortionWithoutDistortionKeepsPixels)
{
    const int w = 8, h = 6;
    cv::Mat map1, map2;
    // With all coefficients zero each pixel is mapped to itself, so the output can be compared
    // exactly.
    buildUndistortMaps(camera(50, 50, 3.5, 2.5), {0, 0, 0, 0, 0}, w, h, map1, map2);
    // In this type OpenCV keeps whole pixel positions as 16-bit pairs in the first map and the
    // fractions, as table indices, in the second.
    EXPECT_EQ(map1.type(), CV_16SC2);
    EXPECT_EQ(map1.cols, w);
    EXPECT_EQ(map1.rows, h);

    // The largest value is 47 * 100 = 4700, well inside the range, so no pixel is lost to the
    // overflow rule and a shift by one pixel changes the depth.
    std::vector<std::uint16_t> values(w * h);
    for (int i = 0; i < w * h; ++i)
        values[std::size_t(i)] = std::uint16_t(i * 100);
    const std::vector<std::uint8_t> plane = depthPlane(values, w, h, 1);
    std::vector<std::uint16_t> depth(w * h);
    undistortDepth(plane.data(), (w + 1) * 2, w, h, map1, map2, depth.data());
    for (int i = 0; i < w * h; ++i)
        EXPECT_EQ(depth[std::size_t(i)], millimetresToTenths(values[std::size_t(i)])) << i;

    // 24-bit and 32-bit B, G, R planes give the same R, G, B image.
    std::vector<std::uint8_t> bgr(w * h * 3), bgrx(w * h * 4), expected(w * h * 3);
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c) {
            // The largest value is 47 * 5 + 2 = 237, so nothing wraps in a byte. Neighbouring
            // channels differ by 1 and neighbouring pixels by 5, which exposes swapped channels as
            // well as moved pixels.
            const std::uint8_t v = std::uint8_t(i * 5 + c);
            bgr[std::size_t(i * 3 + c)] = v;
            bgrx[std::size_t(i * 4 + c)] = v;
            // The index 2 - c reverses the channels: the first source byte, blue, is expected in
            // the third place.
            expected[std::size_t(i * 3 + 2 - c)] = v;
        }
    std::vector<std::uint8_t> out(w * h * 3);
    undistortColor(bgr.data(), w * 3, 3, w, h, map1, map2, out.data());
    EXPECT_EQ(out, expected);
    std::fill(out.begin(), out.end(), 0);
    undistortColor(bgrx.data(), w * 4, 4, w, h, map1, map2, out.data());
    EXPECT_EQ(out, expected);

    // Bilinear remapping sets up OpenCV's interpolation tables; depth must not move afterwards.
    std::fill(depth.begin(), depth.end(), 0);
    undistortDepth(plane.data(), (w + 1) * 2, w, h, map1, map2, depth.data());
    for (int i = 0; i < w * h; ++i)
        EXPECT_EQ(depth[std::size_t(i)], millimetresToTenths(values[std::size_t(i)])) << i;
}

TEST(RealSenseConversion, UndistortionTakesCoefficientsInTheOrderK1K2P1P2K3)
{
    const int w = 32, h = 24;
    const double f = 20, cx = 16, cy = 12;
    // The tangential terms are large enough to be seen. At pixel (0, 0), p1 alone moves u by 20 *
    // 2 * 0.1 * 0.48 = 1.92 pixels, more than the tolerance below, so coefficients taken in
    // another order do not pass.
    const double k1 = 0.1, k2 = 0.02, p1 = 0.1, p2 = -0.05, k3 = 0.01;
    cv::Mat map1, map2;
    buildUndistortMaps(camera(f, f, cx, cy), {k1, k2, p1, p2, k3}, w, h, map1, map2);

    // Each source pixel holds its own position: x * 100 + y millimetres.
    std::vector<std::uint16_t> values(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            values[std::size_t(y * w + x)] = std::uint16_t(x * 100 + y);
    const std::vector<std::uint8_t> plane = depthPlane(values, w, h, 0);
    std::vector<std::uint16_t> out(w * h);
    undistortDepth(plane.data(), w * 2, w, h, map1, map2, out.data());

    int inside = 0, outside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The source position is worked out here from the distortion formula, independently of
            // the maps. For pixel (0, 0), xn = -0.8, yn = -0.6 and r2 = 1, so radial = 1.13, u =
            // -2.44 and v = 0.92: it lies left of the image and must come out as 0.
            const double xn = (x - cx) / f, yn = (y - cy) / f, r2 = xn * xn + yn * yn;
            const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
            const double u = f * (xn * radial + 2 * p1 * xn * yn + p2 * (r2 + 2 * xn * xn)) + cx;
            const double v = f * (yn * radial + p1 * (r2 + 2 * yn * yn) + 2 * p2 * xn * yn) + cy;
            const std::uint16_t got = out[std::size_t(y * w + x)];
            // Close to the border, rounding decides whether a source pixel is hit. Positions in
            // that band are skipped; those clearly outside must give 0.
            if (u < 1 || v < 1 || u > w - 2 || v > h - 2) {
                if (u < -1 || v < -1 || u > w || v > h) {
                    EXPECT_EQ(got, 0) << x << "," << y;
                    ++outside;
                }
                continue;
            }
            // The nearest source pixel, within the tables' 1/32 pixel steps.
            const int mm = got / 10;
            EXPECT_NEAR(mm / 100, u, 0.5 + 1.0 / 32) << x << "," << y;
            EXPECT_NEAR(mm % 100, v, 0.5 + 1.0 / 32) << x << "," << y;
            ++inside;
        }
    // Makes sure that both kinds of pixels really occurred, since the loop would also pass if it
    // had skipped everything.
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 10);
}

TEST(RealSenseConversion, UvMapStaysWithinTheColourImage)
{
    const int cw = 10, ch = 8;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float u, v;
        std::uint16_t depth;
        float x, y;
    };
    // Positions are fractions of the colour image: 0.5 * 10 = 5 and 0.25 * 8 = 2. The upper limit
    // is the last pixel, so 0.95 * 10 = 9.5 is already outside. NaN compares as false with any
    // number, so a test that only looks for values too small or too large would let it through.
    const Case cases[] = {
        {0, 0, 100, 0, 0},
        {0.5f, 0.25f, 100, 5, 2},
        {0.9f, 0.875f, 100, 9, 7}, // last colour pixel
        {1, 1, 100, Inf, Inf},     // one past the last pixel
        {0.95f, 0.5f, 100, Inf, Inf},
        {-0.01f, 0.5f, 100, Inf, Inf},
        {0.5f, -0.2f, 100, Inf, Inf},
        {nan, 0.5f, 100, Inf, Inf},
        {0.5f, 0.5f, 0, Inf, Inf}, // no depth
    };
    const int n = int(std::size(cases));
    // The fill value -1 is not an expected result, so an entry that was not written is noticed.
    std::vector<float> uv, mapping(std::size_t(n) * 2, -1);
    std::vector<std::uint16_t> depth;
    for (const Case& c : cases) {
        uv.push_back(c.u);
        uv.push_back(c.v);
        depth.push_back(c.depth);
    }
    // The cases are passed as an image of one row, one depth pixel for each case.
    mappingFromUV(uv.data(), depth.data(), n, 1, cw, ch, mapping.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_FLOAT_EQ(mapping[std::size_t(2 * i)], cases[i].x) << i;
        EXPECT_FLOAT_EQ(mapping[std::size_t(2 * i + 1)], cases[i].y) << i;
    }
}

TEST(RealSenseConversion, OwnRegistrationProjectsIntoTheColourCamera)
{
    const int w = 4, h = 3;
    std::vector<std::uint16_t> depth(w * h, 10000); // 1 m
    // Index 5 is pixel (1, 1). Without a depth it has no point in space and so no colour position.
    depth[5] = 0;
    std::vector<float> mapping(w * h * 2);

    // No motion, colour principal point one pixel further: pixel (x, y) is seen at (x + 1, y + 1).
    const Eigen::Matrix3d kd = camera(100, 100, 1.5, 1), kc = camera(100, 100, 2.5, 2);
    // The shifted positions reach at most column 4 and row 3, so the 6 x 5 colour image contains
    // them all.
    const int cw = 6, ch = 5;
    mappingByRegistration(depth.data(), w, h, kd, Eigen::Matrix4d::Identity(), kc, cw, ch, mapping.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y * w + x);
            if (i == 5) {
                EXPECT_EQ(mapping[2 * i], Inf);
                EXPECT_EQ(mapping[2 * i + 1], Inf);
                continue;
            }
            EXPECT_NEAR(mapping[2 * i], x + 1, 1e-4) << i;
            EXPECT_NEAR(mapping[2 * i + 1], y + 1, 1e-4) << i;
        }

    // A colour camera 25 mm along x sees the points at 1 m 2.5 pixels further left: columns 0
    // and 1 fall outside the colour image.
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    // The translation is in millimetres: -25 * 100 / 1000 = -2.5 pixels. Column x is then seen at
    // x + 1 - 2.5, which is -1.5 and -0.5 for the first two columns and 0.5 and 1.5 for the
    // others. The row is not affected.
    shift(0, 3) = -25;
    mappingByRegistration(depth.data(), w, h, kd, shift, kc, cw, ch, mapping.data());
    EXPECT_EQ(mapping[0], Inf);
    EXPECT_EQ(mapping[2], Inf);
    EXPECT_NEAR(mapping[4], 0.5, 1e-4);
    EXPECT_NEAR(mapping[6], 1.5, 1e-4);
    EXPECT_NEAR(mapping[7], 1, 1e-4);

    // Points behind the colour camera are not seen by it.
    Eigen::Matrix4d behind = Eigen::Matrix4d::Identity();
    // Points at 1000 mm end up at -1000 mm. Dividing by that depth would still give positions
    // inside the image, for example column 4 - x, so the limits alone do not exclude them and the
    // sign of the depth has to be considered.
    behind(2, 3) = -2000;
    mappingByRegistration(depth.data(), w, h, kd, behind, kc, cw, ch, mapping.data());
    for (float m : mapping)
        EXPECT_EQ(m, Inf);
}
