/*
 * Maps mouse and wheel input of a slice view to rotation, panning, zoom, level, window, blending
 * and stepping through slices or images. A press records the button, the first move captures the
 * current matrix as base, and moves add to pending offsets and angles from which computeTransform
 * rebuilds the whole matrix. For each move dragStep is tried first, then the level and zoom
 * branches, then afterMoveStep. The release clears the pending change and takes the current matrix
 * as the next base. A double-click brings the group's other slices through the clicked point, at
 * once or by SliceAnimation.
 */
#include "views/interactionview2d.h"

#include "views/imageview2d.h"
#include "views/viewgroup.h"

#include "gl/glslice.h"
#include "gl/glsliceview.h"
#include "gl/sharedimageset.h"
#include "gl/sliceplane.h"

#include "core/poses.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QMetaObject>
#include <QMouseEvent>
#include <QSettings>
#include <QWheelEvent>

#include <cmath>

namespace Quendrix {

namespace {

/// Turn about an axis by degrees (none about a zero axis).
Eigen::AngleAxisd turn(const Eigen::Vector3d& axis, double degrees)
{
    const double length = axis.norm();
    // The negated test also catches a NaN length, which would otherwise spread into the matrix.
    if (!(length > 0.0))
        return Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitX());
    return Eigen::AngleAxisd(degrees * M_PI / 180.0, axis / length);
}

std::string animationName(const void* object)
{
    return "InteractionView2D" + std::to_string(reinterpret_cast<quintptr>(object));
}

} // namespace

InteractionView2D::InteractionView2D(ImageView2D* view) : m_view(view)
{
    InteractionView2D::reset();
}

InteractionView2D::~InteractionView2D() = default;

// Picks the second image of a two-image set while the first has the focus; otherwise -1 goes to
// SharedImageSet as the index.
int InteractionView2D::movedImageIndex() const
{
    const SharedImageSet* set = m_view ? m_view->imageSet() : nullptr;
    if (set && set->size() == 2 && set->selection().focus == 0)
        return 1;
    return -1;
}

// Slice steps are reversed in a flipped view and in the second view of a group; both together
// still give 1, not a double reversal.
int InteractionView2D::sliceStepSign() const
{
    if (!m_view)
        return -1;
    if (m_view->flip())
        return 1;
    const ViewGroup* group = m_view->viewGroup();
    if (group && group->views().size() >= 2 && group->views().at(1) == m_view)
        return 1;
    return -1;
}

void InteractionView2D::captureBase()
{
    if (!m_view)
        return;
    // Kept conjugated by the pivot, so that a drag without change shows the matrix it started from.
    m_base =
        (Eigen::Translation3d(-m_imageCenter) * Eigen::Affine3d(m_view->sliceView()->getMatrix().inverse()) *
         Eigen::Translation3d(m_imageCenter))
            .matrix();
    if (m_mode == MoveImage && m_view->imageSet())
        m_imageBase = m_view->imageSet()->getMatrix(movedImageIndex()).inverse();
}

void InteractionView2D::reset()
{
    if (!m_view)
        return;
    m_pendingOffset.setZero();
    m_pendingAngles.setZero();
    // Must precede captureBase, which builds the base around this centre.
    m_imageCenter = m_view->slice()->getImageCenter();
    captureBase();
}

Eigen::Matrix4d InteractionView2D::computeTransform() const
{
    // The orbit construction: the pending change along and about the axes of the start camera.
    const Eigen::Matrix3d r = m_base.inverse().topLeftCorner<3, 3>();
    // Applied from right to left: the turn by angle 1, then 0, then 2, then the shift. The axes
    // are columns of the start matrix, so they stay fixed during a drag.
    const Eigen::Affine3d x = Eigen::Translation3d(r * m_pendingOffset) * turn(r.col(2), m_pendingAngles[2]) *
                              turn(r.col(0), m_pendingAngles[0]) * turn(r.col(1), m_pendingAngles[1]);
    const Eigen::Affine3d m = Eigen::Translation3d(m_imageCenter) * Eigen::Affine3d(m_base) * x *
                              Eigen::Translation3d(-m_imageCenter);
    return m.matrix().inverse();
}

int InteractionView2D::viewWidth() const
{
    const QRect r = m_view->rect();
    return r.right() - r.left() + 1;
}

int InteractionView2D::viewHeight() const
{
    const QRect r = m_view->rect();
    return r.bottom() - r.top() + 1;
}

// Positive steps lower the focus. The result is read back from the set, and the signal goes out
// only on a real change, one-based: a move from 3 to 2 sends 3.
void InteractionView2D::stepFocus(int steps)
{
    SharedImageSet* set = m_view->imageSet();
    if (!set || set->size() == 0)
        return;
    const int before = set->selection().focus;
    set->setFocus(before - steps);
    const int after = set->selection().focus;
    if (after != before)
        emit m_view->focusChanged(after + 1);
}

// Handles the gestures that rotate or pan. True means the event was accepted; false leaves the
// pending values and the event untouched for the other branches of handleEvent.
bool InteractionView2D::dragStep(QEvent* event, Qt::KeyboardModifiers modifiers)
{
    const double dx = m_delta.x();
    const double dy = m_delta.y();
    if (m_button == Qt::NoButton || (dx == 0.0 && dy == 0.0))
        return false;
    GlSliceView* sliceView = m_view->sliceView();
    const double k = sliceView->getScale() * sliceView->getZoom();
    const int v = sliceView->getViewType();
    bool rotating = false;
    if (m_button == Qt::LeftButton &&
        ((v == 2 && modifiers == Qt::NoModifier) || (v == 1 && modifiers == Qt::ControlModifier))) {
        m_pendingAngles[0] += 0.2 * dy;
        m_pendingAngles[1] += 0.2 * dx * (v == 2 ? -1.0 : 1.0);
        rotating = true;
    } else if (m_button == Qt::RightButton) {
        m_pendingOffset[0] += k * dx;
        m_pendingOffset[1] += k * dy * (m_view->flip() ? -1.0 : 1.0);
    } else if (m_button == Qt::MiddleButton && modifiers == Qt::ControlModifier) {
        m_pendingAngles[2] += 0.2 * dx * (v == 2 ? 1.0 : -1.0);
        rotating = true;
    } else {
        return false;
    }

    const Eigen::Matrix4d shown = computeTransform();
    if (m_mode == Normal) {
        // Copied before setMatrix: the step handed to the linked views is the difference between
        // the matrices before and after this move.
        const Eigen::Matrix4d before = sliceView->getMatrix();
        sliceView->setMatrix(shown);
        ViewGroup* group = m_view->viewGroup();
        if (rotating && group && group->isLinked("zoom")) {
            const Eigen::Matrix4d change = shown * before.inverse();
            int followed = 0;
            for (InteractiveView* member : group->views()) {
                auto* other = qobject_cast<ImageView2D*>(member);
                if (!other || other == m_view)
                    continue;
                // At most two other image views follow; a third ends the loop.
                if (followed++ == 2)
                    break;
                other->sliceView()->setMatrix(change * other->sliceView()->getMatrix());
                emit other->updateRequested();
            }
        }
    } else if (SharedImageSet* set = m_view->imageSet()) {
        // The world change of the drag, applied to the moved image instead of the camera.
        const Eigen::Matrix4d startCamera = (Eigen::Translation3d(m_imageCenter) * Eigen::Affine3d(m_base) *
                                             Eigen::Translation3d(-m_imageCenter))
                                                .matrix()
                                                .inverse();
        // Built from the matrices at the start of the drag, so each move replaces the previous
        // result instead of adding to it.
        set->setMatrix(m_imageBase.inverse() * shown * startCamera.inverse(), movedImageIndex());
    }
    event->accept();
    return true;
}

// Runs blending, slice or focus stepping and voxel picking for a move not yet accepted. The zoom
// and level branches of handleEvent accept theirs, so one move never does both; the accepted flag
// must be clear when a move arrives.
bool InteractionView2D::afterMoveStep(QEvent* event, Qt::KeyboardModifiers modifiers)
{
    if (event->isAccepted())
        return false;
    const double dx = m_delta.x();
    const double dy = m_delta.y();
    // m_lastPosition already holds the current pointer here, and m_delta is zero while no button
    // is down, so plain hovering picks the voxel under the pointer.
    if (m_button == Qt::NoButton || (dx == 0.0 && dy == 0.0))
        return m_view->sliceView()->pickVoxel(int(std::lround(m_lastPosition.x())),
                                              int(std::lround(m_lastPosition.y())));
    if (m_button == Qt::LeftButton && modifiers == Qt::AltModifier && dx != 0.0) {
        m_view->setBlendFactor(m_view->blendFactor() + dx / viewWidth());
        return true;
    }
    if (m_button == Qt::MiddleButton && dy != 0.0) {
        GlSlice* slice = m_view->slice();
        if (m_view->sliceView()->getViewType() == 1) {
            // The cast cuts toward zero: with sign -1, a dy of 2.7 moves by -2.
            slice->moveSlice(int(sliceStepSign() * dy));
            emit m_view->focusChanged(slice->getSliceIndex());
        } else {
            stepFocus(int(dy));
        }
        return true;
    }
    return false;
}

// Shifts the slice of each other image view in the group along its normal until its plane holds
// the point at (x, y), unprojected at depth 0.5. This view's own slice is not touched.
void InteractionView2D::centerGroupOn(double x, double y)
{
    ViewGroup* group = m_view->viewGroup();
    if (!group)
        return;
    Eigen::Vector3d p;
    if (!m_view->sliceView()->getTransformState().unproject(Eigen::Vector3d(x, y, 0.5), p))
        return;
    QSettings settings;
    const bool animate = settings.value("animateMatrixChange", false).toBool();
    const int duration = settings.value("animationsDuration", 0).toInt();
    for (InteractiveView* member : group->views()) {
        auto* other = qobject_cast<ImageView2D*>(member);
        if (!other || other == m_view)
            continue;
        GlSlice* slice = other->slice();
        const SlicePlane plane = slice->getPlane();
        const Eigen::Vector3d n = plane.normal();
        const double length2 = n.squaredNorm();
        if (!(length2 > 0.0))
            continue;
        Eigen::Matrix4d moved = plane.matrix();
        // Dividing by the squared length allows a normal that is not of unit length: with n (0, 0,
        // 2), centre z 10 and p at z 16 the factor is (32 - 20) / 4 = 3, a shift of 6 in z.
        moved.block<3, 1>(0, 3) += n * ((n.dot(p) - n.dot(plane.center())) / length2);
        if (animate && m_view->hasAnimationReceiver()) {
            auto* animation =
                new SliceAnimation(other, slice, plane.matrix(), moved, duration, animationName(other));
            QMetaObject::invokeMethod(m_view, "runAnimation", Qt::QueuedConnection,
                                      Q_ARG(Animation*, animation));
        } else {
            slice->setPlane(SlicePlane(moved, plane.width(), plane.height()));
            emit other->updateRequested();
        }
    }
}

bool InteractionView2D::handleEvent(QEvent* event)
{
    if (!m_view)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_dragged = false;
        m_button = mouse->button();
        m_lastPosition = Eigen::Vector2d(mouse->localPos().x(), mouse->localPos().y());
        m_delta.setZero();
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == m_button) {
            if (m_button == Qt::RightButton && !m_dragged)
                requestContextMenu(mouse->pos(), mouse->globalPos(), mouse->modifiers());
            // What is shown already contains these amounts; if kept, they would be applied a
            // second time on top of the new base.
            m_pendingOffset.setZero();
            m_pendingAngles.setZero();
            captureBase();
            m_button = Qt::NoButton;
            event->accept();
        }
        m_lastPosition = Eigen::Vector2d(mouse->localPos().x(), mouse->localPos().y());
        m_delta.setZero();
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        centerGroupOn(mouse->localPos().x(), mouse->localPos().y());
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A linked view's drag may have changed the matrix since the last capture, so the base is
        // taken anew when a drag starts.
        if (mouse->buttons() != Qt::NoButton && !m_dragged) {
            m_dragged = true;
            captureBase();
        }
        const Eigen::Vector2d position(mouse->localPos().x(), mouse->localPos().y());
        if (m_button != Qt::NoButton)
            m_delta = position - m_lastPosition;
        m_lastPosition = position;
        const Qt::KeyboardModifiers modifiers = mouse->modifiers();
        if (dragStep(event, modifiers)) {
            afterMoveStep(event, modifiers);
            return true;
        }
        const double dx = m_delta.x();
        const double dy = m_delta.y();
        if (m_button == Qt::LeftButton && modifiers == Qt::ShiftModifier) {
            m_view->setLevel(m_view->level() + dx / viewWidth());
            m_view->setWindow(m_view->window() + dy / viewHeight());
            event->accept();
        } else if (m_button == Qt::LeftButton && modifiers == Qt::NoModifier && dy != 0.0) {
            // Reached only where dragStep did not take the plain left drag as a rotation, as it
            // does in view type 2. 100 pixels down give a factor of about 0.37, the same way up
            // undoes it.
            m_view->setZoom(m_view->zoom() * std::exp(-0.01 * dy));
            event->accept();
        } else if (m_button == Qt::MiddleButton && m_view->sliceView()->getViewType() == 2 && dy != 0.0) {
            m_view->setZoom(m_view->zoom() * std::exp(-0.01 * dy));
            event->accept();
        }
        return afterMoveStep(event, modifiers);
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
        if (m_view->sliceView()->getViewType() != 1 || wheel->modifiers() == Qt::ControlModifier) {
            // Integer division: a turn below 120 gives no step, 240 gives two.
            stepFocus(delta / 120);
        } else {
            GlSlice* slice = m_view->slice();
            slice->moveSlice((delta / 120) * sliceStepSign());
            emit m_view->focusChanged(slice->getSliceIndex());
        }
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

SliceAnimation::SliceAnimation(ImageView2D* view, GlSlice* slice, const Eigen::Matrix4d& start,
                               const Eigen::Matrix4d& target, double durationMs, const std::string& name,
                               EasingCurve* curve)
    : Animation(durationMs, name, curve), m_view(view), m_slice(slice), m_start(start), m_target(target)
{
}

SliceAnimation::~SliceAnimation() = default;

void SliceAnimation::apply(double easedProgress)
{
    // The slice belongs to the view's slice view: gone with it.
    if (!m_view || !m_slice)
        return;
    // Width and height are read at each step, so a size change during the animation is kept.
    const SlicePlane plane = m_slice->getPlane();
    m_slice->setPlane(
        SlicePlane(interpolatePose(m_start, m_target, easedProgress), plane.width(), plane.height()));
    emit m_view->updateRequested();
}

// Sets no plane: the target is reached through apply alone.
void SliceAnimation::finish(double) {}

} // namespace Quendrix
