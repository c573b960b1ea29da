#pragma once
// Sum of the first n elements of a device buffer: one launch leaves at most 64 partial sums, the host adds
// them.

#include "reconstruction/clcontext.h"

#include <memory>

namespace Quendrix {

class ClImage;
class ClKernel;
class ClProgram;

class ClReduce
{
  public:
    /// Builds the program "Reduction" for float input; program and kernel errors propagate as
    /// std::runtime_error.
    explicit ClReduce(ClContext* context = nullptr);
    ~ClReduce();
    ClReduce(const ClReduce&) = delete;
    ClReduce& operator=(const ClReduce&) = delete;

    /// Sum of the first n elements of the input buffer, converted to float. With an output buffer (float, at
    /// least 64 elements) and n > 128 the partial sums are left there and 0 is returned. ok (when given) is
    /// false on failure, where 0 is returned too, so that a failure is never mistaken for a sum. A type
    /// change rebuilds the program; a failing rebuild throws std::runtime_error.
    float reduce(const ClImage* input, int n, ClImage* output = nullptr, bool* ok = nullptr);

    /// Number of partial sums a reduction of n > 128 elements leaves.
    int groupCount(int n) const;
    int reduceLocalSize() const { return m_reduceLocalSize; }
    int finalLocalSize() const { return m_finalLocalSize; }
    int elementType() const { return m_elementType; }

    static constexpr int kMaxGroups = 64;
    /// Inputs up to this many elements are added on the host.
    static constexpr int kHostLimit = 128;

  private:
    /// Creates both kernels from the current program, with their local sizes and local memory.
    void createKernels();

    ClContext* m_context;
    std::unique_ptr<ClProgram> m_program;
    std::unique_ptr<ClKernel> m_reduceKernel;
    std::unique_ptr<ClKernel> m_finalKernel;
    std::unique_ptr<ClImage> m_partialSums;
    float m_hostSums[kMaxGroups] = {};
    int m_reduceLocalSize = 128;
    int m_finalLocalSize = 128;
    int m_elementType;
};

} // namespace Quendrix
