#pragma once
// The camera of a 2-D image view: an orthographic view that shows one GlSlice face-on, keeps the
// slice rectangle matched to the viewport (zoom and pan) or to the image (fit), draws the lines
// where other slices and meshes cut the slice, and shows the value of the voxel under the cursor.

#include "gl/glview.h"

#include <Eigen/Core>

#include <string>

namespace Quendrix {

class GlSlice;

class GlSliceView : public GlView
{
  public:
    /// Shows slice, or a new slice on the default plane of orientation when slice is null; the
    /// view deletes its slice in either case. A negative orientation makes the border white.
    explicit GlSliceView(int orientation = 0, GlSlice* slice = nullptr);
    ~GlSliceView() override;

    /// Draws the slice.
    void draw() override;
    /// The camera takes matrix; the slice follows it (with show zoom), or only its depth
    /// (without, so the image stays centred in the plane).
    void setMatrix(const Eigen::Matrix4d& matrix) override;
    std::string typeName() const override { return "GlSliceView"; }

    void initGl() override {}
    void releaseGl() override {}
    /// Camera, fit, projection, the slice, the listed objects and the cursor read-out; true.
    /// An empty viewport (width or height below 1) draws nothing: false.
    bool render() override;
    /// 1 for a slice through a volume, else 0.
    int getViewType() const override;
    void setViewportSize(int width, int height) override;
    /// Puts the default plane of the slice's axis through the image centre; nothing while an
    /// animation duration is set.
    void reset() override;
    GlObject* getMainObject() override;

    GlSlice* getSlice() const { return m_slice; }

    void setFlip(bool flip) { m_flip = flip; }
    bool getFlip() const { return m_flip; }
    /// Millimetres per pixel at zoom 1; holds for the next render only (then the fit returns).
    void setScale(double scale);
    double getScale() const { return m_scale; }
    void setZoom(double zoom);
    double getZoom() const { return m_zoom; }
    void setDepthRange(double range) { m_depthRange = range; }
    double getDepthRange() const { return m_depthRange; }
    /// True: the slice rectangle follows viewport and camera; false: it covers the whole image.
    void setShowZoom(bool showZoom);
    bool getShowZoom() const { return m_showZoom; }
    void setShowIntersections(bool show) { m_showIntersections = show; }
    bool getShowIntersections() const { return m_showIntersections; }

    /// Millimetres per pixel that fit the image's in-plane extent into the viewport (1 when
    /// there is no extent or no viewport).
    double fitScale() const;
    /// Whether one screen pixel shows one image pixel, centred.
    bool isPixelZoom() const;
    /// Zooms to one screen pixel per image pixel and centres the image.
    void setPixelZoom();
    /// Half extents of the slice from the viewport (show zoom) or the image.
    void updateExtent();

    /// Stores the voxel under the window position (OpenGL window coordinates) for the read-out;
    /// true when the stored voxel changed.
    bool pickVoxel(int x, int y);
    const Eigen::Vector3i& getPickedVoxel() const { return m_pickedVoxel; }
    bool isPickValid() const { return m_pickValid; }
    /// The read-out text drawn by the last render ("" when none was drawn).
    const std::string& getReadout() const { return m_readout; }

    /// Read-out position and colour.
    static constexpr int kReadoutOffset = 5;
    static Eigen::Vector3f readoutColor() { return {0.0f, 0.69f, 0.86f}; }

  private:
    void setVoxel(const Eigen::Vector3i& voxel);
    /// The read-out text of the picked voxel; empty when it lies outside the focus texture.
    std::string composeReadout();

    bool m_flip = false;
    GlSlice* m_slice = nullptr;
    double m_scale = 1.0;
    double m_zoom = 1.0;
    double m_depthRange = 1.0;
    bool m_showZoom = true;
    bool m_showIntersections = true;
    bool m_scaleFixed = false;
    Eigen::Vector3i m_pickedVoxel{-1, -1, -1};
    bool m_pickValid = false;
    std::string m_readout;
};

} // namespace Quendrix
