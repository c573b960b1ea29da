// Building the built-in OpenCL programs, kernel arguments and the choice of launch sizes.
#include "cltesting.h"
#include "testing.h"

#include "core/image.h"
#include "core/typedimage.h"
#include "reconstruction/climage.h"
#include "reconstruction/clprogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Quendrix;
using QxClTest::LogCapture;

namespace {

// Kernels of the tests, put in front of a built-in program through the preamble.
const char* const kTestKernels = R"CL(
__kernel void echoArgs(__global float* out, char c, int i, uint u, float f, int4 i3, float4 f3, float4 f4)
{
    out[0] = c; out[1] = i; out[2] = u; out[3] = f;
    out[4] = i3.x; out[5] = i3.y; out[6] = i3.z; out[7] = i3.w;
    out[8] = f3.x; out[9] = f3.y; out[10] = f3.z; out[11] = f3.w;
    out[12] = f4.x; out[13] = f4.y; out[14] = f4.z; out[15] = f4.w;
}

// Counts the visits of every real work item; padded items must stay out.
__kernel void countVisits(__global int* visits, int width, int height, int depth)
{
    const int x = get_global_id(0);
    const int y = get_work_dim() > 1 ? (int)get_global_id(1) : 0;
    const int z = get_work_dim() > 2 ? (int)get_global_id(2) : 0;
    if (x >= width || y >= height || z >= depth)
        return;
    atomic_inc(&visits[(z * height + y) * width + x]);
}

__constant sampler_t kNearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;

__kernel void imageToBuffer(__read_only image2d_t image, __global float* out, int width, int height)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    out[y * width + x] = read_imagef(image, kNearest, (int2)(x, y)).x;
}
)CL";

using QxTest::thrownText;

std::string buildOptions(const ClProgram& program)
{
    // The runtime's string arrives as raw bytes, so it is cut at the first NUL; without one,
    // std::find returns end() and every byte is kept. A '\0' left inside the std::string would
    // make it unequal to a literal with the same text.
    const std::vector<char> bytes = program.getBuildInfo(CL_PROGRAM_BUILD_OPTIONS);
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\0'));
}

} // namespace

// The test kernels are compiled once for the whole binary.
class ClProgramTest : public ::testing::Test
{
  protected:
    // Without a default context nothing is built and s_program stays null, so SetUp has to stop a
    // test before it uses the pointer.
    static void SetUpTestSuite()
    {
        if (QxClTest::defaultContextOrNull())
            s_program = new ClProgram("Reduction", kTestKernels, "-D TYPENAME=float");
    }
    static void TearDownTestSuite()
    {
        delete s_program;
        s_program = nullptr;
    }
    void SetUp() override
    {
        // Comes before the null check, because s_program is also null when there is no default
        // context.
        QX_REQUIRE_OPENCL();
        ASSERT_NE(s_program, nullptr);
    }

    // Owned by the two suite hooks and borrowed by the tests. Kernels made from it sit in
    // unique_ptrs local to a test, so they are gone before the program is deleted.
    static ClProgram* s_program;
};

ClProgram* ClProgramTest::s_program = nullptr;

TEST(ClWorkSizeTest, LocalSizesFollowTheWorkGroupSize)
{
    // sizes is the request, local and global are the expected results. In each row the local sizes
    // multiply to workGroupSize, such as 16 * 8 = 128 or 8 * 8 * 16 = 1024, and each global size
    // is the request rounded up to a multiple of its local size.
    struct Case
    {
        int dimensions;
        size_t workGroupSize;
        std::vector<std::uint32_t> sizes, local, global;
    };
    // For example, 641 by 479 in groups of 16 by 16 becomes 656 by 480, since 41 * 16 = 656 and 30
    // * 16 = 480. A request smaller than one group grows to a full group, as 37 does to 128 in the
    // row for 4096.
    const Case cases[] = {
        {1, 256, {1000}, {256}, {1024}},
        {1, 64, {129}, {64}, {192}},
        {2, 128, {640, 480}, {16, 8}, {640, 480}},
        {2, 256, {640, 480}, {16, 16}, {640, 480}},
        {2, 256, {641, 479}, {16, 16}, {656, 480}},
        {2, 512, {100, 100}, {32, 16}, {128, 112}},
        {2, 1024, {640, 480}, {64, 16}, {640, 480}},
        {2, 2048, {640, 480}, {64, 32}, {640, 480}},
        {2, 4096, {37, 23}, {128, 32}, {128, 32}},
        {3, 512, {256, 256, 256}, {8, 8, 8}, {256, 256, 256}},
        {3, 1024, {10, 10, 10}, {8, 8, 16}, {16, 16, 16}},
        {3, 2048, {100, 17, 9}, {16, 16, 8}, {112, 32, 16}},
        {2, 256, {0, 5}, {16, 16}, {0, 16}}, // nothing requested stays nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dimensions << "-D, W = " << c.workGroupSize);
        // chooseWorkSize overwrites the requested sizes with the padded ones, so each row works on
        // a copy.
        std::vector<std::uint32_t> sizes = c.sizes;
        std::uint32_t local[3] = {0, 0, 0};
        ClKernel::chooseWorkSize(c.dimensions, c.workGroupSize, sizes.data(), local);
        EXPECT_EQ(std::vector<std::uint32_t>(local, local + c.dimensions), c.local);
        EXPECT_EQ(sizes, c.global);
    }

    // Work-group sizes too small for the rule give a local size of 0, which must not divide.
    std::uint32_t sizes[2] = {640, 480};
    // Starts at 1 so that the expected 0 has to be written by the call. The global size stays 480,
    // as there is no group size to round up to.
    std::uint32_t local[2] = {1, 1};
    ClKernel::chooseWorkSize(2, 0, sizes, local);
    EXPECT_EQ(local[1], 0u);
    EXPECT_EQ(sizes[1], 480u);
}

TEST(ClProgramBuildTest, MissingProgramIsReported)
{
    QX_REQUIRE_OPENCL();
    LogCapture log;
    // The exception carries a fixed text without the program's name; the name is found in the log
    // line, so both are checked.
    EXPECT_EQ(thrownText([] { ClProgram("NoSuchProgram"); }), "Missing OpenCL program");
    EXPECT_TRUE(log.hasError("Could not load OpenCL program NoSuchProgram.cl"));
}

TEST(ClProgramBuildTest, CompilerErrorsAreReportedWithTheBuildLog)
{
    QX_REQUIRE_OPENCL();
    LogCapture log;
    // The preamble is compiled together with the built-in source, so one invalid line there fails
    // a program that otherwise builds.
    EXPECT_EQ(thrownText([] { ClProgram("Reduction", "this is not OpenCL C;\n", "-D TYPENAME=float"); }),
              "Couldn't build OpenCL program");
    auto failure = log.find("Couldn't build OpenCL program (");
    ASSERT_TRUE(failure);
    // The number is the runtime's own code: CL_BUILD_PROGRAM_FAILURE is -11, so the line has to
    // end in "(-11)".
    EXPECT_EQ(failure->text,
              "Couldn't build OpenCL program (" + std::to_string(CL_BUILD_PROGRAM_FAILURE) + ")");
    auto buildLog = log.find("Build log: ");
    ASSERT_TRUE(buildLog);
    EXPECT_EQ(buildLog->level, log4cxx::Level::ERROR_INT);
    EXPECT_NE(buildLog->text.find("error"), std::string::npos) << buildLog->text;
    EXPECT_LT(log.indexOf("Couldn't build OpenCL program ("), log.indexOf("Build log: "))
        << "the code comes before the log";
}

TEST(ClProgramBuildTest, RebuildsOnlyForNewOptions)
{
    QX_REQUIRE_OPENCL();
    // Has to exist before the program, since the build log line is written during construction.
    LogCapture log;
    ClProgram program("Reduction");
    ASSERT_TRUE(program.isValid());
    EXPECT_EQ(program.options(), "");
    // options() is what the object remembers, buildOptions() is what the runtime says it compiled
    // with; the two must agree after each build.
    EXPECT_EQ(buildOptions(program), "");
    // A build log of white space only is not worth a line; anything longer is information.
    const std::string buildLog = program.buildLog();
    auto line = log.find("Build log: ");
    if (buildLog.find_first_not_of(" \t\r\n") == std::string::npos) {
        EXPECT_FALSE(line);
    } else {
        ASSERT_TRUE(line);
        EXPECT_EQ(line->level, log4cxx::Level::INFO_INT);
    }

    // The handle stands in for the build: if it is unchanged after the call, no new program object
    // replaced the old one.
    const cl_program before = program.id();
    program.rebuildWithOptions("");
    EXPECT_EQ(program.id(), before) << "same options rebuilt";

    program.rebuildWithOptions("-D TYPENAME=uchar -D COLOR_VOLUME");
    ASSERT_TRUE(program.isValid());
    EXPECT_EQ(program.options(), "-D TYPENAME=uchar -D COLOR_VOLUME");
    EXPECT_EQ(buildOptions(program), "-D TYPENAME=uchar -D COLOR_VOLUME");
    // Creating a kernel needs a successfully built program, so this shows that the rebuilt one is
    // usable. The caller owns the returned kernel.
    std::unique_ptr<ClKernel> kernel(program.createKernel("reduce"));
    EXPECT_TRUE(kernel->isValid());
}

TEST_F(ClProgramTest, UnknownKernelIsReported)
{
    LogCapture log;
    // The delete matters if no exception is thrown: the caller owns the kernel, and it would leak
    // otherwise.
    EXPECT_EQ(thrownText([] { delete s_program->createKernel("noSuchKernel"); }),
              "Couldn't create OpenCL kernel");
    EXPECT_TRUE(log.hasError("Couldn't create OpenCL kernel ("));
}

TEST_F(ClProgramTest, WorkGroupSizeComesFromTheRuntime)
{
    std::unique_ptr<ClKernel> kernel(s_program->createKernel("countVisits"));
    size_t expected = 0;
    // Asks the runtime directly, bypassing the wrapper, so that the expected value does not depend
    // on the code under test.
    ASSERT_EQ(clGetKernelWorkGroupInfo(kernel->id(), ClContext::defaultContext()->device()->id(),
                                       CL_KERNEL_WORK_GROUP_SIZE, sizeof(expected), &expected, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(kernel->workGroupSize(), expected);
    EXPECT_GT(expected, 0u);

    // Values wider than 8 bytes are cut rather than refused.
    cl_int error = CL_INVALID_VALUE;
    // This query yields three size_t values, 24 bytes on a 64-bit host. The error variable starts
    // as a failure code, so success has to be stored by the call.
    kernel->getWorkGroupInfo(CL_KERNEL_COMPILE_WORK_GROUP_SIZE, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    // A refused query also returns 0, so callers have to look at the error code to tell it from a
    // genuine 0.
    EXPECT_EQ(kernel->getWorkGroupInfo(0xFFFF, &error), 0u);
    EXPECT_NE(error, CL_SUCCESS);
}

TEST_F(ClProgramTest, ArgumentSettersPassTheirValues)
{
    std::unique_ptr<ClKernel> kernel(s_program->createKernel("echoArgs"));
    ClImage out(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::Float, 16, 1, 1, 1));
    // -99 is none of the expected results, so an element the kernel did not write shows up in the
    // comparison.
    std::vector<float> sentinel(16, -99.0f);
    ASSERT_TRUE(out.write(sentinel.data(), true));

    EXPECT_EQ(kernel->setArgImage(0, &out), CL_SUCCESS);
    EXPECT_EQ(kernel->setArgChar(1, -5), CL_SUCCESS);
    // The argument's C++ type has to match the kernel parameter: int here, unsigned for 123456u,
    // float for 2.5f. Both integers need more than 16 bits, yet stay below 2^24, so the float
    // output holds them exactly.
    EXPECT_EQ(kernel->setArg(2, -70000), CL_SUCCESS);
    EXPECT_EQ(kernel->setArg(3, 123456u), CL_SUCCESS);
    EXPECT_EQ(kernel->setArg(4, 2.5f), CL_SUCCESS);
    // The kernel declares four-component vectors here. The setters for three components must fill
    // the fourth with 0, which the kernel echoes to out[7] and out[11].
    EXPECT_EQ(kernel->setArgInt3(5, 7, -8, 9), CL_SUCCESS);
    EXPECT_EQ(kernel->setArgFloat3(6, 0.25f, -1.5f, 3.0f), CL_SUCCESS);
    EXPECT_EQ(kernel->setArgFloat4(7, 1.0f, 2.0f, 3.0f, 4.0f), CL_SUCCESS);
    const std::uint32_t one = 1;
    ClEvent* done = nullptr;
    ASSERT_EQ(kernel->run(1, &one, &one, nullptr, &done), CL_SUCCESS);
    // Takes ownership before the wait is asserted, so the event is released even if that assertion
    // leaves the test.
    std::unique_ptr<ClEvent> doneOwner(done);
    ASSERT_EQ(ClContext::defaultContext()->waitForEvents(done), CL_SUCCESS);

    std::vector<float> values(16);
    ASSERT_TRUE(out.read(values.data(), 0, 0, true));
    const std::vector<float> expected = {-5,    -70000, 123456, 2.5f, 7, -8, 9, 0,
                                         0.25f, -1.5f,  3,      0,    1, 2,  3, 4};
    EXPECT_EQ(values, expected);

    // A wrong size for the argument is returned as the runtime's code.
    EXPECT_NE(kernel->setArgChar(2, 1), CL_SUCCESS);
    // echoArgs has eight parameters, indices 0 to 7, so 20 names none of them.
    EXPECT_NE(kernel->setArg(20, 1), CL_SUCCESS);
}

TEST_F(ClProgramTest, DefaultLaunchCoversEveryItemOnce)
{
    std::unique_ptr<ClKernel> kernel(s_program->createKernel("countVisits"));
    const size_t w = kernel->workGroupSize();
    struct Case
    {
        int dimensions;
        // Unused dimensions are 1, which keeps the product right and lets the kernel's bounds test
        // pass for y = 0 and z = 0.
        std::uint32_t size[3];
    };
    const Case cases[] = {{1, {1001, 1, 1}}, {2, {37, 23, 1}}, {3, {5, 6, 7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dimensions << "-D");
        const int count = static_cast<int>(c.size[0] * c.size[1] * c.size[2]);
        ClImage visits(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::Int, count, 1, 1, 1));
        std::vector<int> zeros(static_cast<size_t>(count), 0);
        ASSERT_TRUE(visits.write(zeros.data(), true));
        kernel->setArgImage(0, &visits);
        // The kernel gets the requested sizes, not the padded ones, so that it can reject the
        // padding. With W = 256, 37 by 23 is launched as 48 by 32: 1536 items, of which 851 count
        // a visit.
        kernel->setArg(1, static_cast<int>(c.size[0]));
        kernel->setArg(2, static_cast<int>(c.size[1]));
        kernel->setArg(3, static_cast<int>(c.size[2]));

        std::uint32_t sizes[3] = {c.size[0], c.size[1], c.size[2]};
        std::uint32_t local[3] = {0, 0, 0};
        kernel->setWorkSize(c.dimensions, sizes, local);
        std::uint32_t expectedSizes[3] = {c.size[0], c.size[1], c.size[2]};
        std::uint32_t expectedLocal[3] = {0, 0, 0};
        // Repeats the choice through the static function from the queried work-group size, to show
        // that setWorkSize uses the same rule.
        ClKernel::chooseWorkSize(c.dimensions, w, expectedSizes, expectedLocal);
        EXPECT_EQ(kernel->dimensions(), c.dimensions);
        for (int i = 0; i < c.dimensions; ++i) {
            EXPECT_EQ(local[i], expectedLocal[i]);
            EXPECT_EQ(sizes[i], expectedSizes[i]);
            EXPECT_EQ(kernel->globalSizes()[i], expectedSizes[i]);
            EXPECT_EQ(kernel->localSizes()[i], expectedLocal[i]);
            // A launch with an explicit local size needs this in OpenCL 1.x, or the runtime
            // refuses it.
            EXPECT_EQ(sizes[i] % local[i], 0u);
            EXPECT_GE(sizes[i], c.size[i]);
        }

        ASSERT_EQ(kernel->runDefault(), CL_SUCCESS);
        std::vector<int> counted(static_cast<size_t>(count), -1);
        ASSERT_TRUE(visits.read(counted.data(), 0, 0, true));
        // A 0 would be a lost item and a 2 a repeated one; the atomic increment keeps simultaneous
        // visits from hiding each other.
        EXPECT_TRUE(std::all_of(counted.begin(), counted.end(), [](int v) { return v == 1; }));
    }
}

TEST_F(ClProgramTest, KernelsReadImageArguments)
{
    if (!ClContext::defaultContext()->device()->imageSupport())
        GTEST_SKIP() << "device without image support";
    const int width = 19, height = 7;
    TypedImage<float> host(TypeCode::Float, width, height, 1, 1);
    // Each pixel gets its own value, exact in a float, so swapped coordinates or a wrong row
    // length cannot go unnoticed.
    for (int i = 0; i < width * height; ++i)
        host.pixels()[i] = static_cast<float>(i) * 0.75f;
    ClImage image(ClImage::KindImage, ClImage::ReadOnly, host, host.data());
    // Takes its type and extents from host but gets no data pointer, so the pixels compared later
    // have to come from the kernel.
    ClImage out(ClImage::KindBuffer, ClImage::WriteOnly, host);

    std::unique_ptr<ClKernel> kernel(s_program->createKernel("imageToBuffer"));
    kernel->setArgImage(0, &image);
    kernel->setArgImage(1, &out);
    kernel->setArg(2, width);
    kernel->setArg(3, height);
    std::uint32_t sizes[2] = {width, height};
    kernel->setWorkSize(2, sizes);
    ASSERT_EQ(kernel->runDefault(), CL_SUCCESS);
    std::unique_ptr<Image> back(out.download(true));
    ASSERT_TRUE(back);
    // Exact equality is fair here: nearest sampling at integer coordinates returns stored texels
    // without blending.
    EXPECT_TRUE(
        std::equal(host.pixels(), host.pixels() + width * height, static_cast<const float*>(back->data())));
}
