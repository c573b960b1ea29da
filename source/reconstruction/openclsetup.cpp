/*
 * Finds the OpenCL devices the reconstruction may run on, sorts them, and makes the context and
 * the engine for a chosen one. The enumeration copies each device's properties into a plain
 * ClDeviceInfo, so that filter, order and log lines work on values alone. The replaceable
 * dependencies sit behind one process-wide shared pointer under a mutex; a set-up copies that
 * pointer when constructed and keeps it for life. The calls build on each other: enumerateDevices
 * fills the model's list, createContext picks an entry of it, and createEngine takes the resulting
 * context.
 */
#include "reconstruction/openclsetup.h"

#include "core/datamodel.h"
#include "core/logging.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"
#include "sensors/cpufeatures.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace Quendrix {

namespace {

// Guards the pointer behind currentSeams; the seams it points to are const and need no lock to
// read.
std::mutex g_seamsMutex;

// Returns a reference to the shared pointer itself, so the caller must hold g_seamsMutex for as
// long as it uses it.
std::shared_ptr<const OpenClSeams>& currentSeams()
{
    static std::shared_ptr<const OpenClSeams> seams = std::make_shared<OpenClSeams>();
    return seams;
}

// Hands out a copy of the pointer: its holder keeps these seams alive even when others are
// installed meanwhile.
std::shared_ptr<const OpenClSeams> seamsInForce()
{
    std::lock_guard<std::mutex> lock(g_seamsMutex);
    return currentSeams();
}

/// The processor's own answer: -1 until asked, then 0 or 1 for the rest of the process.
std::atomic<int> g_fourthGenerationCore{-1};

} // namespace

// --- Device information ------------------------------------------------------------------------

ClDeviceInfo readDeviceInfo(const ClDevice& device)
{
    ClDeviceInfo info;
    info.vendor = device.vendor();
    info.name = device.name();
    info.globalMemSize = device.globalMemSize();
    info.localMemSize = device.localMemSize();
    info.maxConstantBufferSize = device.maxConstantBufferSize();
    info.maxMemAllocSize = device.maxMemAllocSize();
    info.addressBits = device.addressBits();
    info.maxConstantArgs = device.maxConstantArgs();
    info.maxComputeUnits = device.maxComputeUnits();
    info.maxWorkGroupSize = device.maxWorkGroupSize();
    info.imageSupport = device.imageSupport();
    info.maxWorkItemSizes = device.maxWorkItemSizes();
    return info;
}

// Searches anywhere in the text, so that "Intel(R) Corporation" matches as well.
bool isIntelVendor(const std::string& vendor)
{
    return vendor.find("Intel") != std::string::npos;
}

// Equal devices give false both ways round, as the sort requires. Group sizes 256 and 1024 from
// other vendors and 512 from Intel are ordered 1024, 256, 512.
bool clDeviceComesBefore(const ClDeviceInfo& a, const ClDeviceInfo& b)
{
    // Decided before b is looked at: two Intel devices tie, whatever their group sizes.
    if (isIntelVendor(a.vendor))
        return false;
    return isIntelVendor(b.vendor) || b.maxWorkGroupSize < a.maxWorkGroupSize;
}

// Sorts positions, not the infos, because enumerateDevices uses them to index two parallel lists.
// Group sizes 256, 1024, 256 without an Intel device give 1, 0, 2.
std::vector<std::size_t> clDeviceChoice(const std::vector<ClDeviceInfo>& devices, bool intelAllowed)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (intelAllowed || !isIntelVendor(devices[i].vendor))
            order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&devices](std::size_t a, std::size_t b) {
        return clDeviceComesBefore(devices[a], devices[b]);
    });
    return order;
}

std::vector<std::string> clDeviceDescription(int number, const ClDeviceInfo& device)
{
    std::string workItems;
    for (std::size_t size : device.maxWorkItemSizes)
        workItems += std::to_string(size) + " ";
    // The shifts divide by 1024 or 1024 x 1024 and round down: 1610612736 bytes are shown as 1536
    // MB.
    return {
        "Device " + std::to_string(number),
        "Device vendor: " + device.vendor,
        "Device name: " + device.name,
        "Global device memory: " + std::to_string(device.globalMemSize >> 20) + " MB",
        "Local device memory: " + std::to_string(device.localMemSize >> 10) + " KB",
        "Constant device memory: " + std::to_string(device.maxConstantBufferSize >> 10) + " KB",
        "Max memory allocation size: " + std::to_string(device.maxMemAllocSize >> 20) + " MB",
        "Address bits: " + std::to_string(device.addressBits) + " bits",
        "Max constant args: " + std::to_string(device.maxConstantArgs),
        "Max compute units: " + std::to_string(device.maxComputeUnits),
        "Max workgroups: " + std::to_string(device.maxWorkGroupSize),
        "Image support: " + std::string(device.imageSupport ? "1" : "0"),
        "Max work item sizes: " + workItems,
    };
}

// --- Seams -------------------------------------------------------------------------------------

ScopedOpenClSeams::ScopedOpenClSeams(OpenClSeams seams)
{
    // Saving and replacing happen under one lock, so no other installation can slip in between.
    // Nested scopes must end in reverse order, as each puts back what it found. Set-ups
    // constructed earlier keep their own seams.
    std::lock_guard<std::mutex> lock(g_seamsMutex);
    m_previous = currentSeams();
    currentSeams() = std::make_shared<const OpenClSeams>(std::move(seams));
}

ScopedOpenClSeams::~ScopedOpenClSeams()
{
    std::lock_guard<std::mutex> lock(g_seamsMutex);
    currentSeams() = m_previous;
}

// --- Set-up ------------------------------------------------------------------------------------

OpenClSetup::OpenClSetup() : m_seams(seamsInForce()) {}

cl_device_type OpenClSetup::deviceTypes() const
{
    return m_seams->deviceTypes;
}

bool OpenClSetup::intelDevicesAllowed() const
{
    // A replaced test is asked at each call and its answer is not stored, so it leaves no trace in
    // the process-wide value.
    if (m_seams->processorTest)
        return m_seams->processorTest() == 1;
    int known = g_fourthGenerationCore.load();
    if (known < 0) {
        known = isFourthGenerationCore();
        g_fourthGenerationCore = known;
    }
    return known == 1;
}

OpenClSetup::Enumeration OpenClSetup::enumerateDevices(DataModel& model) const
{
    // Asked directly so that a machine without any driver is told apart from a failing query.
    cl_uint platformCount = 0;
    // With no room for ids the call only reports how many platforms there are.
    if (clGetPlatformIDs(0, nullptr, &platformCount) != CL_SUCCESS || platformCount == 0)
        return Enumeration::NoDriver;

    const bool intelAllowed = intelDevicesAllowed();

    struct Candidate
    {
        cl_platform_id platform;
        cl_device_id device;
    };
    // Filled in step with infos: the same index means the same device in both.
    std::vector<Candidate> candidates;
    std::vector<ClDeviceInfo> infos;
    // These holders serve the query only and are deleted on return, also when something throws;
    // the model gets new ones made from the ids.
    std::vector<std::unique_ptr<ClPlatform>> platforms;
    for (ClPlatform* platform : ClPlatform::getPlatforms())
        platforms.emplace_back(platform);
    for (const auto& platform : platforms) {
        std::vector<std::unique_ptr<ClDevice>> devices;
        for (ClDevice* device : ClPlatform::getDevices(platform.get(), m_seams->deviceTypes))
            devices.emplace_back(device);
        for (const auto& device : devices) {
            candidates.push_back({platform->id(), device->id()});
            infos.push_back(readDeviceInfo(*device));
        }
    }

    const std::vector<std::size_t> order = clDeviceChoice(infos, intelAllowed);
    // Counts the sorted, filtered devices, so "Device 1" is the first entry of a list that started
    // empty.
    int number = 1;
    for (std::size_t i : order) {
        model.clDevices.emplace_back(new ClPlatform(candidates[i].platform),
                                     new ClDevice(candidates[i].device));
        for (const std::string& line : clDeviceDescription(number++, infos[i]))
            LOG4CXX_INFO(getLogger(), line);
    }
    return model.clDevices.empty() ? Enumeration::NoDevice : Enumeration::Found;
}

void OpenClSetup::createContext(DataModel& model, int index) const
{
    // Tested while still signed; -1 cast to size_t would be a huge index.
    if (index < 0 || index >= static_cast<int>(model.clDevices.size()))
        throw std::runtime_error("No OpenCL device " + std::to_string(index));
    const auto& entry = model.clDevices[static_cast<std::size_t>(index)];
    model.clContext = new ClContext(entry.first, entry.second);
    LOG4CXX_INFO(getLogger(), "Using OpenCL device " + entry.second->name());
}

void OpenClSetup::releaseContext(DataModel& model)
{
    delete model.clContext;
    // Cleared so that a second call deletes a null pointer, which does nothing.
    model.clContext = nullptr;
}

void OpenClSetup::releaseDevices(DataModel& model)
{
    for (auto& entry : model.clDevices) {
        delete entry.first;
        delete entry.second;
    }
    model.clDevices.clear();
}

std::unique_ptr<SurfaceReconstruction> OpenClSetup::createEngine(bool cpuOnly, ClContext* context) const
{
    // A replaced factory stands in for both engines and also receives a null context, as the check
    // below is not reached.
    if (m_seams->engineFactory)
        return m_seams->engineFactory(cpuOnly, context);
    if (cpuOnly)
        return std::make_unique<SurfaceReconstructionCPU>();
    // The engine would fall back on a default context of its own choosing.
    if (!context)
        throw std::runtime_error("No OpenCL context for the OpenCL reconstruction");
    return std::make_unique<SurfaceReconstructionGPU>(context);
}

} // namespace Quendrix
