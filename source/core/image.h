#pragma once
// Description shared by every image: element type, size, channels, value mapping, spacing.

#include "core/data.h"
#include "core/properties.h"

#include <Eigen/Core>
#include <cstdint>

namespace Quendrix {

/// Element types are named by their OpenGL type codes.
namespace TypeCode {
constexpr int Byte = 5120;          ///< signed 8-bit, TypedImage<char>
constexpr int UnsignedByte = 5121;  ///< TypedImage<unsigned char>
constexpr int Short = 5122;         ///< TypedImage<short>
constexpr int UnsignedShort = 5123; ///< TypedImage<unsigned short>
constexpr int Int = 5124;           ///< TypedImage<int>
constexpr int UnsignedInt = 5125;   ///< TypedImage<unsigned int>
constexpr int Float = 5126;         ///< TypedImage<float>
constexpr int Double = 5130;        ///< TypedImage<double>
constexpr int HalfFloat = 5131;     ///< raw 16-bit patterns in TypedImage<unsigned short>
} // namespace TypeCode

/// Where the pixels of an image live (storageKind()).
enum ImageStorage {
    StorageNone = 0,
    StorageHostMemory = 1,
    StorageOpenGL = 2,
    StorageOpenCL = 3,
};

/// A plain Image holds no pixels: it only describes one. Stored numbers relate to the values
/// they stand for by stored = (value + shift) * scale.
class Image : public Configurable, public Data
{
  public:
    Image(int type, int width, int height, int slices, int channels);
    /// Same description as other; with type 0 also other's type.
    Image(const Image& other, int type = 0);
    Image& operator=(const Image&) = delete;
    ~Image() override;

    /// Reads "type", "width", "height", "slices", "channels", "shift", "scale", "spacing";
    /// missing keys keep their fields.
    void configure(const Properties* properties) override;
    /// Writes "type", "width", "height" always and the other keys only when they differ from
    /// their defaults.
    void configuration(Properties* properties) const override;

    virtual int storageKind() const;
    virtual const void* data() const;
    virtual void* dataMutable();

    /// 1 for fewer than 2 slices, else 2.
    int getKind() const override;

    int type() const { return m_type; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int slices() const { return m_slices; }
    int channels() const { return m_channels; }
    double shift() const { return m_shift; }
    double scale() const { return m_scale; }
    const Eigen::Vector3d& spacing() const { return m_spacing; }

    void setShift(double shift) { m_shift = shift; }
    void setScale(double scale) { m_scale = scale; }
    void setSpacing(const Eigen::Vector3d& spacing) { m_spacing = spacing; }

    /// Bytes per element of a type code; 0 for a code outside the table.
    static int elementSize(int type);
    int elementSize() const { return elementSize(m_type); }

    /// width * height * slices * channels in 64 bits; 0 when a size is not positive.
    static std::int64_t elementCount(int width, int height, int slices, int channels);
    std::int64_t elementCount() const;
    /// True when every size is positive and the element count fits a signed 32-bit integer,
    /// the largest image the system can hold.
    static bool isValidSize(int width, int height, int slices, int channels);

    std::int64_t byteSize() const;
    /// 3 with 2 or more slices, else 2 with a height of 2 or more, else 1.
    int dimension() const;
    bool sameDimensions(const Image& other, bool ignoreType, bool ignoreSlices) const;
    /// Physical size in millimetres.
    Eigen::Vector3d extent() const;

    /// A new host-memory image of this description (type code 0: this image's), pixels
    /// undefined; null when the type has no memory image class or the size is invalid.
    Image* createCompatible(int type = 0) const;

  protected:
    /// Copies shift, scale and spacing from other.
    void copyValueMapping(const Image& other);

    int m_type;
    int m_width;
    int m_height;
    int m_slices;
    int m_channels;
    double m_shift = 0.0;
    double m_scale = 1.0;
    Eigen::Vector3d m_spacing = Eigen::Vector3d::Ones();
};

} // namespace Quendrix
