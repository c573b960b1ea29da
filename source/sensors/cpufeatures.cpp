/*
 * Decides from processor feature bits and the enabled register state whether a fixed set of
 * extensions is usable. isFourthGenerationCore collects the register values and
 * fourthGenerationFrom judges them, so the decision can run on any given values.
 */
#include "sensors/cpufeatures.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Quendrix {

namespace {

constexpr std::uint32_t Leaf1Mask = (1u << 12) | (1u << 22) | (1u << 27); // FMA, MOVBE, OSXSAVE
constexpr std::uint64_t SavedVectorState = (1u << 1) | (1u << 2);         // SSE and AVX state
constexpr std::uint32_t Leaf7Mask = (1u << 3) | (1u << 5) | (1u << 8);    // BMI1, AVX2, BMI2
constexpr std::uint32_t LzcntBit = 1u << 5;

} // namespace

int fourthGenerationFrom(std::uint32_t leaf1Ecx, const std::function<std::uint64_t()>& readXcr0,
                         std::uint32_t leaf7Ebx, std::uint32_t extendedLeaf1Ecx)
{
    // Comparing with the whole mask demands every bit; a nonzero test would accept just one.
    if ((leaf1Ecx & Leaf1Mask) != Leaf1Mask)
        return 0;
    // Both bits are required: a value of 7 passes, 3 lacks the AVX state and fails.
    if ((readXcr0() & SavedVectorState) != SavedVectorState)
        return 0;
    if ((leaf7Ebx & Leaf7Mask) != Leaf7Mask)
        return 0;
    return (extendedLeaf1Ecx & LzcntBit) ? 1 : 0;
}

int isFourthGenerationCore()
{
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return 0;
    // Saved now because the later queries overwrite c.
    const std::uint32_t leaf1Ecx = c;
    std::uint32_t leaf7Ebx = 0, extendedEcx = 0;
    // Without this leaf the value stays 0 and fails the mask test.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d))
        leaf7Ebx = b;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d))
        extendedEcx = c;
    const auto readXcr0 = []() -> std::uint64_t {
        std::uint32_t low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        return (std::uint64_t(high) << 32) | low;
    };
    return fourthGenerationFrom(leaf1Ecx, readXcr0, leaf7Ebx, extendedEcx);
#else
    return 0;
#endif
}

} // namespace Quendrix
