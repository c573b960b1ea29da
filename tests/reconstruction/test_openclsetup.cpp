// The OpenCL device set-up without the window: which devices are used and in what order, their log
// lines, a machine without any driver, contexts on PoCL, and the engine factory with its seams.
#include "reconstruction/openclsetup.h"

#include "core/datamodel.h"
#include "logcapture.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

// Holds just the two properties the device choice cases vary; everything else in a ClDeviceInfo
// stays at its default.
struct Device
{
    const char* vendor;
    std::size_t workGroup;
};

// Keeps the order of the table, so a position in `devices` is also the index that clDeviceChoice()
// returns for that device.
std::vector<ClDeviceInfo> infos(const std::vector<Device>& devices)
{
    std::vector<ClDeviceInfo> result;
    for (const Device& d : devices) {
        ClDeviceInfo info;
        info.vendor = d.vendor;
        info.maxWorkGroupSize = d.workGroup;
        result.push_back(info);
    }
    return result;
}

TEST(OpenClDeviceChoice, OtherVendorsFirstByWorkGroupSizeIntelLastOrLeftOut)
{
    struct Case
    {
        const char* name;
        std::vector<Device> devices;
        bool intelAllowed;
        // Indices into `devices` in order of use. {1, 0} in the first case puts the device with
        // 1024 at index 1 before the one with 256 at index 0.
        std::vector<std::size_t> expected;
    };
    // Work group size ranks only the devices that are not Intel's. In the case expecting {2, 0,
    // 1}, AMD leads with a mere 32, and the Intel device with 64 stays ahead of the one with 4096
    // because it was enumerated first.
    const Case cases[] = {
        {"two GPUs: the larger work group first",
         {{"NVIDIA Corporation", 256}, {"Advanced Micro Devices", 1024}},
         false,
         {1, 0}},
        {"ties keep the enumeration order",
         {{"NVIDIA", 1024}, {"NVIDIA", 1024}, {"AMD", 1024}},
         false,
         {0, 1, 2}},
        {"a discrete GPU and an integrated Intel GPU, processor without AVX2",
         {{"Intel(R) Corporation", 512}, {"NVIDIA Corporation", 256}},
         false,
         {1}},
        {"the same with a processor that passes",
         {{"Intel(R) Corporation", 512}, {"NVIDIA Corporation", 256}},
         true,
         {1, 0}},
        {"Intel devices keep their order, after all others",
         {{"Intel(R) Corporation", 64}, {"GenuineIntel", 4096}, {"AMD", 32}},
         true,
         {2, 0, 1}},
        {"only Intel, not allowed: nothing", {{"GenuineIntel", 4096}}, false, {}},
        {"the vendor test is case-sensitive", {{"intel", 64}, {"AMD", 128}}, false, {1, 0}},
        {"no devices", {}, true, {}},
    };
    for (const Case& c : cases) {
        // A mismatch does not end the loop, so the trace is what tells which case failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clDeviceChoice(infos(c.devices), c.intelAllowed), c.expected);
    }
}

TEST(OpenClDeviceChoice, DescriptionLinesInTheirOrderAndUnits)
{
    ClDeviceInfo info;
    info.vendor = "Quendrix Labs";
    info.name = "Test GPU";
    // The shift is done in 64 bits because 2 << 30 does not fit a 32-bit int.
    info.globalMemSize = (std::uint64_t(2) << 30) + 5; // whole megabytes only
    // 50175 bytes, one short of 49 KB: the expected 48 KB shows that the size is cut down, not
    // rounded to the nearest.
    info.localMemSize = 48 * 1024 + 1023;
    info.maxConstantBufferSize = 64 * 1024;
    info.maxMemAllocSize = std::uint64_t(512) << 20;
    info.addressBits = 64;
    info.maxConstantArgs = 8;
    info.maxComputeUnits = 20;
    info.maxWorkGroupSize = 1024;
    info.imageSupport = true;
    info.maxWorkItemSizes = {1024, 1024, 64};
    // Thirteen lines per device, a count the log check on real devices below relies on. Each work
    // item size is followed by a space, the last one too, so the final line ends in one.
    const std::vector<std::string> expected = {
        "Device 2",
        "Device vendor: Quendrix Labs",
        "Device name: Test GPU",
        "Global device memory: 2048 MB",
        "Local device memory: 48 KB",
        "Constant device memory: 64 KB",
        "Max memory allocation size: 512 MB",
        "Address bits: 64 bits",
        "Max constant args: 8",
        "Max compute units: 20",
        "Max workgroups: 1024",
        "Image support: 1",
        "Max work item sizes: 1024 1024 64 ",
    };
    EXPECT_EQ(clDeviceDescription(2, info), expected);
    info.imageSupport = false;
    EXPECT_EQ(clDeviceDescription(1, info)[11], "Image support: 0");
}

// --- On the OpenCL runtime of this machine (PoCL's processor device) --------------------------

class OpenClSetupTest : public ::testing::Test
{
  protected:
    // The context goes before the devices it was made on. This also runs after a failed ASSERT and
    // after tests that made no context or already released their devices, so both calls must cope
    // with a model that holds nothing.
    void TearDown() override
    {
        OpenClSetup::releaseContext(model);
        OpenClSetup::releaseDevices(model);
    }

    DataModel model;
};

TEST_F(OpenClSetupTest, EveryDeviceTypeListsAndLogsPoclsDevice)
{
    int processorQuestions = 0;
    OpenClSeams seams;
    // PoCL offers a processor device, which the default of GPUs alone would not list.
    seams.deviceTypes = CL_DEVICE_TYPE_ALL;
    seams.processorTest = [&processorQuestions] {
        ++processorQuestions;
        return 1;
    };
    ScopedOpenClSeams scoped(seams);
    QxTest::LogCapture log;
    OpenClSetup setup;
    ASSERT_EQ(setup.enumerateDevices(model), OpenClSetup::Enumeration::Found);
    // The processor is tested once per enumeration, however many devices there are.
    EXPECT_EQ(processorQuestions, 1);
    ASSERT_GE(model.clDevices.size(), 1u);
    // Entry 0 of the list is "Device 1" in the log: the list counts from 0, the log lines from 1.
    const ClDeviceInfo first = readDeviceInfo(*model.clDevices[0].second);
    EXPECT_FALSE(first.name.empty());
    EXPECT_EQ(log.lines().size(), 13 * model.clDevices.size()) << log.all();
    EXPECT_EQ(log.messages().front(), "Device 1");
    EXPECT_EQ(log.messages()[1], "Device vendor: " + first.vendor);
    EXPECT_EQ(log.messages()[2], "Device name: " + first.name);
    for (const QxTest::LoggedLine& line : log.lines())
        EXPECT_EQ(line.level, log4cxx::Level::INFO_INT) << line.text;

    // A context on entry 0, named in the log; out of the list nothing is made.
    log.clear();
    setup.createContext(model, 0);
    ASSERT_NE(model.clContext, nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Using OpenCL device " + first.name});
    // Kept to show that a refused index leaves the existing context in place instead of releasing
    // or replacing it.
    ClContext* context = model.clContext;
    const int count = static_cast<int>(model.clDevices.size());
    // The nearest indices on either side of the valid range 0 to count - 1.
    for (int index : {-1, count}) {
        EXPECT_NE(QxTest::thrownText([&] { setup.createContext(model, index); }), "(nothing thrown)")
            << index;
        EXPECT_EQ(model.clContext, context);
    }
}

TEST_F(OpenClSetupTest, IntelDevicesNeedTheProcessorTest)
{
    // Filled inside the block but read after it, when the devices it describes have been released.
    ClDeviceInfo pocl;
    {
        ScopedOpenClSeams all(OpenClSeams{CL_DEVICE_TYPE_ALL, [] { return 1; }, nullptr});
        ASSERT_EQ(OpenClSetup().enumerateDevices(model), OpenClSetup::Enumeration::Found);
        pocl = readDeviceInfo(*model.clDevices[0].second);
        // Empties the list, so that what the second enumeration leaves in it is its own result.
        OpenClSetup::releaseDevices(model);
    }
    // PoCL names the processor's maker: "GenuineIntel" on Intel machines, another vendor elsewhere.
    ScopedOpenClSeams failing(OpenClSeams{CL_DEVICE_TYPE_ALL, [] { return 0; }, nullptr});
    QxTest::LogCapture log;
    const OpenClSetup::Enumeration result = OpenClSetup().enumerateDevices(model);
    if (isIntelVendor(pocl.vendor)) {
        EXPECT_EQ(result, OpenClSetup::Enumeration::NoDevice);
        EXPECT_TRUE(model.clDevices.empty());
        // A device that is left out is not described in the log either.
        EXPECT_TRUE(log.empty()) << log.all();
    } else {
        EXPECT_EQ(result, OpenClSetup::Enumeration::Found);
        EXPECT_FALSE(model.clDevices.empty());
    }
}

TEST_F(OpenClSetupTest, TheDefaultListsGpusAlone)
{
    // PoCL's processor device is no GPU: on a machine with PoCL alone nothing is listed.
    OpenClSetup setup;
    EXPECT_EQ(setup.deviceTypes(), cl_device_type(CL_DEVICE_TYPE_GPU));
    const OpenClSetup::Enumeration result = setup.enumerateDevices(model);
    // PoCL counts as a driver even when none of its devices qualifies, so the answer here is Found
    // or NoDevice.
    EXPECT_NE(result, OpenClSetup::Enumeration::NoDriver);
    EXPECT_EQ(result == OpenClSetup::Enumeration::Found, !model.clDevices.empty());
    for (const auto& entry : model.clDevices) {
        const std::vector<unsigned char> bytes = entry.second->getInfoBytes(CL_DEVICE_TYPE);
        // Checked before the copy below, which reads a full cl_device_type from these bytes.
        ASSERT_EQ(bytes.size(), sizeof(cl_device_type));
        cl_device_type type = 0;
        std::memcpy(&type, bytes.data(), sizeof(type));
        // The type is a bit field that may carry further flags, such as the default-device one, so
        // the GPU bit is tested rather than the whole value compared.
        EXPECT_TRUE(type & CL_DEVICE_TYPE_GPU);
    }
}

TEST(OpenClSetupNoDriver, NoPlatformAtAllIsTheMissingRuntime)
{
    // The loader reads its vendor list once per process, so the check runs in a fresh one.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string empty = QxTest::makeTempDir();
    // A directory without any vendor files leaves the loader with no platform to offer. The
    // "threadsafe" style starts the test program anew and runs this test up to EXPECT_EXIT, so the
    // variable is set in the child before its loader first looks.
    setenv("OCL_ICD_VENDORS", empty.c_str(), 1);
    // Expectations inside the child would not reach this process, so it prints its findings to
    // stderr, where they are matched against the text at the end.
    EXPECT_EXIT(
        {
            DataModel model;
            QxTest::LogCapture log;
            const OpenClSetup::Enumeration result = OpenClSetup().enumerateDevices(model);
            std::fprintf(stderr, "result %d devices %d log %d\n", int(result), int(model.clDevices.size()),
                         int(log.lines().size()));
            std::fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "result 0 devices 0 log 0");
    unsetenv("OCL_ICD_VENDORS");
}

TEST(OpenClSetupEngines, FactoryAndItsSeam)
{
    {
        OpenClSetup setup;
        std::unique_ptr<SurfaceReconstruction> cpu = setup.createEngine(true, nullptr);
        // The cast gives null both for a missing engine and for one of another type, so this one
        // check covers both.
        EXPECT_NE(dynamic_cast<SurfaceReconstructionCPU*>(cpu.get()), nullptr);
        // Without a context the OpenCL engine is refused rather than put on a device of its own choosing.
        EXPECT_NE(QxTest::thrownText([&] { setup.createEngine(false, nullptr); }), "(nothing thrown)");
    }
    // Declared ahead of the seams because the factory below writes to it by reference.
    std::vector<std::pair<bool, ClContext*>> calls;
    OpenClSeams seams;
    seams.engineFactory = [&calls](bool cpuOnly,
                                   ClContext* context) -> std::unique_ptr<SurfaceReconstruction> {
        calls.emplace_back(cpuOnly, context);
        return nullptr;
    };
    {
        ScopedOpenClSeams scoped(seams);
        OpenClSetup setup;
        // An address to compare only: the replaced factory records the pointer and never follows
        // it, so no real context is needed.
        auto* fakeContext = reinterpret_cast<ClContext*>(0x10);
        EXPECT_EQ(setup.createEngine(false, fakeContext), nullptr);
        // The seam stands in for the CPU engine as well, not just for the OpenCL one.
        EXPECT_EQ(setup.createEngine(true, nullptr), nullptr);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], std::make_pair(false, fakeContext));
        // The cast is needed for the pair's type: a bare nullptr would make its second member a
        // std::nullptr_t instead of a ClContext*.
        EXPECT_EQ(calls[1], std::make_pair(true, static_cast<ClContext*>(nullptr)));
    }
    // Outside the scope the real engines are back.
    EXPECT_NE(dynamic_cast<SurfaceReconstructionCPU*>(OpenClSetup().createEngine(true, nullptr).get()),
              nullptr);
}

} // namespace
