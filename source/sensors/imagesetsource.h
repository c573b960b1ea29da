#pragma once
// What the frame codec needs to know of a set of images: the geometry of its focus image and
// how many images it holds. The rendering side's image set answers it.

namespace Quendrix {

class Image;

class ImageSetSource
{
  public:
    virtual ~ImageSetSource() = default;

    /// Host-memory image of the set's focus image, or null when the set has none.
    virtual const Image* focusImage() const = 0;
    /// Number of images in the set.
    virtual int size() const = 0;
};

} // namespace Quendrix
