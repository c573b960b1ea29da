#pragma once
// Element conversions shared by the pixel operations of TypedImage. Internal to the image code.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Quendrix {
namespace ImageDetail {

/// Converts toward zero for integer types, clamped to the type's range so that an
/// out-of-range or NaN value never reaches an undefined conversion.
template <typename T> inline T towardZero(double v)
{
    if constexpr (std::is_integral<T>::value) {
        if (std::isnan(v))
            return T(0);
        if (v <= static_cast<double>(std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
        if (v >= static_cast<double>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

/// Resampled values: integer types keep whole values and round others by trunc(v + 0.5).
template <typename T> inline T roundSample(double v)
{
    if constexpr (std::is_integral<T>::value) {
        if (v == std::trunc(v))
            return towardZero<T>(v);
        return towardZero<T>(std::trunc(v + 0.5));
    } else {
        return static_cast<T>(v);
    }
}

/// A double as a 64-bit integer, saturating; NaN gives 0.
inline std::int64_t toInt64(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    if (v >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

/// The low 16 bits of an integer result.
inline std::uint16_t low16(std::int64_t v)
{
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xffffu);
}

inline std::uint8_t low8(std::int64_t v)
{
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xffu);
}

/// True when v is a whole number inside the range of T.
template <typename T> inline bool isWholeValueOf(double v)
{
    if (!std::isfinite(v) || v != std::trunc(v))
        return false;
    return v >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
           v <= static_cast<double>(std::numeric_limits<T>::max());
}

/// A resampling factor: max(trunc(ratio + 1e-6), 1), kept inside the int range.
inline int factorFor(double ratio)
{
    const double f = std::trunc(ratio + 1e-6);
    if (!(f >= 1.0))
        return 1;
    if (f >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(f);
}

/// An output size computed in double; false when it is below 1 or not representable.
inline bool toSize(double v, int& size)
{
    if (!(v >= 1.0) || v > static_cast<double>(std::numeric_limits<int>::max()))
        return false;
    size = static_cast<int>(v);
    return true;
}

} // namespace ImageDetail
} // namespace Quendrix
