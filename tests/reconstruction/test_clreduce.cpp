// Sum reduction on the OpenCL device against double-precision host sums.
#include "cltesting.h"

#include "core/image.h"
#include "reconstruction/climage.h"
#include "reconstruction/clprogram.h"
#include "reconstruction/clreduce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

using namespace Quendrix;
using QxClTest::LogCapture;

namespace {

// Negative, while the random inputs lie in [0, 1), so no partial sum of them can be mistaken for
// an untouched element.
constexpr float kSentinel = -12345.0f;

// A buffer whose first n elements are values and whose tail holds a large value that no read should reach.
template <typename T>
std::unique_ptr<ClImage> bufferWith(int type, const std::vector<T>& values, T tail, int extra = 37)
{
    std::vector<T> all(values);
    // One stray read of a 1.0e6 tail element stands out even in the longest float test: about a
    // million values sum to roughly 500000, and the tolerance there is about 5.
    all.insert(all.end(), static_cast<size_t>(extra), tail);
    // The local vector dies on return while the image lives on, so this relies on the constructor
    // having finished with the host data.
    return std::make_unique<ClImage>(ClImage::KindBuffer, ClImage::ReadOnly,
                                     Image(type, static_cast<int>(all.size()), 1, 1, 1), all.data());
}

std::vector<float> randomFloats(int n, unsigned seed)
{
    // A fixed seed repeats the same values on every run with the same library. None is negative,
    // so sums cannot cancel towards zero and a relative tolerance stays meaningful.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> values(static_cast<size_t>(n));
    for (float& v : values)
        v = value(random);
    return values;
}

template <typename T> double hostSum(const std::vector<T>& values, size_t n)
{
    // The start value 0.0 makes the accumulator a double; an integer 0 would truncate after each
    // addition. n must not exceed values.size().
    return std::accumulate(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n), 0.0,
                           [](double sum, T v) { return sum + static_cast<double>(v); });
}

std::unique_ptr<ClImage> sentinelOutput(int size = 128)
{
    // The default of 128 is twice the largest number of groups, so there is an untouched tail to
    // check behind the partial sums.
    std::vector<float> values(static_cast<size_t>(size), kSentinel);
    return std::make_unique<ClImage>(ClImage::KindBuffer, ClImage::ReadWrite,
                                     Image(TypeCode::Float, size, 1, 1, 1), values.data());
}

std::vector<float> readAll(const ClImage& image)
{
    std::vector<float> values(static_cast<size_t>(image.width()));
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. After a failed read the vector is still returned, and the caller's checks
    // run on it.
    EXPECT_TRUE(image.read(values.data(), 0, 0, true));
    return values;
}

} // namespace

// One reducer for the whole binary: building its program is the slow part.
class ClReduceTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Leaves s_reduce null when there is no context; SetUp therefore tests for OpenCL before
        // it asserts the pointer.
        if (QxClTest::defaultContextOrNull())
            s_reduce = new ClReduce();
    }
    static void TearDownTestSuite()
    {
        delete s_reduce;
        s_reduce = nullptr;
    }
    void SetUp() override
    {
        QX_REQUIRE_OPENCL();
        ASSERT_NE(s_reduce, nullptr);
    }

    // Shared state: a launch with another element type rebuilds this reducer for the tests that
    // follow.
    static ClReduce* s_reduce;
};

ClReduce* ClReduceTest::s_reduce = nullptr;

TEST_F(ClReduceTest, BuildsForFloatWithAPowerOfTwoLocalSize)
{
    EXPECT_EQ(s_reduce->elementType(), TypeCode::Float);
    EXPECT_TRUE(s_reduce->reduceLocalSize() == 64 || s_reduce->reduceLocalSize() == 128);
    EXPECT_TRUE(s_reduce->finalLocalSize() == 64 || s_reduce->finalLocalSize() == 128);
    const int local = s_reduce->reduceLocalSize();
    // The device decides between 64 and 128, so the expected count depends on it. It is no plain
    // division: 200 / 64 gives 3, yet 2 groups are expected, and 307200 elements stop at 64
    // groups.
    EXPECT_EQ(s_reduce->groupCount(129), local == 128 ? 1 : 2);
    EXPECT_EQ(s_reduce->groupCount(200), local == 128 ? 1 : 2);
    EXPECT_EQ(s_reduce->groupCount(307200), 64);
}

TEST_F(ClReduceTest, FloatSumsMatchADoubleHostSum)
{
    // The counts sit on both sides of 128, where the work moves from the host to the kernel, and
    // around other powers of two. The last one is odd and uses all the values, so the large tail
    // starts right behind it.
    const int counts[] = {1, 2, 127, 128, 129, 130, 255, 256, 257, 8191, 16384, 16385, 307200, 1000003};
    const std::vector<float> values = randomFloats(1000003, 7);
    const auto input = bufferWith<float>(TypeCode::Float, values, 1.0e6f);
    for (int n : counts) {
        bool ok = false;
        // With no output buffer the reducer has to finish the job itself and return the complete
        // sum, whichever path it takes.
        const float sum = s_reduce->reduce(input.get(), n, nullptr, &ok);
        const double expected = hostSum(values, static_cast<size_t>(n));
        EXPECT_TRUE(ok) << n;
        EXPECT_NEAR(sum, expected, 1e-5 * expected) << "n = " << n;
    }
}

TEST_F(ClReduceTest, SmallInputsAreAddedOnTheHost)
{
    const std::vector<float> values = randomFloats(300, 11);
    const auto input = bufferWith<float>(TypeCode::Float, values, 1.0e6f);

    // Up to 128 elements no kernel runs: the output stays untouched and the sum comes back directly.
    auto output = sentinelOutput();
    bool ok = false;
    // An output buffer is passed although this count doesn't need one; the return value still has
    // to be the sum.
    const float small = s_reduce->reduce(input.get(), 128, output.get(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_NEAR(small, hostSum(values, 128), 1e-5 * hostSum(values, 128));
    for (float v : readAll(*output))
        ASSERT_EQ(v, kSentinel);

    // One element more launches the kernel, whose partial sums land in the output.
    const float launched = s_reduce->reduce(input.get(), 129, output.get(), &ok);
    EXPECT_TRUE(ok);
    // Zero with ok set does not mean an empty sum here: once a kernel has run with a caller's
    // output buffer, the result is in that buffer, still split by group.
    EXPECT_EQ(launched, 0.0f);
    const std::vector<float> partials = readAll(*output);
    // The caller has to ask groupCount for how many leading elements are partial sums, and add
    // those itself.
    const int groups = s_reduce->groupCount(129);
    const double total = std::accumulate(partials.begin(), partials.begin() + groups, 0.0);
    EXPECT_NEAR(total, hostSum(values, 129), 1e-5 * hostSum(values, 129));
    // The element just behind the last partial sum shows that the kernel wrote no further than its
    // group count.
    EXPECT_EQ(partials[static_cast<size_t>(groups)], kSentinel);
}

TEST_F(ClReduceTest, LargeInputsUseAtMost64Groups)
{
    const int n = 640 * 480;
    const std::vector<float> values = randomFloats(n, 3);
    const auto input = bufferWith<float>(TypeCode::Float, values, 1.0e6f);
    auto output = sentinelOutput();
    bool ok = false;
    EXPECT_EQ(s_reduce->reduce(input.get(), n, output.get(), &ok), 0.0f);
    EXPECT_TRUE(ok);
    const std::vector<float> partials = readAll(*output);
    // On average a group covers 307200 / 64 = 4800 elements, so its partial sum is near 2400; a
    // sentinel here would mean a group that wrote nothing.
    for (int i = 0; i < 64; ++i)
        EXPECT_NE(partials[static_cast<size_t>(i)], kSentinel) << i;
    for (int i = 64; i < 128; ++i)
        EXPECT_EQ(partials[static_cast<size_t>(i)], kSentinel) << i;
    const double total = std::accumulate(partials.begin(), partials.begin() + 64, 0.0);
    EXPECT_NEAR(total, hostSum(values, n), 1e-5 * hostSum(values, n));
}

TEST_F(ClReduceTest, OtherElementTypesRebuildTheProgram)
{
    const int n = 640 * 480;
    std::mt19937 random(5);
    // Drawn as int and cast afterwards, since the standard distribution is not defined for
    // character types.
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    for (auto& b : bytes)
        b = static_cast<unsigned char>(value(random));
    std::vector<short> shorts(static_cast<size_t>(n));
    // The range is -200 to 820, so a kernel that read the shorts as unsigned would give a far
    // larger sum.
    for (auto& s : shorts)
        s = static_cast<short>(value(random) * 4 - 200); // some negative
    std::vector<int> ints(static_cast<size_t>(n));
    // The range is -20000 to 235000. With the 129 elements used below, the sum stays under about
    // 30.3 million and fits 32 bits.
    for (auto& i : ints)
        i = value(random) * 1000 - 20000;
    const std::vector<float> floats = randomFloats(n, 9);

    const auto byteInput = bufferWith<unsigned char>(TypeCode::UnsignedByte, bytes, 255);
    const auto shortInput = bufferWith<short>(TypeCode::Short, shorts, 30000);
    const auto intInput = bufferWith<int>(TypeCode::Int, ints, 1 << 30);
    const auto floatInput = bufferWith<float>(TypeCode::Float, floats, 1.0e6f);

    // Borrows the input; the unique_ptrs above keep the buffers alive until the steps are done.
    struct Step
    {
        const ClImage* input;
        int type;
        int n;
        double expected;
    };
    // The order makes the shared reducer change type between launches and return to one it had
    // before. The final float launch also leaves it on Float, which
    // BuildsForFloatWithAPowerOfTwoLocalSize expects whatever order the tests run in.
    const Step steps[] = {
        {byteInput.get(), TypeCode::UnsignedByte, n, hostSum(bytes, static_cast<size_t>(n))},
        {byteInput.get(), TypeCode::UnsignedByte, 1000, hostSum(bytes, 1000)},
        {byteInput.get(), TypeCode::UnsignedByte, 100,
         hostSum(bytes, 100)}, // host path reads bytes, not floats
        {floatInput.get(), TypeCode::Float, n, hostSum(floats, static_cast<size_t>(n))},
        {shortInput.get(), TypeCode::Short, n, hostSum(shorts, static_cast<size_t>(n))},
        {shortInput.get(), TypeCode::Short, 77, hostSum(shorts, 77)},
        {intInput.get(), TypeCode::Int, 129, hostSum(ints, 129)},
        {floatInput.get(), TypeCode::Float, 129, hostSum(floats, 129)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "type " << step.type << ", n = " << step.n);
        bool ok = false;
        const float sum = s_reduce->reduce(step.input, step.n, nullptr, &ok);
        EXPECT_TRUE(ok);
        // The tolerance is relative because large sums exceed what a float holds exactly: the
        // bytes add up to about 39 million, above 2^24. std::abs keeps it positive should a sum be
        // negative.
        EXPECT_NEAR(sum, step.expected, 1e-5 * std::abs(step.expected));
        // Sums on the host need no kernel, so the type of the current build is checked after
        // launches alone.
        if (step.n > ClReduce::kHostLimit) {
            EXPECT_EQ(s_reduce->elementType(), step.type);
        }
    }
}

TEST_F(ClReduceTest, FailuresAreFlaggedNotReadAsZeroSums)
{
    struct Case
    {
        const char* what;
        // The lambdas capture by reference and are called while the buffers of this test still
        // exist.
        std::function<float(bool*)> run;
        const char* message;
    };
    const std::vector<double> doubles(1000, 1.0);
    const auto doubleInput = std::make_unique<ClImage>(
        ClImage::KindBuffer, ClImage::ReadOnly, Image(TypeCode::Double, 1000, 1, 1, 1), doubles.data());
    const std::vector<float> values(500, 1.0f);
    const auto input = std::make_unique<ClImage>(ClImage::KindBuffer, ClImage::ReadOnly,
                                                 Image(TypeCode::Float, 500, 1, 1, 1), values.data());
    auto tinyOutput = std::make_unique<ClImage>(ClImage::KindBuffer, ClImage::ReadWrite,
                                                Image(TypeCode::Float, 1, 1, 1, 1));

    // 501 is one more than the buffer holds. 0x7fffffff is the largest int, where rounding up or
    // multiplying by the element size would overflow, and it has to be refused with the same
    // message.
    const Case cases[] = {
        {"doubles", [&](bool* ok) { return s_reduce->reduce(doubleInput.get(), 1000, nullptr, ok); },
         "ClReduction: Data type not supported"},
        {"doubles on the host path",
         [&](bool* ok) { return s_reduce->reduce(doubleInput.get(), 100, nullptr, ok); },
         "ClReduction: Data type not supported"},
        {"no input", [&](bool* ok) { return s_reduce->reduce(nullptr, 1000, nullptr, ok); },
         "ClReduction: Input is not an OpenCL buffer"},
        {"more elements than the buffer holds",
         [&](bool* ok) { return s_reduce->reduce(input.get(), 501, nullptr, ok); },
         "ClReduction: Input buffer holds fewer elements than requested"},
        {"the largest count",
         [&](bool* ok) { return s_reduce->reduce(input.get(), 0x7fffffff, nullptr, ok); },
         "ClReduction: Input buffer holds fewer elements than requested"},
        {"output too small",
         [&](bool* ok) { return s_reduce->reduce(input.get(), 500, tinyOutput.get(), ok); },
         "ClReduction: Output buffer too small"},
    };
    // Taken before the failures, since the type depends on which tests ran earlier.
    const int typeBefore = s_reduce->elementType();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each case, so that a message from an earlier case can't satisfy this
        // one.
        LogCapture log;
        // Starts as true, so a failure path that forgets to clear it is caught; the returned 0.0
        // alone would look like a sum.
        bool ok = true;
        EXPECT_EQ(c.run(&ok), 0.0f);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.hasError(c.message));
    }
    EXPECT_EQ(s_reduce->elementType(), typeBefore) << "a refused type must not change the build";

    {
        // A small buffer read past its end fails in the transfer.
        LogCapture log;
        bool ok = true;
        const std::vector<float> few(10, 1.0f);
        ClImage small(ClImage::KindBuffer, ClImage::ReadOnly, Image(TypeCode::Float, 10, 1, 1, 1),
                      few.data());
        // 20 elements are few enough for the host path, so the expected message comes from the
        // buffer read and not from the count check seen above.
        EXPECT_EQ(s_reduce->reduce(&small, 20, nullptr, &ok), 0.0f);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.hasError("Couldn't read OpenCL buffer ("));
    }

    bool ok = false;
    // Here the flag starts as false, so an early return for n = 0 still has to set it.
    EXPECT_EQ(s_reduce->reduce(input.get(), 0, nullptr, &ok), 0.0f);
    EXPECT_TRUE(ok) << "the sum of nothing is a real zero";
}

TEST_F(ClReduceTest, FinalKernelAddsInOneGroup)
{
    // The reducer creates "reduceFinal" but leaves the last additions to the host; the kernel still has to
    // hold its contract.
    ClProgram program("Reduction", "", "-D TYPENAME=float");
    // Declared after the program, so it is destroyed first. The program is separate from the
    // shared reducer, whose build stays as it was.
    std::unique_ptr<ClKernel> kernel(program.createKernel("reduceFinal"));
    // Used as both global and local size, which makes the launch exactly one group.
    const std::uint32_t local = 128;
    const std::vector<float> values = randomFloats(1000, 13);
    const auto input = bufferWith<float>(TypeCode::Float, values, 1.0e6f);
    auto output = sentinelOutput();
    kernel->setArgImage(0, input.get());
    kernel->setArgImage(1, output.get());
    // 1000 elements for 128 items is more than one each: seven rounds cover 896, and the remaining
    // 104 need a partial eighth.
    kernel->setArg(2, 1000);
    // Reserves 128 * 4 = 512 bytes of local memory, one float per work item.
    kernel->setArgLocal(3, local * sizeof(float));
    ASSERT_EQ(kernel->run(1, &local, &local), CL_SUCCESS);
    const std::vector<float> result = readAll(*output);
    EXPECT_NEAR(result[0], hostSum(values, 1000), 1e-5 * hostSum(values, 1000));
    // One group leaves one result, so the second element must still be untouched.
    EXPECT_EQ(result[1], kSentinel);
}
