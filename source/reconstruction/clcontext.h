#pragma once
// Thin wrappers over the OpenCL host API: platforms, devices, events, command queues and the context that
// bundles one OpenCL context with its first device and an in-order queue.
//
// Failing creation, enumeration, transfer and launch calls are logged at error level as the message followed
// by the OpenCL error code in parentheses; constructors that cannot produce a usable object throw
// std::runtime_error with the message alone.

#include <CL/cl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quendrix {

class ClDevice;
class ClEvent;
class ClKernel;

/// Optional wait lists of the enqueue operations.
using ClEventList = std::vector<ClEvent*>;

/// The smallest multiple of alignment that is not below value; alignment 0 or 1 leaves value unchanged.
std::uint64_t roundUpToMultiple(std::uint64_t value, std::uint64_t alignment);

class ClPlatform
{
  public:
    explicit ClPlatform(cl_platform_id id = nullptr) : m_id(id) {}

    bool isValid() const { return m_id != nullptr; }
    cl_platform_id id() const { return m_id; }

    /// Every platform the runtime reports, in its order; the caller owns the wrappers. Empty on failure.
    static std::vector<ClPlatform*> getPlatforms();
    /// The devices of one platform matching the device-type bit mask; the caller owns the wrappers. Empty on
    /// failure and, silently, when the platform has no such device.
    static std::vector<ClDevice*> getDevices(const ClPlatform* platform, cl_device_type type);

  private:
    cl_platform_id m_id;
};

/// A device id and its property queries. A failing query (or a null id) yields 0, an empty list or an empty
/// string.
class ClDevice
{
  public:
    explicit ClDevice(cl_device_id id = nullptr) : m_id(id) {}

    bool isValid() const { return m_id != nullptr; }
    cl_device_id id() const { return m_id; }

    std::uint32_t addressBits() const;
    std::uint64_t globalMemSize() const;
    bool imageSupport() const;
    std::uint64_t localMemSize() const;
    std::uint32_t maxComputeUnits() const;
    std::uint32_t maxConstantArgs() const;
    std::uint64_t maxConstantBufferSize() const;
    std::uint64_t maxMemAllocSize() const;
    size_t maxWorkGroupSize() const;
    std::vector<size_t> maxWorkItemSizes() const;
    std::string name() const;
    std::string vendor() const;

    /// Alignment in bytes that a sub-buffer origin needs on this device (at least 1).
    std::uint32_t baseAddressAlignment() const;
    /// offset rounded up to the base-address alignment, so that a sub-buffer can start there.
    std::uint64_t alignOffset(std::uint64_t offset) const;

    /// Raw bytes of a parameter.
    std::vector<unsigned char> getInfoBytes(cl_device_info parameter, cl_int* error = nullptr) const;
    /// A parameter read as an array of size_t.
    std::vector<size_t> getInfoSizes(cl_device_info parameter, cl_int* error = nullptr) const;

  private:
    template <typename T> T getInfoValue(cl_device_info parameter) const;

    cl_device_id m_id;
};

/// Owns one event; releases it on destruction.
class ClEvent
{
  public:
    explicit ClEvent(cl_event id = nullptr) : m_id(id) {}
    ~ClEvent();
    ClEvent(const ClEvent&) = delete;
    ClEvent& operator=(const ClEvent&) = delete;

    bool isValid() const { return m_id != nullptr; }
    cl_event id() const { return m_id; }

  private:
    cl_event m_id;
};

/// Owns one OpenCL context handle; releases it on destruction.
class ClContextHandle
{
  public:
    explicit ClContextHandle(cl_context id = nullptr) : m_id(id) {}
    ~ClContextHandle();
    ClContextHandle(const ClContextHandle&) = delete;
    ClContextHandle& operator=(const ClContextHandle&) = delete;

    bool isValid() const { return m_id != nullptr; }
    cl_context id() const { return m_id; }

  private:
    cl_context m_id;
};

/// Owns one command queue; releases it on destruction.
class ClCommandQueue
{
  public:
    /// Logs "Couldn't create OpenCL command queue (code)" and holds a null handle when the creation fails.
    ClCommandQueue(const ClContextHandle* context, const ClDevice* device, bool profiling, bool outOfOrder);
    ~ClCommandQueue();
    ClCommandQueue(const ClCommandQueue&) = delete;
    ClCommandQueue& operator=(const ClCommandQueue&) = delete;

    bool isValid() const { return m_id != nullptr; }
    cl_command_queue id() const { return m_id; }

    /// Launches kernel over dimensions (1 to 3) with no global offset; returns the OpenCL error code. When
    /// event is given it receives a new ClEvent (owned by the caller), whose handle is null when the launch
    /// failed.
    int enqueueKernel(const ClKernel& kernel, int dimensions, const std::uint32_t* globalSizes,
                      const std::uint32_t* localSizes, const ClEventList* waitEvents = nullptr,
                      ClEvent** event = nullptr);

    /// Blocks the host until event has completed; returns the OpenCL result without logging.
    int waitForEvents(const ClEvent* event);

  private:
    cl_command_queue m_id = nullptr;
};

/// An OpenCL context with its first device and an in-order command queue on that device.
class ClContext
{
  public:
    using NotifyCallback = void(CL_CALLBACK*)(const char* errorInfo, const void* privateInfo, size_t size,
                                              void* userData);

    /// Creates the context for every device type; takes ownership of existingContext. Throws
    /// std::runtime_error("Couldn't create OpenCL context") when that fails. OpenCL-OpenGL sharing is refused
    /// on this platform.
    ClContext(const ClPlatform* platform, const ClDevice* device, bool glSharing = false,
              bool profiling = false, ClContextHandle* existingContext = nullptr,
              NotifyCallback callback = nullptr, void* userData = nullptr);
    ~ClContext();
    ClContext(const ClContext&) = delete;
    ClContext& operator=(const ClContext&) = delete;

    /// The creation itself: adopts existingContext when it is valid, else creates from the given platform and
    /// device, else from the first platform offering deviceType. Logs and returns false on failure.
    bool create(const ClPlatform* platform, const ClDevice* device, bool glSharing, bool profiling,
                ClContextHandle* existingContext, NotifyCallback callback, void* userData,
                cl_device_type deviceType);

    /// The process-wide context on the default device, created on first use and released at exit. Throws
    /// std::runtime_error("Couldn't create OpenCL context") when it cannot be created; the next call tries
    /// again.
    static ClContext* defaultContext();

    /// Blocks until event has completed, as ClCommandQueue::waitForEvents on this context's queue.
    int waitForEvents(const ClEvent* event);

    ClContextHandle* context() const { return m_context.get(); }
    ClDevice* device() const { return m_device.get(); }
    ClCommandQueue* queue() const { return m_queue.get(); }

  private:
    ClContext() = default;

    // Declared in this order so that the queue goes first, then the device wrapper, then the context.
    std::unique_ptr<ClContextHandle> m_context;
    std::unique_ptr<ClDevice> m_device;
    std::unique_ptr<ClCommandQueue> m_queue;
};

} // namespace Quendrix
