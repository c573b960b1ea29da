// Typed host-memory images: creation by type code, ownership of the pixel array, copying and
// filling.
#include "core/typedimage.h"
#include "typedimages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <typeinfo>
#include <vector>

using namespace Quendrix;

namespace {

using QxTest::pixelsOf;

// Fills the whole array with 1, 2, 3 and so on in storage order, across slices and channels, so
// that a misplaced element shows up. A 3x2x1x3 image gets 1 to 18. The sum is kept in T, so byte
// images wrap after 255.
template <typename T>
std::unique_ptr<TypedImage<T>> makeRamp(int width, int height, int slices, int channels, int type)
{
    auto image = std::make_unique<TypedImage<T>>(type, width, height, slices, channels);
    std::iota(image->pixels(), image->pixels() + image->elementCount(), T(1));
    return image;
}

} // namespace

// Pins the mapping from type code to element class. 5123 and 5131 both give unsigned short images,
// so the class alone does not tell them apart and type() has to keep the code that was asked for.
TEST(TypedImageCreate, EveryTypeCodeSelectsItsMember)
{
    struct Case
    {
        int type;
        // A reference is enough here: the object typeid yields lives until the program ends.
        const std::type_info& member;
        int elementSize;
    };
    const Case cases[] = {
        {5120, typeid(TypedImage<char>), 1},
        {5121, typeid(TypedImage<unsigned char>), 1},
        {5122, typeid(TypedImage<short>), 2},
        {5123, typeid(TypedImage<unsigned short>), 2},
        {5124, typeid(TypedImage<int>), 4},
        {5125, typeid(TypedImage<unsigned int>), 4},
        {5126, typeid(TypedImage<float>), 4},
        {5130, typeid(TypedImage<double>), 8},
        {5131, typeid(TypedImage<unsigned short>), 2},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Image> image(createImage(c.type, 5, 4, 3, 2));
        ASSERT_NE(image, nullptr) << c.type;
        // typeid on the dereferenced pointer gives the dynamic class, not Image, because Image is
        // polymorphic.
        EXPECT_EQ(typeid(*image), c.member) << c.type;
        EXPECT_EQ(image->type(), c.type);
        EXPECT_EQ(image->storageKind(), 1);
        // 5 * 4 * 3 * 2 = 120 elements, so doubles need 960 bytes and chars 120.
        EXPECT_EQ(image->byteSize(), 120 * c.elementSize) << c.type;
        EXPECT_NE(image->data(), nullptr);
        EXPECT_EQ(image->data(), image->dataMutable());
        EXPECT_EQ(image->getKind(), 2);
    }
}

TEST(TypedImageCreate, BadTypeOrSizeGivesNull)
{
    struct Case
    {
        int type, width, height, slices, channels;
    };
    // The limit is on the element count, which must fit a signed 32-bit int. 65536 * 32768 is one
    // more than that type holds, and 46341 squared is 2147488281, which would turn negative if
    // multiplied in 32 bits.
    const Case cases[] = {
        {5127, 4, 4, 1, 1},             // no memory image class
        {0, 4, 4, 1, 1},                //
        {5121, 0, 4, 1, 1},             // empty
        {5121, 4, -1, 1, 1},            // negative
        {5121, 4, 4, 0, 1},             //
        {5121, 4, 4, 1, 0},             //
        {5121, 65536, 32768, 1, 1},     // exactly 2^31 elements
        {5130, 65536, 65536, 65536, 3}, // a 64-bit product far beyond
        {5121, 46341, 46341, 1, 1},     // the 32-bit product would wrap
    };
    for (const Case& c : cases) {
        std::unique_ptr<Image> image(createImage(c.type, c.width, c.height, c.slices, c.channels));
        EXPECT_EQ(image, nullptr) << c.type << " " << c.width << "x" << c.height << "x" << c.slices << "x"
                                  << c.channels;
    }
    // The static factory reports a bad size by null, as createImage does. The constructor has no
    // return value to do that with, so it throws.
    EXPECT_EQ(TypedImage<float>::create(5126, 1 << 16, 1 << 15, 1, 1), nullptr);
    EXPECT_THROW(TypedImage<float>(5126, 0, 1, 1, 1), std::length_error);
}

// The element type decides the code, not the argument: float given 5121 still reports 5126. The
// exception is 5131, which both 16-bit classes keep, since the same 16 bits can hold another kind
// of value.
TEST(TypedImageCreate, ConstructorSetsTheMembersTypeCode)
{
    EXPECT_EQ(TypedImage<float>(5121, 2, 2, 1, 1).type(), 5126);
    EXPECT_EQ(TypedImage<short>(5131, 2, 2, 1, 1).type(), 5131);
    EXPECT_EQ(TypedImage<short>(5123, 2, 2, 1, 1).type(), 5122);
    EXPECT_EQ(TypedImage<unsigned short>(5131, 2, 2, 1, 1).type(), 5131);
    EXPECT_EQ(TypedImage<unsigned short>(5122, 2, 2, 1, 1).type(), 5123);
    EXPECT_EQ(TypedImage<char>(5121, 2, 2, 1, 1).type(), 5120);
    EXPECT_EQ(TypedImage<double>(0, 2, 2, 1, 1).type(), 5130);
    EXPECT_EQ(TypedImage<unsigned int>(5124, 2, 2, 1, 1).type(), 5125);
}

TEST(TypedImageCreate, GivenBufferStaysTheCallers)
{
    std::vector<unsigned short> buffer(12, 7);
    {
        // The image only borrows the vector's memory, so the vector has to outlive it. The inner
        // scope destroys the image first, which lets the last check see whether the destructor
        // touched the buffer.
        std::unique_ptr<Image> image(createImage(5123, 4, 3, 1, 1, buffer.data()));
        ASSERT_NE(image, nullptr);
        auto* typed = dynamic_cast<TypedImage<unsigned short>*>(image.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->pixels(), buffer.data());
        EXPECT_FALSE(typed->ownsData());
        // Another size would need a new array: refused, nothing changes.
        EXPECT_FALSE(typed->resize(5, 3, 1));
        EXPECT_EQ(typed->width(), 4);
        EXPECT_EQ(typed->pixels(), buffer.data());
        // The size is unchanged, so no new array is needed and even a borrowing image can agree.
        EXPECT_TRUE(typed->resize(4, 3, 1));
    }
    // Destruction left the buffer alone.
    EXPECT_EQ(buffer, std::vector<unsigned short>(12, 7));
}

TEST(TypedImageCreate, OwningImageResizes)
{
    TypedImage<int> image(5124, 4, 3, 1, 2);
    EXPECT_TRUE(image.ownsData());
    // resize takes no channel count and keeps the two channels: 6 * 5 * 2 * 2 = 120 elements.
    EXPECT_TRUE(image.resize(6, 5, 2));
    EXPECT_EQ(image.elementCount(), 6 * 5 * 2 * 2);
    // A refused resize, be it for an empty or an oversized result, has to leave the former size in
    // place, hence the width check after both calls.
    EXPECT_FALSE(image.resize(0, 5, 2));
    EXPECT_FALSE(image.resize(65536, 65536, 1));
    EXPECT_EQ(image.width(), 6);
}

// The new image takes size, shift, scale and spacing from the source, while the element type may
// differ. Without an argument the source's own type is used.
TEST(TypedImageCreate, CreateCompatibleCopiesDescription)
{
    TypedImage<float> source(5126, 5, 3, 1, 4);
    source.setShift(-2);
    source.setScale(3);
    source.setSpacing(Eigen::Vector3d(0.5, 0.75, 1.5));
    std::unique_ptr<Image> bytes(source.createCompatible(5121));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(dynamic_cast<TypedImage<unsigned char>*>(bytes.get()), nullptr);
    EXPECT_TRUE(bytes->sameDimensions(source, true, false));
    EXPECT_EQ(bytes->shift(), -2);
    EXPECT_EQ(bytes->scale(), 3);
    EXPECT_EQ(bytes->spacing(), source.spacing());

    std::unique_ptr<Image> same(source.createCompatible());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->type(), 5126);

    // A pure description gets a memory copy too.
    Image description(5123, 8, 8, 2, 1);
    std::unique_ptr<Image> memory(description.createCompatible());
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->storageKind(), 1);
    // 8 * 8 * 2 pixels of one 2-byte channel make 256 bytes.
    EXPECT_EQ(memory->byteSize(), 256);

    // The same limits hold as for createImage: a code without a memory class or an empty size
    // gives null.
    EXPECT_EQ(source.createCompatible(5127), nullptr);
    EXPECT_EQ(Image(5121, 0, 8, 1, 1).createCompatible(), nullptr);
}

TEST(TypedImageCopy, CloneCarriesMappingAndPixelsAndOwnsItsArray)
{
    std::vector<short> buffer(2 * 3 * 2 * 2);
    // Gives -5 to 18, so the copy is checked with negative values as well.
    std::iota(buffer.begin(), buffer.end(), short(-5));
    // The final false leaves ownership with the vector. The clone must nevertheless own a separate
    // array, or it would dangle once the vector is gone.
    TypedImage<short> source(5122, 2, 3, 2, 2, buffer.data(), false);
    source.setShift(-100);
    source.setScale(2);
    source.setSpacing(Eigen::Vector3d(0.5, 0.5, 2));

    std::unique_ptr<MemImage> copy(source.clone());
    ASSERT_NE(copy, nullptr);
    auto* typed = dynamic_cast<TypedImage<short>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->ownsData());
    EXPECT_NE(typed->pixels(), buffer.data());
    EXPECT_EQ(pixelsOf(*typed), buffer);
    EXPECT_EQ(typed->shift(), -100);
    EXPECT_EQ(typed->scale(), 2);
    EXPECT_EQ(typed->spacing(), Eigen::Vector3d(0.5, 0.5, 2));
    EXPECT_TRUE(typed->sameDimensions(source, false, false));
}

// assign takes over size and pixels but not the mapping or spacing: the target keeps its own
// shift, scale and spacing.
TEST(TypedImageCopy, AssignFromImagesOfOtherSizes)
{
    auto other = makeRamp<unsigned char>(3, 2, 1, 3, 5121);

    TypedImage<unsigned char> owning(5121, 5, 5, 1, 1);
    owning.setShift(4);
    owning.setScale(8);
    owning.setSpacing(Eigen::Vector3d(2, 2, 2));
    ASSERT_TRUE(owning.assign(*other));
    EXPECT_TRUE(owning.sameDimensions(*other, false, false));
    EXPECT_EQ(pixelsOf(owning), pixelsOf(*other));
    EXPECT_EQ(owning.shift(), 4);
    EXPECT_EQ(owning.scale(), 8);
    EXPECT_EQ(owning.spacing(), Eigen::Vector3d(2, 2, 2));

    std::vector<unsigned char> buffer(25, 9);
    TypedImage<unsigned char> borrowing(5121, 5, 5, 1, 1, buffer.data(), false);
    // The 18 source elements would fit into the 25 of the buffer, but the dimensions differ and a
    // borrowed array is not reshaped, so the call fails before writing anything.
    EXPECT_FALSE(borrowing.assign(*other));
    EXPECT_EQ(borrowing.width(), 5);
    EXPECT_EQ(buffer, std::vector<unsigned char>(25, 9));
}

TEST(TypedImageCopy, AssignOfEqualSizeCopiesIntoBorrowedArray)
{
    auto other = makeRamp<unsigned char>(4, 2, 1, 1, 5121);
    std::vector<unsigned char> buffer(8, 0);
    TypedImage<unsigned char> borrowing(5121, 4, 2, 1, 1, buffer.data(), false);
    EXPECT_TRUE(borrowing.assign(*other));
    EXPECT_EQ(buffer, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Assigning an image to itself must succeed and leave the pixels as they are.
    EXPECT_TRUE(borrowing.assign(borrowing));
    EXPECT_EQ(buffer, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(TypedImageCopy, AssignRefusesOtherTypesAndImagesWithoutHostPixels)
{
    TypedImage<unsigned char> target(5121, 4, 2, 1, 1);
    target.fill(3);
    TypedImage<char> otherType(5120, 4, 2, 1, 1);
    // char and unsigned char have the same size, yet the types must match exactly; no bytes are
    // reinterpreted.
    EXPECT_FALSE(target.assign(otherType));
    Image description(5121, 4, 2, 1, 1);
    EXPECT_FALSE(target.assign(description));
    // With a different size, the missing pixels must be noticed before the target is resized.
    // Otherwise the eight threes checked below would already be lost.
    Image largerDescription(5121, 8, 8, 1, 1);
    EXPECT_FALSE(target.assign(largerDescription));
    EXPECT_EQ(pixelsOf(target), std::vector<unsigned char>(8, 3));
}

// The caller passes no length: setData reads byteSize() bytes, here 3 * 8 = 24, so the source must
// hold at least that many. A null source is refused and the pixels stay.
TEST(TypedImageCopy, SetDataCopiesByteSizeBytes)
{
    TypedImage<double> image(5130, 3, 1, 1, 1);
    const double source[] = {1.5, -2.5, 3.25};
    EXPECT_TRUE(image.setData(source));
    EXPECT_EQ(pixelsOf(image), (std::vector<double>{1.5, -2.5, 3.25}));
    EXPECT_FALSE(image.setData(nullptr));
    EXPECT_EQ(pixelsOf(image), (std::vector<double>{1.5, -2.5, 3.25}));
}

TEST(TypedImageFill, FillUsesLowBitsForBytesAndFloatValues)
{
    TypedImage<unsigned char> bytes(5121, 3, 2, 1, 2);
    // Only the low eight bits count: 0x1ab becomes 0xab, and -1 becomes 255.
    bytes.fill(0x1ab);
    EXPECT_EQ(pixelsOf(bytes), std::vector<unsigned char>(12, 0xab));
    bytes.fill(-1);
    EXPECT_EQ(pixelsOf(bytes), std::vector<unsigned char>(12, 255));

    TypedImage<float> floats(5126, 2, 2, 2, 1);
    floats.fill(-0.25f);
    EXPECT_EQ(pixelsOf(floats), std::vector<float>(8, -0.25f));
}

TEST(TypedImageFill, FillPixelNeedsOneValuePerChannel)
{
    TypedImage<unsigned char> image(5121, 2, 2, 1, 3);
    image.fill(0);
    // Too few or too many values leave the image unchanged instead of filling part of a pixel.
    // Only exactly three are written, repeated for each of the four pixels.
    image.fillPixel({10, 20});
    EXPECT_EQ(pixelsOf(image), std::vector<unsigned char>(12, 0));
    image.fillPixel({10, 20, 30, 40});
    EXPECT_EQ(pixelsOf(image), std::vector<unsigned char>(12, 0));
    image.fillPixel({10, 20, 30});
    EXPECT_EQ(pixelsOf(image), (std::vector<unsigned char>{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));
}
