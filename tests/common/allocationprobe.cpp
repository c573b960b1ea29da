/*
 * Replaces the program's operator new and delete and, on glibc without sanitizers, wraps malloc,
 * calloc and realloc, to keep counts of memory use that tests can read. The new forms lead to
 * allocate, which notes the request, may fail it on demand, takes the block from the C allocator
 * and adds its size to the bytes in use; the delete forms lead to release, which subtracts it
 * again. The counters are shared by all threads and are atomics, so nothing here locks or
 * allocates for its own needs.
 */
#include "allocationprobe.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
// Initialised from constants, so they are ready when constructors of other static objects already
// allocate.
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_failAtLeast{0}; // 0: never
std::atomic<std::size_t> g_failSkip{0};    // requests of that size that pass first
std::atomic<bool> g_failed{false};
std::atomic<std::size_t> g_inUse{0};
std::atomic<std::size_t> g_peak{0};

// Raises the maximum without a lock: a failed exchange reloads the current value, and the loop
// ends once that is no smaller than size.
void noteRequest(std::size_t size)
{
    std::size_t largest = g_largest.load();
    while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
    }
}

/// True when this request is the one armed to fail.
bool failsNow(std::size_t size)
{
    std::size_t limit = g_failAtLeast.load();
    if (limit == 0 || size < limit)
        return false;
    // Uses up one skip per matching request. After failNextOfAtLeast(1000, 2), two requests of
    // 1000 bytes or more pass and the third fails; smaller ones don't count.
    for (std::size_t skip = g_failSkip.load(); skip > 0;)
        if (g_failSkip.compare_exchange_weak(skip, skip - 1))
            return false;
    // Disarms and claims the failure in one step, so when two threads get here together only one
    // of them fails.
    if (g_failAtLeast.compare_exchange_strong(limit, 0)) {
        g_failed = true;
        return true;
    }
    return false;
}

void noteInUse(void* p)
{
    // Counts the usable size of the block, which may exceed the request; release reads the same
    // figure, so the sum balances.
    const std::size_t now = g_inUse += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

// Every form of new comes here; null when the request fails or the memory is not there.
void* allocate(std::size_t size, std::size_t alignment = 0)
{
    noteRequest(size);
    if (failsNow(size))
        return nullptr;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t)) {
        // posix_memalign wants a power of two that is a multiple of the pointer size.
        if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) != 0)
            p = nullptr;
    } else {
        // A request for zero bytes still needs a non-null pointer of its own, hence at least one
        // byte.
        p = std::malloc(size ? size : 1);
    }
    if (p)
        noteInUse(p);
    return p;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0)
{
    if (void* p = allocate(size, alignment))
        return p;
    // Throws at once, without calling an installed new handler.
    throw std::bad_alloc();
}

// Every form of delete comes here: blocks from posix_memalign are freed with free as well.
void release(void* p) noexcept
{
    if (!p)
        return;
    // The size has to be read before free, while the block is still valid.
    g_inUse -= malloc_usable_size(p);
    std::free(p);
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

void failNextOfAtLeast(std::size_t bytes, std::size_t skip)
{
    g_failed = false;
    // Disarmed while the skip count changes; the limit is stored last, so it takes effect with the
    // new count in place.
    g_failAtLeast = 0;
    g_failSkip = skip;
    g_failAtLeast = bytes;
}

bool failedOnce()
{
    return g_failed.load();
}

std::size_t inUse()
{
    return g_inUse.load();
}

void resetPeak()
{
    g_peak = g_inUse.load();
}

std::size_t peak()
{
    return g_peak.load();
}

} // namespace QxTest::AllocationProbe

// Plain and array forms.
void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Must not throw out of a noexcept function, so failure is passed on as null.
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
// The language calls this form when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

// Aligned forms.
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release(p);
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
    // Calling malloc here would recurse. Requests from operator new arrive here as well and are
    // noted twice, which leaves a maximum unchanged.
    noteRequest(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    // A product that would overflow is noted as the largest size_t: with 64 bits, 2^61 items of 16
    // bytes would otherwise wrap to 0. The test for zero guards the division.
    noteRequest(size != 0 && count > static_cast<std::size_t>(-1) / size ? static_cast<std::size_t>(-1)
                                                                         : count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) noexcept
{
    // Notes the whole new size, not the growth: going from 100 to 300 bytes counts as 300.
    noteRequest(size);
    return __libc_realloc(p, size);
}
}
#endif
