#include "allocationprobe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_failAtLeast{0}; // 0: never
std::atomic<bool> g_failed{false};
} // namespace

namespace QxTest::AllocationProbe {

void resetLargest()
{
    g_largest = 0;
}

std::size_t largest()
{
    return g_largest.load();
}

void failNextOfAtLeast(std::size_t bytes)
{
    g_failed = false;
    g_failAtLeast = bytes;
}

bool failedOnce()
{
    return g_failed.load();
}

} // namespace QxTest::AllocationProbe

void* operator new(std::size_t size)
{
    std::size_t largest = g_largest.load();
    while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
    }
    std::size_t limit = g_failAtLeast.load();
    if (limit != 0 && size >= limit && g_failAtLeast.compare_exchange_strong(limit, 0)) {
        g_failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
