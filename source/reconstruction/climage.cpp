/*
 * Keeps an image's pixels in an OpenCL memory object, either a plain buffer or a 2-D or 3-D image,
 * and copies them to and from host memory. Construction settles the geometry and creates the
 * object; the kind stored then decides whether later transfers use the buffer or the image calls.
 * Transfers go through the queue of the one context held by the object and can wait on earlier
 * events. Creation failures throw, whereas a refused transfer is reported by the return value. The
 * host-side pixel pointers are null, so the contents are reachable only through these transfers or
 * from a kernel.
 */
#include "reconstruction/climage.h"

#include "reconstruction/cllog.h"

#include <memory>
#include <stdexcept>

namespace Quendrix {

namespace {

// An access value other than ReadOnly or WriteOnly falls back to read-write. The flag limits what
// kernels may do with the object, not the host, so a ReadOnly image can still be filled with
// write().
cl_mem_flags accessFlags(int access)
{
    switch (access) {
    case ClImage::ReadOnly:
        return CL_MEM_READ_ONLY;
    case ClImage::WriteOnly:
        return CL_MEM_WRITE_ONLY;
    default:
        return CL_MEM_READ_WRITE;
    }
}

// For failures that have no OpenCL error code to log. It never returns, so callers need no return
// statement after it.
[[noreturn]] void logAndThrow(const std::string& message)
{
    LOG4CXX_ERROR(getLogger(), message);
    throw std::runtime_error(message);
}

} // namespace

// Channel order and element type are settled independently, and 0 in either argument means "derive
// it". With both 0, 4 channels of UnsignedByte give CL_RGBA with CL_UNSIGNED_INT8. Three channels
// fail when the order is derived but pass when the caller names an order. On failure format may
// already be partly filled, so it should be used only after a true result.
bool ClImage::imageFormat(int channels, int type, cl_channel_order channelOrder, cl_channel_type channelType,
                          cl_image_format& format, std::string& error)
{
    format.image_channel_order = channelOrder;
    format.image_channel_data_type = channelType;
    if (channelOrder == 0) {
        switch (channels) {
        case 1:
            format.image_channel_order = CL_R;
            break;
        case 2:
            format.image_channel_order = CL_RA;
            break;
        case 4:
            format.image_channel_order = CL_RGBA;
            break;
        default:
            error = "Only 1, 2 and 4-channel OpenCL images are supported";
            return false;
        }
    }
    if (channelType == 0) {
        switch (type) {
        case TypeCode::Byte:
            // The integer formats are the unnormalised ones: a kernel reads the stored integers
            // with read_imagei or read_imageui, not values scaled to 0..1.
            format.image_channel_data_type = CL_SIGNED_INT8;
            break;
        case TypeCode::UnsignedByte:
            format.image_channel_data_type = CL_UNSIGNED_INT8;
            break;
        case TypeCode::Short:
            format.image_channel_data_type = CL_SIGNED_INT16;
            break;
        case TypeCode::UnsignedShort:
            format.image_channel_data_type = CL_UNSIGNED_INT16;
            break;
        case TypeCode::Int:
            format.image_channel_data_type = CL_SIGNED_INT32;
            break;
        case TypeCode::UnsignedInt:
            format.image_channel_data_type = CL_UNSIGNED_INT32;
            break;
        case TypeCode::Float:
            format.image_channel_data_type = CL_FLOAT;
            break;
        case TypeCode::HalfFloat:
            format.image_channel_data_type = CL_HALF_FLOAT;
            break;
        case TypeCode::Double:
            error = "Double OpenCL images are not supported";
            return false;
        default:
            error = "Unsupported OpenCL image element type";
            return false;
        }
    }
    return true;
}

ClImage::ClImage(int kind, int access, const Image& shape, const void* hostData,
                 cl_channel_order channelOrder, cl_channel_type channelType, ClContext* context)
    : Image(shape), m_context(context ? context : ClContext::defaultContext())
{
    // create() returns false only for an unknown kind and throws for its other failures, which is
    // why this message can be so specific. If it throws, the destructor does not run, but nothing
    // leaks because m_memory is assigned only once creation has succeeded.
    if (!create(kind, access, shape, hostData, channelOrder, channelType))
        logAndThrow("Unknown OpenCL memory kind");
}

// The sub-buffer shares storage with the parent, so writes through one show up in the other. Type
// and the remaining properties are copied from the parent first, then the geometry is replaced.
// The region passed to OpenCL comes from origin and size alone, so the caller has to keep size in
// step with the geometry.
ClImage::ClImage(int access, const ClImage& parent, std::uint32_t origin, std::uint32_t size, int width,
                 int height, int slices, int channels, ClContext* context)
    : Image(parent), m_context(context ? context : ClContext::defaultContext()), m_kind(KindBuffer),
      m_access(access)
{
    m_width = width;
    m_height = height;
    m_slices = slices;
    m_channels = channels;
    if (parent.m_kind != KindBuffer || !parent.m_memory)
        logAndThrow("Sub-buffers only exist for OpenCL buffers");
    cl_buffer_region region;
    region.origin = origin;
    region.size = size;
    cl_int result = CL_SUCCESS;
    m_memory = clCreateSubBuffer(parent.m_memory, accessFlags(access), CL_BUFFER_CREATE_TYPE_REGION, &region,
                                 &result);
    if (result != CL_SUCCESS || !m_memory) {
        QX_LOG_CL_ERROR("Couldn't create OpenCL sub-buffer", result);
        // The destructor does not run when a constructor throws, so a handle must be released
        // here.
        if (m_memory)
            clReleaseMemObject(m_memory);
        m_memory = nullptr;
        throw std::runtime_error("Couldn't create OpenCL sub-buffer");
    }
}

ClImage::~ClImage()
{
    if (m_memory)
        clReleaseMemObject(m_memory);
}

int ClImage::storageKind() const
{
    return StorageOpenCL;
}
// Null tells callers that there are no host pixels. It also makes uploadSameShape() reject another
// ClImage as its source, and the null from dataMutable() makes downloadInto() reject one as its
// target.
const void* ClImage::data() const
{
    return nullptr;
}
void* ClImage::dataMutable()
{
    return nullptr;
}

// Builds the new object in a local handle and swaps it in last, so a failed call leaves the
// previous memory object in place. The geometry members are not touched, so shape should match
// this image: later transfers use the members, not shape.
bool ClImage::create(int kind, int access, const Image& shape, const void* hostData,
                     cl_channel_order channelOrder, cl_channel_type channelType)
{
    if (kind != KindImage && kind != KindBuffer)
        return false;
    const cl_context context = m_context && m_context->context() ? m_context->context()->id() : nullptr;
    cl_mem_flags flags = accessFlags(access);
    // OpenCL requires this flag exactly when a host pointer is passed; either one without the
    // other is refused.
    if (hostData)
        flags |= CL_MEM_COPY_HOST_PTR;
    // The host data is only copied, never written.
    void* source = const_cast<void*>(hostData);

    cl_int result = CL_SUCCESS;
    cl_mem memory = nullptr;
    if (kind == KindBuffer) {
        memory = clCreateBuffer(context, flags, static_cast<size_t>(shape.byteSize()), source, &result);
        if (result != CL_SUCCESS || !memory) {
            QX_LOG_CL_ERROR("Couldn't create OpenCL buffer", result);
            if (memory)
                clReleaseMemObject(memory);
            throw std::runtime_error("Couldn't create OpenCL buffer");
        }
    } else {
        cl_image_format format;
        std::string error;
        if (!imageFormat(shape.channels(), shape.type(), channelOrder, channelType, format, error))
            logAndThrow(error);
        // One slice makes a 2-D image, since a 3-D image of depth 1 is not valid in OpenCL 1.x.
        // The pitches of 0 mean tightly packed rows and slices in the host data.
        if (shape.slices() <= 1)
            memory = clCreateImage2D(context, flags, &format, static_cast<size_t>(shape.width()),
                                     static_cast<size_t>(shape.height()), 0, source, &result);
        else
            memory = clCreateImage3D(context, flags, &format, static_cast<size_t>(shape.width()),
                                     static_cast<size_t>(shape.height()), static_cast<size_t>(shape.slices()),
                                     0, 0, source, &result);
        if (result != CL_SUCCESS || !memory) {
            QX_LOG_CL_ERROR("Couldn't create OpenCL image", result);
            if (memory)
                clReleaseMemObject(memory);
            throw std::runtime_error("Couldn't create OpenCL image");
        }
    }
    if (m_memory)
        clReleaseMemObject(m_memory);
    m_memory = memory;
    m_kind = kind;
    m_access = access;
    return true;
}

// With blocking false the call returns before the copy is done, so hostData must stay valid and
// unchanged until the event completes. The caller owns the new ClEvent; on failure *event is left
// as it was.
bool ClImage::write(const void* hostData, bool blocking, const ClEventList* waitEvents, ClEvent** event)
{
    const std::vector<cl_event> waitList = clWaitList(waitEvents);
    // OpenCL rejects a non-null list with a count of 0, so an empty list has to be passed as a
    // null pointer.
    const cl_event* waitPtr = waitList.empty() ? nullptr : waitList.data();
    const cl_uint waitCount = static_cast<cl_uint>(waitList.size());
    const cl_command_queue queue = m_context->queue()->id();
    const cl_bool block = blocking ? CL_TRUE : CL_FALSE;
    cl_event done = nullptr;
    cl_int result;
    if (m_kind == KindBuffer) {
        result = clEnqueueWriteBuffer(queue, m_memory, block, 0, static_cast<size_t>(byteSize()), hostData,
                                      waitCount, waitPtr, event ? &done : nullptr);
        if (result != CL_SUCCESS) {
            QX_LOG_CL_ERROR("Couldn't write to OpenCL buffer", result);
            return false;
        }
    } else {
        const size_t origin[3] = {0, 0, 0};
        // The region is counted in pixels, not bytes, and a 2-D image needs a depth of exactly 1
        // here.
        const size_t region[3] = {static_cast<size_t>(m_width), static_cast<size_t>(m_height),
                                  static_cast<size_t>(m_slices)};
        result = clEnqueueWriteImage(queue, m_memory, block, origin, region, 0, 0, hostData, waitCount,
                                     waitPtr, event ? &done : nullptr);
        if (result != CL_SUCCESS) {
            QX_LOG_CL_ERROR("Couldn't write to OpenCL image", result);
            return false;
        }
    }
    if (event)
        *event = new ClEvent(done);
    return true;
}

bool ClImage::upload(const Image* host, bool blocking, const ClEventList* waitEvents, ClEvent** event)
{
    if (!host)
        return false;
    return uploadSameShape(host, blocking, waitEvents, event);
}

bool ClImage::uploadSameShape(const Image* host, bool blocking, const ClEventList* waitEvents,
                              ClEvent** event)
{
    // All dimensions must agree because write() takes its transfer size from this image, not from
    // the host.
    if (!host || host->type() != m_type || host->width() != m_width || host->height() != m_height ||
        host->slices() != m_slices || host->channels() != m_channels || !host->data())
        return false;
    return write(host->data(), blocking, waitEvents, event);
}

bool ClImage::read(void* hostData, std::uint64_t size, std::uint64_t offset, bool blocking,
                   const ClEventList* waitEvents, ClEvent** event) const
{
    const std::vector<cl_event> waitList = clWaitList(waitEvents);
    const cl_event* waitPtr = waitList.empty() ? nullptr : waitList.data();
    const cl_uint waitCount = static_cast<cl_uint>(waitList.size());
    const cl_command_queue queue = m_context->queue()->id();
    const cl_bool block = blocking ? CL_TRUE : CL_FALSE;
    cl_event done = nullptr;
    cl_int result;
    if (m_kind == KindBuffer) {
        // A size of 0 stands for the full byte count, still starting at offset, so a whole read
        // goes with offset 0. For example, size 256 with offset 1024 reads bytes 1024 to 1279.
        const std::uint64_t bytes = size == 0 ? static_cast<std::uint64_t>(byteSize()) : size;
        result = clEnqueueReadBuffer(queue, m_memory, block, static_cast<size_t>(offset),
                                     static_cast<size_t>(bytes), hostData, waitCount, waitPtr,
                                     event ? &done : nullptr);
        if (result != CL_SUCCESS) {
            QX_LOG_CL_ERROR("Couldn't read OpenCL buffer", result);
            return false;
        }
    } else {
        if (size != 0) {
            LOG4CXX_ERROR(getLogger(), "Reading partial images not supported");
            return false;
        }
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {static_cast<size_t>(m_width), static_cast<size_t>(m_height),
                                  static_cast<size_t>(m_slices)};
        result = clEnqueueReadImage(queue, m_memory, block, origin, region, 0, 0, hostData, waitCount,
                                    waitPtr, event ? &done : nullptr);
        if (result != CL_SUCCESS) {
            QX_LOG_CL_ERROR("Couldn't read OpenCL image", result);
            return false;
        }
    }
    if (event)
        *event = new ClEvent(done);
    return true;
}

// With blocking false the returned image is not filled yet: the caller must keep it alive and wait
// for the event before using its pixels. On failure the unique_ptr frees the host image.
Image* ClImage::download(bool blocking, const ClEventList* waitEvents, ClEvent** event) const
{
    std::unique_ptr<Image> host(createCompatible());
    if (!host || !host->dataMutable())
        return nullptr;
    if (!read(host->dataMutable(), 0, 0, blocking, waitEvents, event))
        return nullptr;
    return host.release();
}

// Only the byte count is compared, not type or geometry. A larger host receives the data at its
// start and keeps its remaining bytes.
bool ClImage::downloadInto(Image* host, bool blocking, const ClEventList* waitEvents, ClEvent** event) const
{
    // A smaller host image would be written past its end.
    if (!host || !host->dataMutable() || host->byteSize() < byteSize())
        return false;
    return read(host->dataMutable(), 0, 0, blocking, waitEvents, event);
}

} // namespace Quendrix
