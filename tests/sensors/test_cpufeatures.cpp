// Processor feature test: the decision on register values and agreement with the flags that
// Linux lists for this processor.

#include "sensors/cpufeatures.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <string>

using namespace Quendrix;

namespace {

constexpr std::uint32_t Leaf1All = 0x08401000; // FMA, MOVBE, OSXSAVE
constexpr std::uint32_t Leaf7All = 0x128;      // BMI1, AVX2, BMI2
constexpr std::uint32_t Lzcnt = 0x20;

} // namespace

TEST(CpuFeatures, EveryFeatureIsNeeded)
{
    struct Case
    {
        const char* what;
        std::uint32_t leaf1;
        std::uint64_t xcr0;
        std::uint32_t leaf7;
        std::uint32_t extended;
        int expected;
    };
    const Case cases[] = {
        {"all present", Leaf1All | 0x1, 0x7, Leaf7All | 0x10000, Lzcnt | 0x1, 1},
        {"no FMA", Leaf1All & ~(1u << 12), 0x7, Leaf7All, Lzcnt, 0},
        {"no MOVBE", Leaf1All & ~(1u << 22), 0x7, Leaf7All, Lzcnt, 0},
        {"no OSXSAVE", Leaf1All & ~(1u << 27), 0x7, Leaf7All, Lzcnt, 0},
        {"AVX2 but AVX state not saved", Leaf1All, 0x3, Leaf7All, Lzcnt, 0},
        {"SSE state not saved", Leaf1All, 0x5, Leaf7All, Lzcnt, 0},
        {"no BMI1", Leaf1All, 0x7, Leaf7All & ~(1u << 3), Lzcnt, 0},
        {"no AVX2", Leaf1All, 0x7, Leaf7All & ~(1u << 5), Lzcnt, 0},
        {"no BMI2", Leaf1All, 0x7, Leaf7All & ~(1u << 8), Lzcnt, 0},
        {"lacking only LZCNT", Leaf1All, 0x7, Leaf7All, 0xffffffdf, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fourthGenerationFrom(
                      c.leaf1, [&] { return c.xcr0; }, c.leaf7, c.extended),
                  c.expected)
            << c.what;
}

TEST(CpuFeatures, ControlRegisterIsReadOnlyAfterLeafOnePasses)
{
    int reads = 0;
    auto readXcr0 = [&]() -> std::uint64_t {
        ++reads;
        return 0x7;
    };
    EXPECT_EQ(fourthGenerationFrom(Leaf1All & ~(1u << 27), readXcr0, Leaf7All, Lzcnt), 0);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(fourthGenerationFrom(Leaf1All, readXcr0, Leaf7All, Lzcnt), 1);
    EXPECT_EQ(reads, 1);
}

TEST(CpuFeatures, AgreesWithTheProcessorsRegisterTables)
{
#if !defined(__x86_64__)
    EXPECT_EQ(isFourthGenerationCore(), 0);
#else
    // The decision taken again, feature by feature, from the processor's own register tables.
    // (Linux's flag list is no reference: a virtual machine may list other features than the
    // processor reports, as this one does for LZCNT.)
    struct Feature
    {
        const char* name;
        unsigned leaf, subleaf;
        int reg; // 1 EBX, 2 ECX
        int bit;
    };
    const Feature wanted[] = {
        {"fma", 1, 0, 2, 12}, {"movbe", 1, 0, 2, 22}, {"osxsave", 1, 0, 2, 27},       {"avx2", 7, 0, 1, 5},
        {"bmi1", 7, 0, 1, 3}, {"bmi2", 7, 0, 1, 8},   {"lzcnt", 0x80000001u, 0, 2, 5}};
    bool all = true;
    std::string missing;
    for (const Feature& f : wanted) {
        unsigned r[4] = {0, 0, 0, 0};
        const bool present =
            __get_cpuid_count(f.leaf, f.subleaf, &r[0], &r[1], &r[2], &r[3]) && ((r[f.reg] >> f.bit) & 1);
        if (!present)
            missing += std::string(" ") + f.name;
        all = all && present;
    }
    if (all) {
        // Only with OSXSAVE may the control register be read: the system must save SSE and AVX state.
        std::uint32_t low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        if ((low & 6u) != 6u)
            missing += " saved-vector-state";
        all = (low & 6u) == 6u;
    }
    EXPECT_EQ(isFourthGenerationCore(), all ? 1 : 0) << "missing:" << missing;
#endif
}
