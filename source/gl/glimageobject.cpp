/*
 * Holds the image set a render object shows, with a flag that decides whether replacing the set or
 * destroying the object deletes it. Showing a single image goes through setImageSet(null) first,
 * so the image lands in an emptied or new set and not in one a caller passed in.
 */
#include "gl/glimageobject.h"

#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"

#include "core/image.h"

#include <Eigen/LU>

namespace Quendrix {

GlImageObject::GlImageObject() : m_imageSet(new SharedImageSet(false)), m_ownsSet(true) {}

GlImageObject::~GlImageObject()
{
    if (m_ownsSet)
        delete m_imageSet;
}

void GlImageObject::setImageSet(SharedImageSet* set)
{
    // Replacing the set by itself would delete it and keep the dangling pointer.
    if (set && set == m_imageSet)
        return;
    if (set) {
        if (m_ownsSet)
            delete m_imageSet;
        m_imageSet = set;
        m_ownsSet = false;
    } else if (m_ownsSet) {
        m_imageSet->clear();
    } else {
        m_imageSet = new SharedImageSet(false);
        m_ownsSet = true;
    }
}

void GlImageObject::setImage(SharedImage* image, bool ownSet)
{
    setImageSet(nullptr);
    m_ownsSet = ownSet;
    m_imageSet->setImages(image);
}

Eigen::Vector3d GlImageObject::getImageCenter() const
{
    const SharedImage* image = m_imageSet ? m_imageSet->getImage(-1) : nullptr;
    if (!image || !image->getImage() || image->getImage()->slices() <= 1 || !image->hasMatrixStorage())
        return Eigen::Vector3d::Zero();
    // This is the point the matrix maps to its origin: a pure translation by (10, 0, -5) gives
    // (-10, 0, 5).
    const Eigen::Matrix4d inverse = image->getMatrix().inverse();
    return inverse.block<3, 1>(0, 3);
}

} // namespace Quendrix
