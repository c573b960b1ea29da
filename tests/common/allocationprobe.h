#pragma once
// Watches the test program's allocations: a program that links qx_test_allocation has every form
// of operator new and delete replaced (plain, array, nothrow, sized and aligned; all served by
// the C allocator, so that each block is freed by the allocator that made it, also under the
// sanitizers). The probe keeps the largest request and the most bytes in use, and can be told to
// fail once, so a test can tell that no buffer of a given size was made, that a reader stayed
// within its memory, or meet a real out-of-memory. Requests to malloc, calloc and realloc, from
// the libraries the program loads too (Qt's image decoders), count towards the largest as well,
// except in sanitizer builds; they never fail and do not count as in use.

#include <cstddef>

namespace QxTest::AllocationProbe {

/// Forgets the largest request seen so far.
void resetLargest();
/// The largest single request since resetLargest (or since the program started).
std::size_t largest();
/// The next request of at least `bytes` throws std::bad_alloc (a nothrow form returns null),
/// once; 0 disarms. With `skip`, that many such requests pass first.
void failNextOfAtLeast(std::size_t bytes, std::size_t skip = 0);
/// True when the failure armed last has happened.
bool failedOnce();

/// Bytes that operator new has handed out and that are not yet deleted (as the C allocator
/// counts them, with its rounding).
std::size_t inUse();
/// Starts the peak over from what is in use now.
void resetPeak();
/// The most bytes in use since resetPeak (or since the program started).
std::size_t peak();

} // namespace QxTest::AllocationProbe
