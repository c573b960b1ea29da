// Platforms, devices, contexts, queues and events on the machine's OpenCL runtime.
#include "cltesting.h"

#include "core/image.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/climage.h"
#include "reconstruction/clprogram.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace Quendrix;
using QxClTest::LogCapture;

namespace {

// Checks the OpenCL wrappers against the C API itself: tests ask the runtime directly through a
// wrapper's id and compare its answer with what the wrapper reports or set up. Platform and device
// lists arrive as raw pointers, which the helper below puts under unique_ptr; firstDevice builds
// on it to give tests one platform and one device to construct contexts from. Failing context
// constructors must throw a std::runtime_error, whose text is compared while LogCapture collects
// the log. The event and launch tests work on the shared default context and its queue.
template <typename T> std::vector<std::unique_ptr<T>> owned(const std::vector<T*>& list)
{
    std::vector<std::unique_ptr<T>> result;
    // Ownership passes over here, so the list must hold heap objects that nothing else deletes.
    for (T* item : list)
        result.emplace_back(item);
    return result;
}

// The runtime's first platform and its first device of any type.
struct FirstDevice
{
    std::unique_ptr<ClPlatform> platform;
    std::unique_ptr<ClDevice> device;
};

// Platforms without devices are passed over, so the result is the first platform that has one.
// Both members stay null when there is none, hence the callers' assertion on the device before
// they use it.
FirstDevice firstDevice()
{
    FirstDevice result;
    auto platforms = owned(ClPlatform::getPlatforms());
    for (auto& platform : platforms) {
        auto devices = owned(ClPlatform::getDevices(platform.get(), CL_DEVICE_TYPE_ALL));
        if (!devices.empty()) {
            // The move leaves a null entry in the vector being iterated, which does no harm
            // because the loop ends right after it.
            result.platform = std::move(platform);
            result.device = std::move(devices.front());
            break;
        }
    }
    return result;
}

// Only std::runtime_error is turned into text; any other exception escapes and fails the test. The
// fallback text matches no expected message, so a missing throw shows up as a plain mismatch.
std::string expectThrowText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(ClPlatformTest, ListsPlatformsAndTheirDevices)
{
    QX_REQUIRE_OPENCL();
    LogCapture log;
    auto platforms = owned(ClPlatform::getPlatforms());
    ASSERT_FALSE(platforms.empty());
    // A single platform may have no devices, so only the total over the platforms has to be
    // positive.
    size_t deviceCount = 0;
    for (const auto& platform : platforms) {
        EXPECT_TRUE(platform->isValid());
        auto devices = owned(ClPlatform::getDevices(platform.get(), CL_DEVICE_TYPE_ALL));
        for (const auto& device : devices) {
            EXPECT_TRUE(device->isValid());
            EXPECT_FALSE(device->name().empty());
        }
        deviceCount += devices.size();

        // A platform without GPUs answers the application's GPU query with an empty list and no log line.
        cl_uint gpus = 0;
        // With no list to fill, this call only counts. OpenCL reports "no such device" as an error
        // code, which the wrapper has to turn into an empty list rather than a failure.
        if (clGetDeviceIDs(platform->id(), CL_DEVICE_TYPE_GPU, 0, nullptr, &gpus) == CL_DEVICE_NOT_FOUND) {
            EXPECT_TRUE(ClPlatform::getDevices(platform.get(), CL_DEVICE_TYPE_GPU).empty());
        }
    }
    EXPECT_GT(deviceCount, 0u);
    // The log has been captured since before the first query, so this covers the GPU queries above
    // too.
    EXPECT_FALSE(log.contains("clGetDeviceIDs failed"));
    EXPECT_FALSE(log.contains("clGetPlatformIDs failed"));
}

TEST(ClDeviceTest, PropertiesMatchTheRuntime)
{
    QX_REQUIRE_OPENCL();
    FirstDevice first = firstDevice();
    ASSERT_TRUE(first.device);
    const ClDevice& device = *first.device;

    cl_uint computeUnits = 0;
    ASSERT_EQ(clGetDeviceInfo(device.id(), CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(computeUnits), &computeUnits,
                              nullptr),
              CL_SUCCESS);
    EXPECT_EQ(device.maxComputeUnits(), computeUnits);
    size_t groupSize = 0;
    ASSERT_EQ(
        clGetDeviceInfo(device.id(), CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(groupSize), &groupSize, nullptr),
        CL_SUCCESS);
    EXPECT_EQ(device.maxWorkGroupSize(), groupSize);
    cl_bool images = CL_FALSE;
    ASSERT_EQ(clGetDeviceInfo(device.id(), CL_DEVICE_IMAGE_SUPPORT, sizeof(images), &images, nullptr),
              CL_SUCCESS);
    // cl_bool is an integer type; comparing it with CL_FALSE gives a real bool to match the
    // wrapper's answer.
    EXPECT_EQ(device.imageSupport(), images != CL_FALSE);
    cl_ulong globalMem = 0;
    ASSERT_EQ(clGetDeviceInfo(device.id(), CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(globalMem), &globalMem, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(device.globalMemSize(), globalMem);

    EXPECT_TRUE(device.addressBits() == 32 || device.addressBits() == 64);
    EXPECT_GT(device.localMemSize(), 0u);
    EXPECT_GT(device.maxMemAllocSize(), 0u);
    EXPECT_GT(device.maxConstantBufferSize(), 0u);
    EXPECT_GT(device.maxConstantArgs(), 0u);
    EXPECT_FALSE(device.vendor().empty());
    // The runtime counts the terminating NUL in the length of a string property, so a name built
    // from the full length would carry it at its end.
    EXPECT_EQ(device.name().find('\0'), std::string::npos);

    cl_uint dimensions = 0;
    clGetDeviceInfo(device.id(), CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof(dimensions), &dimensions,
                    nullptr);
    const std::vector<size_t> itemSizes = device.maxWorkItemSizes();
    // Must stop the test on a mismatch, because the next line reads element 0.
    ASSERT_EQ(itemSizes.size(), dimensions);
    EXPECT_GT(itemSizes[0], 0u);
}

TEST(ClDeviceTest, NullDeviceAnswersZeroAndEmpty)
{
    const ClDevice device;
    EXPECT_FALSE(device.isValid());
    EXPECT_EQ(device.addressBits(), 0u);
    EXPECT_EQ(device.globalMemSize(), 0u);
    EXPECT_FALSE(device.imageSupport());
    EXPECT_EQ(device.maxWorkGroupSize(), 0u);
    EXPECT_TRUE(device.maxWorkItemSizes().empty());
    EXPECT_TRUE(device.name().empty());
    EXPECT_TRUE(device.vendor().empty());
    // Starts as success so that the later inequality proves the call has written an error code.
    cl_int error = CL_SUCCESS;
    EXPECT_TRUE(device.getInfoBytes(CL_DEVICE_NAME, &error).empty());
    EXPECT_NE(error, CL_SUCCESS);
    // One rather than zero: it is the neutral alignment, to which any offset is already rounded.
    EXPECT_EQ(device.baseAddressAlignment(), 1u);
}

TEST(ClDeviceTest, OffsetsRoundUpToTheBaseAddressAlignment)
{
    struct Case
    {
        std::uint64_t value, alignment, expected;
    };
    // 129 lies one past a multiple of 128 and goes up to 256, while 4 * 307200 = 1228800 is
    // already 9600 * 128 and stays. Alignments 0 and 1 leave the value as it is, so 0 must not end
    // in a division.
    const Case cases[] = {
        {0, 128, 0},   {1, 128, 128}, {128, 128, 128}, {129, 128, 256}, {4 * 307200, 128, 1228800},
        {100, 0, 100}, {100, 1, 100}, {5, 4, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(roundUpToMultiple(c.value, c.alignment), c.expected) << c.value << " to " << c.alignment;

    QX_REQUIRE_OPENCL();
    const ClDevice& device = *ClContext::defaultContext()->device();
    cl_uint bits = 0;
    ASSERT_EQ(clGetDeviceInfo(device.id(), CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof(bits), &bits, nullptr),
              CL_SUCCESS);
    const std::uint32_t alignment = device.baseAddressAlignment();
    // The runtime states this alignment in bits, but buffer offsets are in bytes: 1024 bits become
    // 128.
    EXPECT_EQ(alignment, bits / 8);
    // A power of two has a single bit set, which the subtraction clears: 128 & 127 is 0, whereas
    // 96 & 95 is 64.
    EXPECT_EQ(alignment & (alignment - 1), 0u) << "not a power of two";
    EXPECT_EQ(device.alignOffset(0), 0u);
    EXPECT_EQ(device.alignOffset(1), alignment);
    EXPECT_EQ(device.alignOffset(alignment), alignment);
    // With an alignment of 128, the offset 257 becomes 384, which leaves no remainder.
    EXPECT_EQ(device.alignOffset(64 * 4 + 1) % alignment, 0u);
}

TEST(ClContextTest, CreatedForAChosenPlatformAndDevice)
{
    QX_REQUIRE_OPENCL();
    FirstDevice first = firstDevice();
    ASSERT_TRUE(first.device);
    ClContext context(first.platform.get(), first.device.get());
    ASSERT_TRUE(context.context() && context.context()->isValid());
    ASSERT_TRUE(context.device() && context.device()->isValid());
    ASSERT_TRUE(context.queue() && context.queue()->isValid());
    EXPECT_EQ(context.device()->id(), first.device->id());

    // All bits are set beforehand, so the zero expected below can only come from the runtime.
    cl_command_queue_properties properties = ~cl_command_queue_properties(0);
    ASSERT_EQ(clGetCommandQueueInfo(context.queue()->id(), CL_QUEUE_PROPERTIES, sizeof(properties),
                                    &properties, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(properties, 0u) << "in-order queue without profiling";
}

TEST(ClContextTest, ProfilingFlagReachesTheQueue)
{
    QX_REQUIRE_OPENCL();
    FirstDevice first = firstDevice();
    ASSERT_TRUE(first.device);
    // The third argument asks for OpenGL sharing, the fourth for profiling.
    ClContext context(first.platform.get(), first.device.get(), false, true);
    cl_command_queue_properties properties = 0;
    ASSERT_EQ(clGetCommandQueueInfo(context.queue()->id(), CL_QUEUE_PROPERTIES, sizeof(properties),
                                    &properties, nullptr),
              CL_SUCCESS);
    // Compares the whole value, not just the profiling bit, so out-of-order execution must be off
    // as well.
    EXPECT_EQ(properties, cl_command_queue_properties(CL_QUEUE_PROFILING_ENABLE));
}

TEST(ClContextTest, WithoutPlatformAndDeviceTheFirstWorkingPlatformServes)
{
    QX_REQUIRE_OPENCL();
    ClContext context(nullptr, nullptr);
    EXPECT_TRUE(context.context()->isValid());
    EXPECT_TRUE(context.queue()->isValid());
}

TEST(ClContextTest, DefaultContextIsCreatedOnce)
{
    QX_REQUIRE_OPENCL();
    ClContext* first = ClContext::defaultContext();
    // The same address must come back, since the tests using the default context rely on one
    // shared queue.
    EXPECT_EQ(ClContext::defaultContext(), first);
    EXPECT_TRUE(first->queue()->isValid());
}

TEST(ClContextTest, AdoptsAnExistingContext)
{
    QX_REQUIRE_OPENCL();
    FirstDevice first = firstDevice();
    ASSERT_TRUE(first.device);
    cl_int result = CL_SUCCESS;
    const cl_device_id deviceId = first.device->id();
    cl_context raw = clCreateContext(nullptr, 1, &deviceId, nullptr, nullptr, &result);
    ASSERT_EQ(result, CL_SUCCESS);
    // Never deleted here, because the context constructed next takes the handle over.
    auto* handle = new ClContextHandle(raw);
    ClContext context(nullptr, nullptr, false, false, handle);
    EXPECT_EQ(context.context(), handle);
    // No device was passed in, so it has to be found through the adopted context.
    EXPECT_EQ(context.device()->id(), deviceId);

    // A wrapper without a handle is taken over too, and the context is created as if none was given.
    ClContext fresh(nullptr, nullptr, false, false, new ClContextHandle());
    EXPECT_TRUE(fresh.context()->isValid());
}

TEST(ClContextTest, CreationFailuresThrowAfterLogging)
{
    QX_REQUIRE_OPENCL();
    FirstDevice first = firstDevice();
    ASSERT_TRUE(first.device);
    {
        // OpenCL-OpenGL sharing takes the platform's window-system context, which this system does not offer.
        LogCapture log;
        EXPECT_EQ(expectThrowText([&] { ClContext(first.platform.get(), first.device.get(), true); }),
                  "Couldn't create OpenCL context");
        EXPECT_TRUE(log.hasError("OpenCL-OpenGL context sharing is not supported"));
    }
    {
        LogCapture log;
        // The same refusal must come out when the constructor has to find a platform by itself.
        EXPECT_EQ(expectThrowText([&] { ClContext(nullptr, nullptr, true); }),
                  "Couldn't create OpenCL context");
    }
    {
        LogCapture log;
        const ClDevice nullDevice;
        // A pointer to an invalid device is not the same as no device: it must fail instead of
        // falling back to a working one.
        EXPECT_EQ(expectThrowText([&] { ClContext(first.platform.get(), &nullDevice); }),
                  "Couldn't create OpenCL context");
        EXPECT_TRUE(log.hasError("Couldn't create context ("));
        EXPECT_TRUE(log.hasError("Couldn't create OpenCL context"));
    }
}

TEST(ClCommandQueueTest, CreationWithoutContextLogsAndHoldsNoQueue)
{
    LogCapture log;
    // Unlike the context, the queue does not throw on failure, so its users have to ask isValid.
    ClCommandQueue queue(nullptr, nullptr, false, false);
    EXPECT_FALSE(queue.isValid());
    EXPECT_TRUE(log.hasError("Couldn't create OpenCL command queue ("));
}

TEST(ClCommandQueueTest, FailedLaunchStillHandsOutAnEvent)
{
    QX_REQUIRE_OPENCL();
    ClContext* context = ClContext::defaultContext();
    ClProgram program("Reduction", "", "-D TYPENAME=float", context);
    std::unique_ptr<ClKernel> kernel(program.createKernel("reduce"));

    // No arguments are set, so the launch is refused.
    LogCapture log;
    const std::uint32_t global = 128, local = 128;
    ClEvent* event = nullptr;
    const int result = context->queue()->enqueueKernel(*kernel, 1, &global, &local, nullptr, &event);
    // Owned before the first assertion, so an early exit from the test does not leak the event.
    std::unique_ptr<ClEvent> owner(event);
    EXPECT_NE(result, CL_SUCCESS);
    ASSERT_NE(event, nullptr);
    // The event object exists but wraps nothing: callers can delete it as usual but must ask
    // isValid before using its id.
    EXPECT_FALSE(event->isValid());
    ASSERT_TRUE(log.find("Couldn't enqueue kernel ("));
    EXPECT_EQ(log.find("Couldn't enqueue kernel (")->text,
              "Couldn't enqueue kernel (" + std::to_string(result) + ")");

    // Dimensions outside 1 to 3 are refused before they reach the runtime.
    EXPECT_EQ(context->queue()->enqueueKernel(*kernel, 4, &global, &local), CL_INVALID_WORK_DIMENSION);
}

TEST(ClCommandQueueTest, WaitForEventsBlocksUntilTheTransferIsDone)
{
    QX_REQUIRE_OPENCL();
    ClContext* context = ClContext::defaultContext();
    const int count = 1 << 16;
    ClImage buffer(ClImage::KindBuffer, ClImage::ReadWrite, Image(TypeCode::Float, count, 1, 1, 1));
    // No source value is negative, so an element the read misses keeps its -1 and breaks the
    // comparison.
    std::vector<float> source(count), target(count, -1.0f);
    for (int i = 0; i < count; ++i)
        source[i] = static_cast<float>(i);

    ClEvent* written = nullptr;
    // Non-blocking: source has to stay alive and unchanged until the write has completed.
    ASSERT_TRUE(buffer.write(source.data(), false, nullptr, &written));
    std::unique_ptr<ClEvent> writtenOwner(written);
    // Makes the read wait for the write, so waiting for the read alone covers both transfers.
    ClEventList afterWrite{written};
    ClEvent* read = nullptr;
    ASSERT_TRUE(buffer.read(target.data(), 0, 0, false, &afterWrite, &read));
    std::unique_ptr<ClEvent> readOwner(read);

    EXPECT_EQ(context->waitForEvents(read), CL_SUCCESS);
    cl_int status = CL_QUEUED;
    ASSERT_EQ(clGetEventInfo(read->id(), CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(status, CL_COMPLETE);
    EXPECT_EQ(target, source);

    // Waiting for nothing is an error, not a crash.
    EXPECT_NE(context->waitForEvents(nullptr), CL_SUCCESS);
    const ClEvent empty;
    EXPECT_NE(context->queue()->waitForEvents(&empty), CL_SUCCESS);
}
