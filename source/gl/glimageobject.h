#pragma once
// Base of the render objects that show a set of shared images with an intensity window.

#include "gl/globject.h"

#include <Eigen/Core>

namespace Quendrix {

class SharedImage;
class SharedImageSet;

class GlImageObject : public GlObject
{
  public:
    /// Starts with an empty set of its own (one that does not own its images).
    GlImageObject();
    /// Deletes the set when it is its own.
    ~GlImageObject() override;

    /// A non-null set replaces the current one (an own set is deleted) and stays with the
    /// caller. Null shows nothing: an own set is emptied, a foreign one is let go for a new
    /// empty own set. The set already shown changes nothing.
    virtual void setImageSet(SharedImageSet* set);

    /// Shows one image: setImageSet(null), the own-set flag takes ownSet, then the set holds
    /// just this image.
    void setImage(SharedImage* image, bool ownSet);

    SharedImageSet* getImageSet() const { return m_imageSet; }
    bool ownsImageSet() const { return m_ownsSet; }

    /// The focus image's centre: for a volume with a world matrix the translation of that
    /// matrix's inverse, otherwise (0, 0, 0).
    Eigen::Vector3d getImageCenter() const;

    /// Intensity window width and centre in the normalised intensity range.
    double getWindow() const { return m_window; }
    void setWindow(double window) { m_window = window; }
    double getLevel() const { return m_level; }
    void setLevel(double level) { m_level = level; }

  protected:
    SharedImageSet* m_imageSet = nullptr;
    bool m_ownsSet = true;
    double m_window = 1.0;
    double m_level = 0.5;
};

} // namespace Quendrix
