// Buffers, images and sub-buffers on the OpenCL device: formats, transfers and their refusals.
#include "cltesting.h"
#include "testing.h"

#include "core/image.h"
#include "core/typedimage.h"
#include "reconstruction/climage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Quendrix;
using QxClTest::LogCapture;

namespace {

// Bytes 0, 1, 2, ... shifted by seed: distinct enough to catch misplaced rows, slices and channels.
std::vector<unsigned char> pattern(size_t size, int seed)
{
    std::vector<unsigned char> bytes(size);
    // The step is 7 modulo 256: seed 3 gives 3, 10, 17 and so on. As 7 is odd, a value comes back
    // only after 256 bytes.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + static_cast<size_t>(seed)) & 0xff);
    return bytes;
}

using QxTest::thrownText;

// Asks the runtime, not the wrapper, so the tests see the flags the memory object really has. A
// failed query leaves 0, which equals none of the flags expected below.
cl_mem_flags memFlags(const ClImage& image)
{
    cl_mem_flags flags = 0;
    clGetMemObjectInfo(image.memObject(), CL_MEM_FLAGS, sizeof(flags), &flags, nullptr);
    return flags;
}

// The first query only counts the formats and the second fetches them. If counting fails, the list
// stays empty and the format counts as unsupported. The formats are those for read-write access,
// so the answer holds for images created that way.
bool deviceSupports(const cl_image_format& format, cl_mem_object_type type)
{
    ClContext* context = ClContext::defaultContext();
    cl_uint count = 0;
    clGetSupportedImageFormats(context->context()->id(), CL_MEM_READ_WRITE, type, 0, nullptr, &count);
    std::vector<cl_image_format> formats(count);
    clGetSupportedImageFormats(context->context()->id(), CL_MEM_READ_WRITE, type, count, formats.data(),
                               nullptr);
    return std::any_of(formats.begin(), formats.end(), [&](const cl_image_format& f) {
        return f.image_channel_order == format.image_channel_order &&
               f.image_channel_data_type == format.image_channel_data_type;
    });
}

} // namespace

TEST(ClImageFormatTest, ChannelsAndTypesMapToOpenClFormats)
{
    struct Case
    {
        int channels;
        int type;
        cl_channel_order order;
        cl_channel_type dataType;
    };
    // Two channels map to CL_RA, not CL_RG, so a kernel finds the second one in the alpha
    // component. Integer types map to the unnormalised formats, whose pixels kernels read as
    // integers.
    const Case cases[] = {
        {1, TypeCode::Float, CL_R, CL_FLOAT},
        {2, TypeCode::UnsignedShort, CL_RA, CL_UNSIGNED_INT16},
        {4, TypeCode::UnsignedByte, CL_RGBA, CL_UNSIGNED_INT8},
        {1, TypeCode::Byte, CL_R, CL_SIGNED_INT8},
        {1, TypeCode::Short, CL_R, CL_SIGNED_INT16},
        {1, TypeCode::Int, CL_R, CL_SIGNED_INT32},
        {1, TypeCode::UnsignedInt, CL_R, CL_UNSIGNED_INT32},
        {2, TypeCode::HalfFloat, CL_RA, CL_HALF_FLOAT},
    };
    for (const Case& c : cases) {
        cl_image_format format{};
        std::string error;
        // The two zeros stand for "no explicit order or data type", so both are derived from the
        // channels and the element type.
        ASSERT_TRUE(ClImage::imageFormat(c.channels, c.type, 0, 0, format, error))
            << c.channels << "/" << c.type;
        EXPECT_EQ(format.image_channel_order, c.order) << c.channels << "/" << c.type;
        EXPECT_EQ(format.image_channel_data_type, c.dataType) << c.channels << "/" << c.type;
        EXPECT_TRUE(error.empty());
    }

    cl_image_format format{};
    std::string error;
    // Three channels and doubles are refused for images only; the buffer test below uses both. The
    // texts matter beyond this function, since the constructor throws the same ones.
    EXPECT_FALSE(ClImage::imageFormat(3, TypeCode::UnsignedByte, 0, 0, format, error));
    EXPECT_EQ(error, "Only 1, 2 and 4-channel OpenCL images are supported");
    EXPECT_FALSE(ClImage::imageFormat(1, TypeCode::Double, 0, 0, format, error));
    EXPECT_EQ(error, "Double OpenCL images are not supported");

    // Explicit values replace the derived ones, each on its own.
    ASSERT_TRUE(ClImage::imageFormat(1, TypeCode::UnsignedShort, 0, CL_UNORM_INT16, format, error));
    EXPECT_EQ(format.image_channel_order, cl_channel_order(CL_R));
    EXPECT_EQ(format.image_channel_data_type, cl_channel_type(CL_UNORM_INT16));
    ASSERT_TRUE(ClImage::imageFormat(4, TypeCode::UnsignedByte, CL_BGRA, 0, format, error));
    EXPECT_EQ(format.image_channel_order, cl_channel_order(CL_BGRA));
    EXPECT_EQ(format.image_channel_data_type, cl_channel_type(CL_UNSIGNED_INT8));
}

TEST(ClImageTest, BuffersRoundTripEveryLayout)
{
    QX_REQUIRE_OPENCL();
    struct Case
    {
        int type, width, height, slices, channels;
    };
    const Case cases[] = {
        {TypeCode::Float, 33, 7, 1, 1},
        {TypeCode::UnsignedByte, 17, 5, 1, 3}, // three channels are fine in a buffer
        {TypeCode::UnsignedShort, 9, 4, 3, 2},
        {TypeCode::Double, 10, 1, 1, 1}, // so are doubles
        {TypeCode::HalfFloat, 8, 8, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " channels " << c.channels);
        Image shape(c.type, c.width, c.height, c.slices, c.channels);
        // Spacing and shift are not part of the device memory. Values other than the usual ones
        // show that the wrapper keeps them and hands them on to the downloaded image.
        shape.setSpacing(Eigen::Vector3d(0.5, 2.0, 3.0));
        shape.setShift(4.0);
        ClImage buffer(ClImage::KindBuffer, ClImage::ReadWrite, shape);
        EXPECT_EQ(buffer.kind(), ClImage::KindBuffer);
        size_t bytes = 0;
        clGetMemObjectInfo(buffer.memObject(), CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
        // The first case needs 33 * 7 * 4 = 924 bytes. The runtime has to report exactly this
        // size, without padding, because the transfers below use it for their host vectors.
        EXPECT_EQ(static_cast<std::int64_t>(bytes), shape.byteSize());

        // The type serves as seed, so cases of different types send different bytes.
        const std::vector<unsigned char> source = pattern(bytes, c.type);
        ASSERT_TRUE(buffer.write(source.data(), true));
        std::vector<unsigned char> target(bytes, 0);
        ASSERT_TRUE(buffer.read(target.data(), 0, 0, true)); // size 0: everything
        EXPECT_EQ(target, source);

        // download allocates the host image and gives it to the caller, hence the unique_ptr.
        std::unique_ptr<Image> host(buffer.download(true));
        ASSERT_TRUE(host);
        EXPECT_TRUE(host->sameDimensions(shape, false, false));
        EXPECT_EQ(host->spacing(), shape.spacing());
        EXPECT_EQ(host->shift(), 4.0);
        EXPECT_EQ(std::memcmp(host->data(), source.data(), bytes), 0);
    }
}

TEST(ClImageTest, ImagesRoundTripInTwoAndThreeDimensions)
{
    QX_REQUIRE_OPENCL();
    // Image objects are an optional feature of OpenCL devices, while buffers always exist. The
    // tests that need images therefore check this first.
    if (!ClContext::defaultContext()->device()->imageSupport())
        GTEST_SKIP() << "device without image support";
    struct Case
    {
        int type, width, height, slices, channels;
        cl_channel_order order;
        cl_channel_type dataType;
        cl_mem_object_type objectType;
    };
    // Zeros in the order and data type columns leave the format to be derived. The case with three
    // slices has to become a 3D image object, those with one slice 2D ones.
    const Case cases[] = {
        {TypeCode::Float, 13, 11, 1, 1, 0, 0, CL_MEM_OBJECT_IMAGE2D},
        {TypeCode::UnsignedByte, 7, 5, 1, 4, 0, 0, CL_MEM_OBJECT_IMAGE2D},
        {TypeCode::UnsignedShort, 6, 5, 3, 1, 0, 0, CL_MEM_OBJECT_IMAGE3D},
        {TypeCode::UnsignedShort, 9, 4, 1, 1, CL_R, CL_UNORM_INT16, CL_MEM_OBJECT_IMAGE2D},
        {TypeCode::UnsignedByte, 5, 3, 1, 4, CL_RGBA, CL_UNORM_INT8, CL_MEM_OBJECT_IMAGE2D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " slices " << c.slices << " order " << c.order);
        const Image shape(c.type, c.width, c.height, c.slices, c.channels);
        ClImage image(ClImage::KindImage, ClImage::ReadWrite, shape, nullptr, c.order, c.dataType);
        EXPECT_EQ(image.kind(), ClImage::KindImage);
        cl_mem_object_type objectType = 0;
        clGetMemObjectInfo(image.memObject(), CL_MEM_TYPE, sizeof(objectType), &objectType, nullptr);
        EXPECT_EQ(objectType, c.objectType);
        cl_image_format format{};
        clGetImageInfo(image.memObject(), CL_IMAGE_FORMAT, sizeof(format), &format, nullptr);
        // The expected format comes from the same mapping the constructor should use; whether that
        // mapping is right is checked by the format test above.
        cl_image_format expected{};
        std::string error;
        ASSERT_TRUE(ClImage::imageFormat(c.channels, c.type, c.order, c.dataType, expected, error));
        EXPECT_EQ(format.image_channel_order, expected.image_channel_order);
        EXPECT_EQ(format.image_channel_data_type, expected.image_channel_data_type);

        const std::vector<unsigned char> source = pattern(static_cast<size_t>(shape.byteSize()), 3);
        ASSERT_TRUE(image.write(source.data(), true));
        std::unique_ptr<Image> host(image.download(true));
        ASSERT_TRUE(host);
        // Bytes must come back unchanged for the normalised formats too: transfers copy raw
        // pixels, and the conversion to float happens only when a kernel reads them.
        EXPECT_EQ(std::memcmp(host->data(), source.data(), source.size()), 0);
    }
}

TEST(ClImageTest, InitialHostDataIsCopiedWithTheAccessFlags)
{
    QX_REQUIRE_OPENCL();
    const Image shape(TypeCode::Float, 16, 4, 1, 1);
    const std::vector<unsigned char> source = pattern(static_cast<size_t>(shape.byteSize()), 9);

    ClImage readOnly(ClImage::KindBuffer, ClImage::ReadOnly, shape, source.data());
    // Compared as a whole, so it also shows that the runtime made its own copy and does not keep
    // using the host memory: source need not outlive the constructor for the buffer's sake.
    EXPECT_EQ(memFlags(readOnly), cl_mem_flags(CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR));
    std::vector<unsigned char> target(source.size());
    // The access flags restrict kernels, not the host, so a read-only buffer can still be read
    // back here.
    ASSERT_TRUE(readOnly.read(target.data(), 0, 0, true));
    EXPECT_EQ(target, source);

    ClImage writeOnly(ClImage::KindBuffer, ClImage::WriteOnly, shape);
    // Without host data the copy flag has to be absent, since OpenCL rejects it together with a
    // null pointer.
    EXPECT_EQ(memFlags(writeOnly), cl_mem_flags(CL_MEM_WRITE_ONLY));
    ClImage readWrite(ClImage::KindBuffer, ClImage::ReadWrite, shape);
    EXPECT_EQ(memFlags(readWrite), cl_mem_flags(CL_MEM_READ_WRITE));

    if (ClContext::defaultContext()->device()->imageSupport()) {
        // Image objects are created by a different runtime call than buffers, so the initial copy
        // is checked for them separately.
        ClImage image(ClImage::KindImage, ClImage::ReadOnly, shape, source.data());
        std::vector<unsigned char> pixels(source.size());
        ASSERT_TRUE(image.read(pixels.data(), 0, 0, true));
        EXPECT_EQ(pixels, source);
    }
}

TEST(ClImageTest, DescribesItselfAsAnOpenClImage)
{
    QX_REQUIRE_OPENCL();
    ClImage flat(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::Float, 4, 4, 1, 1));
    ClImage volume(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::Float, 4, 4, 4, 1));
    EXPECT_EQ(flat.storageKind(), 3);
    // Device memory has no host address, so both accessors answer null. Code that takes a general
    // image must check for this and go through read or download instead.
    EXPECT_EQ(flat.data(), nullptr);
    EXPECT_EQ(flat.dataMutable(), nullptr);
    EXPECT_EQ(flat.getKind(), 1);
    // Four slices make this a volume, while the single slice above gives 1. The answer follows the
    // shape, although both are stored as plain buffers.
    EXPECT_EQ(volume.getKind(), 2);
    // No context was passed to the constructor, so the default one is used.
    EXPECT_EQ(flat.clContext(), ClContext::defaultContext());
}

TEST(ClImageTest, RefusedFormatsThrowTheLoggedMessage)
{
    QX_REQUIRE_OPENCL();
    struct Case
    {
        int type, channels;
        const char* message;
    };
    const Case cases[] = {
        {TypeCode::UnsignedByte, 3, "Only 1, 2 and 4-channel OpenCL images are supported"},
        {TypeCode::Double, 1, "Double OpenCL images are not supported"},
    };
    for (const Case& c : cases) {
        const Image shape(c.type, 8, 8, 1, c.channels);
        LogCapture log;
        // The temporary is built only for its exception. thrownText returns the message, which
        // must be the very text that is logged.
        EXPECT_EQ(thrownText([&] { ClImage(ClImage::KindImage, ClImage::ReadWrite, shape); }), c.message);
        EXPECT_TRUE(log.hasError(c.message));
        // The same shape as a buffer is fine.
        EXPECT_NO_THROW(ClImage(ClImage::KindBuffer, ClImage::ReadWrite, shape));
    }

    // A format the device lacks (this runtime has no two-channel images) is refused by the runtime.
    const Image twoChannels(TypeCode::UnsignedShort, 8, 8, 1, 2);
    // This is what two unsigned short channels map to, so the check below asks about the format
    // the constructor will request.
    cl_image_format format{CL_RA, CL_UNSIGNED_INT16};
    // On a device that has the format the construction would succeed, so the refusal can be tested
    // only where it is missing.
    if (ClContext::defaultContext()->device()->imageSupport() &&
        !deviceSupports(format, CL_MEM_OBJECT_IMAGE2D)) {
        LogCapture log;
        EXPECT_EQ(thrownText([&] { ClImage(ClImage::KindImage, ClImage::ReadWrite, twoChannels); }),
                  "Couldn't create OpenCL image");
        // The exception carries the general text, while the runtime's error code follows the
        // bracket in the log only.
        EXPECT_TRUE(log.hasError("Couldn't create OpenCL image ("));
    }

    // 7 is none of the known kinds, and it must be refused instead of being taken for a buffer.
    EXPECT_EQ(thrownText([] { ClImage(7, ClImage::ReadWrite, Image(TypeCode::Float, 4, 4, 1, 1)); }),
              "Unknown OpenCL memory kind");

    LogCapture log;
    // A width of 0 makes a buffer of zero bytes, which OpenCL does not allow.
    EXPECT_EQ(thrownText([&] {
                  ClImage(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::Float, 0, 1, 1, 1));
              }),
              "Couldn't create OpenCL buffer");
    EXPECT_TRUE(log.hasError("Couldn't create OpenCL buffer ("));
}

TEST(ClImageTest, ReadsHonourSizeAndOffsetOfBuffersOnly)
{
    QX_REQUIRE_OPENCL();
    const Image shape(TypeCode::Float, 64, 1, 1, 1);
    std::vector<float> values(64);
    for (int i = 0; i < 64; ++i)
        values[i] = static_cast<float>(i) * 0.5f;
    ClImage buffer(ClImage::KindBuffer, ClImage::ReadWrite, shape, values.data());

    std::vector<float> part(8, -1.0f);
    // The size comes before the offset and both are in bytes: 16 bytes from byte 40 are the
    // elements 10 to 13, with the values 5.0 to 6.5.
    ASSERT_TRUE(buffer.read(part.data(), 4 * sizeof(float), 10 * sizeof(float), true));
    EXPECT_EQ(std::vector<float>(part.begin(), part.begin() + 4),
              std::vector<float>(values.begin() + 10, values.begin() + 14));
    // The first element behind the requested four must still hold its filler.
    EXPECT_EQ(part[4], -1.0f) << "read past the requested size";

    {
        LogCapture log;
        // Elements 60 to 67 would be needed, but the buffer ends at 63. The whole read is refused,
        // not cut down to the four that exist.
        EXPECT_FALSE(buffer.read(part.data(), 8 * sizeof(float), 60 * sizeof(float), true));
        EXPECT_TRUE(log.hasError("Couldn't read OpenCL buffer ("));
    }

    if (ClContext::defaultContext()->device()->imageSupport()) {
        ClImage image(ClImage::KindImage, ClImage::ReadWrite, Image(TypeCode::Float, 8, 8, 1, 1), nullptr);
        std::vector<float> host(64, 7.0f);
        LogCapture log;
        // 16 of the image's 256 bytes are asked for. Any part is refused because an image is
        // addressed by pixel regions, not by byte ranges.
        EXPECT_FALSE(image.read(host.data(), 16, 0, true));
        EXPECT_TRUE(log.hasError("Reading partial images not supported"));
        // The refusal has to come before any transfer, so the host memory keeps its filler
        // throughout.
        EXPECT_TRUE(std::all_of(host.begin(), host.end(), [](float v) { return v == 7.0f; }));
    }
}

TEST(ClImageTest, UploadNeedsTheSameShape)
{
    QX_REQUIRE_OPENCL();
    ClImage buffer(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::UnsignedByte, 6, 5, 1, 4));
    TypedImage<unsigned char> host(TypeCode::UnsignedByte, 6, 5, 1, 4);
    const std::vector<unsigned char> source = pattern(6 * 5 * 4, 1);
    std::copy(source.begin(), source.end(), host.pixels());

    LogCapture log;
    EXPECT_FALSE(buffer.upload(nullptr, true));
    // Each image from here on differs from the buffer in one respect only, so each refusal can be
    // put down to a single check.
    TypedImage<unsigned char> otherChannels(TypeCode::UnsignedByte, 6, 5, 1, 3);
    EXPECT_FALSE(buffer.upload(&otherChannels, true));
    TypedImage<unsigned char> otherSlices(TypeCode::UnsignedByte, 6, 5, 2, 4);
    EXPECT_FALSE(buffer.upload(&otherSlices, true));
    // char and unsigned char pixels take the same 120 bytes, so comparing sizes alone would let
    // this one through.
    TypedImage<char> otherType(TypeCode::Byte, 6, 5, 1, 4);
    EXPECT_FALSE(buffer.upload(&otherType, true));
    // A plain Image made from a shape has no pixel memory, so the shape matches but there is
    // nothing to copy.
    const Image noPixels(TypeCode::UnsignedByte, 6, 5, 1, 4);
    EXPECT_FALSE(buffer.upload(&noPixels, true));
    // Mismatches are refused without a log line; the return value is the only sign of them, and
    // callers have to check it.
    EXPECT_TRUE(log.empty());

    ASSERT_TRUE(buffer.upload(&host, true));
    TypedImage<unsigned char> back(TypeCode::UnsignedByte, 6, 5, 1, 4);
    // Cleared first, so the comparison cannot pass on leftover memory.
    back.fill(0);
    ASSERT_TRUE(buffer.downloadInto(&back, true));
    EXPECT_TRUE(std::equal(source.begin(), source.end(), back.pixels()));

    // A host image too small for the content is refused rather than overrun.
    TypedImage<unsigned char> small(TypeCode::UnsignedByte, 6, 4, 1, 4);
    // One row less leaves room for 6 * 4 * 4 = 96 bytes, while the buffer holds 120.
    EXPECT_FALSE(buffer.downloadInto(&small, true));
    EXPECT_FALSE(buffer.downloadInto(nullptr, true));
}

TEST(ClImageTest, SubBuffersAtAlignedOriginsShareTheParentsMemory)
{
    QX_REQUIRE_OPENCL();
    ClContext* context = ClContext::defaultContext();
    // Three planes of 1000 floats; the plane size is not a multiple of the alignment, so the stride is
    // rounded up.
    const std::uint32_t planeBytes = 1000 * sizeof(float);
    // With an alignment of 128 bytes, the 4000 bytes of a plane become a stride of 4096.
    // Unrounded, the second plane would start at byte 4000, where the device would refuse a
    // sub-buffer.
    const std::uint32_t stride = static_cast<std::uint32_t>(context->device()->alignOffset(planeBytes));
    ASSERT_GE(stride, planeBytes);
    // Divides without remainder: in the example the stride of 4096 bytes is 1024 floats, of which
    // the last 24 are padding.
    const int strideFloats = static_cast<int>(stride / sizeof(float));
    ClImage parent(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::Float, strideFloats, 3, 1, 1));
    std::vector<float> all(static_cast<size_t>(strideFloats) * 3);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<float>(i);
    ASSERT_TRUE(parent.write(all.data(), true));

    for (int plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(plane);
        // Origin and size are in bytes and are followed by width, height, slices and channels. The
        // size leaves out the padding, so the view ends with the plane's last float.
        ClImage sub(ClImage::ReadOnly, parent, plane * stride, planeBytes, 1000, 1, 1, 1);
        EXPECT_EQ(sub.kind(), ClImage::KindBuffer);
        // Only this bit is tested, because a sub-buffer may take over further flags from its
        // parent.
        EXPECT_EQ(memFlags(sub) & CL_MEM_READ_ONLY, cl_mem_flags(CL_MEM_READ_ONLY));
        std::vector<float> back(1000);
        ASSERT_TRUE(sub.read(back.data(), 0, 0, true));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), all.begin() + plane * strideFloats));
    }

    // The sub-buffer keeps the parent's element type whatever layout it is given; writing through it changes
    // the parent.
    ClImage slot(ClImage::ReadWrite, parent, stride, planeBytes, 250, 1, 1, 4);
    EXPECT_EQ(slot.type(), TypeCode::Float);
    EXPECT_EQ(slot.width(), 250);
    EXPECT_EQ(slot.channels(), 4);
    EXPECT_EQ(slot.byteSize(), planeBytes);
    std::vector<float> ones(1000, 1.0f);
    ASSERT_TRUE(slot.write(ones.data(), true));
    std::vector<float> parentBack(all.size());
    ASSERT_TRUE(parent.read(parentBack.data(), 0, 0, true));
    // Checks both edges of the written range. With a stride of 1024, element 1023 before it is
    // unchanged, 1024 and 2023 are its first and last, and 2048, where the third plane begins, is
    // unchanged again.
    EXPECT_EQ(parentBack[strideFloats - 1], all[strideFloats - 1]);
    EXPECT_EQ(parentBack[strideFloats], 1.0f);
    EXPECT_EQ(parentBack[strideFloats + 999], 1.0f);
    EXPECT_EQ(parentBack[2 * strideFloats], all[2 * strideFloats]);
}

TEST(ClImageTest, SubBufferRefusals)
{
    QX_REQUIRE_OPENCL();
    ClContext* context = ClContext::defaultContext();
    ClImage parent(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::Float, 1024, 1, 1, 1));
    {
        LogCapture log;
        // The parent has 1024 * 4 = 4096 bytes, so a range of 8192 runs past its end although its
        // origin is valid.
        EXPECT_EQ(thrownText([&] { ClImage(ClImage::ReadOnly, parent, 0, 8192, 2048, 1, 1, 1); }),
                  "Couldn't create OpenCL sub-buffer");
        EXPECT_TRUE(log.hasError("Couldn't create OpenCL sub-buffer ("));
    }
    // On a device with an alignment of four bytes or less, the origin 4 would be valid and nothing
    // would be thrown.
    if (context->device()->baseAddressAlignment() > sizeof(float)) {
        // An origin off the device's alignment is what the rounding of the origins avoids.
        LogCapture log;
        EXPECT_EQ(thrownText([&] { ClImage(ClImage::ReadOnly, parent, 4, 64, 16, 1, 1, 1); }),
                  "Couldn't create OpenCL sub-buffer");
        // The 64 bytes from byte 4 fit well into the parent, and the exact code shows that the
        // origin was refused, not the size.
        EXPECT_TRUE(log.hasError("Couldn't create OpenCL sub-buffer (" +
                                 std::to_string(CL_MISALIGNED_SUB_BUFFER_OFFSET) + ")"));
    }
    if (context->device()->imageSupport()) {
        ClImage image(ClImage::KindImage, ClImage::ReadWrite, Image(TypeCode::Float, 32, 32, 1, 1));
        LogCapture log;
        // Origin and size would be fine for a buffer, so the parent's kind is the only reason for
        // the refusal.
        EXPECT_EQ(thrownText([&] { ClImage(ClImage::ReadOnly, image, 0, 64, 16, 1, 1, 1); }),
                  "Sub-buffers only exist for OpenCL buffers");
        EXPECT_TRUE(log.hasError("Sub-buffers only exist for OpenCL buffers"));
    }
}

TEST(ClImageTest, NonBlockingTransfersCompleteByTheirEvents)
{
    QX_REQUIRE_OPENCL();
    ClContext* context = ClContext::defaultContext();
    const Image shape(TypeCode::Float, 256, 256, 1, 1);
    ClImage buffer(ClImage::KindBuffer, ClImage::ReadWrite, shape);
    std::vector<float> source(256 * 256);
    // 977 is no multiple of the row length, so rows that change places are noticed: row 1 starts
    // with 256, row 4 with 1024 - 977 = 47.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(i % 977);
    ClEvent* written = nullptr;
    ASSERT_TRUE(buffer.write(source.data(), false, nullptr, &written));
    std::unique_ptr<ClEvent> writtenOwner(written);
    // The read below waits on this event, so without a valid one the order of the two transfers
    // would not be under test.
    ASSERT_TRUE(written && written->isValid());

    TypedImage<float> host(TypeCode::Float, 256, 256, 1, 1);
    // The source holds no negative values, so pixels the transfer leaves out stand out in the
    // comparison.
    host.fill(-1.0f);
    ClEventList waits{written};
    ClEvent* read = nullptr;
    // Returns before the pixels have arrived. Until the read event completes, host must neither be
    // used nor destroyed.
    ASSERT_TRUE(buffer.downloadInto(&host, false, &waits, &read));
    std::unique_ptr<ClEvent> readOwner(read);
    // Stops the test on failure, since comparing the pixels earlier could read memory that the
    // runtime is still writing.
    ASSERT_EQ(context->waitForEvents(read), CL_SUCCESS);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), host.pixels()));
}
