#pragma once
// Host-memory images with a plain array of T: storage, creation and the pixel operations.
//
// Element (x, y, z, c) lies at index ((z * height + y) * width + x) * channels + c, with no gaps.
// Members exist for char, unsigned char, short, unsigned short, int, unsigned int, float and
// double.

#include "core/memimage.h"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace Quendrix {

template <typename T> class TypedImage;

/// Implementation of TypedImage<unsigned short>::convertTo8Bit.
TypedImage<unsigned char>* convertUShortTo8Bit(const TypedImage<unsigned short>& image, unsigned short min,
                                               unsigned short max);

template <typename T> class TypedImage : public MemImage
{
  public:
    using ElementType = T;

    /// Adopts data (ownsData says whether the image releases it with delete[]), or allocates an
    /// uninitialised array when data is null. Throws std::length_error for a size that is not
    /// positive or holds 2^31 or more elements, std::bad_alloc when memory runs out.
    TypedImage(int type, int width, int height, int slices, int channels, T* data = nullptr,
               bool ownsData = true);
    ~TypedImage() override;

    TypedImage(const TypedImage&) = delete;
    TypedImage& operator=(const TypedImage&) = delete;

    /// As the constructor, but null instead of an exception (bad size, out of memory).
    static TypedImage* create(int type, int width, int height, int slices, int channels, T* data = nullptr,
                              bool ownsData = true);

    /// The type code this member stores for a requested code (half floats stay on 16-bit members).
    static int typeCodeFor(int requested);

    const void* data() const override { return m_pixels; }
    void* dataMutable() override { return m_pixels; }
    const T* pixels() const { return m_pixels; }
    T* pixels() { return m_pixels; }
    bool ownsData() const { return m_ownsData; }

    double interpolate(double x, double y, double z, int channel, bool clampToBorder) const override;
    /// 0 for coordinates outside the image.
    double value(int x, int y, int z, int channel) const override;
    /// 0 for an index outside the image.
    double valueAt(std::uint64_t index) const override;
    bool resize(int width, int height, int slices) override;
    bool cropCentered(int width, int height, int slices, int x0, int y0, int z0) override;
    bool downsample(int fx, int fy, int fz, bool zeroInvalid) override;
    bool downsampleToSpacing(double sx, double sy, double sz, bool zeroInvalid, bool cropToMultiple,
                             bool nearest) override;
    bool resample(double sx, double sy, double sz, bool zeroInvalid, bool skipAveraging,
                  bool nearest) override;

    MemImage* clone() const override;
    bool assign(const Image& other) override;
    bool setData(const void* source) override;

    void rotate(int degrees, int mirrorAxis) override;
    void flip(int axis) override;

    TypedImage<unsigned char>* threshold(double value, bool below) const override;
    void invert() override;
    void toSingleChannel() override;
    TypedImage<float>* toFloat(bool normalize) const override;
    MemImage* normalize(bool swapBytes) override;
    MemImage* undoScaling() const override;
    void minMax(double& min, double& max) const override;

    /// New unsigned 16-bit image spanning [min, max]; null when the range is empty or the
    /// image cannot be created. The 16-bit members hand their own array to the result and are
    /// left empty (no pixels, sizes 0).
    TypedImage<unsigned short>* toUnsigned16(T min, T max);

    /// Unsigned 16-bit only: new 8-bit image spanning [min, max]; null for an empty range.
    template <typename U = T, std::enable_if_t<std::is_same<U, unsigned short>::value, int> = 0>
    TypedImage<unsigned char>* convertTo8Bit(unsigned short min, unsigned short max) const
    {
        return convertUShortTo8Bit(*this, min, max);
    }

    /// Unsigned 8-bit only: every element becomes the low 8 bits of value.
    template <typename U = T, std::enable_if_t<std::is_same<U, unsigned char>::value, int> = 0>
    void fill(int value)
    {
        fillElements(static_cast<unsigned char>(value & 0xff));
    }

    /// Float only.
    template <typename U = T, std::enable_if_t<std::is_same<U, float>::value, int> = 0> void fill(float value)
    {
        fillElements(value);
    }

    /// Unsigned 8-bit only: with exactly one value per channel every pixel takes these values;
    /// any other length changes nothing.
    template <typename U = T, std::enable_if_t<std::is_same<U, unsigned char>::value, int> = 0>
    void fillPixel(const std::vector<unsigned char>& values)
    {
        fillPixelValues(values);
    }

  protected:
    bool acceptsTypeCode(int type) const override;

  private:
    template <typename U> friend class TypedImage;

    void fillElements(T value);
    void fillPixelValues(const std::vector<unsigned char>& values);
    /// Installs an owned array of the given size, releasing the current one when owned.
    void installArray(T* pixels, int width, int height, int slices, int channels);
    /// Leaves the image without pixels and with sizes 0 (after its array was handed away).
    void releaseToEmpty();
    std::int64_t indexOf(std::int64_t x, std::int64_t y, std::int64_t z, int channel) const
    {
        return ((z * m_height + y) * m_width + x) * m_channels + channel;
    }
    /// Fills dst (sized nx * ny * nz * channels) by sampling this image.
    void resampleInto(T* dst, int nx, int ny, int nz, double stepX, double stepY, double stepZ,
                      bool nearest) const;
    /// Copies the block at (x0, y0, z0) into a new array and installs it.
    bool cropTo(int width, int height, int slices, int x0, int y0, int z0);

    T* m_pixels = nullptr;
    bool m_ownsData = true;
};

/// A new host-memory image of the member that the type code selects; a given buffer stays its
/// caller's, a null one is allocated and owned by the image. Null for a code outside the table,
/// a size that is not positive or too large, or when memory runs out.
Image* createImage(int type, int width, int height, int slices, int channels, void* data = nullptr);

extern template class TypedImage<char>;
extern template class TypedImage<unsigned char>;
extern template class TypedImage<short>;
extern template class TypedImage<unsigned short>;
extern template class TypedImage<int>;
extern template class TypedImage<unsigned int>;
extern template class TypedImage<float>;
extern template class TypedImage<double>;

} // namespace Quendrix
