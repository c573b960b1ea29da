#pragma once
// The default interaction of a 2-D image view: pans, zooms, tilts and rolls the slice view,
// scrolls through slices or images, changes window, level and blend factor with modified drags,
// moves an image in move-image mode, shows the voxel under the cursor, and on a double-click
// centres the other 2-D views of the view group on the clicked point.

#include "views/animation.h"
#include "views/interaction.h"

#include <Eigen/Core>

#include <QPointer>

namespace Quendrix {

class GlSlice;
class ImageView2D;

class InteractionView2D : public Interaction
{
  public:
    enum Mode { Normal = 0, MoveImage = 1 };

    /// The view is not owned. Starts with a reset.
    explicit InteractionView2D(ImageView2D* view);
    ~InteractionView2D() override;

    bool handleEvent(QEvent* event) override;
    /// Captures the slice view's (and in move-image mode the moved image's) matrix as the base
    /// of the next drag and the image centre as its pivot; nothing is pending afterwards.
    void reset() override;

    int mode() const { return m_mode; }
    /// Changed through the view's "moveImage" property only.
    void setMode(int mode) { m_mode = mode; }

    Qt::MouseButton button() const { return m_button; }
    bool isDragged() const { return m_dragged; }
    const Eigen::Vector3d& pendingOffset() const { return m_pendingOffset; }
    const Eigen::Vector3d& pendingAngles() const { return m_pendingAngles; }
    const Eigen::Vector3d& imageCenter() const { return m_imageCenter; }

    /// Index of the image a move-image drag moves: the second of exactly two images while the
    /// first has the focus, otherwise the focus image (-1).
    int movedImageIndex() const;
    /// +1 when the view is flipped or is the second member of its group, else -1.
    int sliceStepSign() const;
    /// The inverse of the slice view's matrix for the pending drag.
    Eigen::Matrix4d computeTransform() const;

  private:
    void captureBase();
    /// Pans and rotations; false when the drag does not apply.
    bool dragStep(QEvent* event, Qt::KeyboardModifiers modifiers);
    /// Blend factor, slice or image scrolling, or the voxel read-out; false when nothing done.
    bool afterMoveStep(QEvent* event, Qt::KeyboardModifiers modifiers);
    /// Other members of the group pass through the point (window coordinates, GL convention).
    void centerGroupOn(double x, double y);
    /// focus − steps in the image set; signals the new 1-based number when it changed.
    void stepFocus(int steps);
    int viewWidth() const;
    int viewHeight() const;

    ImageView2D* m_view;
    bool m_dragged = false;
    Qt::MouseButton m_button = Qt::NoButton;
    Eigen::Vector2d m_lastPosition = Eigen::Vector2d::Zero();
    Eigen::Vector2d m_delta = Eigen::Vector2d::Zero();
    int m_mode = Normal;
    Eigen::Vector3d m_imageCenter = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_pendingOffset = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_pendingAngles = Eigen::Vector3d::Zero();
    Eigen::Matrix4d m_base = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d m_imageBase = Eigen::Matrix4d::Identity();
};

/// Moves a slice from one pose to another (translation linearly, rotation spherically); the
/// slice's half extents stay. Does nothing once its view is gone.
class SliceAnimation : public Animation
{
  public:
    SliceAnimation(ImageView2D* view, GlSlice* slice, const Eigen::Matrix4d& start,
                   const Eigen::Matrix4d& target, double durationMs, const std::string& name,
                   EasingCurve* curve = nullptr);
    ~SliceAnimation() override;

    void apply(double easedProgress) override;
    void finish(double easedProgress) override;

  private:
    QPointer<ImageView2D> m_view;
    GlSlice* m_slice;
    Eigen::Matrix4d m_start;
    Eigen::Matrix4d m_target;
};

} // namespace Quendrix
