/*
 * Creates host-memory images and manages their pixel arrays. A type code selects the element type
 * in createImage(), which goes through create() to the constructor; the array is then either
 * allocated and owned or borrowed from the caller, and m_ownsData decides whether it is ever
 * deleted. Here, an array of another size comes in through installArray(), while releaseToEmpty()
 * is for an array that has been handed on. The explicit instantiations at the end need the member
 * definitions from the two headers included just before them.
 */
#include "core/typedimage.h"

#include "core/logging.h"
#include "core/typedimage_internal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Quendrix {

// Half floats have no element type of their own, so the 16-bit members keep that code when asked
// for it. For every other request a member stores its native code: TypedImage<unsigned short>
// asked for Float becomes UnsignedShort.
template <typename T> int TypedImage<T>::typeCodeFor(int requested)
{
    if constexpr (std::is_same<T, char>::value)
        return TypeCode::Byte;
    else if constexpr (std::is_same<T, unsigned char>::value)
        return TypeCode::UnsignedByte;
    else if constexpr (std::is_same<T, short>::value)
        return requested == TypeCode::HalfFloat ? TypeCode::HalfFloat : TypeCode::Short;
    else if constexpr (std::is_same<T, unsigned short>::value)
        return requested == TypeCode::HalfFloat ? TypeCode::HalfFloat : TypeCode::UnsignedShort;
    else if constexpr (std::is_same<T, int>::value)
        return TypeCode::Int;
    else if constexpr (std::is_same<T, unsigned int>::value)
        return TypeCode::UnsignedInt;
    else if constexpr (std::is_same<T, float>::value)
        return TypeCode::Float;
    else
        return TypeCode::Double;
}

template <typename T>
TypedImage<T>::TypedImage(int type, int width, int height, int slices, int channels, T* data, bool ownsData)
    : MemImage(typeCodeFor(type), width, height, slices, channels)
{
    // When this throws, the destructor of this class does not run, so a buffer passed in stays
    // with the caller even if ownsData is true.
    if (!isValidSize(width, height, slices, channels))
        throw std::length_error("image size must be positive and below 2^31 elements");
    if (data) {
        m_pixels = data;
        m_ownsData = ownsData;
    } else {
        m_pixels = new T[static_cast<std::size_t>(elementCount())];
        m_ownsData = true;
    }
}

template <typename T> TypedImage<T>::~TypedImage()
{
    if (m_ownsData)
        delete[] m_pixels;
}

template <typename T>
TypedImage<T>* TypedImage<T>::create(int type, int width, int height, int slices, int channels, T* data,
                                     bool ownsData)
{
    // Checked before anything is allocated: a bad size is no reason to try.
    if (!isValidSize(width, height, slices, channels))
        return nullptr;
    try {
        return new TypedImage(type, width, height, slices, channels, data, ownsData);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <typename T> bool TypedImage<T>::acceptsTypeCode(int type) const
{
    // A code is accepted when it maps to itself: the unsigned short member takes UnsignedShort and
    // HalfFloat, but not Short.
    return typeCodeFor(type) == type;
}

template <typename T>
void TypedImage<T>::installArray(T* pixels, int width, int height, int slices, int channels)
{
    // The old array is freed first, so pixels must not be the array already installed. A borrowed
    // array is left to its owner. Type code, shift and scale stay as they are.
    if (m_ownsData)
        delete[] m_pixels;
    m_pixels = pixels;
    m_ownsData = true;
    m_width = width;
    m_height = height;
    m_slices = slices;
    m_channels = channels;
}

template <typename T> void TypedImage<T>::releaseToEmpty()
{
    // The array now belongs to someone else; keep the channel count so that resize() and
    // assign() can give the image pixels again.
    m_pixels = nullptr;
    // Owning a null array is harmless for delete[], and assign() only gives a new size to an image
    // that owns its array.
    m_ownsData = true;
    m_width = 0;
    m_height = 0;
    m_slices = 0;
}

template <typename T> MemImage* TypedImage<T>::clone() const
{
    if (!m_pixels)
        return nullptr;
    // No buffer is passed, so the copy owns its array even when this image only borrows one.
    TypedImage* copy = create(m_type, m_width, m_height, m_slices, m_channels);
    if (!copy)
        return nullptr;
    copy->copyValueMapping(*this);
    std::memcpy(copy->m_pixels, m_pixels, static_cast<std::size_t>(byteSize()));
    return copy;
}

template <typename T> bool TypedImage<T>::assign(const Image& other)
{
    if (other.type() != m_type)
        return false;
    const void* source = other.data();
    if (!source)
        return false;
    if (source == m_pixels)
        return true;
    // Equal sizes are copied in place, which also works for a borrowed buffer. Any other size
    // needs a new array, and a borrowed one can't be replaced.
    if (other.width() == m_width && other.height() == m_height && other.slices() == m_slices &&
        other.channels() == m_channels)
        return setData(source);
    if (!m_ownsData || !isValidSize(other.width(), other.height(), other.slices(), other.channels()))
        return false;
    const std::int64_t count = elementCount(other.width(), other.height(), other.slices(), other.channels());
    T* pixels = new T[static_cast<std::size_t>(count)];
    // The copy is complete before installArray() frees the old pixels. If the allocation above
    // throws, the image is still unchanged.
    std::memcpy(pixels, source, static_cast<std::size_t>(count) * sizeof(T));
    installArray(pixels, other.width(), other.height(), other.slices(), other.channels());
    return true;
}

template <typename T> bool TypedImage<T>::setData(const void* source)
{
    if (!source)
        return false;
    // No length is passed, so the source must hold at least byteSize() bytes. The image's own
    // array is skipped because memcpy must not be given overlapping ranges.
    if (source != m_pixels && m_pixels)
        std::memcpy(m_pixels, source, static_cast<std::size_t>(byteSize()));
    return true;
}

template <typename T> void TypedImage<T>::fillElements(T value)
{
    if (m_pixels)
        std::fill_n(m_pixels, static_cast<std::size_t>(elementCount()), value);
}

template <typename T> void TypedImage<T>::fillPixelValues(const std::vector<unsigned char>& values)
{
    if (!m_pixels || values.size() != static_cast<std::size_t>(m_channels))
        return;
    const std::int64_t pixelCount = elementCount() / m_channels;
    T* p = m_pixels;
    for (std::int64_t i = 0; i < pixelCount; ++i)
        for (int c = 0; c < m_channels; ++c)
            *p++ = static_cast<T>(values[static_cast<std::size_t>(c)]);
}

Image* createImage(int type, int width, int height, int slices, int channels, void* data)
{
    // The false for ownsData only matters when data is given; for a null buffer the constructor
    // allocates and takes ownership regardless. The casts trust the type code, so the buffer must
    // really hold elements of that type.
    switch (type) {
    case TypeCode::Byte:
        return TypedImage<char>::create(type, width, height, slices, channels, static_cast<char*>(data),
                                        false);
    case TypeCode::UnsignedByte:
        return TypedImage<unsigned char>::create(type, width, height, slices, channels,
                                                 static_cast<unsigned char*>(data), false);
    case TypeCode::Short:
        return TypedImage<short>::create(type, width, height, slices, channels, static_cast<short*>(data),
                                         false);
    case TypeCode::UnsignedShort:
    case TypeCode::HalfFloat:
        return TypedImage<unsigned short>::create(type, width, height, slices, channels,
                                                  static_cast<unsigned short*>(data), false);
    case TypeCode::Int:
        return TypedImage<int>::create(type, width, height, slices, channels, static_cast<int*>(data), false);
    case TypeCode::UnsignedInt:
        return TypedImage<unsigned int>::create(type, width, height, slices, channels,
                                                static_cast<unsigned int*>(data), false);
    case TypeCode::Float:
        return TypedImage<float>::create(type, width, height, slices, channels, static_cast<float*>(data),
                                         false);
    case TypeCode::Double:
        return TypedImage<double>::create(type, width, height, slices, channels, static_cast<double*>(data),
                                          false);
    default:
        return nullptr;
    }
}

Image* Image::createCompatible(int type) const
{
    // Type 0 means the same type as this image. Only the value mapping is copied; the new pixels
    // are uninitialised.
    Image* image = createImage(type != 0 ? type : m_type, m_width, m_height, m_slices, m_channels);
    if (image)
        image->copyValueMapping(*this);
    return image;
}

} // namespace Quendrix

// The pixel operations live in their own files but must be instantiated together with the class.
#include "core/typedimage_conversions.h"
#include "core/typedimage_sampling.h"

namespace Quendrix {

// The header declares these instantiations extern, so other files link against the ones made here.
// A new element type needs an entry in both lists and a case in createImage().
template class TypedImage<char>;
template class TypedImage<unsigned char>;
template class TypedImage<short>;
template class TypedImage<unsigned short>;
template class TypedImage<int>;
template class TypedImage<unsigned int>;
template class TypedImage<float>;
template class TypedImage<double>;

} // namespace Quendrix
