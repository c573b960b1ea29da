#pragma once
// The camera of a 3-D view onto a volume: the application makes no object of it, but the views'
// animated reset asks it for its default camera, looking at the image centre from the front.

#include "gl/glview.h"

#include <string>

namespace Quendrix {

class GlSlice;

class GlVolumeView : public GlView
{
  public:
    /// Holds slice, or a new slice when slice is null; the view deletes its slice in either case.
    explicit GlVolumeView(GlSlice* slice = nullptr);
    ~GlVolumeView() override;

    std::string typeName() const override { return "GlVolumeView"; }
    /// Draws nothing; false.
    bool render() override;
    /// A three-dimensional scene: 2.
    int getViewType() const override;
    /// The default camera (resetView).
    void reset() override;
    GlObject* getMainObject() override;

    /// Places the camera at distance a in front of the reference image's centre (a = 300 mm, or
    /// twice the image's largest physical extent): looking along +y with z up; then marks the
    /// matrix as changed.
    void resetView();

    GlSlice* getSlice() const { return m_slice; }
    bool isMatrixChanged() const { return m_matrixChanged; }
    void setMatrixChanged(bool changed) { m_matrixChanged = changed; }

    /// Camera distance used without an image, in millimetres.
    static constexpr double kDefaultDistance = 300.0;

  private:
    GlSlice* m_slice = nullptr;
    bool m_matrixChanged = false;
};

} // namespace Quendrix
