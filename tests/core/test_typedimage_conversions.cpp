// Value conversions of typed images: range, inversion, channel averaging, masks, float and
// 8/16-bit conversions, range stretching and undoing the value mapping.
#include "core/logging.h"
#include "core/typedimage.h"
#include "logcapture.h"

#include "threadcount.h"
#include "typedimages.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

using QxTest::LogCapture;
using QxTest::makeImage;
using QxTest::pixelsOf;

// Lays the values out along x with all other dimensions 1, so value i is element i and expected
// results can be written as a plain list.
template <typename T> std::unique_ptr<TypedImage<T>> makeRow(const std::vector<T>& values)
{
    return makeImage<T>(static_cast<int>(values.size()), 1, 1, 1, values);
}

/// The value an element stands for: stored / scale - shift.
double plainValue(const Image& image, double stored)
{
    return stored / image.scale() - image.shift();
}

} // namespace

using Conversions = QxTest::ThreadCount;
// Runs each TEST_P of this suite with 1 and with 8. The expected pixels are the same in both runs,
// so a result must not depend on how the work is split.
INSTANTIATE_TEST_SUITE_P(Threads, Conversions, ::testing::Values(1, 8));

TEST(ConversionsMinMax, OverAllElementsAndChannels)
{
    double min = 0, max = 0;
    // The temporary image lives until the end of the statement, long enough for minMax to write
    // its two outputs.
    makeRow<float>({3, -1, 7})->minMax(min, max);
    EXPECT_EQ(min, -1);
    EXPECT_EQ(max, 7);
    // One pixel with three channels: the range covers the channels together, not one by one.
    makeImage<char>(1, 1, 1, 3, {5, -128, 127})->minMax(min, max);
    EXPECT_EQ(min, -128);
    EXPECT_EQ(max, 127);
    // 4000000000 does not fit a signed 32-bit int, so the comparison has to be made in the element
    // type or wider. A double holds it exactly.
    makeRow<unsigned int>({4000000000u, 7})->minMax(min, max);
    EXPECT_EQ(min, 7);
    EXPECT_EQ(max, 4000000000.0);
}

// Each element v becomes min + max - v, with the range taken from the image and not from the type.
// For 10 to 30 this is 40 - v, so 10 and 30 change places and 20 stays.
TEST_P(Conversions, InvertMirrorsTheRange)
{
    auto bytes = makeRow<unsigned char>({10, 20, 30});
    bytes->invert();
    EXPECT_EQ(pixelsOf(*bytes), (std::vector<unsigned char>{30, 20, 10}));
    auto shorts = makeRow<short>({-5, 5, 0});
    shorts->invert();
    EXPECT_EQ(pixelsOf(*shorts), (std::vector<short>{5, -5, 0}));
    auto floats = makeRow<float>({0.5f, 2.0f, 1.25f});
    floats->invert();
    EXPECT_EQ(pixelsOf(*floats), (std::vector<float>{2.0f, 0.5f, 1.25f}));

    // Works in place on a borrowed array.
    std::vector<unsigned short> buffer{1, 9};
    TypedImage<unsigned short> borrowed(5123, 2, 1, 1, 1, buffer.data(), false);
    borrowed.invert();
    EXPECT_EQ(buffer, (std::vector<unsigned short>{9, 1}));
}

// The sum needs a wider type than the element: 255 + 255 + 254 = 764 does not fit a byte. 764 / 3
// = 254.67 is cut to 254, and 61 / 3 to 20. Floating-point types keep the fraction, as 1.5 shows.
TEST(ConversionsSingleChannel, AveragesChannelsTruncated)
{
    auto rgb = makeImage<unsigned char>(2, 1, 1, 3, {10, 20, 31, 255, 255, 254});
    rgb->toSingleChannel();
    EXPECT_EQ(rgb->channels(), 1);
    EXPECT_EQ(pixelsOf(*rgb), (std::vector<unsigned char>{20, 254}));

    auto doubles = makeImage<double>(1, 1, 1, 2, {1.0, 2.0});
    doubles->toSingleChannel();
    EXPECT_EQ(pixelsOf(*doubles), std::vector<double>{1.5});

    auto grey = makeRow<float>({1, 2});
    // With one channel there is nothing to average, so the array must not be replaced; the pointer
    // comparison proves that.
    const float* before = grey->pixels();
    grey->toSingleChannel();
    EXPECT_EQ(grey->pixels(), before);
}

// Averaging changes the element count, so the result goes into a new array that the image owns.
// The averages are (-3 + 3) / 2 = 0 and (9 + 1) / 2 = 5, while the caller's four values stay.
TEST(ConversionsSingleChannel, BorrowedArrayIsLeftToItsOwner)
{
    std::vector<short> buffer{-3, 3, 9, 1};
    {
        TypedImage<short> image(5122, 2, 1, 1, 2, buffer.data(), false);
        image.toSingleChannel();
        EXPECT_TRUE(image.ownsData());
        EXPECT_NE(image.pixels(), buffer.data());
        EXPECT_EQ(pixelsOf(image), (std::vector<short>{0, 5}));
    }
    EXPECT_EQ(buffer, (std::vector<short>{-3, 3, 9, 1}));
}

// The limit is given as a plain value and mapped to stored units by (value + shift) * scale, here
// (100 + 0) * 2 = 200. An element equal to the limit counts as not below: 200 gives 1 with
// below=false and 0 with below=true.
TEST_P(Conversions, ThresholdInStoredUnits)
{
    struct Case
    {
        bool below;
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {false, {0, 1, 1, 0, 1, 0}},
        {true, {1, 0, 0, 1, 0, 1}},
    };
    for (const Case& c : cases) {
        // Two channels per pixel: the mask has one entry per element, so channels are tested
        // separately and not combined.
        auto image = makeImage<unsigned short>(3, 1, 1, 2, {199, 200, 201, 0, 65535, 100});
        image->setScale(2);
        image->setShift(0);
        image->setSpacing(Eigen::Vector3d(0.5, 0.25, 4));
        std::unique_ptr<TypedImage<unsigned char>> mask(image->threshold(100, c.below));
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->type(), 5121);
        EXPECT_TRUE(mask->sameDimensions(*image, true, false));
        EXPECT_EQ(pixelsOf(*mask), c.expected) << "below=" << c.below;
        // The mask holds plain 0 and 1, so the source's mapping would be wrong for it and is
        // reset. The spacing describes geometry and is kept.
        EXPECT_EQ(mask->shift(), 0);
        EXPECT_EQ(mask->scale(), 1);
        EXPECT_EQ(mask->spacing(), image->spacing());
    }
    auto shifted = makeRow<float>({0.5f, 1.5f});
    // With shift 1 and scale 1 the limit 0 becomes stored 1, which lies between the two elements.
    // Without the shift both would pass.
    shifted->setShift(1);
    std::unique_ptr<TypedImage<unsigned char>> mask(shifted->threshold(0, false)); // t = 1
    EXPECT_EQ(pixelsOf(*mask), (std::vector<unsigned char>{0, 1}));
}

TEST_P(Conversions, ToFloat)
{
    auto image = makeRow<unsigned short>({100, 300, 200});
    image->setShift(-5);
    image->setScale(3);
    image->setSpacing(Eigen::Vector3d(2, 2, 2));

    // Normalizing maps the range 100 to 300 onto 0 to 1, so 200 becomes (200 - 100) / 200 = 0.5.
    // The old mapping no longer fits these numbers and is reset.
    std::unique_ptr<TypedImage<float>> normalized(image->toFloat(true));
    ASSERT_NE(normalized, nullptr);
    EXPECT_EQ(pixelsOf(*normalized), (std::vector<float>{0, 1, 0.5f}));
    EXPECT_EQ(normalized->shift(), 0);
    EXPECT_EQ(normalized->scale(), 1);
    EXPECT_EQ(normalized->spacing(), image->spacing());

    // Without normalizing the stored numbers do not change, so shift and scale must go along to
    // keep their meaning.
    std::unique_ptr<TypedImage<float>> plain(image->toFloat(false));
    EXPECT_EQ(pixelsOf(*plain), (std::vector<float>{100, 300, 200}));
    EXPECT_EQ(plain->shift(), -5);
    EXPECT_EQ(plain->scale(), 3);

    // A constant image has no range: it maps to zeros instead of dividing by zero.
    std::unique_ptr<TypedImage<float>> constant(makeRow<int>({7, 7})->toFloat(true));
    EXPECT_EQ(pixelsOf(*constant), (std::vector<float>{0, 0}));
}

// The factor is the largest value of the type divided by the maximum, cut to a whole number: 65535
// / 4095 gives 16. The minimum is not subtracted. A maximum of 0 must not be divided by and leaves
// the factor at 1, as does 65535 / 50000.
TEST(ConversionsNormalize, IntegerRangeIsStretchedByWholeFactors)
{
    struct Case
    {
        std::vector<unsigned short> input;
        std::vector<unsigned short> expected;
        double scale;
        std::string message;
    };
    const Case cases[] = {
        {{0, 1, 4095}, {0, 16, 65520}, 16, "Intensity range [0..4095], scaling with 16"},
        {{3, 65535}, {3, 65535}, 1, "Intensity range [3..65535]"},
        {{0, 0}, {0, 0}, 1, "Intensity range [0..0]"},
        {{40000, 50000}, {40000, 50000}, 1, "Intensity range [40000..50000]"}, // factor 1
    };
    for (const Case& c : cases) {
        auto image = makeRow<unsigned short>(c.input);
        // Started inside the loop and right before the call, as the list is compared as a whole:
        // one message per case and nothing else.
        LogCapture log;
        // A null result means the image was changed in place. Only signed 16-bit data comes back
        // as a new image, as tested further down.
        EXPECT_EQ(image->normalize(false), nullptr);
        EXPECT_EQ(pixelsOf(*image), c.expected) << c.message;
        EXPECT_EQ(image->scale(), c.scale) << c.message;
        EXPECT_EQ(image->shift(), 0);
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
    }
}

TEST(ConversionsNormalize, OtherElementTypes)
{
    {
        auto bytes = makeRow<unsigned char>({1, 100});
        LogCapture log;
        bytes->normalize(false);
        // 255 / 100 cut to a whole number is 2.
        EXPECT_EQ(pixelsOf(*bytes), (std::vector<unsigned char>{2, 200}));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Intensity range [1..100], scaling with 2"});
    }
    {
        // Bytes print as numbers, not characters; a factor of 1 changes nothing.
        auto chars = makeRow<char>({-3, 100});
        LogCapture log;
        chars->normalize(true);
        EXPECT_EQ(pixelsOf(*chars), (std::vector<char>{-3, 100}));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Intensity range [-3..100]"});
    }
    {
        // A float range that already is 0 to 1 is left alone, so pixels and scale stay and only
        // the range is logged.
        auto floats = makeRow<float>({0, 0.25f, 1});
        LogCapture log;
        floats->normalize(false);
        EXPECT_EQ(pixelsOf(*floats), (std::vector<float>{0, 0.25f, 1}));
        EXPECT_EQ(floats->scale(), 1);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Intensity range [0..1]"});
    }
    {
        // Doubles do get their minimum subtracted: (v - 2) / 2. In the mapping (value + shift) *
        // scale that is shift -2 and scale 0.5.
        auto doubles = makeRow<double>({2, 3, 4});
        LogCapture log;
        doubles->normalize(false);
        EXPECT_EQ(pixelsOf(*doubles), (std::vector<double>{0, 0.5, 1}));
        EXPECT_EQ(doubles->shift(), -2);
        EXPECT_EQ(doubles->scale(), 0.5);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Intensity range [2..4], normalizing"});
    }
    {
        // Half floats are bit patterns: reported, never multiplied.
        auto half = makeRow<unsigned short>({0x3c00, 0x0400});
        // makeRow takes no type code, so the image is built with 5131 directly and the bits are
        // copied in. Read as integers the maximum would be 15360, and a factor of 4 would spoil
        // the values.
        TypedImage<unsigned short> halfImage(5131, 2, 1, 1, 1);
        halfImage.setData(half->pixels());
        LogCapture log;
        halfImage.normalize(false);
        EXPECT_EQ(pixelsOf(halfImage), (std::vector<unsigned short>{0x3c00, 0x0400}));
        EXPECT_EQ(halfImage.scale(), 1);
        EXPECT_EQ(log.messages().size(), 1u);
    }
}

TEST(ConversionsNormalize, SwapBytesOnSixteenBitData)
{
    auto image = makeRow<unsigned short>({0x0001, 0x00ff});
    // The bytes are swapped before the range is taken. Afterwards the maximum is 0xff00 and the
    // factor 1; with the old maximum of 255 it would have been 257.
    image->normalize(true);
    EXPECT_EQ(pixelsOf(*image), (std::vector<unsigned short>{0x0100, 0xff00}));
    EXPECT_EQ(image->scale(), 1);

    auto ints = makeRow<int>({1, 2});
    ints->normalize(true); // ignored for 32-bit data, but the range is still stretched
    // The factor is 2147483647 / 2 cut to 1073741823, and twice that is 2147483646.
    EXPECT_EQ(pixelsOf(*ints), (std::vector<int>{1073741823, 2147483646}));
}

// The range -100 to 100 spans 200, so the factor is 65535 / 200 cut to 327, and each v becomes (v
// + 100) * 327: 0, 32700 and 65400. The unsigned result takes over the source's array instead of
// allocating one.
TEST(ConversionsNormalize, SignedSixteenBitBecomesUnsignedAndEmptiesTheSource)
{
    std::vector<short> buffer{-100, 0, 100};
    TypedImage<short> source(5122, 3, 1, 1, 1, buffer.data(), false);
    source.setShift(5);
    source.setSpacing(Eigen::Vector3d(1, 2, 3));
    LogCapture log;
    std::unique_ptr<MemImage> result(source.normalize(false));
    ASSERT_NE(result, nullptr);
    auto* unsigned16 = dynamic_cast<TypedImage<unsigned short>*>(result.get());
    ASSERT_NE(unsigned16, nullptr);
    EXPECT_EQ(unsigned16->type(), 5123);
    EXPECT_EQ(pixelsOf(*unsigned16), (std::vector<unsigned short>{0, 32700, 65400}));
    // The former shift 5 plus the 100 added to lift the minimum to 0.
    EXPECT_EQ(unsigned16->shift(), 105);
    EXPECT_EQ(unsigned16->scale(), 327);
    EXPECT_EQ(unsigned16->spacing(), Eigen::Vector3d(1, 2, 3));
    // The borrowed array went along, still borrowed.
    EXPECT_EQ(static_cast<void*>(unsigned16->pixels()), static_cast<void*>(buffer.data()));
    // Ownership moves with the array unchanged, so the result must not free it, and the vector has
    // to outlive the result as it had to outlive the source.
    EXPECT_FALSE(unsigned16->ownsData());
    EXPECT_TRUE(log.messages().empty());

    // The source is left empty and consistent: nothing may touch a missing array.
    EXPECT_EQ(source.pixels(), nullptr);
    EXPECT_EQ(source.elementCount(), 0);
    EXPECT_EQ(source.byteSize(), 0);
    // Both start at 1 so that the zeros checked below must have been written by minMax.
    double min = 1, max = 1;
    source.minMax(min, max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(source.value(0, 0, 0, 0), 0);
    EXPECT_EQ(source.valueAt(0), 0);
    EXPECT_EQ(source.interpolate(0.5, 0, 0, 0, true), 0);
    // Methods that work in place and return nothing have to do nothing on an empty image.
    source.invert();
    source.flip(0);
    source.flip(1);
    source.flip(2);
    source.rotate(90, -1);
    source.rotate(180, -1);
    source.toSingleChannel();
    // Methods that report success answer false here, as there are no pixels to compute from.
    EXPECT_FALSE(source.downsample(1, 1, 1, false));
    EXPECT_FALSE(source.resample(1, 1, 1, false, false, false));
    EXPECT_FALSE(source.downsampleToSpacing(1, 1, 1, false, true, false));
    EXPECT_FALSE(source.cropCentered(1, 1, 1, 0, 0, 0));
    // Methods that make a new image answer null, so callers have to check the result before using
    // it.
    EXPECT_EQ(source.clone(), nullptr);
    EXPECT_EQ(source.threshold(0, false), nullptr);
    EXPECT_EQ(source.toFloat(true), nullptr);
    EXPECT_EQ(source.normalize(true), nullptr);
    EXPECT_EQ(source.undoScaling(), nullptr);
    EXPECT_EQ(source.toUnsigned16(0, 1), nullptr);
    // The conversion was done in the caller's own memory. Read back as short, 65400 shows as -136.
    EXPECT_EQ(buffer, (std::vector<short>{0, 32700, static_cast<short>(65400)}));

    // It can be given pixels again.
    TypedImage<short> other(5122, 2, 2, 1, 1);
    std::fill(other.pixels(), other.pixels() + 4, short(-7));
    // With no borrowed array left, the size no longer is fixed, and assign can give the image an
    // array for the 2x2 pixels.
    EXPECT_TRUE(source.assign(other));
    EXPECT_EQ(pixelsOf(source), std::vector<short>(4, -7));
}

TEST(ConversionsMapping, ConvertedValuesStandForTheSameNumbers)
{
    // With a scale other than 1 the new shift must be taken in value units, or the converted
    // image would claim other values than its source.
    auto source = makeRow<short>({-1000, -10, 0, 990, 3000});
    source->setShift(40);
    source->setScale(4);
    // The plain values are noted before converting, because a conversion to 16 bits can hand the
    // array over and leave its source empty.
    std::vector<double> before;
    for (short v : pixelsOf(*source))
        before.push_back(plainValue(*source, v));

    std::unique_ptr<TypedImage<unsigned short>> wide(source->toUnsigned16(-1000, 3000));
    ASSERT_NE(wide, nullptr);
    std::unique_ptr<TypedImage<unsigned char>> narrow(wide->convertTo8Bit(0, 65535));
    ASSERT_NE(narrow, nullptr);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(plainValue(*wide, wide->pixels()[i]), before[i], 1e-9) << i;
        // 8 bits keep 1/256 of the range: within one step.
        EXPECT_NEAR(plainValue(*narrow, narrow->pixels()[i]), before[i], 256 / narrow->scale()) << i;
    }

    // These stand for 21, 61 and 41. Normalizing divides the scale by the range 20, giving 0.025,
    // and takes 10 / 0.5 = 20 from the shift, giving -21, so stored 1 still reads 1 / 0.025 + 21 =
    // 61.
    auto doubles = makeRow<double>({10, 30, 20});
    doubles->setShift(-1);
    doubles->setScale(0.5);
    std::vector<double> doubleValues;
    for (double v : pixelsOf(*doubles))
        doubleValues.push_back(plainValue(*doubles, v));
    doubles->normalize(false);
    for (std::size_t i = 0; i < doubleValues.size(); ++i)
        EXPECT_NEAR(plainValue(*doubles, doubles->pixels()[i]), doubleValues[i], 1e-9) << i;
}

TEST(ConversionsEightBit, RangesAndFactors)
{
    auto image = makeRow<unsigned short>({0, 255, 256, 65535, 105, 100, 110, 1500});
    image->setShift(-3);
    image->setSpacing(Eigen::Vector3d(4, 5, 6));

    // A range wider than 255 uses the fraction 256 / (range + 1), here 1 / 256. So 255 falls to 0,
    // 256 to 1, and 65535 still fits as 255.
    std::unique_ptr<TypedImage<unsigned char>> full(image->convertTo8Bit(0, 65535));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(pixelsOf(*full), (std::vector<unsigned char>{0, 0, 1, 255, 0, 0, 0, 5}));
    EXPECT_EQ(full->scale(), 1.0 / 256);
    EXPECT_EQ(full->shift(), -3);
    EXPECT_EQ(full->type(), 5121);
    EXPECT_EQ(full->spacing(), image->spacing());

    // A range up to 255 uses a whole factor: 255 / 10 cut to 25. Then 105 gives 5 * 25 = 125, and
    // the shift becomes -3 - 100 = -103. Only the elements inside the range are checked.
    std::unique_ptr<TypedImage<unsigned char>> narrow(image->convertTo8Bit(100, 110));
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(narrow->pixels()[4], 125);
    EXPECT_EQ(narrow->pixels()[5], 0);
    EXPECT_EQ(narrow->pixels()[6], 250);
    EXPECT_EQ(narrow->scale(), 25);
    EXPECT_EQ(narrow->shift(), -103);

    // The range 999 gives 256 / 1000 = 0.256, the fractional case again.
    std::unique_ptr<TypedImage<unsigned char>> wide(image->convertTo8Bit(1000, 1999));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->pixels()[7], 128); // 500 * 0.256
    EXPECT_DOUBLE_EQ(wide->scale(), 0.256);

    // An empty or reversed range has no factor, so the result is null.
    EXPECT_EQ(image->convertTo8Bit(7, 7), nullptr);
    EXPECT_EQ(image->convertTo8Bit(10, 5), nullptr);
}

// As with 8 bits there are two cases. A range up to 65535 is multiplied by 65535 / range cut to a
// whole number, and a wider one by 65536 / (range + 1). Both keep the upper end within 16 bits.
TEST(ConversionsSixteenBit, PerElementType)
{
    {
        auto bytes = makeRow<unsigned char>({10, 15, 20});
        std::unique_ptr<TypedImage<unsigned short>> r(bytes->toUnsigned16(10, 20));
        ASSERT_NE(r, nullptr);
        // The factor is 65535 / 10 cut to 6553, so 15 gives 5 * 6553 = 32765 and 20 gives 65530,
        // not 65535.
        EXPECT_EQ(pixelsOf(*r), (std::vector<unsigned short>{0, 32765, 65530}));
        EXPECT_EQ(r->scale(), 6553);
        EXPECT_EQ(r->shift(), -10);
        EXPECT_NE(bytes->pixels(), nullptr); // new array: the source keeps its own
        EXPECT_EQ(bytes->toUnsigned16(4, 4), nullptr);
    }
    {
        auto chars = makeRow<char>({-10, 10});
        std::unique_ptr<TypedImage<unsigned short>> r(chars->toUnsigned16(-10, 10));
        ASSERT_NE(r, nullptr);
        // The range 20 gives the factor 3276, and 20 * 3276 = 65520.
        EXPECT_EQ(pixelsOf(*r), (std::vector<unsigned short>{0, 65520}));
    }
    {
        auto ints = makeRow<int>({-65536, 0, 65535});
        std::unique_ptr<TypedImage<unsigned short>> r(ints->toUnsigned16(-65536, 65535));
        ASSERT_NE(r, nullptr);
        // range 131071: d = 65536 / 131072 = 0.5
        EXPECT_EQ(pixelsOf(*r), (std::vector<unsigned short>{0, 32768, 65535}));
        EXPECT_EQ(r->scale(), 0.5);
        // The range is exactly 65535, the last one with a whole factor, which is 1. The first
        // element lies below the range, so it is not checked.
        std::unique_ptr<TypedImage<unsigned short>> small(ints->toUnsigned16(0, 65535));
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(small->scale(), 1);
        EXPECT_EQ(small->pixels()[2], 65535);
        EXPECT_EQ(ints->toUnsigned16(3, 3), nullptr);
    }
    {
        // The full range of the type: range + 1 is 2^32 and would wrap to 0 in 32 bits, so it
        // needs a wider type.
        auto uints = makeRow<unsigned int>({0, 4294967295u});
        std::unique_ptr<TypedImage<unsigned short>> r(uints->toUnsigned16(0, 4294967295u));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(pixelsOf(*r), (std::vector<unsigned short>{0, 65535}));
    }
    {
        auto floats = makeRow<float>({0.5f, 5.9f, 10.7f});
        std::unique_ptr<TypedImage<unsigned short>> r(floats->toUnsigned16(0.5f, 10.7f));
        ASSERT_NE(r, nullptr);
        // trunc(min) 0 and trunc(max) 10: c = 6553 on truncated values
        EXPECT_EQ(pixelsOf(*r), (std::vector<unsigned short>{0, 32765, 65530}));
        EXPECT_EQ(r->scale(), 6553);
        // Both ends truncate to 0, which leaves an empty range although the given limits differ.
        EXPECT_EQ(floats->toUnsigned16(0.2f, 0.9f), nullptr);
    }
    {
        auto doubles = makeRow<double>({0, 100000, 199999});
        std::unique_ptr<TypedImage<unsigned short>> r(doubles->toUnsigned16(0, 199999));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->pixels()[0], 0);
        EXPECT_EQ(r->pixels()[1], 32768); // trunc(100000 * 65536 / 200000)
        EXPECT_EQ(r->pixels()[2], 65535);
    }
}

// The data is already unsigned 16-bit, so it is converted in place and the array moves to the
// result. The source is left with null pixels and width 0.
TEST(ConversionsSixteenBit, UnsignedArrayIsHandedOverWithItsOwnership)
{
    TypedImage<unsigned short> source(5123, 2, 1, 1, 1);
    source.pixels()[0] = 10;
    source.pixels()[1] = 20;
    unsigned short* array = source.pixels();
    std::unique_ptr<TypedImage<unsigned short>> r(source.toUnsigned16(10, 20));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pixels(), array);
    // The result now owns the array and the source has let go of it. If both kept it, it would be
    // freed twice.
    EXPECT_TRUE(r->ownsData());
    EXPECT_EQ(pixelsOf(*r), (std::vector<unsigned short>{0, 65530}));
    EXPECT_EQ(source.pixels(), nullptr);
    EXPECT_EQ(source.width(), 0);

    // An empty range keeps the source as it was.
    TypedImage<short> flat(5122, 2, 1, 1, 1);
    flat.pixels()[0] = flat.pixels()[1] = 3;
    // The range has to be checked before the array is handed over, or a null result would also
    // cost the caller the pixels.
    EXPECT_EQ(flat.toUnsigned16(3, 3), nullptr);
    EXPECT_EQ(pixelsOf(flat), (std::vector<short>{3, 3}));
}

// Each result is stored / scale - shift in whole numbers, with the mapping reset to shift 0 and
// scale 1. Thus 1600 / 16 = 100, and 17 / 16 is cut to 1.
TEST(ConversionsUndoScaling, WholeNumberMappings)
{
    {
        auto image = makeRow<unsigned short>({1600, 17});
        image->setScale(16);
        image->setSpacing(Eigen::Vector3d(3, 2, 1));
        std::unique_ptr<MemImage> plain(image->undoScaling());
        ASSERT_NE(plain, nullptr);
        auto* typed = dynamic_cast<TypedImage<unsigned short>*>(plain.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->type(), 5123);
        EXPECT_EQ(pixelsOf(*typed), (std::vector<unsigned short>{100, 1}));
        EXPECT_EQ(typed->shift(), 0);
        EXPECT_EQ(typed->scale(), 1);
        EXPECT_EQ(typed->spacing(), Eigen::Vector3d(3, 2, 1));
    }
    {
        auto image = makeRow<unsigned short>({500, 1500});
        // Subtracting 1000 makes 500 negative, which unsigned short can not hold, so the result is
        // a signed image of type 5122.
        image->setShift(1000);
        std::unique_ptr<MemImage> plain(image->undoScaling());
        auto* typed = dynamic_cast<TypedImage<short>*>(plain.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->type(), 5122);
        EXPECT_EQ(pixelsOf(*typed), (std::vector<short>{-500, 500}));
    }
    {
        auto image = makeRow<short>({300, -7});
        image->setShift(50);
        image->setScale(2);
        std::unique_ptr<MemImage> plain(image->undoScaling());
        auto* typed = dynamic_cast<TypedImage<short>*>(plain.get());
        ASSERT_NE(typed, nullptr);
        // The division comes first and the shift is subtracted afterwards: 300 / 2 - 50 = 100.
        EXPECT_EQ(pixelsOf(*typed), (std::vector<short>{100, -53})); // -7 / 2 truncates to -3
    }
}

TEST(ConversionsUndoScaling, Refusals)
{
    struct Case
    {
        const char* what;
        double shift, scale;
        // An identity mapping also returns null but silently, as it is no failure. The other cases
        // log one message each.
        bool warns;
    };
    // The mapping is undone in whole numbers, so scale and shift must be integers. The shift must
    // also fit the element type: 70000 is more than 65535. A scale of 0 could not be divided by.
    const Case cases[] = {
        {"nothing to undo", 0, 1, false},
        {"fractional scale", 0, 2.5, true},
        {"fractional shift", 0.5, 1, true},
        {"shift outside the type", 70000, 1, true},
        {"negative scale on unsigned data", 0, -2, true},
        {"zero scale", 0, 0, true},
    };
    for (const Case& c : cases) {
        auto image = makeRow<unsigned short>({10, 20});
        image->setShift(c.shift);
        image->setScale(c.scale);
        LogCapture log;
        EXPECT_EQ(image->undoScaling(), nullptr) << c.what;
        EXPECT_EQ(log.messages().size(), c.warns ? 1u : 0u) << c.what;
    }
    {
        auto image = makeRow<unsigned short>({10});
        image->setScale(2.5);
        LogCapture log;
        image->undoScaling();
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Can not undo scaling because it is non-integer"});
    }
    // Float data and half floats are refused even with the whole scale 2, which unsigned short
    // data of type 5123 would accept.
    auto floats = makeRow<float>({1, 2});
    floats->setScale(2);
    EXPECT_EQ(floats->undoScaling(), nullptr);
    TypedImage<unsigned short> half(5131, 1, 1, 1, 1);
    half.setScale(2);
    EXPECT_EQ(half.undoScaling(), nullptr);
}
