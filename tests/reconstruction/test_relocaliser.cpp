// The relocaliser: fern drawing, frame coding, key-frame admission, candidate ranking, and
// relocalisation on a synthetic scene after tracking was lost.
#include "logcapture.h"
#include "sensors/syntheticscene.h"

#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "reconstruction/relocalizer.h"
#include "reconstruction/surfacereconstructioncpu.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Quendrix;

namespace {

using DepthImage = TypedImage<unsigned short>;
using ColorImage = TypedImage<unsigned char>;

// Builds a one-channel depth image with the same value in each pixel. The width is cast to size_t
// before the multiplication, so the end of the fill is computed in that type.
std::unique_ptr<DepthImage> depthImage(int w, int h, unsigned short value)
{
    std::unique_ptr<DepthImage> image(new DepthImage(TypeCode::UnsignedShort, w, h, 1, 1));
    std::fill(image->pixels(), image->pixels() + static_cast<size_t>(w) * h, value);
    return image;
}

// Builds a plain colour image with interleaved channels: pixel i occupies bytes 3 * i to 3 * i + 2
// in the order red, green, blue, the layout that the index arithmetic in the tests below relies
// on.
std::unique_ptr<ColorImage> colorImage(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    std::unique_ptr<ColorImage> image(new ColorImage(TypeCode::UnsignedByte, w, h, 1, 3));
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        image->pixels()[3 * i] = r;
        image->pixels()[3 * i + 1] = g;
        image->pixels()[3 * i + 2] = b;
    }
    return image;
}

// Compares two fern sets position by position, so the same ferns in another order count as
// different. The size check comes first because the loop indexes b with a's length.
bool sameFerns(const std::vector<Fern>& a, const std::vector<Fern>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].colorX != b[i].colorX || a[i].colorY != b[i].colorY || a[i].depthX != b[i].depthX ||
            a[i].depthY != b[i].depthY || a[i].redThreshold != b[i].redThreshold ||
            a[i].greenThreshold != b[i].greenThreshold || a[i].blueThreshold != b[i].blueThreshold ||
            a[i].depthThreshold != b[i].depthThreshold)
            return false;
    return true;
}

/// Hands out prepared codes instead of coding the images, so votes can be set exactly.
class ScriptedRelocalizer : public Relocalizer
{
  public:
    // The codes that the next encode call hands out. It must hold at least FernCount bytes, since
    // encode copies that many whatever the vector's size; a test sets it before each call whose
    // codes matter.
    std::vector<unsigned char> next = std::vector<unsigned char>(FernCount, 0);

    // Replaces the image coding for addKeyframe and findCandidates alike. The images are ignored
    // here, but the tests still pass ones of the right size.
    void encode(const TypedImage<unsigned short>*, const TypedImage<unsigned char>*,
                unsigned char* codes) override
    {
        std::memcpy(codes, next.data(), FernCount);
    }
};

/// Codes whose first `agreeing` ferns give 0 and the others `other`.
std::vector<unsigned char> codesAgreeing(int agreeing, unsigned char other)
{
    // Fills everything with `other` and then overwrites the front, so `agreeing` must lie in 0 ..
    // FernCount. For example, (400, 5) gives 400 zeros and 100 fives, which agrees with an
    // all-zero code in exactly 400 ferns.
    std::vector<unsigned char> codes(Relocalizer::FernCount, other);
    std::fill(codes.begin(), codes.begin() + agreeing, 0);
    return codes;
}

Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
    return m;
}

/// Camera position (world) and orientation differences of two world-to-camera poses.
void poseError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double& mm, double& degrees)
{
    const Eigen::Matrix3d ra = a.topLeftCorner<3, 3>(), rb = b.topLeftCorner<3, 3>();
    // A world-to-camera pose maps x to R * x + t, so the camera centre is the point mapped to
    // zero: -R^T * t. Comparing the t columns directly would mix rotation differences into the
    // distance.
    const Eigen::Vector3d ca = -ra.transpose() * a.topRightCorner<3, 1>();
    const Eigen::Vector3d cb = -rb.transpose() * b.topRightCorner<3, 1>();
    mm = (ca - cb).norm();
    // ra * rb^T is the rotation left over between the two poses, the identity when they agree. Its
    // axis-angle form gives one non-negative angle, so swapping a and b does not change the
    // result.
    degrees = Eigen::AngleAxisd(ra * rb.transpose()).angle() * 180.0 / M_PI;
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Initialisation

TEST(RelocalizerInit, SameFernsOnEveryInitWhateverTheProcessGeneratorDoes)
{
    Relocalizer a;
    ASSERT_EQ(a.init(0.2, 640, 480, 1280, 1024, 2.5), 0);
    // Kept as a copy, so the first set is still there to compare with after the second init on the
    // same object.
    const std::vector<Fern> first = a.ferns();
    // Reseeds and advances the C library's generator between the two inits. Ferns drawn from its
    // running state would come out different the second time.
    std::srand(12345);
    for (int i = 0; i < 100; ++i)
        std::rand();
    ASSERT_EQ(a.init(0.2, 640, 480, 1280, 1024, 2.5), 0);
    EXPECT_TRUE(sameFerns(first, a.ferns()));

    // A second object must draw the same set too, so the ferns may not depend on what an instance
    // did before.
    Relocalizer b;
    ASSERT_EQ(b.init(0.2, 640, 480, 1280, 1024, 2.5), 0);
    EXPECT_TRUE(sameFerns(first, b.ferns()));

    // The draws are spread: not all ferns test the same place.
    int distinct = 0;
    // Counts the ferns whose depth position differs from that of fern 0. The reduced depth image
    // has 80 x 60 = 4800 positions, so a spread draw leaves few of the other 499 on the same one.
    for (size_t i = 1; i < first.size(); ++i)
        distinct += first[i].depthX != first[0].depthX || first[i].depthY != first[0].depthY;
    EXPECT_GT(distinct, 400);
}

TEST(RelocalizerInit, ReducedSizesScaleAndFernRanges)
{
    Relocalizer r;
    ASSERT_EQ(r.init(0.2, 640, 480, 1280, 1024, 2.5), 0);
    EXPECT_TRUE(r.isInitialised());
    // Both images shrink by 8 in each direction: 640 x 480 becomes 80 x 60 and 1280 x 1024 becomes
    // 160 x 128. Fern positions refer to these reduced images, not to the sensor images.
    ASSERT_EQ(r.reducedDepth()->width(), 80);
    ASSERT_EQ(r.reducedDepth()->height(), 60);
    ASSERT_EQ(r.reducedColor()->width(), 160);
    ASSERT_EQ(r.reducedColor()->height(), 128);
    ASSERT_EQ(r.reducedColor()->channels(), 3);
    ASSERT_EQ(static_cast<int>(r.ferns().size()), Relocalizer::FernCount);
    for (const Fern& f : r.ferns()) {
        ASSERT_GE(f.depthX, 0);
        ASSERT_LT(f.depthX, 80);
        ASSERT_GE(f.depthY, 0);
        ASSERT_LT(f.depthY, 60);
        ASSERT_GE(f.depthThreshold, 8000);
        ASSERT_LE(f.depthThreshold, 40000);
        // Scale 2 (the smaller of 160 / 80 and 128 / 60), mapped about the image centres.
        EXPECT_EQ(f.colorX, static_cast<int>((f.depthX - 40.0) * 2.0 + 80.0 + 0.5));
        // The rows 0 .. 59 map to 4 .. 122 of 128: (0 - 30) * 2 + 64 + 0.5 = 4.5 is cut to 4, and
        // (59 - 30) * 2 + 64 + 0.5 = 122.5 to 122. The colour sample thus stays inside the image
        // without clamping.
        EXPECT_EQ(f.colorY, static_cast<int>((f.depthY - 30.0) * 2.0 + 64.0 + 0.5));
    }

    // sigma 2.5 gives a normalised, symmetric 15 x 15 Gaussian.
    const TypedImage<float>* k = r.blurKernel();
    ASSERT_EQ(k->width(), 15);
    ASSERT_EQ(k->height(), 15);
    double sum = 0.0;
    for (int i = 0; i < 15 * 15; ++i)
        sum += k->pixels()[i];
    // The weights are single precision, so their sum meets 1 only within a small tolerance.
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // The first and last elements are opposite corners, equally far from the centre, so a
    // symmetric kernel gives them the same weight. The next check compares the centre (7, 7) with
    // its left neighbour.
    EXPECT_FLOAT_EQ(k->pixels()[0], k->pixels()[15 * 15 - 1]);
    EXPECT_GT(k->pixels()[7 * 15 + 7], k->pixels()[7 * 15 + 6]);
}

// Each of the four sizes has to yield at least one 8 x 8 block. Integer division makes 7 / 8 = 0,
// so a single short side is enough for init to return -1.
TEST(RelocalizerInit, RefusesSizesThatReduceToNothing)
{
    struct Case
    {
        int dw, dh, cw, ch;
        int result;
    };
    // 8 x 8 is the smallest accepted size and reduces to one pixel. The next four cases put just
    // one side at 7, which shows that each side is checked on its own.
    const Case cases[] = {
        {8, 8, 8, 8, 0},        {7, 480, 640, 480, -1}, {640, 7, 640, 480, -1},
        {640, 480, 7, 480, -1}, {640, 480, 640, 7, -1}, {0, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        // A new object for each case, so isInitialised reports on this init and not on an earlier
        // one.
        Relocalizer r;
        EXPECT_EQ(r.init(0.2, c.dw, c.dh, c.cw, c.ch, 2.5), c.result)
            << c.dw << "x" << c.dh << " " << c.cw << "x" << c.ch;
        EXPECT_EQ(r.isInitialised(), c.result == 0);
    }
    // A refused init after a good one leaves it not initialised.
    Relocalizer r;
    ASSERT_EQ(r.init(0.2, 64, 48, 64, 48, 2.5), 0);
    EXPECT_EQ(r.init(0.2, 4, 4, 64, 48, 2.5), -1);
    EXPECT_FALSE(r.isInitialised());
}

// ------------------------------------------------------------------------------------------------
// Coding

TEST(RelocalizerEncode, PlainFrameReducesToItsValuesAndCodesFollowTheThresholds)
{
    Relocalizer r;
    ASSERT_EQ(r.init(0.2, 64, 48, 128, 96, 2.5), 0);
    const auto depth = depthImage(64, 48, 20000);
    const auto color = colorImage(128, 96, 100, 150, 200);
    // Codes use four bits and lie in 0 .. 15, so 0xff cannot be a result. A fern that encode left
    // unwritten would fail the comparison below.
    std::vector<unsigned char> codes(Relocalizer::FernCount, 0xff);
    r.encode(depth.get(), color.get(), codes.data());
    const unsigned short* d = r.reducedDepth()->pixels();
    const unsigned char* c = r.reducedColor()->pixels();
    // Blurring a constant image multiplies it by the sum of the weights, which may fall slightly
    // short of 1. The result is then cut to an integer, so 20000 may come out as 19999; hence the
    // tolerance of 1.
    for (int i = 0; i < 8 * 6; ++i)
        EXPECT_NEAR(d[i], 20000, 1);
    for (int i = 0; i < 16 * 12; ++i) {
        EXPECT_NEAR(c[3 * i], 100, 1);
        EXPECT_NEAR(c[3 * i + 1], 150, 1);
        EXPECT_NEAR(c[3 * i + 2], 200, 1);
    }
    int deepBits = 0;
    for (int f = 0; f < Relocalizer::FernCount; ++f) {
        const Fern& fern = r.ferns()[static_cast<size_t>(f)];
        // The reduced colour image is 16 pixels wide with 3 bytes per pixel, and the reduced depth
        // image is 8 wide. The thresholds are compared with these blurred values, not with the
        // source pixels.
        const unsigned char* p = c + (fern.colorY * 16 + fern.colorX) * 3;
        // One bit per test: red 1, green 2, blue 4, depth 8. A value equal to its threshold sets
        // the bit, so the comparison must stay >= here and in the relocaliser alike.
        const int expected = (p[0] >= fern.redThreshold ? 1 : 0) | (p[1] >= fern.greenThreshold ? 2 : 0) |
                             (p[2] >= fern.blueThreshold ? 4 : 0) |
                             (d[fern.depthY * 8 + fern.depthX] >= fern.depthThreshold ? 8 : 0);
        ASSERT_EQ(codes[static_cast<size_t>(f)], expected) << "fern " << f;
        deepBits += (expected & 8) != 0;
    }
    // 2 m lies within the thresholds' 0.8 .. 4 m, so both answers occur.
    EXPECT_GT(deepBits, 50);
    // The limits are wide on purpose. Thresholds spread evenly over 8000 .. 40000 would set the
    // bit in about 12000 / 32000 of the 500 ferns, some 187.
    EXPECT_LT(deepBits, 450);
}

TEST(RelocalizerEncode, BlockMeansAreIntegerMeansOfEightByEightBlocks)
{
    Relocalizer r;
    ASSERT_EQ(r.init(0.2, 16, 8, 16, 8, 0.1), 0); // a 1 x 1 kernel leaves the block means as they are
    ASSERT_EQ(r.blurKernel()->width(), 1);
    // 16 x 8 pixels make exactly two blocks side by side, so a sample counted in the wrong block
    // changes one of the two means.
    auto depth = depthImage(16, 8, 0);
    auto color = colorImage(16, 8, 0, 0, 0);
    // Left block: 63 samples of 10 and one of 74 -> 704 / 64 = 11; right block: zeros with one 63 -> 0.
    std::fill(depth->pixels(), depth->pixels() + 16 * 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            depth->pixels()[y * 16 + x] = 10;
    depth->pixels()[0] = 74;
    // 63 / 64 must be cut to 0; rounding to the nearest would give 1. The red sample of 255 tests
    // the same in the colour image, where 255 / 64 = 3.98 has to give 3 and not 4.
    depth->pixels()[15] = 63;
    color->pixels()[0] = 255; // red of the first pixel: 255 / 64 = 3
    std::vector<unsigned char> codes(Relocalizer::FernCount);
    r.encode(depth.get(), color.get(), codes.data());
    EXPECT_EQ(r.reducedDepth()->pixels()[0], 11);
    EXPECT_EQ(r.reducedDepth()->pixels()[1], 0);
    EXPECT_EQ(r.reducedColor()->pixels()[0], 3);
    // Index 3 is the red value of the second block. It stays 0 because the only coloured pixel
    // lies in the first block.
    EXPECT_EQ(r.reducedColor()->pixels()[3], 0);
}

namespace {

/// The coding written plainly: every sample clamped to the image, every sum in the order of the
/// kernel rows and columns. The relocaliser must give exactly these images.
template <typename T>
std::vector<T> referenceReduce(const TypedImage<T>& source, int tw, int th, const TypedImage<float>& kernel)
{
    const int sw = source.width(), sh = source.height(), channels = source.channels();
    // The block means and the blurred result need separate buffers: the blur reads neighbours on
    // all sides, and writing in place would feed already blurred values into later sums.
    std::vector<T> means(static_cast<size_t>(tw) * th * channels), blurred(means.size());
    const T* src = source.pixels();
    for (int by = 0; by < th; ++by)
        for (int bx = 0; bx < tw; ++bx)
            for (int c = 0; c < channels; ++c) {
                // The sum is kept in integers, so nothing is rounded before the one division by
                // 64. A full block of 65535 adds up to 4194240.
                long long sum = 0;
                for (int j = 0; j < 8; ++j)
                    for (int i = 0; i < 8; ++i) {
                        // With tw = sw / 8 the last sample read is at tw * 8 - 1, within the
                        // image. A width of 15 gives one block over columns 0 .. 7, and columns 8
                        // .. 14 do not contribute at all.
                        const int y = std::min(by * 8 + j, sh - 1), x = std::min(bx * 8 + i, sw - 1);
                        sum += src[(static_cast<size_t>(y) * sw + x) * channels + c];
                    }
                means[(static_cast<size_t>(by) * tw + bx) * channels + c] = static_cast<T>(sum / 64);
            }
    // The kernel is taken as square with an odd width, so its centre falls on a pixel: width 15
    // gives half = 7, and width 1 gives half = 0 with no neighbours read.
    const int k = kernel.width(), half = (k - 1) / 2;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            for (int c = 0; c < channels; ++c) {
                // Float addition depends on its order, and the results are compared for exact
                // equality. Summing in double, or by columns first, could change the last bits and
                // move a value across an integer.
                float sum = 0.0f;
                for (int j = -half; j <= half; ++j)
                    for (int i = -half; i <= half; ++i) {
                        // Beyond the border the nearest edge pixel is repeated, so the full kernel
                        // weight is used everywhere. In a 1 x 1 reduced image each weight reads
                        // the same mean.
                        const int sy = std::clamp(y + j, 0, th - 1), sx = std::clamp(x + i, 0, tw - 1);
                        sum += kernel.pixels()[(j + half) * k + (i + half)] *
                               static_cast<float>(means[(static_cast<size_t>(sy) * tw + sx) * channels + c]);
                    }
                // The cast cuts the fraction off and does not round, so a sum of 11.9 becomes 11.
                blurred[(static_cast<size_t>(y) * tw + x) * channels + c] = static_cast<T>(sum);
            }
    return blurred;
}

} // namespace

TEST(RelocalizerEncode, ReducedImagesAndCodesAreExactlyThoseOfThePlainCoding)
{
    struct Case
    {
        int dw, dh, cw, ch;
        double sigma;
    };
    // Sizes not divisible by 8, reduced images narrower than the kernel (every sample clamped),
    // kernels of 1, 3, 9 and 15, colour larger than depth, and the sensor sizes.
    const Case cases[] = {
        {8, 8, 8, 8, 2.5},         {15, 23, 9, 17, 2.5},      {64, 48, 64, 48, 0.1},
        {71, 53, 133, 99, 0.4},    {130, 90, 260, 170, 1.4},  {247, 129, 61, 41, 2.5},
        {320, 240, 640, 480, 2.5}, {640, 480, 640, 480, 2.5}, {647, 487, 1283, 1030, 2.5},
    };
    // The fixed seed gives the same images on each run, so a failing pixel can be reproduced. The
    // generator is shared by the cases, so changing or reordering one alters the noise of those
    // after it.
    std::mt19937 random(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.dw << "x" << c.dh << " " << c.cw << "x" << c.ch << " sigma " << c.sigma);
        Relocalizer r;
        ASSERT_EQ(r.init(0.2, c.dw, c.dh, c.cw, c.ch, c.sigma), 0);
        // Smooth gradients keep the thresholds in play, noise makes every sample count, and
        // the full ranges test the sums' rounding.
        auto depth = depthImage(c.dw, c.dh, 0);
        // Outside the diagonals of 65535 the values stay below 6000 + 30000 + 5000 + 2000 = 43000,
        // so nothing wraps in 16 bits. They cross the fern thresholds' range from 8000 to 40000.
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
                depth->pixels()[y * c.dw + x] = static_cast<unsigned short>(
                    (x + y) % 97 == 0 ? 65535
                                      : 6000 + (30000 * x) / c.dw + (5000 * y) / c.dh + random() % 2000);
        auto color = colorImage(c.cw, c.ch, 0, 0, 0);
        // i / 3 % cw is the pixel's column and i % 3 its channel. As 89 is not a multiple of 3,
        // the samples of 255 move through all three channels.
        for (int i = 0; i < c.cw * c.ch * 3; ++i)
            color->pixels()[i] = static_cast<unsigned char>(
                i % 89 == 0 ? 255 : (i / 3 % c.cw) * 200 / c.cw + (i % 3) * 20 + random() % 30);

        std::vector<unsigned char> codes(Relocalizer::FernCount);
        r.encode(depth.get(), color.get(), codes.data());
        // The reference blurs with the relocaliser's own kernel, so this test covers the block
        // means, the blur and the codes but not the kernel weights, which the init test looks at.
        const auto d = referenceReduce(*depth, c.dw / 8, c.dh / 8, *r.blurKernel());
        const auto rgb = referenceReduce(*color, c.cw / 8, c.ch / 8, *r.blurKernel());
        // The sizes are compared first, because the loops below index both images by the same
        // count.
        ASSERT_EQ(r.reducedDepth()->width() * r.reducedDepth()->height(), static_cast<int>(d.size()));
        ASSERT_EQ(r.reducedColor()->width() * r.reducedColor()->height() * 3, static_cast<int>(rgb.size()));
        for (int i = 0; i < (c.dw / 8) * (c.dh / 8); ++i)
            ASSERT_EQ(r.reducedDepth()->pixels()[i], d[i]) << "depth " << i;
        for (int i = 0; i < (c.cw / 8) * (c.ch / 8) * 3; ++i)
            ASSERT_EQ(r.reducedColor()->pixels()[i], rgb[i]) << "colour " << i;
        // The expected codes come from the reference images, so they do not rest on the reduced
        // images that the relocaliser reports.
        for (int f = 0; f < Relocalizer::FernCount; ++f) {
            const Fern& fern = r.ferns()[static_cast<size_t>(f)];
            const unsigned char* p = rgb.data() + (fern.colorY * (c.cw / 8) + fern.colorX) * 3;
            const int expected = (p[0] >= fern.redThreshold ? 1 : 0) | (p[1] >= fern.greenThreshold ? 2 : 0) |
                                 (p[2] >= fern.blueThreshold ? 4 : 0) |
                                 (d[fern.depthY * (c.dw / 8) + fern.depthX] >= fern.depthThreshold ? 8 : 0);
            ASSERT_EQ(codes[static_cast<size_t>(f)], expected) << "fern " << f;
        }
    }
}

// ------------------------------------------------------------------------------------------------
// Admission and candidates

TEST(RelocalizerKeyframes, SameFrameTwiceIsAdmittedOnce)
{
    Relocalizer r;
    ASSERT_EQ(r.init(0.2, 64, 48, 64, 48, 2.5), 0);
    const auto depth = depthImage(64, 48, 15000);
    const auto color = colorImage(64, 48, 90, 120, 30);
    bool added = false;
    ASSERT_EQ(r.addKeyframe(1, depth.get(), color.get(), translation(1, 2, 3), &added), 0);
    EXPECT_TRUE(added);
    // The id and the pose differ from the first call, yet the frame is turned down: admission
    // looks at the codes, and here all are equal. Turning a frame down is no error, so the return
    // value is still 0 and only `added` tells.
    ASSERT_EQ(r.addKeyframe(2, depth.get(), color.get(), translation(4, 5, 6), &added), 0);
    EXPECT_FALSE(added);
    EXPECT_EQ(r.keyframeCount(), 1);

    std::vector<RelocalizationCandidate> candidates;
    ASSERT_EQ(r.findCandidates(depth.get(), color.get(), candidates, 4), 0);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].keyframeId, 1);
    // All 500 ferns vote for the key frame, and 500 / 500 is exactly 1.0, so no tolerance is
    // needed. The pose below must be the first one, as the second call stored nothing.
    EXPECT_EQ(candidates[0].score, 1.0);
    EXPECT_TRUE(candidates[0].pose.isApprox(translation(1, 2, 3)));

    // Reset empties the database; the next frame is the first again and is always admitted.
    r.reset();
    EXPECT_EQ(r.keyframeCount(), 0);
    candidates.clear();
    // Searching an empty database succeeds and finds nothing. No new init is needed after reset.
    ASSERT_EQ(r.findCandidates(depth.get(), color.get(), candidates, 4), 0);
    EXPECT_TRUE(candidates.empty());
    ASSERT_EQ(r.addKeyframe(2, depth.get(), color.get(), translation(4, 5, 6), &added), 0);
    EXPECT_TRUE(added);
}

TEST(RelocalizerKeyframes, AdmissionThresholdCountsEqualCodes)
{
    struct Case
    {
        int agreeing;
        bool added;
    };
    // With 0.2: (500 - 400) / 500 in single precision lies just above 0.2, 401 agreeing lie below.
    const Case cases[] = {{0, true}, {399, true}, {400, true}, {401, false}, {499, false}, {500, false}};
    // The images only have to pass the size checks; the scripted codes decide on admission.
    const auto depth = depthImage(64, 48, 15000);
    const auto color = colorImage(64, 48, 0, 0, 0);
    for (const Case& c : cases) {
        ScriptedRelocalizer r;
        ASSERT_EQ(r.init(0.2, 64, 48, 64, 48, 2.5), 0);
        bool added = false;
        r.next = codesAgreeing(Relocalizer::FernCount, 0);
        ASSERT_EQ(r.addKeyframe(1, depth.get(), color.get(), Eigen::Matrix4d::Identity(), &added), 0);
        ASSERT_TRUE(added);
        // The stored key frame has code 0 in all ferns, so exactly c.agreeing ferns match. With
        // 401 the differing share is 99 / 500 = 0.198, below 0.2 and not added; with 399 it is 101
        // / 500 = 0.202 and added.
        r.next = codesAgreeing(c.agreeing, 5);
        ASSERT_EQ(r.addKeyframe(2, depth.get(), color.get(), Eigen::Matrix4d::Identity(), &added), 0);
        EXPECT_EQ(added, c.added) << c.agreeing << " agreeing ferns";
        EXPECT_EQ(r.keyframeCount(), c.added ? 2 : 1);
    }
}

TEST(RelocalizerKeyframes, CandidatesBestFirstWithVoteScores)
{
    ScriptedRelocalizer r;
    // A negative threshold admits every frame, so the votes can be laid out freely.
    ASSERT_EQ(r.init(-1.0, 64, 48, 64, 48, 2.5), 0);
    const auto depth = depthImage(64, 48, 15000);
    const auto color = colorImage(64, 48, 0, 0, 0);
    // Deliberately unsorted, so neither the order of insertion nor that of the ids can pass for a
    // ranking.
    const int votes[] = {10, 250, 480, 30, 400, 100, 5, 60, 300, 200};
    for (int k = 0; k < 10; ++k) {
        // Each key frame fills its other ferns with a value of its own, 1 + k, which is never 0.
        // Those ferns therefore give no vote to the all-zero query below, and key frame k gets
        // exactly votes[k].
        r.next = codesAgreeing(votes[k], static_cast<unsigned char>(1 + k));
        bool added = false;
        // The x translation repeats the id's offset from 100, so the checks below can tell that a
        // candidate carries the pose of its own key frame.
        ASSERT_EQ(r.addKeyframe(100 + k, depth.get(), color.get(), translation(k, 0, 0), &added), 0);
        ASSERT_TRUE(added);
    }
    r.next = codesAgreeing(Relocalizer::FernCount, 0);
    std::vector<RelocalizationCandidate> candidates(1); // appended to, not replaced
    ASSERT_EQ(r.findCandidates(depth.get(), color.get(), candidates, 4), 0);
    // The limit of 4 counts the new candidates only: one entry already there plus four found makes
    // five, and the found ones start at index 1.
    ASSERT_EQ(candidates.size(), 5u);
    // The four highest votes are 480, 400, 300 and 250, at k = 2, 4, 8 and 1. Divided by 500 they
    // give the scores 0.96, 0.8, 0.6 and 0.5.
    const int ids[] = {102, 104, 108, 101};
    const double scores[] = {0.96, 0.8, 0.6, 0.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(candidates[static_cast<size_t>(i + 1)].keyframeId, ids[i]);
        EXPECT_DOUBLE_EQ(candidates[static_cast<size_t>(i + 1)].score, scores[i]);
        EXPECT_TRUE(candidates[static_cast<size_t>(i + 1)].pose.isApprox(translation(ids[i] - 100, 0, 0)));
    }
    EXPECT_EQ(candidates[4].score, 0.5); // 250 votes: exactly one half

    candidates.clear();
    // A limit above the number of key frames returns all ten. Even the one with 5 votes, a score
    // of 0.01, is included, so there is no lowest score here.
    ASSERT_EQ(r.findCandidates(depth.get(), color.get(), candidates, 20), 0);
    EXPECT_EQ(candidates.size(), 10u);
    candidates.clear();
    ASSERT_EQ(r.findCandidates(depth.get(), color.get(), candidates, 0), 0);
    EXPECT_TRUE(candidates.empty());
}

TEST(RelocalizerKeyframes, IdStoredAgainDoesNotCollectDoubleVotes)
{
    ScriptedRelocalizer r;
    ASSERT_EQ(r.init(-1.0, 64, 48, 64, 48, 2.5), 0);
    const auto depth = depthImage(64, 48, 15000);
    const auto color = colorImage(64, 48, 0, 0, 0);
    r.next = codesAgreeing(Relocalizer::FernCount, 0);
    ASSERT_EQ(r.addKeyframe(7, depth.get(), color.get(), translation(1, 0, 0), nullptr), 0);
    // The negative threshold lets the same codes in again under the same id. The later pose has to
    // take the place of the earlier one.
    ASSERT_EQ(r.addKeyframe(7, depth.get(), color.get(), translation(2, 0, 0), nullptr), 0);
    std::vector<RelocalizationCandidate> candidates;
    ASSERT_EQ(r.findCandidates(depth.get(), color.get(), candidates, 4), 0);
    ASSERT_EQ(candidates.size(), 1u);
    // If both stored entries voted for id 7, the score would be 1000 / 500 = 2.
    EXPECT_EQ(candidates[0].score, 1.0);
    EXPECT_TRUE(candidates[0].pose.isApprox(translation(2, 0, 0)));
}

TEST(RelocalizerKeyframes, BadInputIsRefusedWithItsMessage)
{
    Relocalizer r;
    ASSERT_EQ(r.init(0.2, 640, 480, 640, 480, 2.5), 0);
    const auto depth = depthImage(640, 480, 15000);
    const auto color = colorImage(640, 480, 1, 2, 3);
    const auto smallDepth = depthImage(320, 240, 15000);
    const auto smallColor = colorImage(320, 240, 1, 2, 3);
    struct Case
    {
        const DepthImage* depth;
        const ColorImage* color;
        // Null means that the refusal must leave the log empty: a missing image is turned down
        // silently, a wrong size with an error.
        const char* message;
    };
    const Case cases[] = {
        {nullptr, color.get(), nullptr},
        {depth.get(), nullptr, nullptr},
        {smallDepth.get(), color.get(), "Relocalization: Depth image dimensions do not match"},
        {depth.get(), smallColor.get(), "Relocalization: Color image dimensions do not match"},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        QxTest::LogCapture log;
        // Starts as true, so the check below fails unless the refused call itself writes false.
        bool added = true;
        EXPECT_EQ(r.addKeyframe(1, c.depth, c.color, Eigen::Matrix4d::Identity(), &added), -1);
        EXPECT_FALSE(added);
        std::vector<RelocalizationCandidate> candidates;
        EXPECT_EQ(r.findCandidates(c.depth, c.color, candidates, 4), -1);
        EXPECT_TRUE(candidates.empty());
        if (c.message) {
            EXPECT_TRUE(log.hasError(c.message)) << log.all();
            // Twice, because addKeyframe and findCandidates each report the same input once within
            // this capture.
            EXPECT_EQ(log.count(c.message), 2) << log.all();
        } else {
            EXPECT_TRUE(log.empty()) << log.all();
        }
    }
    EXPECT_EQ(r.keyframeCount(), 0);

    // 647 / 8 is still 80: sizes that are not multiples of 8 are accepted.
    const auto oddDepth = depthImage(647, 487, 15000);
    bool added = false;
    EXPECT_EQ(r.addKeyframe(1, oddDepth.get(), color.get(), Eigen::Matrix4d::Identity(), &added), 0);
    EXPECT_TRUE(added);
}

// ------------------------------------------------------------------------------------------------
// Relocalisation on a synthetic scene

namespace {

/// A room corner 1 .. 3 m in front of the camera path, where the ferns' depth tests lie.
struct RelocalisationScene
{
    Quendrix::Synthetic::Scene scene = Quendrix::Synthetic::deskScene(2000.0);
    Quendrix::Synthetic::Camera camera;

    RelocalisationScene()
    {
        camera.width = 320;
        camera.height = 240;
        // The focal length is 262.4 pixels, which gives a horizontal view of about 63 degrees. The
        // principal point (159.5, 119.5) is the middle of the pixel indices 0 .. 319 and 0 .. 239.
        camera.fx = camera.fy = 0.82 * 320;
        camera.cx = 159.5;
        camera.cy = 119.5;
    }

    /// The camera path: sideways along x, turning toward the scene's centre.
    Eigen::Matrix4d pathPose(int i) const
    {
        // Each step moves the eye by 90 along x and 20 along z, about 92 mm. The target moves only
        // 70 along x, so the view turns: at i = 0 it points 200 to the +x side, at i = 16 it
        // points 120 to the -x side.
        const Eigen::Vector3d eye(-700.0 + 90.0 * i, -250.0, -1300.0 + 20.0 * i);
        return Quendrix::Synthetic::lookAt(eye, Eigen::Vector3d(-500.0 + 70.0 * i, 100.0, 200.0));
    }
};

} // namespace

TEST(RelocalizerScene, ReturningCameraGetsAPoseNearTheTrueOne)
{
    const RelocalisationScene s;
    Relocalizer r;
    ASSERT_EQ(r.init(0.2, s.camera.width, s.camera.height, s.camera.width, s.camera.height, 2.5), 0);
    std::vector<int> admitted;
    for (int i = 0; i <= 16; ++i) {
        const Eigen::Matrix4d pose = s.pathPose(i);
        const auto depth = s.scene.renderDepth(s.camera, pose);
        const auto color = s.scene.renderColor(s.camera, pose);
        bool added = false;
        // The true pose is stored with the frame, so a candidate's error later on is purely the
        // distance between two views.
        ASSERT_EQ(r.addKeyframe(i, depth.get(), color.get(), pose, &added), 0);
        if (added)
            admitted.push_back(i);
    }
    // The path sees enough of a change to keep several key frames, but not every frame.
    ASSERT_GE(admitted.size(), 3u);
    EXPECT_LT(admitted.size(), 17u);
    EXPECT_EQ(admitted.front(), 0);

    // Lost at the end of the path, the camera comes back near the first key frame.
    const Eigen::Matrix4d truth =
        Quendrix::Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.02, 0.01), Eigen::Vector3d(12.0, -8.0, 10.0)) *
        s.pathPose(0);
    const auto depth = s.scene.renderDepth(s.camera, truth);
    const auto color = s.scene.renderColor(s.camera, truth);
    std::vector<RelocalizationCandidate> candidates;
    ASSERT_EQ(r.findCandidates(depth.get(), color.get(), candidates, 4), 0);
    ASSERT_FALSE(candidates.empty());
    // Equal scores are allowed; only a rising order would be wrong.
    for (size_t i = 1; i < candidates.size(); ++i)
        EXPECT_GE(candidates[i - 1].score, candidates[i].score);
    double mm = 0.0, degrees = 0.0;
    poseError(candidates[0].pose, truth, mm, degrees);
    // The offset from path pose 0 is 17.5 mm long, while path pose 1 lies about 92 mm away from
    // pose 0. A limit of 50 mm is therefore met by the first key frame but not by its neighbours.
    EXPECT_LT(mm, 50.0);
    EXPECT_LT(degrees, 10.0);
}

TEST(RelocalizerScene, EngineTracksAgainFromTheBestCandidate)
{
    const RelocalisationScene s;
    ReconstructionParameters params;
    // 2600 mm over 96 voxels makes a voxel of about 27 mm, so the truncation of 60 mm set below
    // spans a little more than two voxels.
    params.setVolumeResolution(96, 96, 96);
    params.setVolumeSize(2600.0, 2600.0, 2600.0);
    params.edit([](ReconstructionParameters& p) {
        p.minTruncation = p.maxTruncation = 60.0;
        return true;
    });
    params.setColorVolume(false);
    params.setNumberOfSensors(1);
    params.setDepthWidth(0, s.camera.width);
    params.setDepthHeight(0, s.camera.height);
    params.setColorWidth(0, s.camera.width);
    params.setColorHeight(0, s.camera.height);
    params.setDepthIntrinsics(0, s.camera.K());
    params.setVolumeTransformation(s.pathPose(0));

    SurfaceReconstructionCPU engine;
    // The parameters are declared before the engine and so outlive it, which must stay so if the
    // engine keeps the pointer.
    ASSERT_TRUE(engine.init(&params));
    Relocalizer r;
    ASSERT_EQ(r.init(0.2, s.camera.width, s.camera.height, s.camera.width, s.camera.height, 2.5), 0);
    // Every fourth frame of the path is fused at its true pose (tracking along a path is the
    // engine's own test); the relocaliser sees every frame.
    for (int i = 0; i <= 16; ++i) {
        const Eigen::Matrix4d pose = s.pathPose(i);
        const auto depth = s.scene.renderDepth(s.camera, pose);
        const auto color = s.scene.renderColor(s.camera, pose);
        if (i % 4 == 0) {
            // Fusing calls hand in the pose and pass false as the sixth argument. The tracking
            // calls further down pass no pose and true, so there the engine has to find the pose
            // itself.
            ASSERT_EQ(engine.processFrame(depth.get(), color.get(), nullptr, nullptr, &pose, false, nullptr,
                                          true, nullptr, false),
                      ReconstructionResult::Tracked)
                << "frame " << i;
        }
        ASSERT_EQ(r.addKeyframe(i, depth.get(), color.get(), pose, nullptr), 0);
    }

    // A jump back to the start is more than tracking can follow.
    const Eigen::Matrix4d truth =
        Quendrix::Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.02, 0.01), Eigen::Vector3d(12.0, -8.0, 10.0)) *
        s.pathPose(0);
    const auto depth = s.scene.renderDepth(s.camera, truth);
    const auto color = s.scene.renderColor(s.camera, truth);
    // The engine's last pose is that of frame 16, almost 1.5 m from the start of the path. This
    // failure is a precondition: if tracking succeeded here, the success below would say nothing
    // about the relocaliser.
    ASSERT_EQ(engine.processFrame(depth.get(), color.get(), nullptr, nullptr, nullptr, true, nullptr, true,
                                  nullptr, false),
              ReconstructionResult::NotTracked);

    std::vector<RelocalizationCandidate> candidates;
    ASSERT_EQ(r.findCandidates(depth.get(), color.get(), candidates, 4), 0);
    ASSERT_FALSE(candidates.empty());
    // The candidate brings a stored key frame's pose, which is only near the true one. It serves
    // as the starting point from which tracking converges.
    engine.setPose(candidates[0].pose.cast<float>());
    // The same images and arguments as in the failed call, so the pose set in between is what
    // makes the difference.
    ASSERT_EQ(engine.processFrame(depth.get(), color.get(), nullptr, nullptr, nullptr, true, nullptr, true,
                                  nullptr, false),
              ReconstructionResult::Tracked);
    double mm = 0.0, degrees = 0.0;
    poseError(engine.getPose().cast<double>(), truth, mm, degrees);
    // Tighter than the offset between the first key frame and the truth, 17.5 mm and about 1.3
    // degrees. Handing the candidate's pose back unchanged would fail, so tracking must really
    // have refined it.
    EXPECT_LT(mm, 5.0);
    EXPECT_LT(degrees, 0.5);
}
