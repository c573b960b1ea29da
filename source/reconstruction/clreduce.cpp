/*
 * Sums buffer elements along one of two paths. Up to 128 elements are read back and added by
 * hostSum; longer inputs go to a kernel whose groups each leave one float, which reduce reads into
 * m_hostSums and adds, unless the caller's output buffer receives them. The program is built for
 * one element type at a time, so a different input type makes reduce rebuild it and recreate the
 * kernels first. Calls on one object share the kernels' arguments, the partial-sum buffer and
 * m_hostSums.
 */
#include "reconstruction/clreduce.h"

#include "core/image.h"
#include "reconstruction/climage.h"
#include "reconstruction/cllog.h"
#include "reconstruction/clprogram.h"

#include <algorithm>
#include <cstring>

namespace Quendrix {

namespace {

// The kernel's element type name for an input type; null for types the kernel does not handle.
const char* typeName(int type)
{
    switch (type) {
    case TypeCode::Byte:
        return "char";
    case TypeCode::UnsignedByte:
        return "uchar";
    case TypeCode::Short:
        return "short";
    case TypeCode::UnsignedShort:
        return "ushort";
    case TypeCode::Int:
        return "int";
    case TypeCode::UnsignedInt:
        return "uint";
    case TypeCode::Float:
        return "float";
    default:
        return nullptr;
    }
}

// Copying into a T avoids reading it from a byte address that need not be aligned for it. Values
// are converted one by one, so integer input cannot overflow the sum, but integers beyond 2^24 may
// be rounded.
template <typename T> float addAs(const unsigned char* bytes, int n)
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        T value;
        std::memcpy(&value, bytes + static_cast<size_t>(i) * sizeof(T), sizeof(T));
        sum += static_cast<float>(value);
    }
    return sum;
}

// Reads the first n (at most ClReduce::kHostLimit) elements and adds them in index order in single precision.
bool hostSum(const ClImage& input, int n, float& sum)
{
    if (!typeName(input.type())) {
        LOG4CXX_ERROR(getLogger(), "ClReduction: Data type not supported");
        return false;
    }
    // Room for 128 * 4 = 512 bytes: the types typeName lets through are at most four bytes wide.
    unsigned char bytes[ClReduce::kHostLimit * sizeof(float)];
    if (!input.read(bytes, static_cast<std::uint64_t>(n) * input.elementSize(), 0, true))
        return false;
    switch (input.type()) {
    case TypeCode::Byte:
        sum = addAs<cl_char>(bytes, n);
        break;
    case TypeCode::UnsignedByte:
        sum = addAs<cl_uchar>(bytes, n);
        break;
    case TypeCode::Short:
        sum = addAs<cl_short>(bytes, n);
        break;
    case TypeCode::UnsignedShort:
        sum = addAs<cl_ushort>(bytes, n);
        break;
    case TypeCode::Int:
        sum = addAs<cl_int>(bytes, n);
        break;
    case TypeCode::UnsignedInt:
        sum = addAs<cl_uint>(bytes, n);
        break;
    // Only Float gets here, as typeName has turned away the types without a case.
    default:
        sum = addAs<cl_float>(bytes, n);
        break;
    }
    return true;
}

// workGroupSize() gives 0 when its query fails, which selects 128 as well.
int localSizeFor(const ClKernel& kernel)
{
    return kernel.workGroupSize() == 64 ? 64 : 128;
}

} // namespace

ClReduce::ClReduce(ClContext* context)
    : m_context(context ? context : ClContext::defaultContext()), m_elementType(TypeCode::Float)
{
    m_program.reset(new ClProgram("Reduction", std::string(), "-D TYPENAME=float", m_context));
    createKernels();
    m_partialSums.reset(new ClImage(ClImage::KindBuffer, ClImage::ReadWrite,
                                    Image(TypeCode::Float, kMaxGroups, 1, 1, 1), nullptr, 0, 0, m_context));
}

ClReduce::~ClReduce()
{
    // Kernels go before their program.
    m_reduceKernel.reset();
    m_finalKernel.reset();
    m_program.reset();
    m_partialSums.reset();
}

void ClReduce::createKernels()
{
    // Both kernels are created into locals first: if either creation throws, the members still
    // hold the previous pair and its local sizes.
    std::unique_ptr<ClKernel> reduceKernel(m_program->createKernel("reduce"));
    std::unique_ptr<ClKernel> finalKernel(m_program->createKernel("reduceFinal"));
    const int reduceLocal = localSizeFor(*reduceKernel);
    const int finalLocal = localSizeFor(*finalKernel);
    // OpenCL keeps a kernel's arguments between launches, so the local memory is set once here and
    // reduce sets only arguments 0 to 2.
    reduceKernel->setArgLocal(3, static_cast<size_t>(reduceLocal) * sizeof(float));
    finalKernel->setArgLocal(3, static_cast<size_t>(finalLocal) * sizeof(float));
    m_reduceKernel = std::move(reduceKernel);
    m_finalKernel = std::move(finalKernel);
    m_reduceLocalSize = reduceLocal;
    m_finalLocalSize = finalLocal;
}

// Rounds n up to whole spans of two local sizes, capped at 64 groups. With local size 128 the span
// is 256: n = 1000 gives 1255 / 256 = 4 groups, and n = 20000 gives 79, cut to 64. The sum is
// formed in long long because n + span - 1 can exceed an int.
int ClReduce::groupCount(int n) const
{
    const long long span = 2LL * m_reduceLocalSize;
    const long long groups = (static_cast<long long>(n) + span - 1) / span;
    return static_cast<int>(std::min<long long>(groups, kMaxGroups));
}

float ClReduce::reduce(const ClImage* input, int n, ClImage* output, bool* ok)
{
    // Cleared first, so that every early return and every exception leaves it false.
    if (ok)
        *ok = false;
    if (!input || input->kind() != ClImage::KindBuffer || !input->memObject()) {
        LOG4CXX_ERROR(getLogger(), "ClReduction: Input is not an OpenCL buffer");
        return 0.0f;
    }
    // An empty range is a valid sum of 0, but a null input has already failed above, even with n =
    // 0.
    if (n <= 0) {
        if (ok)
            *ok = true;
        return 0.0f;
    }

    // A given output is not written on this path; the sum itself is returned.
    if (n <= kHostLimit) {
        float sum = 0.0f;
        if (!hostSum(*input, n, sum))
            return 0.0f;
        if (ok)
            *ok = true;
        return sum;
    }

    if (input->type() != m_elementType) {
        const char* name = typeName(input->type());
        if (!name) {
            LOG4CXX_ERROR(getLogger(), "ClReduction: Data type not supported");
            return 0.0f;
        }
        // The old kernels belong to the previous build, so new ones are needed before the launch.
        // The type is recorded last: if either step throws, the next call with this type tries
        // again.
        m_program->rebuildWithOptions(std::string("-D TYPENAME=") + name);
        createKernels();
        m_elementType = input->type();
    }

    // The kernel reads n elements and writes one float per group: both buffers must hold them.
    if (static_cast<long long>(n) * input->elementSize() > input->byteSize()) {
        LOG4CXX_ERROR(getLogger(), "ClReduction: Input buffer holds fewer elements than requested");
        return 0.0f;
    }
    const int groups = groupCount(n);
    if (output &&
        (output->kind() != ClImage::KindBuffer ||
         output->byteSize() < static_cast<long long>(groups) * static_cast<long long>(sizeof(float)))) {
        LOG4CXX_ERROR(getLogger(), "ClReduction: Output buffer too small for the partial sums");
        return 0.0f;
    }

    const std::uint32_t local = static_cast<std::uint32_t>(m_reduceLocalSize);
    // One partial sum per group: 4 groups of 128 make 512 work items, whatever n is within the
    // last span.
    const std::uint32_t global = local * static_cast<std::uint32_t>(groups);
    m_reduceKernel->setArgImage(0, input);
    m_reduceKernel->setArgImage(1, output ? output : m_partialSums.get());
    m_reduceKernel->setArg(2, n);
    if (m_reduceKernel->run(1, &global, &local) != CL_SUCCESS) {
        LOG4CXX_ERROR(getLogger(), "ClReduction: Couldn't enqueue reduction kernel");
        return 0.0f;
    }

    if (output) {
        if (ok)
            *ok = true;
        return 0.0f;
    }

    if (!m_partialSums->read(m_hostSums, static_cast<std::uint64_t>(groups) * sizeof(float), 0, true)) {
        LOG4CXX_ERROR(getLogger(), "ClReduction: Couldn't download results");
        return 0.0f;
    }
    float sum = 0.0f;
    for (int i = 0; i < groups; ++i)
        sum += m_hostSums[i];
    if (ok)
        *ok = true;
    return sum;
}

} // namespace Quendrix
