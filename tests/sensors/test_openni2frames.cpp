// Pixel work and frame pairing of the OpenNI2 capture.

#include "sensors/openni2frames.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Quendrix::OpenNI2Frames;

namespace {

// Bundles a borrowed buffer with its claimed layout. The pixels are not copied, so the vector
// passed in must outlive the view. Size, dimensions and stride are taken as given and not checked
// against each other, which lets a test describe a frame that contradicts its own data.
FrameView view(int format, const void* data, std::size_t bytes, int width, int height, int stride)
{
    FrameView v;
    v.pixelFormat = format;
    v.data = data;
    v.dataSize = bytes;
    v.width = width;
    v.height = height;
    v.strideBytes = stride;
    return v;
}

} // namespace

TEST(OpenNI2Frames, DepthConversionByPixelFormat)
{
    // The values sit on both sides of the 16-bit limit: 6553 * 10 = 65530 still fits, while 6554 *
    // 10 = 65540 does not and is expected as 0, the same value as no depth.
    const std::vector<std::uint16_t> in{1234, 0, 6553, 6554, 65535, 1};
    struct Case
    {
        int format;
        std::vector<std::uint16_t> expected;
    };
    const Case cases[] = {
        {DepthTenthMillimetres, {1234, 0, 6553, 6554, 65535, 1}},
        {DepthMillimetres, {12340, 0, 65530, 0, 0, 10}},
    };
    for (const Case& c : cases) {
        // The fill value 7 occurs in neither expected list, so a pixel that the conversion skips
        // shows up as a difference.
        std::vector<std::uint16_t> out(6, 7);
        // Sizes are in bytes: 3 values of 2 bytes give a stride of 6, and two such rows give 12.
        ASSERT_TRUE(convertDepth(view(c.format, in.data(), 12, 3, 2, 6), out.data(), 3, 2));
        EXPECT_EQ(out, c.expected) << c.format;
    }
}

TEST(OpenNI2Frames, DepthRowsWithPaddingAreRead)
{
    // Rows of 3 values padded to 4.
    const std::vector<std::uint16_t> in{1, 2, 3, 99, 4, 5, 6, 99};
    // The stride of 8 bytes covers 4 values per row. A reader that ignored it would take the
    // padding as the fourth pixel and deliver 990 or 99 there.
    std::vector<std::uint16_t> out(6);
    ASSERT_TRUE(convertDepth(view(DepthMillimetres, in.data(), 16, 3, 2, 8), out.data(), 3, 2));
    EXPECT_EQ(out, (std::vector<std::uint16_t>{10, 20, 30, 40, 50, 60}));
    ASSERT_TRUE(convertDepth(view(DepthTenthMillimetres, in.data(), 16, 3, 2, 8), out.data(), 3, 2));
    EXPECT_EQ(out, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
}

TEST(OpenNI2Frames, UnusableFramesLeaveTheImageUntouched)
{
    const std::vector<std::uint16_t> in(6, 5);
    struct Case
    {
        const char* what;
        FrameView frame;
    };
    // The first two cases change only the pixel format. "Other width" has the same 6 pixels and 12
    // bytes as a 3 x 2 frame, so only a comparison of the dimensions can reject it. "Short data"
    // has 10 of the 12 bytes, and a stride of 4 cannot hold a row of 6.
    const Case cases[] = {
        {"shift format", view(102, in.data(), 12, 3, 2, 6)},
        {"colour format", view(ColorRGB888, in.data(), 12, 3, 2, 6)},
        {"other width", view(DepthMillimetres, in.data(), 12, 2, 3, 4)},
        {"short data", view(DepthMillimetres, in.data(), 10, 3, 2, 6)},
        {"stride below a row", view(DepthMillimetres, in.data(), 12, 3, 2, 4)},
        {"no data", view(DepthMillimetres, nullptr, 12, 3, 2, 6)},
    };
    for (const Case& c : cases) {
        // A rejected frame must leave the whole image alone, so the target is filled with 7, which
        // differs from the input value 5.
        std::vector<std::uint16_t> out(6, 7);
        EXPECT_FALSE(convertDepth(c.frame, out.data(), 3, 2)) << c.what;
        EXPECT_EQ(out, std::vector<std::uint16_t>(6, 7)) << c.what;
    }
    // A 3 x 2 colour image needs 3 * 2 * 3 = 18 bytes, so 17 is one short. The last copy uses the
    // same buffers with the right format and size, which ties the two refusals to those
    // properties.
    std::vector<std::uint8_t> rgb(18, 1), out(18, 7);
    EXPECT_FALSE(copyColor(view(201, rgb.data(), 18, 3, 2, 9), out.data(), 3, 2));
    EXPECT_FALSE(copyColor(view(ColorRGB888, rgb.data(), 17, 3, 2, 9), out.data(), 3, 2));
    EXPECT_EQ(out, std::vector<std::uint8_t>(18, 7));
    ASSERT_TRUE(copyColor(view(ColorRGB888, rgb.data(), 18, 3, 2, 9), out.data(), 3, 2));
    EXPECT_EQ(out, rgb);
}

TEST(OpenNI2Frames, MirroringSwapsWholePixelsWithinRows)
{
    std::vector<std::uint16_t> even{1, 2, 3, 4, 5, 6, 7, 8};
    // The last argument is the size of a pixel in bytes: 2 for depth, 3 for R, G, B.
    mirrorRows(even.data(), 4, 2, 2);
    EXPECT_EQ(even, (std::vector<std::uint16_t>{4, 3, 2, 1, 8, 7, 6, 5}));

    // With an odd width the middle pixel, here 3, has no counterpart and stays where it is.
    std::vector<std::uint16_t> odd{1, 2, 3, 4, 5};
    mirrorRows(odd.data(), 5, 1, 2);
    EXPECT_EQ(odd, (std::vector<std::uint16_t>{5, 4, 3, 2, 1}));

    // The three bytes of a pixel keep their order while the pixels change places: the first row
    // ends up as 7 8 9, 4 5 6, 1 2 3.
    std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    mirrorRows(rgb.data(), 3, 2, 3);
    EXPECT_EQ(rgb,
              (std::vector<std::uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3, 16, 17, 18, 13, 14, 15, 10, 11, 12}));

    std::vector<std::uint16_t> single{1, 2};
    mirrorRows(single.data(), 1, 2, 2);
    EXPECT_EQ(single, (std::vector<std::uint16_t>{1, 2}));
}

TEST(OpenNI2Pairing, DeviceTimesMustBeCloserThan17Milliseconds)
{
    struct Case
    {
        std::uint64_t colorTime;
        bool pairs;
    };
    // The limit is exclusive and applies in both directions from the depth time 1000000: a
    // distance of 16999 pairs, 17000 does not.
    for (const Case& c :
         {Case{1016999, true}, Case{1017000, false}, Case{983001, true}, Case{983000, false}}) {
        // Taking a pair invalidates frames, so each time gets its own empty rings.
        FramePairing rings;
        rings.storeDepth(1000000, 1);
        rings.storeColor(c.colorTime, 2);
        EXPECT_EQ(rings.takePair().has_value(), c.pairs) << c.colorTime;
    }
}

TEST(OpenNI2Pairing, NewestDepthWithPartnerWinsAndOlderFramesAreDropped)
{
    FramePairing rings;
    const int oldDepth = rings.storeDepth(1000000, 11);
    const int newDepth = rings.storeDepth(1033000, 12);
    const int color = rings.storeColor(1034000, 13);
    std::optional<FramePairing::Pair> pair = rings.takePair();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->depthSlot, newDepth);
    EXPECT_EQ(pair->colorSlot, color);
    // A slot's contents stay readable after the pair was taken, although the slot is already
    // marked invalid. The caller relies on this to fetch the frame by its slot number.
    EXPECT_EQ(rings.depthSlot(pair->depthSlot).hostTime, 12u);
    EXPECT_FALSE(rings.depthSlot(oldDepth).valid);
    EXPECT_FALSE(rings.depthSlot(newDepth).valid);
    EXPECT_FALSE(rings.colorSlot(color).valid);
    EXPECT_FALSE(rings.takePair().has_value());
}

TEST(OpenNI2Pairing, LaterFramesSurviveAPairAndPairNext)
{
    FramePairing rings;
    // The newest depth has no partner; the older one pairs with the older colour frame.
    rings.storeDepth(1000000, 0);
    rings.storeColor(1001000, 0);
    rings.storeDepth(1100000, 0);
    const int laterColor = rings.storeColor(1200000, 0);
    std::optional<FramePairing::Pair> first = rings.takePair();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(rings.depthSlot(first->depthSlot).deviceTime, 1000000u);
    // Only frames up to the pair are dropped. The colour frame at 1200000 is later than the pair
    // and must stay available.
    EXPECT_TRUE(rings.colorSlot(laterColor).valid);

    // This depth lies 5000 from the waiting colour frame, so the two pair although colour came
    // first.
    const int depth = rings.storeDepth(1205000, 0);
    std::optional<FramePairing::Pair> second = rings.takePair();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->depthSlot, depth);
    EXPECT_EQ(second->colorSlot, laterColor);
    // The unpaired depth 1 100 000 is older than the sent one and is gone.
    EXPECT_FALSE(rings.takePair().has_value());
}

TEST(OpenNI2Pairing, RingsWrapAfterTenFrames)
{
    FramePairing rings;
    // Frames 0 to 9 fill the ring, then 10 and 11 overwrite slots 0 and 1, which leaves slot 2 as
    // the next to write.
    for (int i = 0; i < 12; ++i)
        rings.storeDepth(std::uint64_t(i) * 100000, std::uint64_t(i));
    EXPECT_EQ(rings.depthWritePosition(), 2);
    EXPECT_EQ(rings.depthSlot(0).deviceTime, 1000000u); // frame 10 overwrote slot 0
    // This time equals that of frame 11 in slot 1. The other slots hold frames 2 to 10, which are
    // older, so the pair clears the whole ring.
    rings.storeColor(1100000, 0);
    std::optional<FramePairing::Pair> pair = rings.takePair();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->depthSlot, 1);
    for (int i = 0; i < FramePairing::RingSize; ++i)
        EXPECT_FALSE(rings.depthSlot(i).valid);
}
