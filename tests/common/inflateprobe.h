#pragma once
// Watches the test program's decompression: a program that links qx_test_inflate has zlib's inflate
// replaced by one that counts the bytes it gives, from the libraries the program loads too (libpng,
// Qt's image decoders). A test can so tell that a reader never inflated data it does not need, however
// quickly the machine would have done it.

#include <cstdint>

namespace QxTest::InflateProbe {

/// Forgets the bytes counted so far.
void reset();
/// The bytes that inflate gave, over all threads, since reset (or since the program started).
std::uint64_t inflated();

} // namespace QxTest::InflateProbe
