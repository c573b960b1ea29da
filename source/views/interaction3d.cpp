/*
 * Turns mouse drags and wheel steps into a camera pose and hands its inverse to the GL view as the
 * matrix. The pose is a committed base combined with a pending offset and pending angles, both
 * taken about a rotation centre. A drag grows the pending part and shows it at each move; the
 * button release folds it into the base, while wheel steps and direct calls fold theirs in at
 * once. Reset instead adopts the matrix the GL view already holds and may animate the picture
 * towards it.
 */
#include "views/interaction3d.h"

#include "views/animation.h"
#include "views/interactiveview.h"

#include "gl/glview.h"

#include "core/poses.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QWheelEvent>

#include <cmath>

namespace Quendrix {

namespace {

Eigen::Matrix4d translation(const Eigen::Vector3d& v)
{
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.block<3, 1>(0, 3) = v;
    return t;
}

// Angle in degrees. A zero axis or a zero angle gives the identity, which also avoids dividing by
// a zero length.
Eigen::Matrix4d rotation(const Eigen::Vector3d& axis, double degrees)
{
    Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
    const double length = axis.norm();
    if (length > 0.0 && degrees != 0.0)
        r.topLeftCorner<3, 3>() = Eigen::AngleAxisd(degrees * M_PI / 180.0, axis / length).toRotationMatrix();
    return r;
}

} // namespace

Interaction3D::Interaction3D(InteractiveView* view) : m_view(view)
{
    Interaction3D::reset();
}

Interaction3D::~Interaction3D() = default;

// A negative zoom speed means that zooming uses the pan speed.
void Interaction3D::setSpeed(double pan, double rotation, double zoom)
{
    m_panSpeed = pan;
    m_rotationSpeed = rotation;
    m_zoomSpeed = zoom < 0.0 ? pan : zoom;
}

Eigen::Matrix4d Interaction3D::computeCameraPose() const
{
    // The columns of r are the view's own axes expressed in base coordinates. Multiplied by the
    // base they become x, y and z again, so a drag to the right moves along the view's x however
    // far the scene is already turned.
    const Eigen::Matrix3d r = m_base.inverse().topLeftCorner<3, 3>();
    const Eigen::Matrix4d x = translation(r * m_pendingOffset) * rotation(r.col(2), m_pendingAngles[2]) *
                              rotation(r.col(0), m_pendingAngles[0]) * rotation(r.col(1), m_pendingAngles[1]);
    return translation(m_rotationCenter) * m_base * x * translation(-m_rotationCenter);
}

// Folds the pending part into the base. Later angles then start from zero and turn about the axes
// of the new base.
void Interaction3D::commitTransform()
{
    // B·X: the translations by ±c cancel, so M stays as it is.
    m_base = translation(-m_rotationCenter) * computeCameraPose() * translation(m_rotationCenter);
    m_pendingOffset.setZero();
    m_pendingAngles.setZero();
}

void Interaction3D::pushView()
{
    // Any new picture ends a reset animation that is still moving the old one.
    m_animationToken.reset();
    if (m_view && m_view->glView())
        show(computeCameraPose().inverse());
}

// Needs a view with a GL view; callers check this. The pose is remembered so that a later reset
// knows where its animation starts.
void Interaction3D::show(const Eigen::Matrix4d& pose)
{
    m_view->glView()->setMatrix(pose);
    m_shown = pose;
    m_hasShown = true;
}

// Replaces an offset that is still pending; pending angles are kept and committed along with it.
void Interaction3D::translate(double x, double y, double z)
{
    m_pendingOffset = Eigen::Vector3d(x, y, z);
    commitTransform();
    pushView();
}

void Interaction3D::rotate(double pitch, double yaw, double roll)
{
    m_pendingAngles = Eigen::Vector3d(pitch, yaw, roll);
    commitTransform();
    pushView();
}

void Interaction3D::setRotationCenter(const Eigen::Vector3d& center)
{
    // Must come first: pending angles turn about the centre, so moving it under them would make
    // the picture jump. With nothing pending, the shift of the base below cancels the change of
    // centre and the pose stays the same.
    commitTransform();
    m_base = translation(m_rotationCenter - center) * m_base * translation(center - m_rotationCenter);
    m_rotationCenter = center;
    pushView();
}

// Reports just the angles gathered since the last commit, in degrees, so they are zero again after
// a button release.
void Interaction3D::getRotation(double& pitch, double& yaw, double& roll) const
{
    pitch = m_pendingAngles[0];
    yaw = m_pendingAngles[1];
    roll = m_pendingAngles[2];
}

// Scales pan and zoom with the distance along the viewing axis, never below 1: a distance of 2500
// gives 2.5, one of 400 gives 1.
double Interaction3D::depthFactor() const
{
    const Eigen::Matrix4d v = computeCameraPose().inverse();
    const double d = v.block<3, 1>(0, 2).dot(v.block<3, 1>(0, 3));
    return d / 1000.0 > 1.0 ? d / 1000.0 : 1.0;
}

// The caller sets the wanted matrix on the GL view first; without a GL view the state becomes the
// identity.
void Interaction3D::reset()
{
    GlView* gl = m_view ? m_view->glView() : nullptr;
    const Eigen::Matrix4d adopted = gl ? gl->getMatrix() : Eigen::Matrix4d::Identity();
    m_animationToken.reset();
    m_pendingOffset.setZero();
    m_pendingAngles.setZero();
    m_rotationCenter.setZero();
    m_base = adopted.inverse();
    // The picture stays exactly as it was set; it is not recomputed through the inverse.
    if (!gl)
        return;

    // What this camera showed last (the caller may have set another matrix since).
    const Eigen::Matrix4d start = m_hasShown ? m_shown : adopted;
    m_shown = adopted;
    m_hasShown = true;
    QSettings settings;
    if (!settings.value("animateMatrixChange", false).toBool() || !m_view->hasAnimationReceiver() ||
        start == adopted)
        return;
    // The state is the end state already; only the picture travels from the old pose to it.
    const int duration = settings.value("animationsDuration", 0).toInt();
    auto token = std::make_shared<int>(0);
    m_animationToken = token;
    std::weak_ptr<int> alive = token;
    // The GL view already holds the target, so the old picture is put back until the first
    // animation step.
    show(start);
    auto* animation = new AnimationLambda(
        [this, alive, view = QPointer<InteractiveView>(m_view), start, target = adopted](double t) {
            // The token dies with this interaction and with every newer picture.
            if (alive.expired() || !view || !view->glView())
                return;
            // The last step shows the target itself, free of interpolation rounding.
            show(t >= 1.0 ? target : interpolatePose(start, target, t));
        },
        duration, animationName(), new EasingCurveCubic);
    QMetaObject::invokeMethod(m_view, "runAnimation", Qt::QueuedConnection, Q_ARG(Animation*, animation));
}

std::string Interaction3D::animationName() const
{
    return "Reset3D" + std::to_string(reinterpret_cast<quintptr>(m_view));
}

bool Interaction3D::handleEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::MouseButton button = mouse->button();
        if (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton)
            return false;
        m_lastPosition = mouse->pos();
        m_dragged = false;
        if (button == Qt::LeftButton && m_view) {
            const QRect r = m_view->rect();
            const double w = (r.right() - r.left() + 1) * 0.5;
            const double cx = r.left() + w;
            const double h = (r.bottom() - r.top() + 1) * 0.5;
            const double cy = r.top() + h;
            // Distance from the centre as a fraction of the half width. In a view 400 wide
            // starting at 0, a press at x = 380 gives 0.9; above 0.75 the drag rolls instead of
            // turning pitch and yaw.
            const double fx = w > 0.0 ? std::abs(mouse->pos().x() - cx) / w : 0.0;
            const double fy = h > 0.0 ? std::abs(mouse->pos().y() - cy) / h : 0.0;
            m_rollMode = fx > 0.75 || fy > 0.75;
            m_rollAxis = fy > fx ? 1 : -1;
            const bool lowSide = m_rollAxis == -1 ? mouse->pos().x() < cx : mouse->pos().y() < cy;
            // The sign flips between opposite edges, so a drag circling the centre in one
            // direction rolls the same way from whichever edge it starts.
            m_rollSign = lowSide ? 1.0 : -1.0;
        }
        event->accept();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::MouseButtons buttons = mouse->buttons();
        if (buttons == Qt::NoButton)
            return false;
        m_dragged = true;
        const double dx = mouse->pos().x() - m_lastPosition.x();
        const double dy = mouse->pos().y() - m_lastPosition.y();
        // Compares the whole button set: with two buttons held nothing is added, but the last
        // position still advances, so no jump follows when one is let go.
        if (buttons == Qt::LeftButton) {
            if (m_rollMode) {
                const double s = m_rollAxis == -1 ? -dy : dx;
                m_pendingAngles[2] += s * m_rollSign * m_rotationSpeed;
            } else {
                m_pendingAngles[0] -= dy * m_rotationSpeed;
                m_pendingAngles[1] += dx * m_rotationSpeed;
            }
        } else if (buttons == Qt::RightButton) {
            const double f = depthFactor();
            m_pendingOffset[0] += dx * f * m_panSpeed;
            m_pendingOffset[1] += dy * f * m_panSpeed;
        } else if (buttons == Qt::MiddleButton) {
            m_pendingOffset[2] += dy * depthFactor() * m_zoomSpeed;
        }
        m_lastPosition = mouse->pos();
        pushView();
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::MouseButton button = mouse->button();
        if (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton)
            return false;
        commitTransform();
        // A right press opens the menu only if no move came in between; otherwise it was a pan.
        if (button == Qt::RightButton && !m_dragged)
            requestContextMenu(mouse->pos(), mouse->globalPos(), mouse->modifiers());
        event->accept();
        return true;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // The vertical notches, or the horizontal ones of a sideways wheel.
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
        // A usual wheel notch reports 120, which moves 60 units at depth factor 1 and zoom speed
        // 1.
        m_pendingOffset[2] += delta * 0.5 * depthFactor() * m_zoomSpeed;
        pushView();
        // No release event follows a wheel step, so it is committed here.
        commitTransform();
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

} // namespace Quendrix
