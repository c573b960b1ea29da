// The tests' allocation probe itself: every form of new is counted, fails when told to, and is
// freed by the allocator that made it (the sanitizers report any block freed by another).

#include "allocationprobe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>

namespace Probe = QxTest::AllocationProbe;

namespace {

// Kept where the optimiser cannot see that nothing reads them.
void* volatile g_held = nullptr;

// 3 << 20 is 3145728 bytes. The size doubles as the failure threshold, so smaller requests, such
// as those of the test framework, do not trip an armed failure.
constexpr std::size_t kBytes = std::size_t(3) << 20; // above anything else these tests ask for
constexpr std::align_val_t kAlignment{256};

} // namespace

// Runs the same cycle on each form: allocate and check the counters, free and check again, then
// arm a failure and allocate once more.
TEST(AllocationProbe, EveryFormOfNewIsCountedFailsWhenToldAndIsFreedByItsDelete)
{
    // One way to allocate with the delete that matches it. nothrow selects how failure must show
    // (null or std::bad_alloc), and aligned adds a check of the address.
    struct Form
    {
        const char* name;
        std::function<void*()> make;
        std::function<void(void*)> free;
        bool nothrow;
        bool aligned;
    };
    const std::nothrow_t& nt = std::nothrow;
    // The operators are called directly, not through new expressions, so each row names exactly
    // the overload it reaches. A new row must pair make with a delete that is valid for it.
    const Form forms[] = {
        {"new, delete", [] { return ::operator new(kBytes); }, [](void* p) { ::operator delete(p); }, false,
         false},
        {"new, sized delete", [] { return ::operator new(kBytes); },
         [](void* p) { ::operator delete(p, kBytes); }, false, false},
        {"new[], delete[]", [] { return ::operator new[](kBytes); }, [](void* p) { ::operator delete[](p); },
         false, false},
        {"new[], sized delete[]", [] { return ::operator new[](kBytes); },
         [](void* p) { ::operator delete[](p, kBytes); }, false, false},
        // std::stable_sort's buffer: taken without throwing, given back with the plain delete.
        {"nothrow new, delete", [&] { return ::operator new(kBytes, nt); },
         [](void* p) { ::operator delete(p); }, true, false},
        {"nothrow new, nothrow delete", [&] { return ::operator new(kBytes, nt); },
         [&](void* p) { ::operator delete(p, nt); }, true, false},
        {"nothrow new[], nothrow delete[]", [&] { return ::operator new[](kBytes, nt); },
         [&](void* p) { ::operator delete[](p, nt); }, true, false},
        {"aligned new, aligned delete", [] { return ::operator new(kBytes, kAlignment); },
         [](void* p) { ::operator delete(p, kAlignment); }, false, true},
        {"aligned new, sized aligned delete", [] { return ::operator new(kBytes, kAlignment); },
         [](void* p) { ::operator delete(p, kBytes, kAlignment); }, false, true},
        {"aligned new[], aligned delete[]", [] { return ::operator new[](kBytes, kAlignment); },
         [](void* p) { ::operator delete[](p, kAlignment); }, false, true},
        {"aligned new[], sized aligned delete[]", [] { return ::operator new[](kBytes, kAlignment); },
         [](void* p) { ::operator delete[](p, kBytes, kAlignment); }, false, true},
        {"aligned nothrow new, aligned nothrow delete",
         [&] { return ::operator new(kBytes, kAlignment, nt); },
         [&](void* p) { ::operator delete(p, kAlignment, nt); }, true, true},
        {"aligned nothrow new[], aligned nothrow delete[]",
         [&] { return ::operator new[](kBytes, kAlignment, nt); },
         [&](void* p) { ::operator delete[](p, kAlignment, nt); }, true, true},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // Clears the record of earlier rows; otherwise largest() could still hold a previous block
        // and the exact comparison below would prove nothing.
        Probe::resetLargest();
        const std::size_t before = Probe::inUse();
        g_held = form.make();
        ASSERT_NE(g_held, nullptr);
        EXPECT_EQ(Probe::largest(), kBytes);
        // A lower bound, since the count may cover more than this block.
        EXPECT_GE(Probe::inUse(), before + kBytes);
        if (form.aligned) {
            // The address must be a multiple of 256.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(g_held) % static_cast<std::size_t>(kAlignment), 0u);
        }
        form.free(g_held);
        // Not compared with before itself: other allocations made meanwhile may still be held, but
        // together they stay below the 3 MiB just given back.
        EXPECT_LT(Probe::inUse(), before + kBytes);

        // Armed after the successful round, so the next make() is the request that reaches the
        // threshold.
        Probe::failNextOfAtLeast(kBytes);
        if (form.nothrow) {
            EXPECT_EQ(form.make(), nullptr);
        } else {
            EXPECT_THROW(form.make(), std::bad_alloc);
        }
        EXPECT_TRUE(Probe::failedOnce());
        // Disarms the probe so that the next row's first allocation succeeds.
        Probe::failNextOfAtLeast(0);
    }
}

TEST(AllocationProbe, PeakInUseAndFailuresAfterOthersOfTheSize)
{
    // The peak is measured from here, with what is already in use as the baseline.
    Probe::resetPeak();
    const std::size_t before = Probe::inUse();
    void* first = ::operator new(kBytes);
    void* second = ::operator new(kBytes);
    ::operator delete(first);
    ::operator delete(second);
    // Taken after the first two are freed, so at most two blocks are held at once. The peak must
    // lie from 6 MiB up to, but not including, 9 MiB above the baseline; a probe that summed
    // allocations would reach 9.
    g_held = ::operator new(kBytes);
    ::operator delete(g_held);
    EXPECT_GE(Probe::peak(), before + 2 * kBytes);
    EXPECT_LT(Probe::peak(), before + 3 * kBytes);

    // Two pass, the third fails.
    Probe::failNextOfAtLeast(kBytes, 2);
    first = ::operator new(kBytes);
    second = ::operator new(kBytes);
    // The two requests allowed through must not count as failures.
    EXPECT_FALSE(Probe::failedOnce());
    // The throw happens before the assignment, so there is no third block to free; first and
    // second are still held and are freed below.
    EXPECT_THROW(g_held = ::operator new(kBytes), std::bad_alloc);
    EXPECT_TRUE(Probe::failedOnce());
    Probe::failNextOfAtLeast(0);
    ::operator delete(first);
    ::operator delete(second);
}
