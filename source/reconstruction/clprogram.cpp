/*
 * Compiles embedded OpenCL source into a program and creates kernels that take arguments, choose
 * work sizes and launch on the context's queue. A program is built on construction and again when
 * its options change, for the context's single device. A kernel needs its arguments set first,
 * then either run() with explicit sizes or setWorkSize() followed by runDefault(), which reuses
 * the stored sizes. The kernel keeps a plain pointer to its program for device queries, so the
 * program object must outlive it. Build and creation errors throw, while argument and launch calls
 * return the OpenCL code.
 */
#include "reconstruction/clprogram.h"

#include "core/sourceregistry.h"
#include "reconstruction/climage.h"
#include "reconstruction/cllog.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <stdexcept>

namespace Quendrix {

namespace {

// For text of nothing but whitespace, first ends up at the end and last at the beginning, so the
// comparison fails and an empty string is returned instead of an inverted range.
std::string trimmed(const std::string& text)
{
    const std::locale locale;
    auto isSpace = [&locale](char c) { return std::isspace(c, locale); };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Programs

ClProgram::ClProgram(const std::string& name, const std::string& preamble, const std::string& options,
                     ClContext* context)
    : m_context(context ? context : ClContext::defaultContext()), m_name(name), m_preamble(preamble),
      m_options(options)
{
    build();
}

ClProgram::~ClProgram()
{
    release();
}

void ClProgram::release()
{
    if (m_program)
        clReleaseProgram(m_program);
    m_program = nullptr;
}

// The old program is released before anything else, so after any failure no program is held.
// Kernels made earlier keep their own OpenCL handle and stay on the old build; they have to be
// created again to use the new one.
bool ClProgram::build()
{
    release();

    const std::string fileName = m_name + ".cl";
    const std::string text = embeddedSource(fileName);
    if (text.empty()) {
        LOG4CXX_ERROR(getLogger(), "Could not load OpenCL program " << fileName);
        throw std::runtime_error("Missing OpenCL program");
    }
    // The preamble goes first so that its definitions are visible to the embedded source.
    const std::string source = m_preamble + text;

    // Without a usable context the build returns false instead of throwing, and the object exists
    // without a program; creating a kernel from it then throws.
    if (!m_context || !m_context->context() || !m_context->context()->isValid())
        return false;

    cl_int result = CL_SUCCESS;
    const char* sourcePtr = source.c_str();
    m_program = clCreateProgramWithSource(m_context->context()->id(), 1, &sourcePtr, nullptr, &result);
    if (result != CL_SUCCESS || !m_program) {
        QX_LOG_CL_ERROR("Couldn't create OpenCL program", result);
        release();
        throw std::runtime_error("Couldn't create OpenCL program");
    }

    const cl_device_id device = m_context->device()->id();
    result = clBuildProgram(m_program, 1, &device, m_options.empty() ? nullptr : m_options.c_str(), nullptr,
                            nullptr);
    if (result != CL_SUCCESS) {
        QX_LOG_CL_ERROR("Couldn't build OpenCL program", result);
        // The log has to be fetched before release(), because the query needs the program handle.
        LOG4CXX_ERROR(getLogger(), "Build log: " << buildLog());
        release();
        throw std::runtime_error("Couldn't build OpenCL program");
    }

    const std::string log = trimmed(buildLog());
    // A successful build can still carry warnings, which are logged here; a remainder of one or
    // two characters is dropped.
    if (log.size() > 2)
        LOG4CXX_INFO(getLogger(), "Build log: " << log);
    return true;
}

void ClProgram::rebuildWithOptions(const std::string& options)
{
    // After a failed build there is no program, so the same options are tried again.
    if (options == m_options && m_program)
        return;
    m_options = options;
    build();
}

// Asks for the size first, then for the data. Without a program or device the error is
// CL_INVALID_PROGRAM; a value of size 0 gives an empty result with CL_SUCCESS.
std::vector<char> ClProgram::getBuildInfo(cl_program_build_info parameter, cl_int* error) const
{
    std::vector<char> bytes;
    cl_int result = CL_INVALID_PROGRAM;
    if (m_program && m_context && m_context->device()) {
        const cl_device_id device = m_context->device()->id();
        size_t size = 0;
        result = clGetProgramBuildInfo(m_program, device, parameter, 0, nullptr, &size);
        if (result == CL_SUCCESS && size > 0) {
            bytes.resize(size);
            result = clGetProgramBuildInfo(m_program, device, parameter, size, bytes.data(), nullptr);
            if (result != CL_SUCCESS)
                bytes.clear();
        }
    }
    if (error)
        *error = result;
    return bytes;
}

std::string ClProgram::buildLog() const
{
    const std::vector<char> bytes = getBuildInfo(CL_PROGRAM_BUILD_LOG);
    std::string log(bytes.begin(), bytes.end());
    // The runtime counts the terminating null in the size, so the text is cut at the first one.
    const size_t end = log.find('\0');
    if (end != std::string::npos)
        log.resize(end);
    return log;
}

ClKernel* ClProgram::createKernel(const std::string& kernelName)
{
    return new ClKernel(this, kernelName, m_context);
}

// ---------------------------------------------------------------------------------------------------------------
// Kernels

ClKernel::ClKernel(ClProgram* program, const std::string& kernelName, ClContext* context)
    : m_context(context ? context : ClContext::defaultContext()), m_program(program)
{
    // Starting from an error code sends a missing program down the same failure path as a refused
    // kernel name.
    cl_int result = CL_INVALID_PROGRAM;
    if (program && program->id())
        m_kernel = clCreateKernel(program->id(), kernelName.c_str(), &result);
    if (result != CL_SUCCESS || !m_kernel) {
        QX_LOG_CL_ERROR("Couldn't create OpenCL kernel", result);
        if (m_kernel)
            clReleaseKernel(m_kernel);
        m_kernel = nullptr;
        throw std::runtime_error("Couldn't create OpenCL kernel");
    }
}

ClKernel::~ClKernel()
{
    if (m_kernel)
        clReleaseKernel(m_kernel);
}

int ClKernel::setArgChar(int index, char value)
{
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), sizeof(cl_char), &value);
}

int ClKernel::setArg(int index, int value)
{
    const cl_int v = value;
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), sizeof(v), &v);
}

int ClKernel::setArg(int index, unsigned int value)
{
    const cl_uint v = value;
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), sizeof(v), &v);
}

int ClKernel::setArg(int index, float value)
{
    const cl_float v = value;
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), sizeof(v), &v);
}

int ClKernel::setArgInt3(int index, int x, int y, int z)
{
    // A three-component vector takes the space of four in OpenCL, so 16 bytes are passed, not 12;
    // the fourth value is padding.
    const cl_int v[4] = {x, y, z, 0};
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), sizeof(v), v);
}

int ClKernel::setArgFloat3(int index, float x, float y, float z)
{
    const cl_float v[4] = {x, y, z, 0.0f};
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), sizeof(v), v);
}

int ClKernel::setArgFloat4(int index, float x, float y, float z, float w)
{
    const cl_float v[4] = {x, y, z, w};
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), sizeof(v), v);
}

int ClKernel::setArgImage(int index, const ClImage* image)
{
    // The argument is the handle itself, passed by address, and OpenCL copies it during the call.
    // The kernel does not retain the memory object, so the image must still exist when the kernel
    // is launched.
    const cl_mem memory = image ? image->memObject() : nullptr;
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), sizeof(cl_mem), &memory);
}

int ClKernel::setArgLocal(int index, size_t bytes)
{
    // A null value with a size reserves that many bytes of local memory for each work-group.
    return clSetKernelArg(m_kernel, static_cast<cl_uint>(index), bytes, nullptr);
}

// Splits the work-group size into a local size per dimension, then rounds each global size up to a
// multiple of it, as OpenCL 1.x requires. In 2-D, 256 gives 16 x 16, 512 gives 32 x 16 and 2048
// gives 64 x 32; in 3-D, 256 gives 8 x 8 x 4. With a local size of 16, a global size of 100
// becomes (100 + 15) / 16 * 16 = 112.
void ClKernel::chooseWorkSize(int dimensions, size_t workGroupSize, std::uint32_t* sizes,
                              std::uint32_t* local)
{
    const std::uint32_t w = static_cast<std::uint32_t>(workGroupSize);
    switch (dimensions) {
    case 1:
        local[0] = w;
        break;
    case 2:
        if (w <= 256) {
            local[0] = 16;
            local[1] = w / 16;
        } else if (w <= 1024) {
            local[0] = w / 16;
            local[1] = 16;
        } else {
            local[0] = w / 32;
            local[1] = 32;
        }
        break;
    case 3:
        if (w <= 1024) {
            local[0] = 8;
            local[1] = 8;
            local[2] = w / 64;
        } else {
            local[0] = 16;
            local[1] = 16;
            local[2] = w / 256;
        }
        break;
    default:
        return;
    }
    for (int i = 0; i < dimensions; ++i) {
        // A local size of 0 (work-group size too small or unknown) cannot pad; the launch then reports the
        // error.
        if (local[i] != 0)
            sizes[i] = (sizes[i] + local[i] - 1) / local[i] * local[i];
    }
}

// sizes is both input and output: the caller gets back the padded sizes, so the kernel must cope
// with work-items beyond the requested range. The same values are stored for runDefault(). Invalid
// arguments leave both the arrays and the stored sizes unchanged.
void ClKernel::setWorkSize(int dimensions, std::uint32_t* sizes, std::uint32_t* localSizes)
{
    if (dimensions < 1 || dimensions > 3 || !sizes)
        return;
    std::uint32_t local[3] = {0, 0, 0};
    chooseWorkSize(dimensions, workGroupSize(), sizes, local);
    m_dimensions = dimensions;
    for (int i = 0; i < 3; ++i) {
        m_global[i] = i < dimensions ? sizes[i] : 0;
        m_local[i] = local[i];
    }
    if (localSizes)
        std::copy(local, local + dimensions, localSizes);
}

int ClKernel::run(int dimensions, const std::uint32_t* globalSizes, const std::uint32_t* localSizes,
                  const ClEventList* waitEvents, ClEvent** event)
{
    return m_context->queue()->enqueueKernel(*this, dimensions, globalSizes, localSizes, waitEvents, event);
}

// Uses the sizes stored by the last successful setWorkSize(), which therefore has to come first.
int ClKernel::runDefault(const ClEventList* waitEvents, ClEvent** event)
{
    return run(m_dimensions, m_global, m_local, waitEvents, event);
}

std::uint64_t ClKernel::getWorkGroupInfo(cl_kernel_work_group_info parameter, cl_int* error) const
{
    std::uint64_t value = 0;
    cl_int result = CL_INVALID_KERNEL;
    const ClContext* context = m_program ? m_program->context() : m_context;
    if (m_kernel && context && context->device()) {
        const cl_device_id device = context->device()->id();
        size_t size = 0;
        result = clGetKernelWorkGroupInfo(m_kernel, device, parameter, 0, nullptr, &size);
        if (result == CL_SUCCESS && size > 0) {
            // The runtime refuses a buffer smaller than the value, so it is read whole and cut to 8 bytes.
            std::vector<unsigned char> bytes(size);
            result = clGetKernelWorkGroupInfo(m_kernel, device, parameter, size, bytes.data(), nullptr);
            // At most the first 8 bytes are kept. A 4-byte value fills the low half of the zeroed
            // result on a little-endian host, and an array of three size_t yields only its first
            // element on a 64-bit one.
            if (result == CL_SUCCESS)
                std::memcpy(&value, bytes.data(), std::min(size, sizeof(value)));
        }
    }
    if (error)
        *error = result;
    return value;
}

size_t ClKernel::workGroupSize() const
{
    cl_int result = CL_SUCCESS;
    const std::uint64_t size = getWorkGroupInfo(CL_KERNEL_WORK_GROUP_SIZE, &result);
    // A failed query becomes 0, which chooseWorkSize() turns into a local size of 0 in the last
    // dimension.
    return result == CL_SUCCESS ? static_cast<size_t>(size) : 0;
}

} // namespace Quendrix
