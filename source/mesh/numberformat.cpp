/*
 * Builds number text with to_chars, which ignores the locale, and then adjusts it to the layout
 * the mesh formats need. Both floating-point formatters share the exponent widening and treat
 * infinities and NaN separately. The fixed-width functions write into the caller's buffer without
 * a terminating zero, so the caller must provide the room.
 */
#include "mesh/numberformat.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Quendrix {

namespace {

/// Rewrites the exponent of a to_chars result (first..last, "e+05" style) with three digits.
/// Returns the new end.
char* widenExponent(char* first, char* last)
{
    // In "1.5e-07" the digits after the sign are "07": they move one place right and a zero fills
    // the gap, giving "1.5e-007". The buffer must have that spare place after last. Three-digit
    // exponents such as e+100 stay as they are.
    char* e = static_cast<char*>(std::memchr(first, 'e', size_t(last - first)));
    if (!e)
        return last;
    char* digits = e + 2; // after the sign
    const long count = last - digits;
    if (count >= 3)
        return last;
    const long pad = 3 - count;
    std::memmove(digits + pad, digits, size_t(count));
    std::memset(digits, '0', size_t(pad));
    return last + pad;
}

// NaN compares false with everything, so its sign is read from the sign bit.
void writeNonFinite(double value, char* out)
{
    const char* text =
        std::isnan(value) ? (std::signbit(value) ? "-nan" : "+nan") : (value < 0 ? "-inf" : "+inf");
    const int length = 4;
    std::memset(out, ' ', kExponentFieldWidth);
    std::memcpy(out + kExponentFieldWidth - length, text, length);
}

} // namespace

void formatExponent(double value, char* out)
{
    if (!std::isfinite(value)) {
        writeNonFinite(value, out);
        return;
    }
    char buffer[32];
    // The first byte stays free for a plus sign, which to_chars does not write. So 1.5 becomes
    // "1.500e+00", then "1.500e+000", and finally "+1.500e+000" with 11 characters.
    char* first = buffer + 1;
    std::to_chars_result result =
        std::to_chars(first, buffer + sizeof(buffer), value, std::chars_format::scientific, 3);
    char* end = widenExponent(first, result.ptr);
    if (*first != '-') {
        first = buffer;
        *first = '+';
    }
    // A finite double always yields sign, d.ddd, e, sign and three digits.
    std::memcpy(out, first, size_t(end - first));
}

// The number is written as passed, with no 1 added here. 7 with digits 3 gives "007"; a number
// longer than digits is written in full, so digits 1 means no padding.
int formatPaddedIndex(long long oneBased, int digits, char* out)
{
    char buffer[24];
    std::to_chars_result result = std::to_chars(buffer, buffer + sizeof(buffer), oneBased);
    const int length = int(result.ptr - buffer);
    int written = 0;
    for (int i = length; i < digits; ++i)
        out[written++] = '0';
    std::memcpy(out + written, buffer, size_t(length));
    return written + length;
}

int decimalDigits(long long value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

std::string formatGeneral(double value)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan") : (value < 0 ? "-inf" : "inf");
    char buffer[40];
    // Limiting to_chars to 32 of the 40 bytes leaves room for the wider exponent.
    std::to_chars_result result = std::to_chars(buffer, buffer + 32, value, std::chars_format::general, 6);
    char* end = widenExponent(buffer, result.ptr);
    return std::string(buffer, end);
}

} // namespace Quendrix
