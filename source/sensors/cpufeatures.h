#pragma once
// Whether the processor offers the instruction-set extensions of fourth-generation Core
// processors (FMA, MOVBE, AVX2, BMI1, BMI2, LZCNT) with the operating system saving the vector
// registers. Integrated Intel GPUs are only offered for OpenCL on such processors.

#include <cstdint>
#include <functional>

namespace Quendrix {

/// 1 when every feature is present, else 0; always 0 on processors other than x86-64.
int isFourthGenerationCore();

/// The decision on given register values: leaf 1 ECX, extended control register 0 (read only
/// when leaf 1 passes, since only then the instruction that reads it is known to exist), leaf 7
/// sub-leaf 0 EBX and leaf 0x80000001 ECX.
int fourthGenerationFrom(std::uint32_t leaf1Ecx, const std::function<std::uint64_t()>& readXcr0,
                         std::uint32_t leaf7Ebx, std::uint32_t extendedLeaf1Ecx);

} // namespace Quendrix
