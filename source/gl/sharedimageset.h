#pragma once
// An ordered list of shared images with a selected range and one image that has the focus.

#include "core/data.h"
#include "gl/selection.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quendrix {

class GlImage;
class MemImage;
class SharedImage;

class SharedImageSet : public Data, public DataListener
{
  public:
    /// Told after setFocus or setSelection changed the selection.
    class SelectionListener
    {
      public:
        virtual void selectionChanged(SharedImageSet* set) = 0;

      protected:
        ~SelectionListener() = default;
    };
    /// Told after setMatrix changed an image's matrix.
    class TransformListener
    {
      public:
        virtual void transformChanged(SharedImageSet* set) = 0;

      protected:
        ~TransformListener() = default;
    };

    /// With ownsImages the set deletes images that leave it and its images when it goes.
    explicit SharedImageSet(bool ownsImages = false);
    ~SharedImageSet() override;

    SharedImageSet(const SharedImageSet&) = delete;
    SharedImageSet& operator=(const SharedImageSet&) = delete;

    /// 0 empty; one image: its kind; several: 4 when the first is a volume, else 3.
    int getKind() const override;
    /// Writes the tag into every image.
    virtual void setImageTag(int tag);
    /// The tag all images share; 0 for an empty set or when they differ.
    virtual int getImageTag() const;
    /// True for a non-empty set whose common tag is 0.
    virtual bool isUntagged() const;
    /// Stores the image's world matrix; transform listeners hear of a real change.
    virtual void setMatrix(const Eigen::Matrix4d& matrix, int index = -1);
    /// The image's world matrix; the identity for an empty set.
    virtual Eigen::Matrix4d getMatrix(int index = -1) const;
    /// The image's matrix storage (created as the identity when missing); null for an empty set.
    virtual Eigen::Matrix4d* mutableMatrix(int index = -1);
    /// Whether some image's matrix is not the identity within 1e-12.
    virtual bool hasMatrix() const;

    /// An image of the set was destroyed elsewhere: drop it, keeping the selection valid.
    void dataDeleted(Data* data) override;

    /// Appends a non-null image. The selection is not touched.
    void add(SharedImage* image);
    /// Empties the set (deleting the images when it owns them). The selection is not touched.
    void clear();
    /// Makes image the only member, unless it already is.
    void setImages(SharedImage* image);
    int size() const { return static_cast<int>(m_images.size()); }

    // Per-image access. An index outside 0 .. size - 1 (such as -1) means the focus image.
    SharedImage* getImage(int index = -1) const;
    /// The texture, synchronised first (needs the GL context).
    GlImage* getGlImage(int index = -1) const;
    /// The current copies without any sync.
    GlImage* getGlImageRaw(int index = -1) const;
    MemImage* getMemImageRaw(int index = -1) const;

    const Selection& selection() const { return m_selection; }
    /// Moves the focus (clamped into the set); listeners hear of a change of focus.
    void setFocus(int index);
    /// Takes all four values (clamped into the set); listeners hear of any change.
    void setSelection(const Selection& selection);

    /// The mask image of the slice display; nothing in this application sets one.
    std::shared_ptr<SharedImage> mask() const;

    bool ownsImages() const { return m_ownsImages; }

    void addSelectionListener(SelectionListener* listener);
    void removeSelectionListener(SelectionListener* listener);
    void addTransformListener(TransformListener* listener);
    void removeTransformListener(TransformListener* listener);

  private:
    struct Entry
    {
        SharedImage* image;
        Data* data; ///< identity for dataDeleted
    };

    int resolve(int index) const;
    void notifySelection();
    void notifyTransform();

    std::vector<Entry> m_images;
    std::vector<SelectionListener*> m_selectionListeners;
    std::vector<TransformListener*> m_transformListeners;
    Selection m_selection;
    bool m_ownsImages;
    std::shared_ptr<SharedImage> m_mask;
    std::weak_ptr<SharedImage> m_weakMask;
};

} // namespace Quendrix
