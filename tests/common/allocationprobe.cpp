#include "allocationprobe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_failAtLeast{0}; // 0: never
std::atomic<bool> g_failed{false};

void noteRequest(std::size_t size)
{
    std::size_t largest = g_largest.load();
    while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
    }
}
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
    noteRequest(size);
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

// The C allocator too, where the C library lets it be wrapped: Qt's decoders make their images
// with malloc. The sanitizers bring allocators of their own and keep them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define QX_PROBE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QX_PROBE_SANITIZED 1
#endif

#if defined(__GLIBC__) && !defined(QX_PROBE_SANITIZED)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) noexcept
{
    noteRequest(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    noteRequest(size != 0 && count > static_cast<std::size_t>(-1) / size ? static_cast<std::size_t>(-1)
                                                                         : count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept
{
    noteRequest(size);
    return __libc_realloc(p, size);
}
}
#endif
