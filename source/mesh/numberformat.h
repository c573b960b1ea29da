#pragma once
// Locale-independent number text for the text mesh formats.

#include <string>

namespace Quendrix {

/// Length of a number written by formatExponent.
constexpr int kExponentFieldWidth = 11;

/// Writes value as "%+10.3e" with a three-digit exponent (+1.500e+000, -2.500e-001) into out,
/// exactly kExponentFieldWidth characters, no terminating zero. Infinities and NaN are written
/// right-aligned in the same width ("       +inf"), so a record keeps its length.
void formatExponent(double value, char* out);

/// Writes value + 1 zero-padded to digits digits (as "%.*i" would); value + 1 must be
/// non-negative and have at most that many digits. Returns the number of characters written.
int formatPaddedIndex(long long oneBased, int digits, char* out);

/// Decimal digits of a non-negative number (1 for 0).
int decimalDigits(long long value);

/// A double as a default output stream writes it (six significant digits, trailing zeros
/// dropped, scientific below 1e-4 and from 1e6 on) with a three-digit exponent: 1.23e-007.
std::string formatGeneral(double value);

} // namespace Quendrix
