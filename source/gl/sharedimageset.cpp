/*
 * Holds raw pointers to shared images and listens to each one, so an image destroyed elsewhere
 * drops out of the list through dataDeleted. Lookups by index go through getImage, which falls
 * back to the focus image, and the matrix and copy accessors build on it. Changes of selection and
 * of matrices go out to two separate listener lists. Of the operations that alter the list, only
 * dataDeleted clamps the selection again, so after add, clear or setImages the focus may point
 * past the end until the caller sets it.
 */
#include "gl/sharedimageset.h"

#include "gl/sharedimage.h"

#include <algorithm>
#include <cmath>

namespace Quendrix {

SharedImageSet::SharedImageSet(bool ownsImages) : Data(), m_ownsImages(ownsImages) {}

SharedImageSet::~SharedImageSet()
{
    // Also unregisters from images that outlive the set; otherwise their later destruction would
    // call a dead listener.
    clear();
}

int SharedImageSet::getKind() const
{
    if (m_images.empty())
        return DataKindNone;
    const int first = m_images.front().image->getKind();
    if (m_images.size() == 1)
        return first;
    // Only the first image decides, so a first image whose home copy is gone (kind 0) makes a
    // longer list count as an image set.
    return first == DataKindVolume ? DataKindVolumeSet : DataKindImageSet;
}

void SharedImageSet::setImageTag(int tag)
{
    for (const Entry& entry : m_images)
        entry.image->setTag(tag);
}

int SharedImageSet::getImageTag() const
{
    if (m_images.empty())
        return 0;
    const int tag = m_images.front().image->tag();
    for (const Entry& entry : m_images)
        if (entry.image->tag() != tag)
            return 0;
    return tag;
}

bool SharedImageSet::isUntagged() const
{
    // Since getImageTag also gives 0 for differing tags, a set with tags 3 and 5 counts as
    // untagged here.
    return !m_images.empty() && getImageTag() == 0;
}

void SharedImageSet::setMatrix(const Eigen::Matrix4d& matrix, int index)
{
    SharedImage* image = getImage(index);
    if (!image)
        return;
    // An image without a stored matrix reads as the identity, so setting the identity on it tells
    // no listener.
    const bool changed = image->getMatrix() != matrix;
    image->setMatrix(matrix);
    if (changed)
        notifyTransform();
}

Eigen::Matrix4d SharedImageSet::getMatrix(int index) const
{
    const SharedImage* image = getImage(index);
    // eval turns Eigen's identity expression into a real matrix, giving both branches a matrix
    // value to return.
    return image ? image->getMatrix() : Eigen::Matrix4d::Identity().eval();
}

Eigen::Matrix4d* SharedImageSet::mutableMatrix(int index)
{
    SharedImage* image = getImage(index);
    // Writes through this pointer bypass notifyTransform; use setMatrix when listeners must hear
    // of the change.
    return image ? image->mutableMatrix() : nullptr;
}

bool SharedImageSet::hasMatrix() const
{
    constexpr double tolerance = 1e-12;
    for (const Entry& entry : m_images) {
        const Eigen::Matrix4d m = entry.image->getMatrix();
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 4; ++row) {
                const double a = m(row, column);
                if (row == column) {
                    // The tolerance grows with the entry once it exceeds 1; off-diagonal entries
                    // are held to the plain 1e-12.
                    if (std::abs(a - 1.0) > tolerance * std::max(1.0, std::abs(a)))
                        return true;
                } else if (std::abs(a) > tolerance) {
                    return true;
                }
            }
        }
    }
    return false;
}

void SharedImageSet::dataDeleted(Data* data)
{
    if (!data)
        return;
    // Walking backwards keeps the remaining indexes valid after an erase and removes an image
    // listed more than once. The pointer is only compared, as the object behind it is being
    // destroyed.
    for (size_t i = m_images.size(); i-- > 0;) {
        if (m_images[i].data == data) {
            m_images.erase(m_images.begin() + static_cast<std::ptrdiff_t>(i));
            m_selection.clampTo(size());
        }
    }
}

void SharedImageSet::add(SharedImage* image)
{
    if (!image)
        return;
    // The Data pointer is taken while the image is alive, so dataDeleted needs no conversion from
    // a dying object.
    m_images.push_back({image, image});
    image->addListener(this);
}

void SharedImageSet::clear()
{
    // Take the list first: deleting an image must not come back through dataDeleted.
    std::vector<Entry> images;
    images.swap(m_images);
    // Must come before the deletes, while every listed image still exists.
    for (const Entry& entry : images)
        entry.image->removeListener(this);
    if (m_ownsImages) {
        // An image listed twice is still deleted once.
        std::vector<SharedImage*> distinct;
        for (const Entry& entry : images)
            if (std::find(distinct.begin(), distinct.end(), entry.image) == distinct.end())
                distinct.push_back(entry.image);
        for (SharedImage* image : distinct)
            delete image;
    }
    m_mask.reset();
    m_weakMask.reset();
}

void SharedImageSet::setImages(SharedImage* image)
{
    // Without this check an owning set would delete its sole image in clear and then add the
    // dangling pointer. A null image passes the check and leaves the set empty.
    if (m_images.size() == 1 && m_images.front().image == image)
        return;
    clear();
    add(image);
}

int SharedImageSet::resolve(int index) const
{
    // With three images and focus 1, both -1 and 7 resolve to 1. The focus is returned unchecked,
    // so getImage tests the range again.
    if (index < 0 || index >= size())
        return m_selection.focus;
    return index;
}

SharedImage* SharedImageSet::getImage(int index) const
{
    if (m_images.empty())
        return nullptr;
    const int resolved = resolve(index);
    // The focus can lag behind a refill until the caller sets the selection again.
    if (resolved < 0 || resolved >= size())
        return nullptr;
    return m_images[static_cast<size_t>(resolved)].image;
}

GlImage* SharedImageSet::getGlImage(int index) const
{
    SharedImage* image = getImage(index);
    return image ? image->getGlImage() : nullptr;
}

GlImage* SharedImageSet::getGlImageRaw(int index) const
{
    SharedImage* image = getImage(index);
    return image ? image->glImageRaw() : nullptr;
}

MemImage* SharedImageSet::getMemImageRaw(int index) const
{
    SharedImage* image = getImage(index);
    return image ? image->memImageRaw() : nullptr;
}

void SharedImageSet::setFocus(int index)
{
    const int before = m_selection.focus;
    m_selection.focus = index;
    m_selection.clampTo(size());
    // Comparing after the clamp keeps a request silent when it ends up at the old focus.
    if (m_selection.focus != before)
        notifySelection();
}

void SharedImageSet::setSelection(const Selection& selection)
{
    const Selection before = m_selection;
    m_selection.first = selection.first;
    m_selection.last = selection.last;
    m_selection.skip = selection.skip;
    m_selection.focus = selection.focus;
    m_selection.clampTo(size());
    if (m_selection != before)
        notifySelection();
}

std::shared_ptr<SharedImage> SharedImageSet::mask() const
{
    if (m_mask)
        return m_mask;
    // Gives null once the weakly held mask has been destroyed.
    return m_weakMask.lock();
}

void SharedImageSet::addSelectionListener(SelectionListener* listener)
{
    // Refusing duplicates means a listener hears of a change once. The set does not own listeners,
    // so they must unregister before they die.
    if (listener && std::find(m_selectionListeners.begin(), m_selectionListeners.end(), listener) ==
                        m_selectionListeners.end())
        m_selectionListeners.push_back(listener);
}

void SharedImageSet::removeSelectionListener(SelectionListener* listener)
{
    m_selectionListeners.erase(
        std::remove(m_selectionListeners.begin(), m_selectionListeners.end(), listener),
        m_selectionListeners.end());
}

void SharedImageSet::addTransformListener(TransformListener* listener)
{
    if (listener && std::find(m_transformListeners.begin(), m_transformListeners.end(), listener) ==
                        m_transformListeners.end())
        m_transformListeners.push_back(listener);
}

void SharedImageSet::removeTransformListener(TransformListener* listener)
{
    m_transformListeners.erase(
        std::remove(m_transformListeners.begin(), m_transformListeners.end(), listener),
        m_transformListeners.end());
}

void SharedImageSet::notifySelection()
{
    // A copy, so a listener may unregister itself while being told.
    const std::vector<SelectionListener*> listeners = m_selectionListeners;
    for (SelectionListener* listener : listeners)
        listener->selectionChanged(this);
}

void SharedImageSet::notifyTransform()
{
    // Copied for the same reason as in notifySelection, with the same lifetime rule.
    const std::vector<TransformListener*> listeners = m_transformListeners;
    for (TransformListener* listener : listeners)
        listener->transformChanged(this);
}

} // namespace Quendrix
