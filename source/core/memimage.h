#pragma once
// Images whose pixels live in host memory; TypedImage<T> implements the pixel operations.

#include "core/image.h"

#include <cstdint>

namespace Quendrix {

template <typename T> class TypedImage;

class MemImage : public Image
{
  public:
    MemImage(int type, int width, int height, int slices, int channels);
    MemImage(const Image& other, int type = 0);
    ~MemImage() override;

    /// Refuses (changes nothing, logs a warning) a description whose element count or element
    /// type would no longer match the pixel buffer.
    void configure(const Properties* properties) override;

    int storageKind() const override;
    const void* data() const override = 0;
    void* dataMutable() override = 0;

    // Sampling, geometry and resampling.
    /// Linear, bi- or trilinear sample at a position in pixel units (pixel i centred at i);
    /// 0 outside the image.
    virtual double interpolate(double x, double y, double z, int channel, bool clampToBorder) const = 0;
    virtual double value(int x, int y, int z, int channel) const = 0;
    virtual double valueAt(std::uint64_t index) const = 0;
    /// New size, content undefined; owned buffers only.
    virtual bool resize(int width, int height, int slices) = 0;
    /// Keeps a block; an offset of -1 centres it, a slice count of -1 keeps all slices.
    virtual bool cropCentered(int width, int height, int slices, int x0, int y0, int z0) = 0;
    /// Block averages over integer factors.
    virtual bool downsample(int fx, int fy, int fz, bool zeroInvalid) = 0;
    /// Reduces towards a target spacing, keeping the extent.
    virtual bool downsampleToSpacing(double sx, double sy, double sz, bool zeroInvalid, bool cropToMultiple,
                                     bool nearest) = 0;
    /// Resamples to exactly the target spacing.
    virtual bool resample(double sx, double sy, double sz, bool zeroInvalid, bool skipAveraging,
                          bool nearest) = 0;

    // Storage.
    /// Deep copy owning its array; null when it cannot be created.
    virtual MemImage* clone() const = 0;
    /// Copies another image's pixels and size; false for another type, a source without host
    /// pixels, or another size on a borrowed array.
    virtual bool assign(const Image& other) = 0;
    /// Copies byteSize() bytes from source into the pixel array.
    virtual bool setData(const void* source) = 0;

    /// Quarter and half turns in the x-y plane; mirrorAxis 0 or 1 mirrors the input first.
    virtual void rotate(int degrees, int mirrorAxis) = 0;
    virtual void flip(int axis) = 0;

    // Value conversions.
    /// New 0/1 mask with elements >= the threshold (or < it with below).
    virtual TypedImage<unsigned char>* threshold(double value, bool below) const = 0;
    /// Every element v becomes max - v + min.
    virtual void invert() = 0;
    /// Averages the channels into one.
    virtual void toSingleChannel() = 0;
    virtual TypedImage<float>* toFloat(bool normalize) const = 0;
    /// Stretches the stored range in place; signed 16-bit images give a new unsigned 16-bit
    /// image instead (and hand it their array). Null in every other case.
    virtual MemImage* normalize(bool swapBytes) = 0;
    /// Copy holding plain values, or null.
    virtual MemImage* undoScaling() const = 0;
    /// Smallest and largest element; (0, 0) for an image without elements.
    virtual void minMax(double& min, double& max) const = 0;

  protected:
    /// Whether this image can hold elements of that type code in its array.
    virtual bool acceptsTypeCode(int type) const;
};

} // namespace Quendrix
