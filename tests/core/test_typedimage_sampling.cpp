// Sampling, resizing, resampling, rotation and mirroring of typed images. The examples run
// with one and with eight threads: the results must not depend on the thread count.
#include "core/typedimage.h"

#include "threadcount.h"
#include "typedimages.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

using namespace Quendrix;

namespace {

using QxTest::makeImage;
using QxTest::pixelsOf;

/// width x height x slices image, one channel, value x + 100 y + 10000 z.
template <typename T> std::unique_ptr<TypedImage<T>> makeLinear(int width, int height, int slices)
{
    // The digits of a value tell where its pixel came from as long as x and y stay below 100:
    // 10201 was at x = 1, y = 2, z = 1. With unsigned char the cast wraps modulo 256 (506 becomes
    // 250), so those images serve only for comparison with their own earlier pixels.
    auto image = std::make_unique<TypedImage<T>>(0, width, height, slices, 1);
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->pixels()[(z * height + y) * width + x] = static_cast<T>(x + 100 * y + 10000 * z);
    return image;
}

} // namespace

using Sampling = QxTest::ThreadCount;
// Each TEST_P of this suite runs once per value; the plain TEST cases run a single time.
INSTANTIATE_TEST_SUITE_P(Threads, Sampling, ::testing::Values(1, 8));

TEST(SamplingValue, ElementsByPositionAndIndex)
{
    // Channels vary fastest, then x, y and z. Each element but the last equals its own index ((z *
    // 2 + y) * 2 + x) * 2 + c, so value(0, 1, 1, 0) must give ((2 + 1) * 2 + 0) * 2 + 0 = 12.
    auto image = makeImage<short>(2, 2, 2, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -15});
    EXPECT_EQ(image->value(1, 0, 0, 1), 3);
    EXPECT_EQ(image->value(0, 1, 1, 0), 12);
    EXPECT_EQ(image->value(1, 1, 1, 1), -15);
    EXPECT_EQ(image->valueAt(5), 5);
    EXPECT_EQ(image->valueAt(15), -15);
    // Outside the image: 0 rather than a read past the array.
    EXPECT_EQ(image->value(2, 0, 0, 0), 0);
    EXPECT_EQ(image->value(0, 0, 0, 2), 0);
    EXPECT_EQ(image->value(-1, 0, 0, 0), 0);
    // There are 2 * 2 * 2 * 2 = 16 elements, so 16 is the first index past the end.
    EXPECT_EQ(image->valueAt(16), 0);
}

TEST(SamplingInterpolate, OneDimensional)
{
    auto image = makeImage<unsigned char>(2, 1, 1, 1, {10, 20});
    struct Case
    {
        double x;
        bool clamp;
        double expected;
    };
    // Pixel centres lie at 0 and 1. Without clamping, positions from 0 to 1 inclusive are valid.
    // Clamping extends this by less than half a pixel on either side: -0.3 and 1.49 take the
    // border pixel, while -0.5, 1.5 and NaN still give 0. Results keep their fraction although the
    // pixels are bytes: 0.75 * 10 + 0.25 * 20 = 12.5.
    const Case cases[] = {
        {0.5, false, 15}, {0.5, true, 15},  {0.25, false, 12.5}, {1.2, false, 0},  {1.2, true, 20},
        {-0.5, false, 0}, {-0.5, true, 0},  {1.0, false, 20},    {1.0, true, 20},  {0.0, false, 10},
        {-0.3, false, 0}, {-0.3, true, 10}, {1.5, true, 0},      {1.49, true, 20}, {NAN, true, 0},
    };
    for (const Case& c : cases)
        // y and z are ignored for a 1-D image.
        EXPECT_DOUBLE_EQ(image->interpolate(c.x, 7.0, -3.0, 0, c.clamp), c.expected)
            << "x=" << c.x << " clamp=" << c.clamp;
}

TEST(SamplingInterpolate, TwoDimensionalBorder)
{
    auto image = makeImage<float>(3, 3, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Unlike the 1-D case, where x = 1.0 on the last pixel is valid, the last column counts as
    // outside here unless clamping is on.
    EXPECT_DOUBLE_EQ(image->interpolate(2, 0.5, 0, 0, false), 0.0);
    EXPECT_DOUBLE_EQ(image->interpolate(2, 0.5, 0, 0, true), (3 + 6) / 2.0);
    EXPECT_DOUBLE_EQ(image->interpolate(0.5, 0.5, 0, 0, false), (1 + 2 + 4 + 5) / 4.0);
    // z is ignored for an image with a single slice, so 99 does no harm.
    EXPECT_DOUBLE_EQ(image->interpolate(1, 1, 99, 0, false), 5.0);
    // y = 1.75 weights the row {7, 8} with 0.75 and the row {4, 5} with 0.25: 0.75 * 7.25 + 0.25 *
    // 4.25 = 6.5.
    EXPECT_DOUBLE_EQ(image->interpolate(0.25, 1.75, 0, 0, false),
                     0.75 * (0.75 * 7 + 0.25 * 8) + 0.25 * (0.75 * 4 + 0.25 * 5));
    // The last row centre is y = 2, so clamping reaches only to just below 2.5.
    EXPECT_DOUBLE_EQ(image->interpolate(1, 2.6, 0, 0, true), 0.0);
    EXPECT_DOUBLE_EQ(image->interpolate(0, 0, 0, 1, true), 0.0); // no such channel
}

TEST(SamplingInterpolate, TrilinearPerChannel)
{
    // Channel 0 holds x + 2y + 4z, channel 1 its negative: linear data is reproduced exactly.
    std::vector<double> values;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // Both channels of a pixel are pushed together because channels are interleaved.
                // The negated copy exposes a read from the wrong channel by its sign.
                values.push_back(x + 2 * y + 4 * z);
                values.push_back(-(x + 2 * y + 4 * z));
            }
    auto image = makeImage<double>(2, 2, 2, 2, values);
    EXPECT_DOUBLE_EQ(image->interpolate(0.5, 0.5, 0.5, 0, false), 3.5);
    EXPECT_DOUBLE_EQ(image->interpolate(0.25, 0.5, 0.75, 1, false), -(0.25 + 1 + 3));
    EXPECT_DOUBLE_EQ(image->interpolate(0.5, 0.5, 1.2, 0, false), 0.0);
    // z = 1.2 is clamped to the last slice, z = 1, which contributes 4 * 1; x and y are still
    // interpolated.
    EXPECT_DOUBLE_EQ(image->interpolate(0.5, 0.5, 1.2, 0, true), 0.5 + 1 + 4);
}

TEST_P(Sampling, DownsampleAveragesBlocks)
{
    // 5 x 4: the top-left block is {1, 2, 2, 2}, the bottom-right block holds a 0; column 4 is
    // dropped.
    auto bytes = makeImage<unsigned char>(5, 4, 1, 1, {1, 2, 8, 8, 99, //
                                                       2, 2, 8, 8, 99, //
                                                       4, 4, 0, 6, 99, //
                                                       4, 4, 6, 6, 99});
    bytes->setSpacing(Eigen::Vector3d(0.5, 1, 3));
    // Downsampling works in place, so the second run needs a copy taken while the pixels are still
    // at full size.
    auto zeroInvalid = std::unique_ptr<MemImage>(bytes->clone());

    // The image has one slice, so the z factor 2 has no effect: the slice count stays 1 and the z
    // spacing stays 3.
    ASSERT_TRUE(bytes->downsample(2, 2, 2, false));
    EXPECT_EQ(bytes->width(), 2);
    EXPECT_EQ(bytes->height(), 2);
    EXPECT_EQ(bytes->slices(), 1);
    EXPECT_EQ(bytes->spacing(), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(pixelsOf(*bytes), (std::vector<unsigned char>{1, 8, 4, 4})); // 1.75 and 4.5 truncated

    ASSERT_TRUE(zeroInvalid->downsample(2, 2, 2, true));
    // With zero marked as invalid, one 0 in the block {0, 6, 6, 6} makes the whole result 0; it
    // isn't left out of the mean, which would give 6.
    EXPECT_EQ(zeroInvalid->value(1, 1, 0, 0), 0);
    EXPECT_EQ(zeroInvalid->value(0, 0, 0, 0), 1);

    // The same block as the top-left one above, but a float image keeps 7 / 4 = 1.75 without
    // truncation.
    auto floats = makeImage<float>(2, 2, 1, 1, {1, 2, 2, 2});
    ASSERT_TRUE(floats->downsample(2, 2, 1, false));
    EXPECT_EQ(pixelsOf(*floats), std::vector<float>{1.75f});
}

TEST_P(Sampling, DownsampleVolumeAndChannels)
{
    // Blocks of 2 x 2 x 2 leave 2 x 2 x 2 = 8 pixels. Output x = 1 covers the inputs 2 and 3,
    // whose centre is 2.5.
    auto volume = makeLinear<double>(4, 4, 4);
    ASSERT_TRUE(volume->downsample(2, 2, 2, false));
    ASSERT_EQ(volume->elementCount(), 8);
    // The mean of a linear function over a block is its value at the block centre.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_DOUBLE_EQ(volume->value(x, y, z, 0),
                                 (2 * x + 0.5) + 100 * (2 * y + 0.5) + 10000 * (2 * z + 0.5));

    // A zero in one channel invalidates that channel's block only.
    auto rgb = makeImage<unsigned short>(2, 1, 1, 2, {0, 10, 4, 20});
    ASSERT_TRUE(rgb->downsample(2, 5, 5, true)); // 1-D: fy and fz count as 1
    EXPECT_EQ(pixelsOf(*rgb), (std::vector<unsigned short>{0, 15}));
}

TEST(SamplingDownsample, RefusalsChangeNothing)
{
    auto image = makeLinear<int>(5, 3, 1);
    const auto before = pixelsOf(*image);
    // Factors larger than the 5 x 3 image would leave no whole block. Zero and negative factors
    // are refused as well.
    EXPECT_FALSE(image->downsample(7, 1, 1, false));
    EXPECT_FALSE(image->downsample(1, 4, 1, false));
    EXPECT_FALSE(image->downsample(0, 1, 1, false));
    EXPECT_FALSE(image->downsample(-2, 1, 1, false));
    EXPECT_EQ(image->width(), 5);
    EXPECT_EQ(pixelsOf(*image), before);
    EXPECT_EQ(image->spacing(), Eigen::Vector3d(1, 1, 1));

    std::vector<int> buffer(before);
    // The final false makes the image work on the caller's buffer without owning it. Operations
    // that need an array of another size must refuse here, while rotate, which keeps the element
    // count, is allowed on such an image.
    TypedImage<int> borrowed(5124, 5, 3, 1, 1, buffer.data(), false);
    EXPECT_FALSE(borrowed.downsample(2, 1, 1, false));
    EXPECT_FALSE(borrowed.resample(2, 1, 1, false, false, false));
    EXPECT_FALSE(borrowed.downsampleToSpacing(2, 1, 1, false, false, false));
    EXPECT_FALSE(borrowed.cropCentered(2, 2, 1, -1, -1, -1));
    EXPECT_EQ(borrowed.width(), 5);
    EXPECT_EQ(buffer, before);
}

TEST(SamplingCrop, CentredAndExplicitBlocks)
{
    auto image = makeLinear<short>(7, 6, 1);
    // A size of -1 keeps that dimension and a start of -1 centres the block. The starts are (7 -
    // 4) / 2 = 1, rounded down from 1.5, and (6 - 4) / 2 = 1.
    ASSERT_TRUE(image->cropCentered(4, 4, -1, -1, -1, -1));
    ASSERT_EQ(image->width(), 4);
    ASSERT_EQ(image->height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image->value(x, y, 0, 0), (x + 1) + 100 * (y + 1));

    auto volume = makeLinear<float>(3, 3, 5);
    volume->setSpacing(Eigen::Vector3d(1, 2, 3));
    // x and y start at the given 1 and 2, while z is centred at (5 - 3) / 2 = 1, so the first
    // pixel kept is 10201. Cropping leaves the spacing alone.
    ASSERT_TRUE(volume->cropCentered(2, 1, 3, 1, 2, -1));
    EXPECT_EQ(pixelsOf(*volume), (std::vector<float>{10201, 10202, 20201, 20202, 30201, 30202}));
    EXPECT_EQ(volume->spacing(), Eigen::Vector3d(1, 2, 3));
}

TEST(SamplingCrop, Refusals)
{
    struct Case
    {
        int width, height, slices, x0, y0, z0;
    };
    // A crop that would change nothing also returns false, so false doesn't always mean a bad
    // argument. As a start, -1 asks for centring, whereas -2 is an error. The block at x = 4 would
    // end at 4 + 4 = 8 > 7, the one at y = 3 at 3 + 4 = 7 > 6.
    const Case cases[] = {
        {7, 6, 1, -1, -1, -1}, // the current size
        {7, 6, -1, 0, 0, 0},   //
        {8, 4, 1, -1, -1, -1}, // larger than the image
        {4, 4, 2, -1, -1, -1}, //
        {0, 4, 1, -1, -1, -1}, // empty
        {4, 4, 1, 4, 0, 0},    // reaches past the right edge
        {4, 4, 1, 0, 3, 0},    // past the bottom
        {4, 4, 1, -2, 0, 0},   // before the left edge
    };
    for (const Case& c : cases) {
        auto image = makeLinear<unsigned char>(7, 6, 1);
        const auto before = pixelsOf(*image);
        EXPECT_FALSE(image->cropCentered(c.width, c.height, c.slices, c.x0, c.y0, c.z0))
            << c.width << "x" << c.height << "x" << c.slices << " at " << c.x0 << "," << c.y0;
        EXPECT_EQ(image->width(), 7);
        EXPECT_EQ(pixelsOf(*image), before);
    }
}

TEST_P(Sampling, ResampleToTwiceTheSpacing)
{
    auto averaged = makeLinear<float>(100, 100, 1);
    auto sampled = makeLinear<float>(100, 100, 1);
    // The first three arguments are target spacings, and -1 keeps the one of that axis. The flags
    // are, in order: zero is invalid, sample instead of averaging blocks, and take the nearest
    // pixel instead of interpolating.
    ASSERT_TRUE(averaged->resample(2, 2, -1, false, false, false));
    ASSERT_TRUE(sampled->resample(2, 2, -1, false, true, false));
    for (auto* image : {averaged.get(), sampled.get()}) {
        ASSERT_EQ(image->width(), 50);
        ASSERT_EQ(image->height(), 50);
        EXPECT_EQ(image->slices(), 1);
        EXPECT_EQ(image->spacing(), Eigen::Vector3d(2, 2, 1));
        // Block means and samples at 0.5, 2.5, 4.5, ... agree on linear data.
        for (int y = 0; y < 50; y += 7)
            for (int x = 0; x < 50; x += 3)
                EXPECT_FLOAT_EQ(image->pixels()[y * 50 + x], (2 * x + 0.5f) + 100 * (2 * y + 0.5f));
    }
}

TEST_P(Sampling, ResampleAveragingHonoursZeroInvalid)
{
    auto averaged = makeImage<float>(4, 1, 1, 1, {0, 4, 6, 8});
    auto sampled = makeImage<float>(4, 1, 1, 1, {0, 4, 6, 8});
    ASSERT_TRUE(averaged->resample(2, 1, 1, true, false, false));
    ASSERT_TRUE(sampled->resample(2, 1, 1, true, true, false));
    // Averaging drops the block {0, 4} to 0 because it holds an invalid zero. Sampling ignores
    // that flag and interpolates to 2 at position 0.5.
    EXPECT_EQ(pixelsOf(*averaged), (std::vector<float>{0, 7}));
    EXPECT_EQ(pixelsOf(*sampled), (std::vector<float>{2, 7}));
    EXPECT_EQ(averaged->spacing(), Eigen::Vector3d(2, 1, 1));
}

TEST_P(Sampling, ResampleRoundsIntegerSamplesAndSamplesNearest)
{
    struct Case
    {
        bool nearest;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {false, {2, 4}}, // 1.5 and 3.5 round up
        {true, {2, 4}},  // positions 0.5 and 2.5 snap to 1 and 3
    };
    for (const Case& c : cases) {
        auto image = makeImage<unsigned char>(4, 1, 1, 1, {1, 2, 3, 4});
        ASSERT_TRUE(image->resample(2, 1, 1, false, true, c.nearest));
        EXPECT_EQ(pixelsOf(*image), c.expected) << "nearest=" << c.nearest;
    }
    // The cases above expect the same bytes in both modes. These values tell the modes apart:
    // interpolation would give 2 and 6, the nearest pixel gives 3 and 7.
    auto image = makeImage<short>(4, 1, 1, 1, {1, 3, 5, 7});
    ASSERT_TRUE(image->resample(2, 1, 1, false, true, true));
    EXPECT_EQ(pixelsOf(*image), (std::vector<short>{3, 7}));
    // The sample halfway between -4 and -1 is -2.5. Adding 0.5 before truncation sends it to -2,
    // not to -3 as rounding away from zero would.
    auto negative = makeImage<short>(2, 1, 1, 1, {-4, -1});
    ASSERT_TRUE(negative->resample(2, 1, 1, false, true, false));
    EXPECT_EQ(pixelsOf(*negative), std::vector<short>{-2}); // trunc(-2.5 + 0.5)
}

TEST_P(Sampling, ResampleVolumeKeepsZSpacingWhenNegative)
{
    auto volume = makeLinear<double>(4, 4, 4);
    volume->setSpacing(Eigen::Vector3d(1, 1, 3));
    ASSERT_TRUE(volume->resample(2, 2, -1, false, false, false));
    EXPECT_EQ(volume->width(), 2);
    EXPECT_EQ(volume->height(), 2);
    EXPECT_EQ(volume->slices(), 4);
    EXPECT_EQ(volume->spacing(), Eigen::Vector3d(2, 2, 3));
    // x and y are block centres, 2.5 and 100 * 2.5, but z = 3 is an original slice because the
    // slices were not merged.
    EXPECT_DOUBLE_EQ(volume->value(1, 1, 3, 0), 2.5 + 250 + 30000);
}

TEST(SamplingResample, BadTargetsAreRefused)
{
    // A target of 1e12 is positive and finite, but it would leave less than one pixel along x. NaN
    // has to be caught too, although it fails every ordered comparison.
    const Eigen::Vector3d cases[] = {{0, 1, 1}, {-2, 1, 1}, {1e12, 1, 1}, {NAN, 1, 1}, {1, 0, 1}};
    for (const auto& target : cases) {
        auto image = makeLinear<float>(6, 4, 1);
        EXPECT_FALSE(image->resample(target.x(), target.y(), target.z(), false, true, false))
            << target.transpose();
        EXPECT_FALSE(image->downsampleToSpacing(target.x(), target.y(), target.z(), false, true, false))
            << target.transpose();
    }
}

TEST_P(Sampling, DownsampleToSpacingKeepsTheExtent)
{
    auto image = makeLinear<float>(10, 10, 1);
    // 10 / 1.5 is cut to 6 pixels, and the spacing becomes 10 / 6 instead of the requested 1.5, so
    // that six pixels still span the extent of 10.
    ASSERT_TRUE(image->downsampleToSpacing(1.5, 1.5, 1, false, false, false));
    EXPECT_EQ(image->width(), 6);
    EXPECT_EQ(image->height(), 6);
    EXPECT_EQ(image->slices(), 1);
    EXPECT_DOUBLE_EQ(image->spacing().x(), 10.0 / 6);
    EXPECT_DOUBLE_EQ(image->spacing().y(), 10.0 / 6);
    EXPECT_DOUBLE_EQ(image->spacing().z(), 1.0);
    // Output centres are mapped back to input positions by (x + 0.5) * step - 0.5, which runs from
    // 0.33 for x = 0 to 8.67 for x = 5 and so stays between the outer pixel centres.
    const double step = 10.0 / 6;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_FLOAT_EQ(image->pixels()[y * 6 + x],
                            static_cast<float>(((x + 0.5) * step - 0.5) + 100 * ((y + 0.5) * step - 0.5)));

    // With the whole factor 3, the blocks cover only 9 x 6 of the 10 x 7 pixels. Here the spacing
    // is exactly 3 and the rest is dropped.
    auto averaged = makeLinear<float>(10, 7, 1);
    ASSERT_TRUE(averaged->downsampleToSpacing(3, 3, 1, false, false, false));
    EXPECT_EQ(averaged->width(), 3);
    EXPECT_EQ(averaged->height(), 2);
    EXPECT_EQ(averaged->spacing(), Eigen::Vector3d(3, 3, 1));
}

TEST_P(Sampling, DownsampleToSpacingCropsToMultiple)
{
    // 10 x 7 with factors 3: cut to 9 x 6 at the origin, then sampled with steps 10/3 and 7/2.
    auto image = makeLinear<float>(10, 7, 1);
    ASSERT_TRUE(image->downsampleToSpacing(3, 3, 1, false, true, false));
    ASSERT_EQ(image->width(), 3);
    ASSERT_EQ(image->height(), 2);
    EXPECT_DOUBLE_EQ(image->spacing().x(), 3.0);
    EXPECT_DOUBLE_EQ(image->spacing().y(), 3.0);
    // The farthest sample lies at 2.5 * 10 / 3 - 0.5 = 7.83 in x and 1.5 * 3.5 - 0.5 = 4.75 in y,
    // still inside the 9 x 6 pixels that were kept.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_FLOAT_EQ(image->pixels()[y * 3 + x],
                            static_cast<float>(((x + 0.5) * 10 / 3 - 0.5) + 100 * ((y + 0.5) * 3.5 - 0.5)));
}

TEST_P(Sampling, RotateQuarterAndHalfTurns)
{
    // a b c / d e f
    const std::vector<int> input{1, 2, 3, 4, 5, 6};
    struct Case
    {
        int degrees, mirrorAxis;
        int width;
        std::vector<int> expected;
    };
    // A turn by 90 is counter-clockwise with row 0 on top, and -270 means the same. Mirror axis 0
    // or 1 acts like flipping the input along that axis before a quarter turn: {3, 2, 1 / 6, 5, 4}
    // turned by 90 gives {1, 4 / 2, 5 / 3, 6}. Axis 2 has no effect on a quarter turn, the mirror
    // is ignored for 0 and 180 degrees, and 45 degrees leaves the image unchanged.
    const Case cases[] = {
        {90, -1, 2, {3, 6, 2, 5, 1, 4}},  {-270, -1, 2, {3, 6, 2, 5, 1, 4}}, {90, 2, 2, {3, 6, 2, 5, 1, 4}},
        {270, -1, 2, {4, 1, 5, 2, 6, 3}}, {-90, -1, 2, {4, 1, 5, 2, 6, 3}},  {90, 0, 2, {1, 4, 2, 5, 3, 6}},
        {270, 1, 2, {1, 4, 2, 5, 3, 6}},  {90, 1, 2, {6, 3, 5, 2, 4, 1}},    {270, 0, 2, {6, 3, 5, 2, 4, 1}},
        {180, -1, 3, {6, 5, 4, 3, 2, 1}}, {-180, 0, 3, {6, 5, 4, 3, 2, 1}},  {45, -1, 3, {1, 2, 3, 4, 5, 6}},
        {0, 0, 3, {1, 2, 3, 4, 5, 6}},    {360, -1, 3, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        auto image = makeImage<int>(3, 2, 1, 1, input);
        image->setSpacing(Eigen::Vector3d(0.5, 2, 3));
        image->rotate(c.degrees, c.mirrorAxis);
        EXPECT_EQ(image->width(), c.width) << c.degrees << "/" << c.mirrorAxis;
        EXPECT_EQ(image->height(), 6 / c.width) << c.degrees << "/" << c.mirrorAxis;
        EXPECT_EQ(pixelsOf(*image), c.expected) << c.degrees << "/" << c.mirrorAxis;
        // A quarter turn swaps the x and y spacings along with width and height; a half turn keeps
        // them.
        const Eigen::Vector3d spacing =
            c.width == 2 ? Eigen::Vector3d(2, 0.5, 3) : Eigen::Vector3d(0.5, 2, 3);
        EXPECT_EQ(image->spacing(), spacing) << c.degrees << "/" << c.mirrorAxis;
    }
}

TEST_P(Sampling, RotateMovesPixelsOfEverySliceInBorrowedArray)
{
    const int w = 4, h = 3, s = 3, ch = 2;
    std::vector<float> buffer(w * h * s * ch);
    // The values 0 to 71 are all distinct and exact as floats, so a pixel or channel that ends up
    // in the wrong place can't go unnoticed.
    std::iota(buffer.begin(), buffer.end(), 0.0f);
    const std::vector<float> original = buffer;
    TypedImage<float> image(5126, w, h, s, ch, buffer.data(), false);
    image.rotate(90, -1);
    // The result has to be in the caller's array, since the image must not replace memory it
    // doesn't own.
    ASSERT_EQ(image.pixels(), buffer.data());
    ASSERT_EQ(image.width(), h);
    ASSERT_EQ(image.height(), w);
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < ch; ++c)
                    EXPECT_EQ(image.value(y, w - 1 - x, z, c), original[((z * h + y) * w + x) * ch + c]);
}

TEST_P(Sampling, FlipAlongEachAxis)
{
    // Axis 0 reverses each row, 1 the row order within each slice, and 2 the slice order. Other
    // values, here 3 and -1, leave the image as it is.
    struct Case
    {
        int axis;
        std::vector<int> expected;
    };
    // Two slices of 3 x 2 pixels with two channels each: pixel value p gives channels (p, -p).
    const Case cases[] = {
        {0, {3, 2, 1, 6, 5, 4, 13, 12, 11, 16, 15, 14}},  {1, {4, 5, 6, 1, 2, 3, 14, 15, 16, 11, 12, 13}},
        {2, {11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6}},  {3, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}},
        {-1, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}},
    };
    const std::vector<int> pixels{1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
    for (const Case& c : cases) {
        std::vector<int> values;
        // Pairs (p, -p) would come out as (-p, p) if a flip reversed single elements instead of
        // whole pixels.
        for (int p : pixels) {
            values.push_back(p);
            values.push_back(-p);
        }
        auto image = makeImage<int>(3, 2, 2, 2, values);
        image->flip(c.axis);
        std::vector<int> expected;
        for (int p : c.expected) {
            expected.push_back(p);
            expected.push_back(-p);
        }
        EXPECT_EQ(pixelsOf(*image), expected) << "axis " << c.axis;
        EXPECT_EQ(image->width(), 3);
    }
}

TEST_P(Sampling, FlipOddSliceCountKeepsTheMiddle)
{
    // With five slices two pairs trade places and slice 2 has no partner; the three rows below
    // have the same kind of middle.
    auto volume = makeImage<unsigned char>(1, 1, 5, 1, {1, 2, 3, 4, 5});
    volume->flip(2);
    EXPECT_EQ(pixelsOf(*volume), (std::vector<unsigned char>{5, 4, 3, 2, 1}));
    auto rows = makeImage<unsigned char>(1, 3, 1, 1, {1, 2, 3});
    rows->flip(1);
    EXPECT_EQ(pixelsOf(*rows), (std::vector<unsigned char>{3, 2, 1}));
}

// Every parallel operation on a volume large enough to be split, with 1 and 8 threads.
TEST(SamplingThreads, ResultsDoNotDependOnTheThreadCount)
{
    // The fixed seed gives the same input in each run, so a failure can be repeated.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<unsigned char> input(37 * 29 * 11 * 3);
    // Roughly 8 percent of the elements are forced to 0, so that the operations that treat zero as
    // invalid meet such blocks often.
    for (auto& v : input)
        v = static_cast<unsigned char>(dist(random) < 20 ? 0 : dist(random));

    using Operation = void (*)(TypedImage<unsigned char>&, std::vector<double>&);
    // Lambdas without captures convert to plain function pointers. Most operations change the
    // image in place; threshold and toFloat return a new image instead, whose elements go to the
    // second argument so that they are compared too.
    const Operation operations[] = {
        [](TypedImage<unsigned char>& i, std::vector<double>&) { i.downsample(2, 3, 2, true); },
        [](TypedImage<unsigned char>& i, std::vector<double>&) {
            i.resample(1.7, 2.3, 1.5, false, false, false);
        },
        [](TypedImage<unsigned char>& i, std::vector<double>&) {
            // Target spacings below 1 make the image larger, which covers the opposite direction
            // to the other entries.
            i.resample(0.6, 0.7, 0.8, false, true, true);
        },
        [](TypedImage<unsigned char>& i, std::vector<double>&) {
            i.downsampleToSpacing(2.5, 1.5, 3, true, false, false);
        },
        [](TypedImage<unsigned char>& i, std::vector<double>&) {
            i.downsampleToSpacing(2.5, 1.5, 3, false, true, true);
        },
        [](TypedImage<unsigned char>& i, std::vector<double>&) { i.rotate(90, 0); },
        [](TypedImage<unsigned char>& i, std::vector<double>&) { i.rotate(270, -1); },
        [](TypedImage<unsigned char>& i, std::vector<double>&) { i.flip(0); },
        [](TypedImage<unsigned char>& i, std::vector<double>&) { i.flip(1); },
        [](TypedImage<unsigned char>& i, std::vector<double>&) { i.flip(2); },
        [](TypedImage<unsigned char>& i, std::vector<double>&) { i.invert(); },
        [](TypedImage<unsigned char>& i, std::vector<double>& extra) {
            // The caller owns the returned image, so it is wrapped at once and freed when the
            // lambda ends.
            std::unique_ptr<TypedImage<unsigned char>> mask(i.threshold(100, false));
            extra.assign(mask->pixels(), mask->pixels() + mask->elementCount());
        },
        [](TypedImage<unsigned char>& i, std::vector<double>& extra) {
            std::unique_ptr<TypedImage<float>> floats(i.toFloat(true));
            extra.assign(floats->pixels(), floats->pixels() + floats->elementCount());
        },
    };
    // omp_set_num_threads stays in effect after this test, so the earlier count is kept and
    // restored at the end for the tests that follow.
    const int previous = omp_get_max_threads();
    int index = 0;
    for (Operation operation : operations) {
        std::vector<std::vector<unsigned char>> results;
        std::vector<std::vector<double>> extras;
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            // Each run starts from a fresh copy of the input because the operations overwrite
            // their image.
            TypedImage<unsigned char> image(5121, 37, 29, 11, 3);
            std::copy(input.begin(), input.end(), image.pixels());
            std::vector<double> extra;
            operation(image, extra);
            results.push_back(pixelsOf(image));
            extras.push_back(extra);
        }
        // Index 0 is the run with one thread, index 1 the run with eight. Equality is exact, with
        // no tolerance even for the float results.
        EXPECT_EQ(results[0], results[1]) << "operation " << index;
        EXPECT_EQ(extras[0], extras[1]) << "operation " << index;
        ++index;
    }
    omp_set_num_threads(previous);
}
