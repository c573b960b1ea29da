/*
 * Converts stored pixel numbers between types and ranges while keeping track of the values they
 * stand for. The shared rule is stored = (value + shift) * scale: conversions that rescale the
 * numbers for a new range pass the subtracted minimum and the factor to mappedRange(), so the
 * original values can still be recovered. Ranges usually come from minMax(). Some methods rewrite
 * the array in place, others return a new image that the caller must delete, and normalize() does
 * one or the other depending on the type.
 */
#pragma once
// Value conversions and statistics of TypedImage. Included once, by typedimage.cpp, where the
// members are instantiated.

#include "core/logging.h"
#include "core/parallelthreads.h"
#include "core/typedimage.h"
#include "core/typedimage_internal.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>
#include <utility>

namespace Quendrix {

namespace ImageDetail {

/// Shift and scale after the stored numbers went through stored' = (stored - min) * factor,
/// so that stored' = (value + shift') * scale' still holds for the same values.
inline std::pair<double, double> mappedRange(double shift, double scale, double min, double factor)
{
    // Follows from (stored - min) * factor = (value + shift - min / scale) * scale * factor. With
    // shift 0, scale 2, min 10 and factor 5 the result is shift -5 and scale 10: value 7 was
    // stored as 14 and becomes 20, which is also (7 - 5) * 10. A zero scale can't be divided by,
    // so min is then taken off directly.
    const double newShift = scale != 0.0 ? shift - min / scale : shift - min;
    return {newShift, scale * factor};
}

template <typename T> constexpr bool isSixteenBit()
{
    // Tests the element type only, so it is also true for 16-bit members that hold half floats.
    return std::is_integral<T>::value && sizeof(T) == 2;
}

} // namespace ImageDetail

template <typename T> void TypedImage<T>::minMax(double& min, double& max) const
{
    const std::int64_t count = elementCount();
    if (!m_pixels || count == 0) {
        min = max = 0.0;
        return;
    }
    // Both limits start from the first element instead of 0, so an all-negative image gets its
    // true maximum. All channels share one range, and half floats are compared as their integer
    // bit patterns.
    T lo = m_pixels[0];
    T hi = m_pixels[0];
    for (std::int64_t i = 1; i < count; ++i) {
        const T v = m_pixels[i];
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    min = static_cast<double>(lo);
    max = static_cast<double>(hi);
}

template <typename T> void TypedImage<T>::invert()
{
    const std::int64_t count = elementCount();
    if (!m_pixels || count == 0)
        return;
    double min = 0.0, max = 0.0;
    // The range has to be known before the first pixel changes. Each value is mirrored within it,
    // so the limits swap and the range stays: in 10..50, 10 becomes 50 and 20 becomes 40.
    minMax(min, max);
    T* pixels = m_pixels;
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
        pixels[i] = ImageDetail::towardZero<T>(max - static_cast<double>(pixels[i]) + min);
}

template <typename T> void TypedImage<T>::toSingleChannel()
{
    if (m_channels < 2 || !m_pixels)
        return;
    const std::int64_t pixelCount = elementCount() / m_channels;
    T* out = new T[static_cast<std::size_t>(pixelCount)];
    // Each pixel becomes the plain mean of its channels: 10, 20, 30 and 40 give 100 * 0.25 = 25.
    const float factor = 1.0f / static_cast<float>(m_channels);
    const T* in = m_pixels;
    for (std::int64_t i = 0; i < pixelCount; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < m_channels; ++c)
            sum += static_cast<float>(*in++);
        out[i] = ImageDetail::towardZero<T>(static_cast<double>(sum * factor));
    }
    installArray(out, m_width, m_height, m_slices, 1);
}

template <typename T> TypedImage<unsigned char>* TypedImage<T>::threshold(double value, bool below) const
{
    if (!m_pixels)
        return nullptr;
    // The constructor is called directly instead of create(), so running out of memory throws
    // here, while null only means that this image has no pixels.
    auto* mask =
        new TypedImage<unsigned char>(TypeCode::UnsignedByte, m_width, m_height, m_slices, m_channels);
    mask->setSpacing(m_spacing);
    // The limit is converted to stored numbers once, which spares undoing the mapping for each
    // element. With shift 10 and scale 2, a limit of 5 becomes 30. An element equal to the limit
    // counts as not below it.
    const double t = (value + m_shift) * m_scale;
    const std::int64_t count = elementCount();
    const T* in = m_pixels;
    unsigned char* out = mask->pixels();
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
    for (std::int64_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(in[i]);
        out[i] = (below ? v < t : v >= t) ? 1 : 0;
    }
    return mask;
}

template <typename T> TypedImage<float>* TypedImage<T>::toFloat(bool normalize) const
{
    if (!m_pixels)
        return nullptr;
    auto* result = new TypedImage<float>(TypeCode::Float, m_width, m_height, m_slices, m_channels);
    result->setSpacing(m_spacing);
    const std::int64_t count = elementCount();
    const T* in = m_pixels;
    float* out = result->pixels();
    // The stretched result does not take over shift and scale, because its numbers are positions
    // within the range: for 100..300, 150 becomes 0.25.
    if (normalize) {
        double min = 0.0, max = 0.0;
        minMax(min, max);
        // A constant image has no range to stretch; it maps to 0.
        const double factor = max > min ? 1.0 / (max - min) : 0.0;
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<float>((static_cast<double>(in[i]) - min) * factor);
    } else {
        // The stored numbers are unchanged here, so the old mapping still describes them.
        result->setShift(m_shift);
        result->setScale(m_scale);
#pragma omp parallel for num_threads(parallelThreads()) schedule(static)
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(in[i]);
    }
    return result;
}

// A null result means that the pixels, if any, are still in this image, changed in place or left
// alone. A non-null result occurs only for type Short: it has taken over the array, this image is
// left empty, and the caller must go on with the new one.
template <typename T> MemImage* TypedImage<T>::normalize(bool swapBytes)
{
    const std::int64_t count = elementCount();
    double min = 0.0, max = 0.0;
    if constexpr (ImageDetail::isSixteenBit<T>()) {
        if (swapBytes && m_pixels) {
            auto* raw = reinterpret_cast<std::uint16_t*>(m_pixels);
            // Swapping comes before minMax() because the range depends on the byte order: 0x0102
            // becomes 0x0201. Other element sizes ignore the flag.
            for (std::int64_t i = 0; i < count; ++i)
                raw[i] = static_cast<std::uint16_t>((raw[i] >> 8) | (raw[i] << 8));
        }
    }
    if (!m_pixels || count == 0)
        return nullptr;
    minMax(min, max);

    // A constant image has no range, so this returns null and the pixels stay here.
    if (m_type == TypeCode::Short)
        return toUnsigned16(static_cast<T>(min), static_cast<T>(max));

    std::ostringstream message;
    message.imbue(std::locale::classic());
    message << "Intensity range [";
    // Streamed as char types, these limits would appear as characters instead of numbers.
    if (m_type == TypeCode::Byte || m_type == TypeCode::UnsignedByte)
        message << static_cast<int>(min) << ".." << static_cast<int>(max) << "]";
    else
        message << static_cast<T>(min) << ".." << static_cast<T>(max) << "]";

    if constexpr (std::is_floating_point<T>::value) {
        // Data already spanning exactly 0..1 is left alone, and min < max keeps a constant image
        // from being divided by zero.
        if ((min != 0.0 || max != 1.0) && min < max) {
            message << ", normalizing";
            const double range = max - min;
            for (std::int64_t i = 0; i < count; ++i)
                m_pixels[i] = static_cast<T>((static_cast<double>(m_pixels[i]) - min) / range);
            std::tie(m_shift, m_scale) = ImageDetail::mappedRange(m_shift, m_scale, min, 1.0 / range);
        }
    } else {
        // Half floats are bit patterns, not magnitudes: multiplying them would make noise.
        const std::int64_t top = static_cast<std::int64_t>(std::numeric_limits<T>::max());
        const std::int64_t hi = static_cast<std::int64_t>(max);
        // A negative maximum would give a negative factor that mirrors the data; leave it.
        if (m_type != TypeCode::HalfFloat && hi > 0 && hi != top) {
            // The whole-number factor rounds down, so the maximum can't pass the top of the type:
            // for unsigned short, 4095 gives 16 and ends at 65520, while 40000 gives 1 and nothing
            // changes.
            const std::int64_t f = top / hi;
            if (f != 1) {
                message << ", scaling with " << f;
                for (std::int64_t i = 0; i < count; ++i)
                    m_pixels[i] = static_cast<T>(static_cast<std::int64_t>(m_pixels[i]) * f);
                // Nothing was subtracted, so the shift still holds and only the scale grows.
                m_scale *= static_cast<double>(f);
            }
        }
    }
    LOG4CXX_INFO(getLogger(), message.str());
    return nullptr;
}

template <typename T> TypedImage<unsigned short>* TypedImage<T>::toUnsigned16(T min, T max)
{
    if (!m_pixels || elementCount() == 0)
        return nullptr;
    const std::int64_t count = elementCount();
    double subtracted = 0.0; // the minimum actually taken off the stored numbers
    double factor = 1.0;
    TypedImage<unsigned short>* result = nullptr;

    if constexpr (std::is_integral<T>::value) {
        const std::int64_t lo = static_cast<std::int64_t>(min);
        // Computed in 64 bits because the span of an int image can exceed int:
        // -2000000000..2000000000 spans 4000000000.
        const std::int64_t range = static_cast<std::int64_t>(max) - lo;
        if (range <= 0)
            return nullptr;
        subtracted = static_cast<double>(lo);
        if constexpr (ImageDetail::isSixteenBit<T>()) {
            // The array itself is converted and handed over; make sure the new owner exists
            // first, so that a failure leaves this image untouched.
            result = TypedImage<unsigned short>::create(
                TypeCode::UnsignedShort, m_width, m_height, m_slices, m_channels,
                reinterpret_cast<unsigned short*>(m_pixels), m_ownsData);
            if (!result)
                return nullptr;
            // A 16-bit range is at most 65535, so the factor is at least 1. Input and output are
            // the same memory with elements of equal size, and each element is read before its
            // slot is overwritten.
            const std::int64_t c = 65535 / range;
            factor = static_cast<double>(c);
            T* in = m_pixels;
            unsigned short* out = result->pixels();
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = ImageDetail::low16((static_cast<std::int64_t>(in[i]) - lo) * c);
            // The result now holds the array along with its ownership flag; without this step both
            // images could delete it. Shift and scale survive the call and are still needed for
            // the mapping below.
            releaseToEmpty();
        } else {
            result = TypedImage<unsigned short>::create(TypeCode::UnsignedShort, m_width, m_height, m_slices,
                                                        m_channels);
            if (!result)
                return nullptr;
            unsigned short* out = result->pixels();
            if (sizeof(T) == 1 || range < 65536) {
                const std::int64_t c = 65535 / range;
                factor = static_cast<double>(c);
                for (std::int64_t i = 0; i < count; ++i)
                    out[i] = ImageDetail::low16((static_cast<std::int64_t>(m_pixels[i]) - lo) * c);
            } else {
                // The added 1 keeps the top value below 65536: a range of 131071 gives 0.5, and
                // 131071 * 0.5 truncates to 65535.
                const double d = 65536.0 / (static_cast<double>(range) + 1.0);
                factor = d;
                for (std::int64_t i = 0; i < count; ++i)
                    out[i] = ImageDetail::low16(ImageDetail::toInt64(
                        std::trunc((static_cast<double>(m_pixels[i]) - subtracted) * d)));
            }
        }
    } else {
        const double lo = std::trunc(static_cast<double>(min));
        const double hi = std::trunc(static_cast<double>(max));
        // The limits are compared after truncation, so 0.2..0.9 counts as empty. Written as a
        // negation, the test also rejects NaN limits.
        if (!(hi > lo))
            return nullptr;
        const double range = hi - lo;
        result = TypedImage<unsigned short>::create(TypeCode::UnsignedShort, m_width, m_height, m_slices,
                                                    m_channels);
        if (!result)
            return nullptr;
        unsigned short* out = result->pixels();
        if (range < 65536.0) {
            // Fractions are dropped before scaling. For -1.5..10.7 the limits are -1 and 10, the
            // range is 11 and the factor 5957, so 2.9 becomes (2 + 1) * 5957 = 17871.
            const std::int64_t c = 65535 / static_cast<std::int64_t>(range);
            factor = static_cast<double>(c);
            subtracted = lo;
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = ImageDetail::low16(
                    ImageDetail::toInt64(std::trunc(static_cast<double>(m_pixels[i])) - lo) * c);
        } else {
            const double d = 65536.0 / (range + 1.0);
            factor = d;
            // This branch takes off the untruncated minimum, so the mapping has to record min
            // instead of lo.
            subtracted = static_cast<double>(min);
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = ImageDetail::low16(
                    ImageDetail::toInt64(std::trunc((static_cast<double>(m_pixels[i]) - subtracted) * d)));
        }
    }

    // For a short image with shift 0, scale 1 and range -1000..1000 the factor is 32, giving shift
    // 1000 and scale 32. A stored 0 becomes 32000, which is (0 + 1000) * 32.
    const auto mapping = ImageDetail::mappedRange(m_shift, m_scale, subtracted, factor);
    result->setShift(mapping.first);
    result->setScale(mapping.second);
    result->setSpacing(m_spacing);
    return result;
}

TypedImage<unsigned char>* convertUShortTo8Bit(const TypedImage<unsigned short>& image, unsigned short min,
                                               unsigned short max)
{
    if (!image.pixels() || max <= min)
        return nullptr;
    const int range = max - min;
    TypedImage<unsigned char>* result = TypedImage<unsigned char>::create(
        TypeCode::UnsignedByte, image.width(), image.height(), image.slices(), image.channels());
    if (!result)
        return nullptr;
    const std::int64_t count = image.elementCount();
    const unsigned short* in = image.pixels();
    unsigned char* out = result->pixels();
    double factor = 1.0;
    // Narrow ranges get a whole factor so that neighbouring values stay evenly spaced: a range of
    // 100 gives 2. A wider range is compressed: 4095 gives 256 / 4096 = 0.0625, and the top value
    // 4095 * 0.0625 truncates to 255.
    if (range <= 255) {
        const int g = 255 / range;
        factor = g;
        for (std::int64_t i = 0; i < count; ++i)
            out[i] = ImageDetail::low8((static_cast<std::int64_t>(in[i]) - min) * g);
    } else {
        const double e = 256.0 / (range + 1.0);
        factor = e;
        for (std::int64_t i = 0; i < count; ++i)
            out[i] =
                ImageDetail::low8(ImageDetail::toInt64(std::trunc((static_cast<double>(in[i]) - min) * e)));
    }
    const auto mapping = ImageDetail::mappedRange(image.shift(), image.scale(), min, factor);
    result->setShift(mapping.first);
    result->setScale(mapping.second);
    result->setSpacing(image.spacing());
    return result;
}

// Null means that no converted image was made, either because there is nothing to undo or because
// it can't be done; this image is unchanged in both cases.
template <typename T> MemImage* TypedImage<T>::undoScaling() const
{
    if constexpr (!std::is_integral<T>::value) {
        return nullptr;
    } else {
        if (m_type >= TypeCode::Float)
            return nullptr;
        if (m_shift == 0.0 && m_scale == 1.0)
            return nullptr;
        if (!m_pixels)
            return nullptr;
        // The loop below works in 64-bit integers, so a fractional shift or scale would be cut off
        // by the casts.
        if (!ImageDetail::isWholeValueOf<T>(m_shift) || !ImageDetail::isWholeValueOf<T>(m_scale)) {
            LOG4CXX_WARN(getLogger(), "Can not undo scaling because it is non-integer");
            return nullptr;
        }
        if (m_scale == 0.0) {
            LOG4CXX_WARN(getLogger(), "Can not undo scaling because the scale is zero");
            return nullptr;
        }
        const std::int64_t shift = static_cast<std::int64_t>(m_shift);
        const std::int64_t scale = static_cast<std::int64_t>(m_scale);
        const std::int64_t count = elementCount();

        // The result may have another element type than this image, so the output type is taken
        // from the pointer passed in.
        auto convert = [&](auto* result) -> MemImage* {
            if (!result)
                return nullptr;
            using Out = typename std::remove_pointer_t<decltype(result)>::ElementType;
            Out* out = result->pixels();
            // Solves the storage rule for the value: with shift 1000 and scale 32, a stored 32000
            // gives 32000 / 32 - 1000 = 0, and a stored 0 gives -1000, which needs a signed
            // result. Shift and scale are not copied, since the new numbers are the values
            // themselves.
            for (std::int64_t i = 0; i < count; ++i)
                out[i] = static_cast<Out>(static_cast<std::int64_t>(m_pixels[i]) / scale - shift);
            result->setSpacing(m_spacing);
            return result;
        };

        // Unsigned 16-bit data with an offset may stand for negative values.
        if (std::is_same<T, unsigned short>::value && m_type == TypeCode::UnsignedShort && shift != 0)
            return convert(
                TypedImage<short>::create(TypeCode::Short, m_width, m_height, m_slices, m_channels));
        return convert(TypedImage<T>::create(m_type, m_width, m_height, m_slices, m_channels));
    }
}

} // namespace Quendrix
