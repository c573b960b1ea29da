/*
 * Keeps an image's description in step with its pixel buffer: a new description is tried on a copy
 * and taken over only when element count and element type still fit.
 */
#include "core/memimage.h"

#include "core/logging.h"

namespace Quendrix {

MemImage::MemImage(int type, int width, int height, int slices, int channels)
    : Image(type, width, height, slices, channels)
{
}

MemImage::MemImage(const Image& other, int type) : Image(other, type) {}

MemImage::~MemImage() = default;

int MemImage::storageKind() const
{
    return StorageHostMemory;
}

bool MemImage::acceptsTypeCode(int type) const
{
    // Only the width in bytes counts here, so another type code of the same element size passes.
    return elementSize(type) == elementSize();
}

void MemImage::configure(const Properties* properties)
{
    if (!properties)
        return;
    // Try the description on a copy first: the buffer must never disagree with it.
    Image candidate(*this);
    candidate.Image::configure(properties);
    if (candidate.elementCount() != elementCount() || !acceptsTypeCode(candidate.type())) {
        LOG4CXX_WARN(getLogger(), "Ignoring image configuration that does not match the pixel buffer ("
                                      << candidate.width() << "x" << candidate.height() << "x"
                                      << candidate.slices() << "x" << candidate.channels() << ", type "
                                      << candidate.type() << ")");
        return;
    }
    // The qualified name matters: a plain configure call would enter this override again without
    // end.
    Image::configure(properties);
}

} // namespace Quendrix
