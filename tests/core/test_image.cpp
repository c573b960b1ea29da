// Image descriptions: sizes, kinds, the parameter-tree form and the 64-bit size arithmetic.
#include "core/image.h"
#include "core/typedimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

// Sorting makes the comparison independent of the order in which the tree lists its keys; the
// expected lists in the tests must therefore be alphabetical.
std::vector<std::string> sortedParams(const Properties& p)
{
    auto names = p.paramNames();
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(Image, DepthFrameDescription)
{
    Image image(5123, 640, 480, 1, 1);
    // 640 x 480 elements of two bytes each. The size follows from the description alone: the data
    // pointers below are null because a plain Image holds no pixels.
    EXPECT_EQ(image.byteSize(), 614400);
    EXPECT_EQ(image.dimension(), 2);
    EXPECT_EQ(image.getKind(), 1);
    EXPECT_EQ(image.extent(), Eigen::Vector3d(640, 480, 1));
    EXPECT_EQ(image.storageKind(), 0);
    EXPECT_EQ(image.data(), nullptr);
    EXPECT_EQ(image.dataMutable(), nullptr);
    EXPECT_EQ(image.shift(), 0.0);
    EXPECT_EQ(image.scale(), 1.0);
    EXPECT_EQ(image.spacing(), Eigen::Vector3d(1, 1, 1));
}

TEST(Image, DimensionAndKind)
{
    struct Case
    {
        int width, height, slices, dimension, kind;
    };
    // The dimension is that of the last axis longer than 1, so 100 x 1 x 5 has dimension 3
    // although its height is 1. The kind turns to 2 as soon as there is more than one slice.
    const Case cases[] = {
        {1, 1, 1, 1, 1}, {100, 1, 1, 1, 1}, {100, 2, 1, 2, 1}, {100, 1, 5, 3, 2}, {4, 4, 2, 3, 2},
    };
    for (const Case& c : cases) {
        Image image(5121, c.width, c.height, c.slices, 1);
        EXPECT_EQ(image.dimension(), c.dimension) << c.width << "x" << c.height << "x" << c.slices;
        EXPECT_EQ(image.getKind(), c.kind) << c.width << "x" << c.height << "x" << c.slices;
    }
}

TEST(Image, ElementSizesByTypeCode)
{
    const std::pair<int, int> cases[] = {{5120, 1}, {5121, 1}, {5122, 2}, {5123, 2}, {5124, 4}, {5125, 4},
                                         {5126, 4}, {5130, 8}, {5131, 2}, {5127, 0}, {0, 0},    {-1, 0}};
    for (const auto& c : cases) {
        // 3 x 2 pixels of 2 channels make 12 elements, so the byte size is 12 times the element
        // size. Type codes that are not known count as size 0 and give 0 bytes.
        Image image(c.first, 3, 2, 1, 2);
        EXPECT_EQ(image.elementSize(), c.second) << c.first;
        EXPECT_EQ(image.byteSize(), 12 * c.second) << c.first;
    }
}

TEST(Image, SizesAreComputedIn64Bits)
{
    // 2^16 x 2^16 x 2 gives 2^33 elements and, at two bytes each, 2^34 bytes. In 32-bit arithmetic
    // both would wrap to 0.
    Image big(5123, 65536, 65536, 2, 1);
    EXPECT_EQ(big.elementCount(), std::int64_t(1) << 33);
    EXPECT_EQ(big.byteSize(), std::int64_t(1) << 34);
    EXPECT_FALSE(Image::isValidSize(65536, 65536, 2, 1));

    // No wrap-around even for the largest possible description.
    Image huge(5130, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
    // The true product is near 2^124 and does not fit 64 bits either, so the result has to be
    // limited on the way. The test asks no more than that it stays positive.
    EXPECT_GT(huge.elementCount(), 0);
    EXPECT_GT(huge.byteSize(), 0);

    // INT_MAX elements are the most that is accepted: 2^15 x 2^16 = 2^31 is one too many. Zero or
    // negative extents are refused as well.
    EXPECT_TRUE(Image::isValidSize(INT_MAX, 1, 1, 1));
    EXPECT_FALSE(Image::isValidSize(32768, 65536, 1, 1)); // exactly 2^31 elements
    EXPECT_FALSE(Image::isValidSize(0, 1, 1, 1));
    EXPECT_FALSE(Image::isValidSize(1, 1, -3, 1));
    EXPECT_EQ(Image(5121, -2, 3, 1, 1).byteSize(), 0);
}

TEST(Image, SameDimensions)
{
    Image volume(5121, 8, 6, 3, 1);
    Image slice(5121, 8, 6, 1, 1);
    // The first flag ignores the element type and the second the number of slices. Channels are
    // compared even when both flags are set, as the last check of this test shows.
    EXPECT_FALSE(volume.sameDimensions(slice, false, false));
    EXPECT_TRUE(volume.sameDimensions(slice, false, true));

    Image otherType(5123, 8, 6, 3, 1);
    EXPECT_FALSE(volume.sameDimensions(otherType, false, false));
    EXPECT_TRUE(volume.sameDimensions(otherType, true, false));

    Image otherChannels(5121, 8, 6, 3, 3);
    EXPECT_FALSE(volume.sameDimensions(otherChannels, true, true));
}

TEST(Image, CopyConstructionKeepsDescriptionAndMayChangeType)
{
    Image source(5123, 7, 5, 3, 2);
    source.setShift(-10);
    source.setScale(4);
    source.setSpacing(Eigen::Vector3d(0.5, 0.25, 2));
    Image same(source);
    Image floats(source, 5126);
    for (const Image* copy : {&same, &floats}) {
        // The type is ignored here because the second copy was given another one on purpose.
        EXPECT_TRUE(copy->sameDimensions(source, true, false));
        EXPECT_EQ(copy->shift(), -10);
        EXPECT_EQ(copy->scale(), 4);
        EXPECT_EQ(copy->spacing(), source.spacing());
        EXPECT_TRUE(copy->listeners().empty());
    }
    EXPECT_EQ(same.type(), 5123);
    EXPECT_EQ(floats.type(), 5126);
}

TEST(Image, ConfigurationWritesOnlyKeysThatDifferFromDefaults)
{
    Image image(5121, 64, 32, 1, 1);
    {
        Properties p;
        image.configuration(&p);
        // Channels, slices, shift, scale and spacing still have their default values and are left
        // out.
        EXPECT_EQ(sortedParams(p), (std::vector<std::string>{"height", "type", "width"}));
        std::string text;
        ASSERT_TRUE(p.param("type", text));
        EXPECT_EQ(text, "5121");
        std::string defaultText;
        EXPECT_FALSE(p.paramDefault("width", defaultText));
    }
    // A spacing that differs from the default by 1e-13 still counts as the default, whereas 1e-3
    // below is written. Rounding noise thus adds no key to the tree.
    image.setSpacing(Eigen::Vector3d(1, 1, 1 + 1e-13));
    {
        Properties p;
        image.configuration(&p);
        EXPECT_EQ(sortedParams(p), (std::vector<std::string>{"height", "type", "width"}));
    }
    image.setSpacing(Eigen::Vector3d(1, 1, 1.001));
    {
        Properties p;
        image.configuration(&p);
        EXPECT_EQ(sortedParams(p), (std::vector<std::string>{"height", "spacing", "type", "width"}));
    }
    Image full(5126, 8, 8, 4, 3);
    full.setShift(2.5);
    full.setScale(0.5);
    Properties p;
    full.configuration(&p);
    EXPECT_EQ(sortedParams(p),
              (std::vector<std::string>{"channels", "height", "scale", "shift", "slices", "type", "width"}));
}

TEST(Image, ConfigurationRoundTrip)
{
    Image source(5130, 9, 7, 5, 4);
    source.setShift(-3.25);
    source.setScale(1e-3);
    source.setSpacing(Eigen::Vector3d(0.3, 0.7, 2.5));
    Properties p;
    source.configuration(&p);

    // The target differs from the source in each field, so a key that was not written or not read
    // would show up in the checks below.
    Image target(5121, 1, 1, 1, 1);
    target.configure(&p);
    EXPECT_EQ(target.type(), 5130);
    EXPECT_TRUE(target.sameDimensions(source, false, false));
    EXPECT_DOUBLE_EQ(target.shift(), -3.25);
    EXPECT_DOUBLE_EQ(target.scale(), 1e-3);
    EXPECT_TRUE(target.spacing().isApprox(source.spacing(), 1e-12));
}

TEST(Image, ConfigureWithPartialTreeChangesOnlyThatField)
{
    Image image(5123, 10, 20, 3, 2);
    image.setShift(1);
    Properties p;
    // Keys absent from the tree must keep the image's current values instead of falling back to
    // defaults.
    p.setParam("width", 99);
    image.configure(&p);
    EXPECT_EQ(image.width(), 99);
    EXPECT_EQ(image.height(), 20);
    EXPECT_EQ(image.slices(), 3);
    EXPECT_EQ(image.channels(), 2);
    EXPECT_EQ(image.type(), 5123);
    EXPECT_EQ(image.shift(), 1);

    // A null tree is accepted by both calls and changes nothing.
    image.configure(nullptr);
    image.configuration(nullptr);
    EXPECT_EQ(image.width(), 99);
}

TEST(Image, ResetToDefaultsLeavesTheDescription)
{
    Image image(5126, 5, 6, 2, 3);
    image.setShift(4);
    image.setSpacing(Eigen::Vector3d(2, 2, 2));
    image.resetToDefaults();
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(image.slices(), 2);
    EXPECT_EQ(image.shift(), 4);
    EXPECT_EQ(image.spacing(), Eigen::Vector3d(2, 2, 2));
}

// A memory image must never be described as something its buffer does not hold.
TEST(MemImageConfigure, RefusesChangesThatDisagreeWithTheBuffer)
{
    struct Case
    {
        const char* key;
        int value;
        bool accepted;
    };
    // The buffer holds 4 x 6 = 24 floats. A width of 8 would describe 48 elements, and type 5124
    // has the right size but would reinterpret the bits.
    const Case cases[] = {
        {"width", 8, false},    // element count changes
        {"slices", 2, false},   // element count changes
        {"channels", 3, false}, // element count changes
        {"type", 5121, false},  // float buffer described as bytes
        {"type", 5124, false},  // same element size, other element type
        {"height", 6, true},    // unchanged size: the rest of the tree applies
    };
    for (const Case& c : cases) {
        // Each case needs its own image, since an accepted change would carry over to the next.
        TypedImage<float> image(5126, 4, 6, 1, 1);
        Properties p;
        p.setParam(c.key, c.value);
        // The shift has nothing to do with the buffer and serves as a probe: a refusal must drop
        // the whole tree, not just the offending key.
        p.setParam("shift", 7.0);
        image.configure(&p);
        EXPECT_EQ(image.shift() == 7.0, c.accepted) << c.key << "=" << c.value;
        EXPECT_EQ(image.elementCount(), 24) << c.key << "=" << c.value;
        EXPECT_EQ(image.type(), 5126) << c.key << "=" << c.value;
    }
}

TEST(MemImageConfigure, AcceptsReshapeAndHalfFloatOnSixteenBitStorage)
{
    TypedImage<unsigned short> image(5123, 6, 4, 1, 1);
    Properties p;
    // The tree has to be judged as a whole: width 4 alone would give 4 x 4 = 16 elements and be
    // refused, but together with height 6 the count stays 24. Type 5131 has two bytes per element
    // like 5123, so it fits the same storage.
    p.setParam("width", 4);
    p.setParam("height", 6);
    p.setParam("type", 5131u);
    p.setParam("spacing", Eigen::Vector3d(2, 3, 4));
    image.configure(&p);
    EXPECT_EQ(image.width(), 4);
    EXPECT_EQ(image.height(), 6);
    EXPECT_EQ(image.type(), 5131);
    EXPECT_EQ(image.spacing(), Eigen::Vector3d(2, 3, 4));
}
