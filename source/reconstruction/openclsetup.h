#pragma once
// The choice of the OpenCL device the reconstruction runs on, without widgets: the enumeration of
// usable devices into the data model (integrated Intel GPUs only on processors of the fourth Core
// generation or later), their order and log lines, the context of a chosen device, and the
// engine factory (the OpenCL engine on a context, or the CPU engine).
//
// The main window drives it from initCL and onDeviceChanged and shows the boxes; this class only
// logs. Three seams exist for tests and benchmarks (ScopedOpenClSeams): the device-type mask of
// the enumeration, the processor test and the engine factory.

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quendrix {

class ClContext;
class ClDevice;
class DataModel;
class SurfaceReconstruction;

/// What the order and the log lines of a device use.
struct ClDeviceInfo
{
    std::string vendor;
    std::string name;
    std::uint64_t globalMemSize = 0;
    std::uint64_t localMemSize = 0;
    std::uint64_t maxConstantBufferSize = 0;
    std::uint64_t maxMemAllocSize = 0;
    std::uint32_t addressBits = 0;
    std::uint32_t maxConstantArgs = 0;
    std::uint32_t maxComputeUnits = 0;
    std::size_t maxWorkGroupSize = 0;
    bool imageSupport = false;
    std::vector<std::size_t> maxWorkItemSizes;
};

ClDeviceInfo readDeviceInfo(const ClDevice& device);

/// True when the vendor text names Intel (exact capitals).
bool isIntelVendor(const std::string& vendor);

/// The device order: a comes before b when a is not an Intel device and b is, or when neither is
/// and a offers the larger maximum work-group size. (Two Intel devices keep their order.)
bool clDeviceComesBefore(const ClDeviceInfo& a, const ClDeviceInfo& b);

/// Positions of the devices that may be used, in that order (ties keep their given order): all of
/// them, less those of an Intel vendor unless intelAllowed.
std::vector<std::size_t> clDeviceChoice(const std::vector<ClDeviceInfo>& devices, bool intelAllowed);

/// The information-level lines logged for device `number` (counted from 1).
std::vector<std::string> clDeviceDescription(int number, const ClDeviceInfo& device);

using EngineFactory = std::function<std::unique_ptr<SurfaceReconstruction>(bool cpuOnly, ClContext* context)>;

/// Replacements of the set-up's outside dependencies; an empty member keeps the real one.
struct OpenClSeams
{
    /// Device types the enumeration asks each platform for.
    cl_device_type deviceTypes = CL_DEVICE_TYPE_GPU;
    /// 1 when the processor passes the fourth-generation Core test, else 0.
    std::function<int()> processorTest;
    /// Makes the engine; called on a thread-pool thread or on the GUI thread.
    EngineFactory engineFactory;
};

/// Installs seams for its lifetime (process-wide) and restores the previous ones afterwards.
class ScopedOpenClSeams
{
  public:
    explicit ScopedOpenClSeams(OpenClSeams seams);
    ~ScopedOpenClSeams();
    ScopedOpenClSeams(const ScopedOpenClSeams&) = delete;
    ScopedOpenClSeams& operator=(const ScopedOpenClSeams&) = delete;

  private:
    std::shared_ptr<const OpenClSeams> m_previous;
};

class OpenClSetup
{
  public:
    enum class Enumeration {
        NoDriver, ///< no OpenCL platform at all: no runtime or no driver installed
        NoDevice, ///< platforms, but no usable device of the asked types
        Found     ///< at least one device listed
    };

    /// Takes the seams in force now.
    OpenClSetup();

    /// Appends every usable device of every platform to the model's device list (new platform and
    /// device holders the caller deletes, releaseDevices), sorted by clDeviceComesBefore, and logs
    /// the lines of clDeviceDescription for each. Devices of an Intel vendor are left out unless
    /// the processor test passes. The list is expected empty.
    Enumeration enumerateDevices(DataModel& model) const;

    /// A context on entry `index` of the model's device list, stored in the model (the previous
    /// one is expected deleted); logs "Using OpenCL device " + the device's name. Throws
    /// std::runtime_error when the index is not listed or the context cannot be created.
    void createContext(DataModel& model, int index) const;

    /// Deletes the model's context and forgets it.
    static void releaseContext(DataModel& model);
    /// Deletes every platform and device holder of the model's list and empties it.
    static void releaseDevices(DataModel& model);

    /// The CPU engine when cpuOnly, otherwise the OpenCL engine on context. Throws when the
    /// engine cannot be made (no context, a program that does not build, no memory).
    std::unique_ptr<SurfaceReconstruction> createEngine(bool cpuOnly, ClContext* context) const;

    /// Whether devices of an Intel vendor may be used. The processor's own answer is asked once
    /// per process.
    bool intelDevicesAllowed() const;

    cl_device_type deviceTypes() const;

  private:
    std::shared_ptr<const OpenClSeams> m_seams;
};

} // namespace Quendrix
