// Histograms of images: the bin rule on the processor, the GPU pass that must agree with it, and
// the GL state the pass leaves behind.
#include "slicetesting.h"

#include "gl/glerror.h"
#include "gl/glimage.h"
#include "gl/histogram.h"

#include <array>
#include <cmath>
#include <map>
#include <random>

using namespace Quendrix;

namespace {

// Feeds images with known values through Histogram and checks the bins, the running count and the
// GL state. The second argument of compute picks the path: 0 counts on the processor, 1 runs the
// GPU pass, which computeGpu also starts directly on a texture. Both paths raise the same count,
// but the processor path starts from empty bins while the GPU pass adds to what they hold. The
// processor result, checked against hand-worked bins, then serves as the reference for the GPU
// pass.
class HistogramTest : public QxTest::GlTest
{
};

/// Non-zero bins of a histogram as a map.
std::map<int, float> nonZeroBins(Histogram& histogram)
{
    // Empty bins are left out, so an expected map needs to name just the filled ones. Counts are
    // whole numbers, which makes exact float comparison valid here.
    std::map<int, float> bins;
    const std::vector<float> counts = histogram.counts();
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i] != 0.0f)
            bins[int(i)] = counts[i];
    return bins;
}

} // namespace

TEST_F(HistogramTest, ProcessorCountsFollowTheBinRule)
{
    struct Case
    {
        const char* what;
        int type;
        int channels;
        std::vector<double> values;
        std::map<int, float> bins;
        // Three channels count once per pixel, two channels once per value.
        long long count;
    };
    const double nan = std::nan("");
    // The 16-bit, signed and float rows fit value / maximum * 256, cut to a whole number and held
    // within 0..255: 32768 / 65535 * 256 = 128.002 gives 128, 64 / 127 * 256 = 129.01 gives 129,
    // and 0.5 gives 128. RGB (255, 255, 0) has mean 170; (0, 1, 1) has mean 0.67 and lands in bin
    // 0. NaN is counted too and joins -0.5 in bin 0.
    const Case cases[] = {
        {"8-bit ends and middle",
         TypeCode::UnsignedByte,
         1,
         {0, 127, 255, 255},
         {{0, 1}, {127, 1}, {255, 2}},
         4},
        {"RGB mean is truncated", TypeCode::UnsignedByte, 3, {255, 255, 0, 0, 1, 1}, {{170, 1}, {0, 1}}, 2},
        {"two channels count each value", TypeCode::UnsignedByte, 2, {10, 20}, {{10, 1}, {20, 1}}, 2},
        {"float above 1 and below 0 clamp",
         TypeCode::Float,
         1,
         {1.5, 7.0, -0.5, 0.5, nan},
         {{255, 2}, {0, 2}, {128, 1}},
         5},
        {"16-bit",
         TypeCode::UnsignedShort,
         1,
         {65535, 32768, 257, 0},
         {{255, 1}, {128, 1}, {1, 1}, {0, 1}},
         4},
        {"signed 8-bit", TypeCode::Byte, 1, {-5, 127, 64}, {{0, 1}, {255, 1}, {129, 1}}, 3},
        {"32-bit", TypeCode::UnsignedInt, 1, {4294967295.0, 0}, {{255, 1}, {0, 1}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The values are interleaved by channel and laid out as one row of pixels.
        const int pixels = int(c.values.size()) / c.channels;
        auto image = QxTest::makeSharedImage(c.type, pixels, 1, 1, c.channels, c.values);
        // A fresh histogram per case, because the count would otherwise carry over from the case
        // before.
        Histogram histogram(256);
        histogram.compute(image.get(), 0);
        EXPECT_EQ(c.bins, nonZeroBins(histogram));
        EXPECT_EQ(c.count, histogram.getCount());
    }
}

TEST_F(HistogramTest, ProcessorPassStartsFromEmptyBinsWhileTheCountGrows)
{
    auto first = QxTest::greyImage(2, 2, 1, {10, 10, 10, 10});
    auto second = QxTest::greyImage(2, 1, 1, {20, 20});
    Histogram histogram(256);
    histogram.compute(first.get(), 0);
    histogram.compute(second.get(), 0);
    // The four values of 10 are gone from the bins, yet the count is 4 + 2 = 6.
    EXPECT_EQ((std::map<int, float>{{20, 2}}), nonZeroBins(histogram));
    EXPECT_EQ(6, histogram.getCount());
    // Nothing to count: nothing changes.
    histogram.compute(nullptr, 0);
    EXPECT_EQ(6, histogram.getCount());
}

TEST_F(HistogramTest, ProcessorCountsBeyondFloatPrecisionKeepGrowing)
{
    // 2^24 + 3 values in one bin: float increments would stop at 2^24.
    const int width = 4099, height = 4097;
    // 4099 * 4097 = 16793603 pixels of value 0, which is 16387 above 2^24.
    auto image = QxTest::greyImage(width, height, 1, {0});
    Histogram histogram(16);
    histogram.compute(image.get(), 0);
    // Above 2^24 floats are 2 apart, so the odd total can't be held exactly. The expected value is
    // rounded once from double, which the bin must match.
    EXPECT_EQ(float(double(width) * height), histogram.counts()[0]);
    EXPECT_NE(16777216.0f, histogram.counts()[0]);
}

TEST_F(HistogramTest, GpuPassEqualsTheProcessorCounts)
{
    ASSERT_TRUE(GLEW_ARB_color_buffer_float) << "the GPU pass needs float colour buffers";
    // A fixed seed repeats the same values on each run.
    std::mt19937 random(7);
    const auto randomValues = [&](int count, int maximum) {
        std::vector<double> values;
        std::uniform_int_distribution<int> pick(0, maximum);
        for (int i = 0; i < count; ++i)
            values.push_back(pick(random));
        return values;
    };
    // RGB pixels whose channel sum is a multiple of 3 sit exactly on a bin boundary, where float
    // and double rounding may differ; the others are well inside their bins.
    std::vector<double> rgb;
    // Collects 60 accepted pixels of three values, matching the 12 x 5 RGB case below.
    while (rgb.size() < 3 * 60) {
        const std::vector<double> pixel = randomValues(3, 255);
        if (int(pixel[0] + pixel[1] + pixel[2]) % 3 != 0)
            rgb.insert(rgb.end(), pixel.begin(), pixel.end());
    }
    struct Case
    {
        const char* what;
        int type, width, height, slices, channels;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"8-bit grey", TypeCode::UnsignedByte, 17, 9, 1, 1, randomValues(17 * 9, 255)},
        {"16-bit grey", TypeCode::UnsignedShort, 13, 11, 1, 1, randomValues(13 * 11, 65535)},
        {"3-slice volume", TypeCode::UnsignedByte, 5, 4, 3, 1, randomValues(5 * 4 * 3, 255)},
        {"RGB", TypeCode::UnsignedByte, 12, 5, 1, 3, rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = QxTest::makeSharedImage(c.type, c.width, c.height, c.slices, c.channels, c.values);
        Histogram cpu(256);
        cpu.compute(image.get(), 0);
        Histogram gpu(256);
        gpu.compute(image.get(), 1);
        EXPECT_EQ(cpu.counts(), gpu.counts());
        // Counts pixels, so the RGB image adds 60 and not 180.
        EXPECT_EQ((long long)c.width * c.height * c.slices, gpu.getCount());
        // A second pass adds to what the bins hold.
        gpu.compute(image.get(), 1);
        std::vector<float> twice = cpu.counts();
        for (float& count : twice)
            count *= 2;
        EXPECT_EQ(twice, gpu.counts());
        EXPECT_EQ(0, checkGlError(nullptr, 0));
    }
}

TEST_F(HistogramTest, GpuPassRestoresTheStateItChanges)
{
    auto image = QxTest::greyImage(4, 4, 1, {3});
    Histogram histogram(8);
    // The upload happens before the state is set up below, so that it can't disturb what is being
    // checked.
    GlImage* texture = image->getGlImage();
    ASSERT_NE(nullptr, texture);

    // State left by other drawing: blending, a large point size, a scissor box that would drop
    // the points, and client arrays.
    glEnable(GL_BLEND);
    // Four different factors, so that a restore which mixes up colour and alpha, or source and
    // destination, shows.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_DST_ALPHA);
    glPointSize(9.0f);
    glEnable(GL_SCISSOR_TEST);
    glScissor(50, 50, 1, 1);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);

    ASSERT_TRUE(histogram.computeGpu(texture));
    // All sixteen pixels hold 3, and 3 / 255 * 8 = 0.09 falls in bin 0. A scissor box or blend
    // factors left active would change this sum.
    EXPECT_EQ((std::map<int, float>{{0, 16}}), nonZeroBins(histogram));

    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint factors[4] = {};
    glGetIntegerv(GL_BLEND_SRC_RGB, &factors[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &factors[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &factors[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &factors[3]);
    EXPECT_EQ(GL_SRC_ALPHA, factors[0]);
    EXPECT_EQ(GL_ONE_MINUS_SRC_ALPHA, factors[1]);
    EXPECT_EQ(GL_ZERO, factors[2]);
    EXPECT_EQ(GL_DST_ALPHA, factors[3]);
    GLfloat pointSize = 0;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    EXPECT_EQ(9.0f, pointSize);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    // Starts at -1, so that a query that writes nothing isn't mistaken for binding 0.
    GLint binding = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &binding);
    EXPECT_EQ(0, binding);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &binding);
    EXPECT_EQ(0, binding);
    // The viewport is left on the bins row.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // The viewport is not restored: it stays 8 x 1, one pixel per bin, and later drawing has to
    // set its own.
    EXPECT_EQ(8, viewport[2]);
    EXPECT_EQ(1, viewport[3]);

    // The second round turns blending, scissor and the arrays the other way, which shows that the
    // pass brings back the earlier state and doesn't merely leave a fixed one.
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glPointSize(1.0f);
    glDisable(GL_SCISSOR_TEST);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    histogram.computeGpu(texture);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    glEnableClientState(GL_TEXTURE_COORD_ARRAY); // as the start-up leaves it
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(HistogramTest, WithoutATextureNothingIsCounted)
{
    Histogram histogram(4);
    // A null texture is reported by the return value, and count and bins stay untouched.
    EXPECT_FALSE(histogram.computeGpu(nullptr));
    EXPECT_EQ(0, histogram.getCount());
    EXPECT_TRUE(nonZeroBins(histogram).empty());
}

TEST_F(HistogramTest, NewBinsStartEmptyAndTheSameCountKeepsThem)
{
    Histogram histogram(256);
    EXPECT_EQ(256, histogram.getBins());
    // The bare pointers are kept to compare identity after setBins.
    SharedImage* bins = histogram.getBinsImage();
    ASSERT_NE(nullptr, bins);
    GlImage* texture = bins->glImageRaw();
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(GLenum(GL_R32F), texture->internalFormat());
    EXPECT_EQ(256, texture->width());
    EXPECT_EQ(1, texture->height());
    EXPECT_EQ(std::vector<float>(256, 0.0f), histogram.counts());

    auto image = QxTest::greyImage(2, 2, 1, {255});
    histogram.compute(image.get(), 0);
    // Asking for the present number of bins keeps image, texture and contents: the four values of
    // 255 are still there.
    histogram.setBins(256);
    EXPECT_EQ(bins, histogram.getBinsImage());
    EXPECT_EQ(texture, histogram.getBinsImage()->glImageRaw());
    EXPECT_EQ(4.0f, histogram.counts()[255]);

    // A different number discards the contents.
    histogram.setBins(16);
    EXPECT_EQ(16, histogram.getBins());
    EXPECT_EQ(std::vector<float>(16, 0.0f), histogram.counts());
}
