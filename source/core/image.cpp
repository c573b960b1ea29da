/*
 * Implements an image description without pixels: configure() and configuration() move the fields
 * in and out of Properties, and the size arithmetic answers how many elements and bytes such an
 * image needs. That arithmetic saturates instead of overflowing, so a caller can test sizes from a
 * file before allocating. The constructors and configure() store sizes unchecked; isValidSize() is
 * the separate test for them.
 */
#include "core/image.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quendrix {

Image::Image(int type, int width, int height, int slices, int channels)
    : Configurable(), Data(std::string()), m_type(type), m_width(width), m_height(height), m_slices(slices),
      m_channels(channels)
{
}

// With its default type this is also the copy constructor. Both bases are constructed afresh, so
// nothing they hold is taken from other.
Image::Image(const Image& other, int type)
    : Configurable(), Data(std::string()), m_type(type != 0 ? type : other.m_type), m_width(other.m_width),
      m_height(other.m_height), m_slices(other.m_slices), m_channels(other.m_channels),
      m_shift(other.m_shift), m_scale(other.m_scale), m_spacing(other.m_spacing)
{
}

Image::~Image() = default;

void Image::configure(const Properties* properties)
{
    if (!properties)
        return;
    // Read into a local of the type that configuration() writes, so m_type changes only when the
    // key is found.
    unsigned type = 0;
    if (properties->param("type", type))
        m_type = static_cast<int>(type);
    properties->param("width", m_width);
    properties->param("height", m_height);
    properties->param("slices", m_slices);
    properties->param("channels", m_channels);
    properties->param("shift", m_shift);
    properties->param("scale", m_scale);
    Eigen::Vector3d spacing;
    if (properties->param("spacing", spacing))
        m_spacing = spacing;
}

void Image::configuration(Properties* properties) const
{
    if (!properties)
        return;
    properties->setParam("type", static_cast<unsigned>(m_type));
    properties->setParam("width", m_width);
    properties->setParam("height", m_height);
    // A left-out key makes configure() keep the field it finds: one slice read back into an image
    // that had 5 leaves 5. Only a target still at its defaults gets the same description back.
    if (m_slices > 1)
        properties->setParam("slices", m_slices);
    if (m_channels > 1)
        properties->setParam("channels", m_channels);
    if (m_shift != 0.0)
        properties->setParam("shift", m_shift);
    if (m_scale != 1.0)
        properties->setParam("scale", m_scale);
    // Relative comparison with ones, so that rounding noise from arithmetic does not count.
    bool unitSpacing = true;
    for (int i = 0; i < 3; ++i) {
        const double c = m_spacing[i];
        // The negated test makes NaN count as non-unit, so it is written. 1 + 1e-13 passes as one,
        // 1.001 does not.
        if (!(std::abs(c - 1.0) <= 1e-12 * std::min(std::abs(c), 1.0)))
            unitSpacing = false;
    }
    if (!unitSpacing)
        properties->setParam("spacing", m_spacing);
}

int Image::storageKind() const
{
    return StorageNone;
}

const void* Image::data() const
{
    return nullptr;
}

void* Image::dataMutable()
{
    return nullptr;
}

int Image::getKind() const
{
    return m_slices < 2 ? DataKindImage : DataKindVolume;
}

int Image::elementSize(int type)
{
    switch (type) {
    case TypeCode::Byte:
    case TypeCode::UnsignedByte:
        return 1;
    case TypeCode::Short:
    case TypeCode::UnsignedShort:
    case TypeCode::HalfFloat:
        return 2;
    case TypeCode::Int:
    case TypeCode::UnsignedInt:
    case TypeCode::Float:
        return 4;
    case TypeCode::Double:
        return 8;
    default:
        return 0;
    }
}

std::int64_t Image::elementCount(int width, int height, int slices, int channels)
{
    // Also keeps zero out of the division below.
    if (width <= 0 || height <= 0 || slices <= 0 || channels <= 0)
        return 0;
    // Each factor is below 2^31, so the product of two fits; saturate beyond that.
    const std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t count = static_cast<std::int64_t>(width) * height;
    // Dividing the limit tests for overflow before multiplying: with both sides 2^31 - 1, a factor
    // of 2 still fits and 3 saturates.
    for (int factor : {slices, channels}) {
        if (count > limit / factor)
            return limit;
        count *= factor;
    }
    return count;
}

std::int64_t Image::elementCount() const
{
    return elementCount(m_width, m_height, m_slices, m_channels);
}

// Counts elements, not bytes: 50000 x 50000 with one channel is 2.5e9 and fails, while 30000 x
// 30000 doubles pass at 7.2e9 bytes. A saturated count fails too.
bool Image::isValidSize(int width, int height, int slices, int channels)
{
    const std::int64_t count = elementCount(width, height, slices, channels);
    return count > 0 && count <= std::numeric_limits<std::int32_t>::max();
}

std::int64_t Image::byteSize() const
{
    const std::int64_t count = elementCount();
    const int size = elementSize();
    // The zero test comes first because the division needs a non-zero size; an unknown type thus
    // gives 0 bytes.
    if (size == 0 || count > std::numeric_limits<std::int64_t>::max() / size)
        return size == 0 ? 0 : std::numeric_limits<std::int64_t>::max();
    return count * size;
}

int Image::dimension() const
{
    if (m_slices >= 2)
        return 3;
    if (m_height >= 2)
        return 2;
    return 1;
}

// Shift, scale and spacing are not compared.
bool Image::sameDimensions(const Image& other, bool ignoreType, bool ignoreSlices) const
{
    return m_width == other.m_width && m_height == other.m_height && m_channels == other.m_channels &&
           (ignoreType || m_type == other.m_type) && (ignoreSlices || m_slices == other.m_slices);
}

Eigen::Vector3d Image::extent() const
{
    return Eigen::Vector3d(m_width * m_spacing.x(), m_height * m_spacing.y(), m_slices * m_spacing.z());
}

void Image::copyValueMapping(const Image& other)
{
    m_shift = other.m_shift;
    m_scale = other.m_scale;
    m_spacing = other.m_spacing;
}

} // namespace Quendrix
