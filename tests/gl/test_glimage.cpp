// Textures: formats, alignment, round trips, updates, resizing and parameter overrides.
#include "gltesting.h"

#include "gl/glerror.h"
#include "gl/glimage.h"

#include "core/memimage.h"
#include "core/typedimage.h"

#include <cstring>
#include <memory>
#include <stdexcept>

using namespace Quendrix;

namespace {

// Checks GlImage by sending host images to GL textures and comparing what comes back. The
// GlImageTest cases run on a fixture derived from GlTest: they build patterned host images, upload
// them, then read GL state or download the pixels and compare bytes. The GlImageFormats cases use
// plain TEST and feed tables to the functions that choose alignment and formats. The query helpers
// bind the texture to unit 0 and unbind it afterwards, so a test that needs its own binding must
// not call them in between.
class GlImageTest : public QxTest::GlTest
{
};

/// A host image with a pattern that differs in every element (floats stay finite).
std::unique_ptr<MemImage> patternImage(int type, int width, int height, int slices, int channels,
                                       int seed = 1)
{
    std::unique_ptr<MemImage> image(
        dynamic_cast<MemImage*>(createImage(type, width, height, slices, channels)));
    // An empty pointer comes back when createImage gives nothing or something other than a
    // MemImage, so a caller has to test the result before using it.
    if (!image)
        return image;
    const std::int64_t count = image->elementCount();
    // Floats get quarter steps from -50 to 199.75, which a float holds exactly, so a byte
    // comparison after the round trip is fair. With seed 1, element 0 is 1 * 0.25 - 50 = -49.75.
    // The sequence repeats after 1000 elements.
    if (type == TypeCode::Float) {
        auto* values = static_cast<float*>(image->dataMutable());
        for (std::int64_t i = 0; i < count; ++i)
            values[i] = float((i * 37 + seed) % 1000) * 0.25f - 50.0f;
    } else if (type == TypeCode::HalfFloat) {
        // Finite half floats of both signs, about -64 to 64.
        auto* values = static_cast<unsigned short*>(image->dataMutable());
        // Magnitude bits stay below 0x5400, the half float for 64, and so clear of 0x7C00, where
        // infinities and NaNs begin. Bit 15 is the sign, set on odd elements: with seed 1, element
        // 1 is 7920 with the sign bit added, a negative number.
        for (std::int64_t i = 0; i < count; ++i)
            values[i] = static_cast<unsigned short>(((i * 7919 + seed) % 0x5400) | ((i % 2) << 15));
    } else {
        auto* bytes = static_cast<unsigned char*>(image->dataMutable());
        // The xorshift state must not start at zero, because shifts and xors of zero give zero and
        // the image would be blank. The seed shifts the start, so two seeds give different
        // pictures.
        std::uint32_t state = 2463534242u + std::uint32_t(seed);
        // Filling byte by byte lets one loop serve integer elements of different widths. Only the
        // low 8 bits of each state are kept.
        for (std::int64_t i = 0; i < image->byteSize(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes[i] = static_cast<unsigned char>(state);
        }
    }
    return image;
}

// Compares raw bytes only, not type or dimensions: a 2x3 and a 3x2 image with the same bytes count
// as equal. An image without host pixels, such as a GlImage, gives false before memcmp could see
// its null pointer.
bool samePixels(const Image& a, const Image& b)
{
    return a.byteSize() == b.byteSize() && a.data() && b.data() &&
           std::memcmp(a.data(), b.data(), size_t(a.byteSize())) == 0;
}

// GL answers for the texture bound to the target on the active unit, hence the bind first. The
// unbind means that a binding the caller had made for this image is gone afterwards.
GLint texParameter(GlImage& image, GLenum name)
{
    image.bind(0);
    GLint value = 0;
    glGetTexParameteriv(image.getTarget(), name, &value);
    image.unbind();
    return value;
}

// Asks GL about level 0 itself, so a test can tell what was really allocated from what the GlImage
// object remembers.
GLint levelParameter(GlImage& image, GLenum name)
{
    image.bind(0);
    GLint value = 0;
    glGetTexLevelParameteriv(image.getTarget(), 0, name, &value);
    image.unbind();
    return value;
}

// Only for state that has a single value: glGetIntegerv writes as many integers as the name has,
// and there is room for one here.
GLint integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

} // namespace

TEST_F(GlImageTest, DepthFrameUploadsAndReadsBackIdentical)
{
    auto source = patternImage(TypeCode::UnsignedShort, 640, 480, 1, 1);
    source->setShift(-3.0);
    source->setScale(2.0);
    source->setSpacing(Eigen::Vector3d(0.5, 0.25, 2.0));
    GlImage image(*source);

    EXPECT_EQ(StorageOpenGL, image.storageKind());
    // The pixels live in the texture, so the host pointers are null and toMemImage() or download()
    // is the way to reach them.
    EXPECT_EQ(nullptr, image.data());
    EXPECT_EQ(nullptr, image.dataMutable());
    EXPECT_NE(0u, image.textureId());
    EXPECT_EQ(GLenum(GL_TEXTURE_2D), image.getTarget());
    EXPECT_EQ(GLenum(GL_R16), image.internalFormat());
    EXPECT_EQ(GLenum(GL_LUMINANCE), image.externalFormat());
    EXPECT_EQ(GL_R16, levelParameter(image, GL_TEXTURE_INTERNAL_FORMAT));
    EXPECT_EQ(640, levelParameter(image, GL_TEXTURE_WIDTH));
    EXPECT_EQ(480, levelParameter(image, GL_TEXTURE_HEIGHT));
    // A row is 640 * 2 = 1280 bytes, a multiple of 8, so the widest alignment GL accepts applies.
    EXPECT_EQ(8, imageRowAlignment(image));
    EXPECT_EQ(TypeCode::UnsignedShort, image.type());
    EXPECT_EQ(-3.0, image.shift());
    EXPECT_EQ(2.0, image.scale());
    EXPECT_EQ(Eigen::Vector3d(0.5, 0.25, 2.0), image.spacing());

    image.bind(0);
    // Red is repeated into green and blue and alpha is fixed at one, so a shader sampling this
    // one-channel texture sees an opaque grey instead of a red picture.
    GLint swizzle[4] = {0, 0, 0, 0};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    EXPECT_EQ(GL_RED, swizzle[0]);
    EXPECT_EQ(GL_RED, swizzle[1]);
    EXPECT_EQ(GL_RED, swizzle[2]);
    EXPECT_EQ(GL_ONE, swizzle[3]);
    image.unbind();
    // Transfers leave the default alignment behind.
    EXPECT_EQ(1, integer(GL_UNPACK_ALIGNMENT));

    std::unique_ptr<MemImage> back(image.toMemImage());
    ASSERT_TRUE(back);
    EXPECT_EQ(TypeCode::UnsignedShort, back->type());
    EXPECT_TRUE(back->sameDimensions(*source, false, false));
    EXPECT_EQ(source->spacing(), back->spacing());
    EXPECT_TRUE(samePixels(*source, *back));
    EXPECT_EQ(1, integer(GL_PACK_ALIGNMENT));
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlImageTest, StorageWithoutDataUsesFloatFormatWhenOffered)
{
    GlImage image(TypeCode::UnsignedShort, 640, 480, 1, 1);
    // Without pixels to upload, 16-bit storage becomes half float if float textures are offered,
    // though the same type with data gets GL_R16 in the test above.
    const GLenum expected = GlImage::floatTexturesAvailable() ? GL_R16F : GL_R16;
    EXPECT_EQ(expected, image.internalFormat());
    EXPECT_EQ(GLint(expected), levelParameter(image, GL_TEXTURE_INTERNAL_FORMAT));
}

TEST(GlImageFormats, RowAlignmentFollowsTheRowBytes)
{
    // The expected alignment is the largest of 1, 2, 4 and 8 that divides the row's byte count.
    // For 3 channels of 641 bytes that is 1923, odd, so 1; 642 gives 2, and 644 = 4 * 161 gives 4.
    struct Case
    {
        int type, channels, width, alignment;
    };
    const Case cases[] = {
        {TypeCode::UnsignedByte, 3, 641, 1},  // 1923 bytes
        {TypeCode::UnsignedByte, 1, 642, 2},  // 642
        {TypeCode::UnsignedByte, 1, 644, 4},  // 644
        {TypeCode::UnsignedByte, 3, 8, 8},    // 24
        {TypeCode::UnsignedShort, 1, 640, 8}, // 1280
        {TypeCode::UnsignedShort, 1, 3, 2},   // 6
        {TypeCode::UnsignedShort, 3, 3, 2},   // 18
        {TypeCode::Float, 1, 3, 4},           // 12
        {TypeCode::Float, 2, 3, 8},           // 24
        {TypeCode::Double, 1, 1, 8},          // 8
        {TypeCode::UnsignedByte, 4, 1, 4},    // 4
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.alignment, imageRowAlignment(c.type, c.channels, c.width))
            << c.type << " x" << c.channels << " width " << c.width;
        // The overload taking an image must agree with the one taking numbers. Height 2 has no
        // influence, since only the length of a row counts.
        EXPECT_EQ(c.alignment, imageRowAlignment(Image(c.type, c.width, 2, 1, c.channels)));
    }
}

TEST(GlImageFormats, AutomaticInternalFormatTable)
{
    struct Case
    {
        int type, channels;
        bool withData, floatTextures;
        GLenum expected;
        // The type goes in by reference and may come back changed: Int, Short, Byte, UnsignedInt
        // and Double turn into UnsignedByte, with the bare channel count as internal format. Five
        // channels also give the bare count, but the type stays.
        int typeAfter;
    };
    const int u8 = TypeCode::UnsignedByte, u16 = TypeCode::UnsignedShort, f32 = TypeCode::Float;
    const int f16 = TypeCode::HalfFloat;
    const Case cases[] = {
        {u8, 1, true, true, GL_R8, u8},
        {u8, 2, true, true, GL_RG, u8},
        {u8, 3, false, true, GL_RGB, u8},
        {u8, 4, true, false, GL_RGBA, u8},
        {u8, 5, true, true, 5, u8},
        {u16, 1, true, true, GL_R16, u16},
        {u16, 1, false, true, GL_R16F, u16},
        {u16, 1, false, false, GL_R16, u16},
        {u16, 2, true, true, GL_RG16, u16},
        {u16, 3, true, false, GL_RGB16, u16},
        {u16, 4, false, true, GL_RGBA16, u16},
        {u16, 5, true, true, 5, u16},
        {f16, 1, false, true, GL_R16F, f16},
        {f16, 1, true, true, GL_R16F, f16},
        {f16, 2, true, true, GL_RG16F, f16},
        {f16, 4, true, true, GL_RGBA16F, f16},
        {f16, 1, true, false, GL_R16, f16},
        {f16, 3, true, false, 3, f16},
        {f32, 1, true, true, GL_R32F, f32},
        {f32, 2, true, true, GL_RG32F, f32},
        {f32, 3, false, true, GL_RGB32F, f32},
        {f32, 4, true, true, GL_RGBA32F, f32},
        {f32, 5, true, true, 5, f32},
        {f32, 1, true, false, 1, f32},
        {f32, 4, true, false, 4, f32},
        {TypeCode::Int, 1, true, true, 1, u8},
        {TypeCode::Short, 2, true, true, 2, u8},
        {TypeCode::Byte, 3, true, true, 3, u8},
        {TypeCode::UnsignedInt, 1, false, true, 1, u8},
        {TypeCode::Double, 4, true, true, 4, u8},
    };
    for (const Case& c : cases) {
        // A local copy is needed because the function can write to this argument and the table is
        // const.
        int type = c.type;
        EXPECT_EQ(c.expected, GlImage::automaticInternalFormat(type, c.channels, c.withData, c.floatTextures))
            << c.type << " x" << c.channels << " data " << c.withData << " float " << c.floatTextures;
        EXPECT_EQ(c.typeAfter, type) << c.type;
    }
}

TEST(GlImageFormats, ExternalFormatFollowsChannelsOrDepth)
{
    struct Case
    {
        GLenum internal;
        int channels;
        GLenum expected;
    };
    // A depth internal format wins over the channel count, as the last row shows with three
    // channels. Otherwise the channels decide, and 0 means that no transfer format exists, as for
    // five channels.
    const Case cases[] = {
        {0, 1, GL_LUMINANCE},
        {GL_R8, 1, GL_LUMINANCE},
        {0, 2, GL_RG},
        {0, 3, GL_RGB},
        {GL_RGBA32F, 4, GL_RGBA},
        {0, 5, 0},
        {GL_DEPTH_COMPONENT16, 1, GL_DEPTH_COMPONENT},
        {GL_DEPTH_COMPONENT24, 1, GL_DEPTH_COMPONENT},
        {GL_DEPTH_COMPONENT32, 1, GL_DEPTH_COMPONENT},
        {GL_DEPTH_COMPONENT32F, 3, GL_DEPTH_COMPONENT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, GlImage::externalFormatFor(c.internal, c.channels)) << std::hex << c.internal;
}

TEST(GlImageFormats, LargeSixteenBitLimitIs1200MiB)
{
    const std::int64_t mib = std::int64_t(1) << 20;
    EXPECT_FALSE(GlImage::isLarge16Bit(1200 * mib));
    // The size is compared in whole MiB, so a fraction above 1200 does not count yet. One byte
    // short of 1201 MiB is still not large; 1201 * 1048576 = 1259339776 bytes is.
    EXPECT_FALSE(GlImage::isLarge16Bit(1201 * mib - 1));
    EXPECT_TRUE(GlImage::isLarge16Bit(1201 * mib));
    EXPECT_TRUE(GlImage::isLarge16Bit(1259339776));
    EXPECT_FALSE(GlImage::isLarge16Bit(0));
}

// Odd row sizes only survive the trip when the transfer alignment matches the row bytes.
TEST_F(GlImageTest, RoundTripsKeepEveryElement)
{
    struct Case
    {
        int type, width, height, slices, channels;
    };
    const int u8 = TypeCode::UnsignedByte, u16 = TypeCode::UnsignedShort, f32 = TypeCode::Float;
    const int f16 = TypeCode::HalfFloat;
    // The first case has rows of 641 * 3 = 1923 bytes. With an alignment of 4, GL would look for
    // the second row at byte 1924 and each further row would slip by another byte.
    const Case cases[] = {
        {u8, 641, 7, 1, 3}, {u8, 13, 5, 1, 1}, {u8, 11, 3, 1, 2},  {u8, 9, 4, 1, 4},  {u8, 641, 1, 1, 3},
        {u8, 5, 3, 4, 3},   {u8, 7, 1, 3, 1},  {u16, 13, 5, 1, 1}, {u16, 3, 3, 1, 1}, {u16, 7, 1, 1, 1},
        {u16, 5, 4, 3, 1},  {u16, 5, 3, 1, 2}, {u16, 3, 4, 1, 3},  {u16, 5, 2, 2, 4}, {f16, 5, 3, 1, 1},
        {f16, 3, 2, 1, 2},  {f16, 3, 3, 2, 4}, {f32, 3, 5, 1, 1},  {f32, 7, 2, 1, 2}, {f32, 5, 3, 1, 3},
        {f32, 3, 3, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.width << "x" << c.height << "x"
                                        << c.slices << " channels " << c.channels);
        auto source = patternImage(c.type, c.width, c.height, c.slices, c.channels);
        ASSERT_TRUE(source);
        GlImage image(*source);
        EXPECT_EQ(c.type, image.type());
        std::unique_ptr<MemImage> back(image.toMemImage());
        ASSERT_TRUE(back);
        EXPECT_TRUE(samePixels(*source, *back));

        // The target starts with another seed's pattern, so a download that reports success but
        // writes nothing is caught.
        auto target = patternImage(c.type, c.width, c.height, c.slices, c.channels, 99);
        ASSERT_TRUE(image.download(*target));
        EXPECT_TRUE(samePixels(*source, *target));
    }
}

TEST_F(GlImageTest, TargetFollowsTheDimensions)
{
    struct Case
    {
        int width, height, slices;
        GLenum target;
    };
    // Slices are decided before height: 16x1x4 is a 3D texture although its height is 1. Only when
    // both are 1 does the image become 1D.
    const Case cases[] = {
        {16, 1, 1, GL_TEXTURE_1D},
        {16, 1, 4, GL_TEXTURE_3D},
        {16, 2, 1, GL_TEXTURE_2D},
        {4, 4, 2, GL_TEXTURE_3D},
    };
    for (const Case& c : cases) {
        GlImage image(TypeCode::UnsignedByte, c.width, c.height, c.slices, 1);
        EXPECT_EQ(c.target, image.getTarget()) << c.width << "x" << c.height << "x" << c.slices;
        image.bind(0);
        GLint bound = 0;
        glGetIntegerv(c.target == GL_TEXTURE_1D   ? GL_TEXTURE_BINDING_1D
                      : c.target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D
                                                  : GL_TEXTURE_BINDING_3D,
                      &bound);
        EXPECT_EQ(GLint(image.textureId()), bound);
        image.unbind();
        EXPECT_EQ(0, checkGlError(nullptr, 0));
    }
}

TEST_F(GlImageTest, UnsupportedElementTypeIsShownAsEightBit)
{
    auto source = patternImage(TypeCode::Int, 6, 4, 1, 1);
    GlImage image(*source);
    EXPECT_EQ(TypeCode::UnsignedByte, image.type());
    // The internal format is the channel count, 1, not a sized GL format. Pixels are not compared,
    // because the source holds 4 bytes per element and the copy read back holds 1.
    EXPECT_EQ(1u, image.internalFormat());
    std::unique_ptr<MemImage> back(image.toMemImage());
    ASSERT_TRUE(back);
    EXPECT_EQ(TypeCode::UnsignedByte, back->type());
}

TEST_F(GlImageTest, DepthInternalFormatHasNoSwizzle)
{
    GlImage image(TypeCode::Float, 8, 8, 1, 1, GL_DEPTH_COMPONENT24);
    EXPECT_EQ(GLenum(GL_DEPTH_COMPONENT), image.externalFormat());
    EXPECT_EQ(GLenum(GL_DEPTH_COMPONENT24), image.internalFormat());
    image.bind(0);
    GLint swizzle[4] = {0, 0, 0, 0};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    image.unbind();
    // These are GL's initial swizzle values, so the depth texture is left as created, unlike the
    // GL_R16 texture above, which spreads red.
    EXPECT_EQ(GL_RED, swizzle[0]);
    EXPECT_EQ(GL_GREEN, swizzle[1]);
    EXPECT_EQ(GL_BLUE, swizzle[2]);
    EXPECT_EQ(GL_ALPHA, swizzle[3]);
}

TEST_F(GlImageTest, UploadSetsLinearFilterAndEdgeClamp)
{
    auto source = patternImage(TypeCode::UnsignedByte, 5, 5, 1, 4);
    GlImage image(*source);
    // GL's initial minifying filter uses mipmaps, and a texture with only level 0 would then be
    // incomplete and not sample properly. The initial wrap mode is GL_REPEAT, so both have to be
    // set explicitly.
    EXPECT_EQ(GL_LINEAR, texParameter(image, GL_TEXTURE_MIN_FILTER));
    EXPECT_EQ(GL_LINEAR, texParameter(image, GL_TEXTURE_MAG_FILTER));
    EXPECT_EQ(GL_CLAMP_TO_EDGE, texParameter(image, GL_TEXTURE_WRAP_S));
    EXPECT_EQ(GL_CLAMP_TO_EDGE, texParameter(image, GL_TEXTURE_WRAP_T));
    EXPECT_EQ(GL_CLAMP_TO_EDGE, texParameter(image, GL_TEXTURE_WRAP_R));
}

TEST_F(GlImageTest, UploadErrorIsThrown)
{
    // Five channels have no transfer format.
    QxTest::GlTest::clearGlErrors();
    // Pending GL errors stay until they are read, so they are cleared first; otherwise an older
    // one could cause the exception. The check after the block shows that throwing leaves no error
    // for later tests.
    try {
        GlImage image(TypeCode::UnsignedByte, 4, 4, 1, 5);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("OpenGL error: "));
    }
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlImageTest, UpdateOverwritesInPlaceOrRespecifies)
{
    auto first = patternImage(TypeCode::UnsignedShort, 13, 5, 1, 1, 1);
    first->setShift(4.0);
    GlImage image(*first);
    const GLuint id = image.textureId();

    // Same description: the texture is overwritten in place.
    auto second = patternImage(TypeCode::UnsignedShort, 13, 5, 1, 1, 2);
    ASSERT_TRUE(image.update(*second));
    EXPECT_EQ(id, image.textureId());
    std::unique_ptr<MemImage> back(image.toMemImage());
    EXPECT_TRUE(samePixels(*second, *back));

    // Another size and type: re-specified with the new description, shift and scale kept.
    auto third = patternImage(TypeCode::UnsignedByte, 7, 3, 1, 3, 3);
    third->setSpacing(Eigen::Vector3d(2, 3, 4));
    third->setShift(9.0);
    ASSERT_TRUE(image.update(*third));
    EXPECT_TRUE(image.sameDimensions(*third, false, false));
    EXPECT_EQ(GLenum(GL_RGB), image.internalFormat());
    EXPECT_EQ(Eigen::Vector3d(2, 3, 4), image.spacing());
    // The 4.0 comes from the first image. The source's 9.0 is ignored, whereas its spacing is
    // taken over.
    EXPECT_EQ(4.0, image.shift());
    back.reset(image.toMemImage());
    EXPECT_TRUE(samePixels(*third, *back));

    // A change of dimensionality needs a texture of another target.
    auto volume = patternImage(TypeCode::UnsignedByte, 4, 3, 2, 1, 4);
    ASSERT_TRUE(image.update(*volume));
    EXPECT_EQ(GLenum(GL_TEXTURE_3D), image.getTarget());
    back.reset(image.toMemImage());
    EXPECT_TRUE(samePixels(*volume, *back));
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlImageTest, UpdateRefusesSourcesWithoutHostPixels)
{
    auto source = patternImage(TypeCode::UnsignedByte, 6, 6, 1, 1);
    GlImage image(*source);
    Image description(TypeCode::UnsignedShort, 9, 9, 1, 1);
    GlImage other(TypeCode::UnsignedByte, 6, 6, 1, 1);
    // Neither source has host pixels: one is a bare description, the other keeps its pixels in a
    // texture. Refusal must come before any change, so the 9x9 UnsignedShort description may not
    // leak into the image's type or width.
    EXPECT_FALSE(image.update(description));
    EXPECT_FALSE(image.update(other));
    EXPECT_EQ(TypeCode::UnsignedByte, image.type());
    EXPECT_EQ(6, image.width());
    std::unique_ptr<MemImage> back(image.toMemImage());
    EXPECT_TRUE(samePixels(*source, *back));
}

TEST_F(GlImageTest, UpdateDataOverwritesTheWholeTexture)
{
    auto source = patternImage(TypeCode::UnsignedByte, 5, 3, 1, 3, 1);
    GlImage image(*source);
    EXPECT_FALSE(image.updateData(nullptr));
    auto next = patternImage(TypeCode::UnsignedByte, 5, 3, 1, 3, 7);
    // Only a pointer is passed, without a size, so the caller must supply a whole image in the
    // texture's own layout, here 5 * 3 * 3 = 45 bytes.
    EXPECT_TRUE(image.updateData(next->data()));
    std::unique_ptr<MemImage> back(image.toMemImage());
    EXPECT_TRUE(samePixels(*next, *back));
}

TEST_F(GlImageTest, ReadBackConvertsOrRefuses)
{
    TypedImage<unsigned char> source(TypeCode::UnsignedByte, 3, 2, 1, 1, nullptr, true);
    source.fill(51);
    GlImage image(source);

    std::unique_ptr<MemImage> asFloat(image.toMemImage(TypeCode::Float));
    ASSERT_TRUE(asFloat);
    EXPECT_EQ(TypeCode::Float, asFloat->type());
    // Reading bytes as float normalizes them: 51 / 255 = 0.2. Index 5 is the last of the 3 * 2
    // elements.
    EXPECT_NEAR(0.2, asFloat->valueAt(5), 1e-6);

    EXPECT_EQ(nullptr, image.toMemImage(1234));

    // A host image of another size would be overrun.
    auto small = patternImage(TypeCode::UnsignedByte, 2, 2, 1, 1);
    const std::vector<unsigned char> before(static_cast<const unsigned char*>(small->data()),
                                            static_cast<const unsigned char*>(small->data()) + 4);
    // Six bytes would go into a buffer of four. The comparison with the saved copy shows that the
    // refusal happens before anything is written.
    EXPECT_FALSE(image.download(*small));
    EXPECT_EQ(0, std::memcmp(before.data(), small->data(), 4));
    auto wrongChannels = patternImage(TypeCode::UnsignedByte, 3, 2, 1, 3);
    // Here the host buffer is larger than needed, 18 bytes for 6, and is still refused: the
    // channels must match, not just the capacity.
    EXPECT_FALSE(image.download(*wrongChannels));
}

TEST_F(GlImageTest, ResizeKeepsTheDimensionality)
{
    GlImage flat(TypeCode::UnsignedByte, 8, 8, 1, 4);
    EXPECT_TRUE(flat.resize(8, 8, 1));
    // A 2D texture stays 2D: the 5 slices are dropped and the call still succeeds. The line below
    // does the same with both height and slices.
    EXPECT_TRUE(flat.resize(20, 10, 5));
    EXPECT_EQ(GLenum(GL_TEXTURE_2D), flat.getTarget());
    EXPECT_EQ(20, flat.width());
    EXPECT_EQ(10, flat.height());
    EXPECT_EQ(1, flat.slices());
    EXPECT_EQ(20, levelParameter(flat, GL_TEXTURE_WIDTH));
    EXPECT_EQ(10, levelParameter(flat, GL_TEXTURE_HEIGHT));
    EXPECT_EQ(GLint(GL_RGBA), levelParameter(flat, GL_TEXTURE_INTERNAL_FORMAT));

    GlImage volume(TypeCode::UnsignedShort, 4, 4, 4, 1);
    EXPECT_TRUE(volume.resize(6, 5, 3));
    EXPECT_EQ(3, volume.slices());
    EXPECT_EQ(3, levelParameter(volume, GL_TEXTURE_DEPTH));

    GlImage line(TypeCode::Float, 16, 1, 1, 1);
    EXPECT_TRUE(line.resize(32, 7, 2));
    EXPECT_EQ(32, line.width());
    EXPECT_EQ(1, line.height());
    EXPECT_EQ(GLenum(GL_TEXTURE_1D), line.getTarget());

    // Sizes that would need another target are refused and change nothing.
    EXPECT_FALSE(flat.resize(20, 1, 1));
    EXPECT_FALSE(volume.resize(6, 5, 1));
    EXPECT_EQ(10, flat.height());
    EXPECT_EQ(3, volume.slices());
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlImageTest, BindUsesTheGivenUnit)
{
    GlImage image(TypeCode::UnsignedByte, 4, 4, 1, 1);
    image.bind(3);
    EXPECT_EQ(3, image.boundUnit());
    EXPECT_EQ(GL_TEXTURE3, integer(GL_ACTIVE_TEXTURE));
    EXPECT_EQ(GLint(image.textureId()), integer(GL_TEXTURE_BINDING_2D));
    // Moves the active unit away on purpose. unbind() has to return to the unit remembered from
    // bind(), or it would clear unit 0 and leave the texture bound on unit 3.
    glActiveTexture(GL_TEXTURE0);
    image.unbind();
    EXPECT_EQ(GL_TEXTURE3, integer(GL_ACTIVE_TEXTURE));
    EXPECT_EQ(0, integer(GL_TEXTURE_BINDING_2D));
    // unbind() leaves unit 3 active, so unit 0 is selected again for whatever runs next.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(GlImageTest, TextureParametersAreRestored)
{
    GlImage image(TypeCode::UnsignedByte, 4, 4, 1, 1);
    {
        GlTextureParameters parameters(&image, GL_NEAREST, GL_REPEAT);
        EXPECT_EQ(GL_LINEAR, parameters.savedMinFilter());
        EXPECT_EQ(GL_CLAMP_TO_EDGE, parameters.savedWrapR());
        EXPECT_EQ(GL_NEAREST, texParameter(image, GL_TEXTURE_MIN_FILTER));
        EXPECT_EQ(GL_NEAREST, texParameter(image, GL_TEXTURE_MAG_FILTER));
        EXPECT_EQ(GL_REPEAT, texParameter(image, GL_TEXTURE_WRAP_S));
        EXPECT_EQ(GL_REPEAT, texParameter(image, GL_TEXTURE_WRAP_T));
        EXPECT_EQ(GL_REPEAT, texParameter(image, GL_TEXTURE_WRAP_R));
        // The texParameter() calls above have unbound the texture by now, so restoring has to work
        // from the image given to the constructor, not from the current binding.
        parameters.restore();
        EXPECT_EQ(GL_LINEAR, texParameter(image, GL_TEXTURE_MIN_FILTER));
        EXPECT_EQ(GL_LINEAR, texParameter(image, GL_TEXTURE_MAG_FILTER));
        EXPECT_EQ(GL_CLAMP_TO_EDGE, texParameter(image, GL_TEXTURE_WRAP_S));
        EXPECT_EQ(GL_CLAMP_TO_EDGE, texParameter(image, GL_TEXTURE_WRAP_R));
    }
    // On whatever texture is bound to the target.
    image.bind(0);
    {
        GlTextureParameters parameters(GL_TEXTURE_2D, GL_NEAREST, GL_MIRRORED_REPEAT);
        GLint wrap = 0;
        // Queried directly, because texParameter() would unbind the texture and restore() needs it
        // on the target: this object was given only a target, no image.
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
        EXPECT_EQ(GL_MIRRORED_REPEAT, wrap);
        parameters.restore();
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
        EXPECT_EQ(GL_CLAMP_TO_EDGE, wrap);
    }
    image.unbind();
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}
