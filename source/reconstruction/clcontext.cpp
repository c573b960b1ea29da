/*
 * Wraps the OpenCL runtime: it lists platforms and devices, reads device properties, and sets up a
 * context with one device and one command queue. ClContext::create does the main work in that
 * order, and each step needs the handle made by the one before. The wrappers for events, contexts
 * and queues release their handles on destruction. Failures are logged and returned as codes,
 * empty lists or false; only the public ClContext constructor and defaultContext turn a failed
 * setup into an exception.
 */
#include "reconstruction/clcontext.h"

#include "reconstruction/cllog.h"
#include "reconstruction/clprogram.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <CL/cl_gl.h>
#include <windows.h>
#endif

namespace Quendrix {

// Turns the optional event list into the plain handle array the runtime expects. A null list and
// null entries are both accepted, so the result may be shorter than the input or empty.
std::vector<cl_event> clWaitList(const std::vector<ClEvent*>* waitEvents)
{
    std::vector<cl_event> handles;
    if (waitEvents)
        for (const ClEvent* event : *waitEvents)
            if (event)
                handles.push_back(event->id());
    return handles;
}

// With 100 and 64 this gives 163 / 64 = 2, times 64 = 128, while 128 itself stays 128. An
// alignment of 0 or 1 returns the value as it is, which also avoids a division by zero. The
// alignment need not be a power of two.
std::uint64_t roundUpToMultiple(std::uint64_t value, std::uint64_t alignment)
{
    if (alignment <= 1)
        return value;
    return (value + alignment - 1) / alignment * alignment;
}

// ---------------------------------------------------------------------------------------------------------------
// Platforms

std::vector<ClPlatform*> ClPlatform::getPlatforms()
{
    // The runtime is asked twice, first for the count and then for the handles. The returned
    // objects are allocated here and belong to the caller, who has to delete them. An empty list
    // can mean either an error, which is logged, or no platform at all.
    std::vector<ClPlatform*> platforms;
    cl_uint count = 0;
    cl_int result = clGetPlatformIDs(0, nullptr, &count);
    if (result != CL_SUCCESS) {
        QX_LOG_CL_ERROR("clGetPlatformIDs failed", result);
        return platforms;
    }
    if (count == 0)
        return platforms;
    std::vector<cl_platform_id> ids(count);
    result = clGetPlatformIDs(count, ids.data(), nullptr);
    if (result != CL_SUCCESS) {
        QX_LOG_CL_ERROR("clGetPlatformIDs failed", result);
        return platforms;
    }
    for (cl_platform_id id : ids)
        if (id)
            platforms.push_back(new ClPlatform(id));
    return platforms;
}

std::vector<ClDevice*> ClPlatform::getDevices(const ClPlatform* platform, cl_device_type type)
{
    std::vector<ClDevice*> devices;
    const cl_platform_id platformId = platform ? platform->id() : nullptr;
    cl_uint count = 0;
    cl_int result = clGetDeviceIDs(platformId, type, 0, nullptr, &count);
    if (result == CL_SUCCESS && count > 0) {
        std::vector<cl_device_id> ids(count);
        result = clGetDeviceIDs(platformId, type, count, ids.data(), nullptr);
        if (result == CL_SUCCESS)
            for (cl_device_id id : ids)
                if (id)
                    devices.push_back(new ClDevice(id));
    }
    // A platform without a device of the requested type answers CL_DEVICE_NOT_FOUND. That is an
    // ordinary result, so it yields an empty list without a log entry.
    if (result != CL_SUCCESS && result != CL_DEVICE_NOT_FOUND)
        QX_LOG_CL_ERROR("clGetDeviceIDs failed", result);
    return devices;
}

// ---------------------------------------------------------------------------------------------------------------
// Devices

std::vector<unsigned char> ClDevice::getInfoBytes(cl_device_info parameter, cl_int* error) const
{
    std::vector<unsigned char> bytes;
    size_t size = 0;
    // The first call only asks for the size, the second fills a buffer of exactly that size. If
    // either fails, the result is empty and the code goes to the optional error pointer, so a
    // caller without that pointer cannot tell a failure from an empty property.
    cl_int result = m_id ? clGetDeviceInfo(m_id, parameter, 0, nullptr, &size) : CL_INVALID_DEVICE;
    if (result == CL_SUCCESS && size > 0) {
        bytes.resize(size);
        result = clGetDeviceInfo(m_id, parameter, size, bytes.data(), nullptr);
        if (result != CL_SUCCESS)
            bytes.clear();
    }
    if (error)
        *error = result;
    return bytes;
}

std::vector<size_t> ClDevice::getInfoSizes(cl_device_info parameter, cl_int* error) const
{
    const std::vector<unsigned char> bytes = getInfoBytes(parameter, error);
    // The bytes are an array of size_t: with 8-byte values, 24 bytes become three entries. The
    // division drops an incomplete rest, and copying avoids reading the byte buffer through a
    // pointer of another type.
    std::vector<size_t> values(bytes.size() / sizeof(size_t));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(size_t));
    return values;
}

template <typename T> T ClDevice::getInfoValue(cl_device_info parameter) const
{
    // The runtime refuses a buffer smaller than the value (a cl_bool is 4 bytes), so the whole value is read
    // and only as many bytes as the result holds are kept.
    T value{};
    const std::vector<unsigned char> bytes = getInfoBytes(parameter);
    // A device without the value gives no bytes, and memcpy must not be handed a null source.
    if (!bytes.empty())
        std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof(T)));
    return value;
}

std::uint32_t ClDevice::addressBits() const
{
    return getInfoValue<std::uint32_t>(CL_DEVICE_ADDRESS_BITS);
}
std::uint64_t ClDevice::globalMemSize() const
{
    return getInfoValue<std::uint64_t>(CL_DEVICE_GLOBAL_MEM_SIZE);
}
bool ClDevice::imageSupport() const
{
    return getInfoValue<cl_bool>(CL_DEVICE_IMAGE_SUPPORT) != 0;
}
std::uint64_t ClDevice::localMemSize() const
{
    return getInfoValue<std::uint64_t>(CL_DEVICE_LOCAL_MEM_SIZE);
}
std::uint32_t ClDevice::maxComputeUnits() const
{
    return getInfoValue<std::uint32_t>(CL_DEVICE_MAX_COMPUTE_UNITS);
}
std::uint32_t ClDevice::maxConstantArgs() const
{
    return getInfoValue<std::uint32_t>(CL_DEVICE_MAX_CONSTANT_ARGS);
}
std::uint64_t ClDevice::maxConstantBufferSize() const
{
    return getInfoValue<std::uint64_t>(CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE);
}
std::uint64_t ClDevice::maxMemAllocSize() const
{
    return getInfoValue<std::uint64_t>(CL_DEVICE_MAX_MEM_ALLOC_SIZE);
}
size_t ClDevice::maxWorkGroupSize() const
{
    return getInfoValue<size_t>(CL_DEVICE_MAX_WORK_GROUP_SIZE);
}
std::vector<size_t> ClDevice::maxWorkItemSizes() const
{
    return getInfoSizes(CL_DEVICE_MAX_WORK_ITEM_SIZES);
}

static std::string bytesToString(const std::vector<unsigned char>& bytes)
{
    // The runtime counts the terminating zero as part of the text. Cutting at the first zero keeps
    // it out of the string, where it would break comparisons and joined messages.
    std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find('\0');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

std::string ClDevice::name() const
{
    return bytesToString(getInfoBytes(CL_DEVICE_NAME));
}
std::string ClDevice::vendor() const
{
    return bytesToString(getInfoBytes(CL_DEVICE_VENDOR));
}

std::uint32_t ClDevice::baseAddressAlignment() const
{
    // The runtime reports the alignment in bits.
    const std::uint32_t bits = getInfoValue<std::uint32_t>(CL_DEVICE_MEM_BASE_ADDR_ALIGN);
    // A reported 1024 bits becomes 128 bytes. If the query fails, the value is 0 and the result 1,
    // which alignOffset then treats as no alignment at all.
    return std::max<std::uint32_t>(1, bits / 8);
}

std::uint64_t ClDevice::alignOffset(std::uint64_t offset) const
{
    return roundUpToMultiple(offset, baseAddressAlignment());
}

// ---------------------------------------------------------------------------------------------------------------
// Events, context handles and queues

ClEvent::~ClEvent()
{
    if (m_id)
        clReleaseEvent(m_id);
}

ClContextHandle::~ClContextHandle()
{
    if (m_id)
        clReleaseContext(m_id);
}

ClCommandQueue::ClCommandQueue(const ClContextHandle* context, const ClDevice* device, bool profiling,
                               bool outOfOrder)
{
    cl_command_queue_properties properties = 0;
    if (outOfOrder)
        properties |= CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
    if (profiling)
        properties |= CL_QUEUE_PROFILING_ENABLE;
    // This start value is what gets logged when there is no valid context and the creation call is
    // skipped.
    cl_int result = CL_INVALID_CONTEXT;
    if (context && context->isValid())
        m_id = clCreateCommandQueue(context->id(), device ? device->id() : nullptr, properties, &result);
    if (result != CL_SUCCESS || !m_id) {
        QX_LOG_CL_ERROR("Couldn't create OpenCL command queue", result);
        if (m_id)
            clReleaseCommandQueue(m_id);
        // A null handle marks the queue as unusable. The constructor does not throw, so the
        // creator has to ask isValid(), as ClContext::create does.
        m_id = nullptr;
    }
}

ClCommandQueue::~ClCommandQueue()
{
    if (m_id)
        clReleaseCommandQueue(m_id);
}

int ClCommandQueue::enqueueKernel(const ClKernel& kernel, int dimensions, const std::uint32_t* globalSizes,
                                  const std::uint32_t* localSizes, const ClEventList* waitEvents,
                                  ClEvent** event)
{
    cl_event launched = nullptr;
    // Stays in place, and is returned, when the number of dimensions is outside 1 to 3 or a size
    // array is missing; the runtime is then not called.
    cl_int result = CL_INVALID_WORK_DIMENSION;
    if (dimensions >= 1 && dimensions <= 3 && globalSizes && localSizes) {
        // The runtime reads size_t values, which may be wider than the 32-bit sizes passed in, so
        // they are copied one by one instead of casting the pointer.
        size_t global[3] = {0, 0, 0};
        size_t local[3] = {0, 0, 0};
        for (int i = 0; i < dimensions; ++i) {
            global[i] = globalSizes[i];
            local[i] = localSizes[i];
        }
        const std::vector<cl_event> waitList = clWaitList(waitEvents);
        result =
            clEnqueueNDRangeKernel(m_id, kernel.id(), static_cast<cl_uint>(dimensions), nullptr, global,
                                   local, static_cast<cl_uint>(waitList.size()),
                                   waitList.empty() ? nullptr : waitList.data(), event ? &launched : nullptr);
    }
    if (result != CL_SUCCESS) {
        QX_LOG_CL_ERROR("Couldn't enqueue kernel", result);
        if (launched)
            clReleaseEvent(launched);
        launched = nullptr;
    }
    // The caller gets an object to own even after a failure; it then holds a null handle, which
    // waitForEvents answers with CL_INVALID_EVENT.
    if (event)
        *event = new ClEvent(launched);
    return result;
}

int ClCommandQueue::waitForEvents(const ClEvent* event)
{
    // Blocks on the host: the caller goes on to use what the event's command produced.
    if (!event || !event->isValid())
        return CL_INVALID_EVENT;
    const cl_event handle = event->id();
    return clWaitForEvents(1, &handle);
}

// ---------------------------------------------------------------------------------------------------------------
// Context

ClContext::ClContext(const ClPlatform* platform, const ClDevice* device, bool glSharing, bool profiling,
                     ClContextHandle* existingContext, NotifyCallback callback, void* userData)
{
    // The device type matters only when there is neither a usable existing context nor both a
    // platform and a device. The search then accepts devices of every type, whereas defaultContext
    // asks for the platform's default one.
    if (!create(platform, device, glSharing, profiling, existingContext, callback, userData,
                CL_DEVICE_TYPE_ALL))
        throw std::runtime_error("Couldn't create OpenCL context");
}

ClContext::~ClContext() = default;

namespace {

// The property list of both creation calls; false when it cannot be built.
bool contextProperties(cl_platform_id platform, bool glSharing,
                       std::vector<cl_context_properties>& properties)
{
    properties.clear();
    if (glSharing) {
#ifdef _WIN32
        properties.push_back(CL_GL_CONTEXT_KHR);
        // Both calls return what is current on the calling thread, so the OpenGL context to share
        // must be made current there before the OpenCL context is created.
        properties.push_back(reinterpret_cast<cl_context_properties>(wglGetCurrentContext()));
        properties.push_back(CL_WGL_HDC_KHR);
        properties.push_back(reinterpret_cast<cl_context_properties>(wglGetCurrentDC()));
#else
        LOG4CXX_ERROR(getLogger(), "OpenCL-OpenGL context sharing is not supported on this system");
        return false;
#endif
    }
    properties.push_back(CL_CONTEXT_PLATFORM);
    properties.push_back(reinterpret_cast<cl_context_properties>(platform));
    // The runtime reads key and value pairs until it meets this zero.
    properties.push_back(0);
    return true;
}

} // namespace

bool ClContext::create(const ClPlatform* platform, const ClDevice* device, bool glSharing, bool profiling,
                       ClContextHandle* existingContext, NotifyCallback callback, void* userData,
                       cl_device_type deviceType)
{
    // The old objects go in reverse order of their creation, the queue before the context it was
    // made from. After a failed create nothing of the previous setup remains.
    m_queue.reset();
    m_device.reset();
    m_context.reset();

    // The context is handed over whether or not it is usable.
    std::unique_ptr<ClContextHandle> existing(existingContext);
    if (existing && existing->isValid()) {
        m_context = std::move(existing);
    } else if (platform && device) {
        std::vector<cl_context_properties> properties;
        if (!contextProperties(platform->id(), glSharing, properties))
            return false;
        cl_int result = CL_SUCCESS;
        const cl_device_id deviceId = device->id();
        cl_context id = clCreateContext(properties.data(), 1, &deviceId, callback, userData, &result);
        if (result != CL_SUCCESS || !id) {
            QX_LOG_CL_ERROR("Couldn't create context", result);
            if (id)
                clReleaseContext(id);
        } else {
            m_context.reset(new ClContextHandle(id));
        }
    } else {
        std::vector<std::unique_ptr<ClPlatform>> platforms;
        // The raw pointers are wrapped immediately, so every platform object is freed on each way
        // out of this branch.
        for (ClPlatform* p : ClPlatform::getPlatforms())
            platforms.emplace_back(p);
        if (platforms.empty()) {
            LOG4CXX_ERROR(getLogger(), "No OpenCL platforms found");
            return false;
        }
        // The first platform that yields a context wins. One without a device of the wanted type
        // fails and is skipped, so an error logged here does not mean that the whole search
        // failed.
        for (const auto& candidate : platforms) {
            std::vector<cl_context_properties> properties;
            if (!contextProperties(candidate->id(), glSharing, properties))
                return false;
            cl_int result = CL_SUCCESS;
            cl_context id =
                clCreateContextFromType(properties.data(), deviceType, callback, userData, &result);
            if (result != CL_SUCCESS || !id) {
                QX_LOG_CL_ERROR("Couldn't create context", result);
                if (id)
                    clReleaseContext(id);
                continue;
            }
            m_context.reset(new ClContextHandle(id));
            break;
        }
    }
    if (!m_context) {
        LOG4CXX_ERROR(getLogger(), "Couldn't create OpenCL context");
        return false;
    }

    // The devices are read back from the context instead of using the device argument, because an
    // existing context or one created by type brings its own. This way the queue's device is sure
    // to belong to the context.
    size_t size = 0;
    std::vector<cl_device_id> devices;
    cl_int result = clGetContextInfo(m_context->id(), CL_CONTEXT_DEVICES, 0, nullptr, &size);
    if (result == CL_SUCCESS && size >= sizeof(cl_device_id)) {
        devices.resize(size / sizeof(cl_device_id));
        result = clGetContextInfo(m_context->id(), CL_CONTEXT_DEVICES, devices.size() * sizeof(cl_device_id),
                                  devices.data(), nullptr);
    }
    if (result != CL_SUCCESS)
        devices.clear();
    devices.erase(std::remove(devices.begin(), devices.end(), nullptr), devices.end());
    if (devices.empty()) {
        LOG4CXX_ERROR(getLogger(), "Didn't find any OpenCL devices");
        m_context.reset();
        return false;
    }

    // Only the first device is used, even if the context holds several. The queue is created in
    // order, so its commands run in the sequence they were enqueued.
    m_device.reset(new ClDevice(devices.front()));
    m_queue.reset(new ClCommandQueue(m_context.get(), m_device.get(), profiling, false));
    if (!m_queue->isValid()) {
        LOG4CXX_ERROR(getLogger(), "Couldn't create command queue");
        // A context without a queue is of no use here, so all three members are cleared together
        // and no half-built state stays behind.
        m_queue.reset();
        m_device.reset();
        m_context.reset();
        return false;
    }
    return true;
}

ClContext* ClContext::defaultContext()
{
    // Created on first use and shared by all callers; the returned pointer stays owned here and
    // must not be deleted. If creation throws, the instance is still empty and the next call tries
    // again.
    static std::unique_ptr<ClContext> instance;
    if (!instance) {
        std::unique_ptr<ClContext> context(new ClContext());
        if (!context->create(nullptr, nullptr, false, false, nullptr, nullptr, nullptr,
                             CL_DEVICE_TYPE_DEFAULT))
            throw std::runtime_error("Couldn't create OpenCL context");
        instance = std::move(context);
    }
    return instance.get();
}

int ClContext::waitForEvents(const ClEvent* event)
{
    // Without a queue, as after a failed create, this gives an error code instead of dereferencing
    // null.
    if (!m_queue)
        return CL_INVALID_COMMAND_QUEUE;
    return m_queue->waitForEvents(event);
}

} // namespace Quendrix
