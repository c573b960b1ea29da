#pragma once
// A render object that is the camera of one display rectangle: its matrix is the camera pose and
// it draws the objects listed in it.

#include "gl/globject.h"
#include "gl/gltransformstate.h"

#include <vector>

namespace Quendrix {

class GlView : public GlObject
{
  public:
    GlView();
    /// Frees only the list; the listed objects belong to whoever created them.
    ~GlView() override;

    /// A view draws its objects in render(), not as an object of another view.
    void draw() override;

    /// One-time GL set-up before the first render.
    virtual void initGl();
    /// GL clean-up before the view is deleted.
    virtual void releaseGl();
    /// Draws background and objects into the current viewport; true when it drew.
    virtual bool render() = 0;
    /// 0 two-dimensional image, 1 slice through a volume, 2 three-dimensional scene.
    virtual int getViewType() const = 0;
    virtual void setViewportSize(int width, int height);
    virtual void reset();
    /// The view's built-in object, drawn by the view itself and never listed; null here.
    virtual GlObject* getMainObject();

    /// Appends unless null, the main object, or already listed.
    void addObject(GlObject* object);
    /// Removes the first occurrence; the others keep their order.
    void removeObject(GlObject* object);
    const std::vector<GlObject*>& objects() const { return m_objects; }

    int viewportWidth() const { return m_viewportWidth; }
    int viewportHeight() const { return m_viewportHeight; }

    /// State of the last frame drawn (captured by the view right after its camera set-up).
    const GlTransformState& getTransformState() const { return m_transformState; }

    /// Set by the interactive view that shows this view; 0 means no animation.
    void setAnimationDuration(int milliseconds) { m_animationDuration = milliseconds; }
    int animationDuration() const { return m_animationDuration; }

  protected:
    std::vector<GlObject*> m_objects;
    int m_viewportWidth = 0;
    int m_viewportHeight = 0;
    GlTransformState m_transformState{false};
    int m_animationDuration = 0;
};

} // namespace Quendrix
