#pragma once
// Lets the frame codec size its scratch images from an image set: the focus image's home copy
// and the number of images.

#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"
#include "sensors/imagesetsource.h"

namespace Quendrix {

class SharedImageSetSource : public ImageSetSource
{
  public:
    /// The set stays with its owner and must outlive this object.
    explicit SharedImageSetSource(const SharedImageSet* set) : m_set(set) {}

    const Image* focusImage() const override
    {
        const SharedImage* focus = m_set ? m_set->getImage(-1) : nullptr;
        return focus ? focus->getImage() : nullptr;
    }

    int size() const override { return m_set ? m_set->size() : 0; }

  private:
    const SharedImageSet* m_set;
};

} // namespace Quendrix
