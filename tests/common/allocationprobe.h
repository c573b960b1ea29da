#pragma once
// Watches the test program's allocations: a program that links qx_test_allocation has its
// operator new replaced by one that keeps the largest request and can be told to fail once, so a
// test can tell that no buffer of a given size was made, or meet a real out-of-memory. Requests to
// malloc, calloc and realloc, from the libraries the program loads too (Qt's image decoders), count
// towards the largest as well, except in sanitizer builds; they never fail.

#include <cstddef>

namespace QxTest::AllocationProbe {

/// Forgets the largest request seen so far.
void resetLargest();
/// The largest single request since resetLargest (or since the program started).
std::size_t largest();
/// The next request of at least `bytes` throws std::bad_alloc, once; 0 disarms.
void failNextOfAtLeast(std::size_t bytes);
/// True when the failure armed last has happened.
bool failedOnce();

} // namespace QxTest::AllocationProbe
