#pragma once
// OpenCL programs compiled from the built-in sources, and their kernels with arguments and launch sizes.

#include "reconstruction/clcontext.h"

#include <CL/cl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quendrix {

class ClImage;
class ClKernel;

class ClProgram
{
  public:
    /// Compiles the built-in source name + ".cl", preceded by preamble, with the build options. Throws
    /// std::runtime_error when the source is missing or cannot be compiled.
    ClProgram(const std::string& name, const std::string& preamble = std::string(),
              const std::string& options = std::string(), ClContext* context = nullptr);
    ~ClProgram();
    ClProgram(const ClProgram&) = delete;
    ClProgram& operator=(const ClProgram&) = delete;

    /// Compiles the program again (releasing the previous one). False, without a log line, when the context
    /// holds no OpenCL context; throws std::runtime_error on a missing source or a compiler error.
    bool build();
    /// Stores options and compiles again when they differ from the stored ones (or no program is built).
    void rebuildWithOptions(const std::string& options);

    /// The compiler's log for the context's device.
    std::string buildLog() const;
    std::vector<char> getBuildInfo(cl_program_build_info parameter, cl_int* error = nullptr) const;

    /// A new kernel of this program (owned by the caller); throws std::runtime_error when it does not exist.
    ClKernel* createKernel(const std::string& kernelName);

    bool isValid() const { return m_program != nullptr; }
    cl_program id() const { return m_program; }
    ClContext* context() const { return m_context; }
    const std::string& name() const { return m_name; }
    const std::string& preamble() const { return m_preamble; }
    const std::string& options() const { return m_options; }

  private:
    void release();

    ClContext* m_context;
    std::string m_name;
    std::string m_preamble;
    std::string m_options;
    cl_program m_program = nullptr;
};

class ClKernel
{
  public:
    /// Throws std::runtime_error("Couldn't create OpenCL kernel") when the program has no such kernel.
    ClKernel(ClProgram* program, const std::string& kernelName, ClContext* context = nullptr);
    ~ClKernel();
    ClKernel(const ClKernel&) = delete;
    ClKernel& operator=(const ClKernel&) = delete;

    // Argument setters; each returns the OpenCL error code.
    int setArgChar(int index, char value);
    int setArg(int index, int value);
    int setArg(int index, unsigned int value);
    int setArg(int index, float value);
    /// An int4 argument (x, y, z, 0).
    int setArgInt3(int index, int x, int y, int z);
    /// A float4 argument (x, y, z, 0).
    int setArgFloat3(int index, float x, float y, float z);
    int setArgFloat4(int index, float x, float y, float z, float w);
    /// The memory object of image (image or buffer); null passes a null object.
    int setArgImage(int index, const ClImage* image);
    /// Local memory of that many bytes per work-group.
    int setArgLocal(int index, size_t bytes);

    /// Chooses local sizes for this kernel's work-group size and pads sizes (the work items needed per
    /// dimension) up to multiples of them; stores both for runDefault and writes the padded sizes back into
    /// sizes.
    void setWorkSize(int dimensions, std::uint32_t* sizes, std::uint32_t* localSizes = nullptr);
    /// The rule behind setWorkSize for a kernel work-group size of workGroupSize; local receives dimensions
    /// values.
    static void chooseWorkSize(int dimensions, size_t workGroupSize, std::uint32_t* sizes,
                               std::uint32_t* local);

    /// Launches on the context's queue with exactly these sizes; returns the OpenCL error code.
    int run(int dimensions, const std::uint32_t* globalSizes, const std::uint32_t* localSizes,
            const ClEventList* waitEvents = nullptr, ClEvent** event = nullptr);
    /// Launches with the sizes stored by setWorkSize.
    int runDefault(const ClEventList* waitEvents = nullptr, ClEvent** event = nullptr);

    /// CL_KERNEL_WORK_GROUP_SIZE on the program's device, 0 when the query fails.
    size_t workGroupSize() const;
    /// A work-group property of the kernel, read into at most 8 bytes.
    std::uint64_t getWorkGroupInfo(cl_kernel_work_group_info parameter, cl_int* error = nullptr) const;

    bool isValid() const { return m_kernel != nullptr; }
    cl_kernel id() const { return m_kernel; }
    int dimensions() const { return m_dimensions; }
    const std::uint32_t* globalSizes() const { return m_global; }
    const std::uint32_t* localSizes() const { return m_local; }

  private:
    ClContext* m_context;
    ClProgram* m_program;
    int m_dimensions = 0;
    std::uint32_t m_global[3] = {0, 0, 0};
    std::uint32_t m_local[3] = {0, 0, 0};
    cl_kernel m_kernel = nullptr;
};

} // namespace Quendrix
