/*
 * Draws and drives an on-screen gizmo that translates, rotates or scales one target by writing its
 * matrix. A left press in handleEvent() runs pick(), which sends the cursor's ray against boxes or
 * rings and stores a handle number with a world axis; moves then go to drag(), and the left
 * release notifies listeners. drag() works from the matrix and cursor stored at the press, so
 * rounding does not pile up from move to move. A non-zero active handle means a drag is running,
 * and draw() shows guides for it. Picking and drawing both take their geometry from frame().
 */
#include <GL/glew.h>

#include "views/fancymeshmanipulator.h"

#include "gl/glannotation.h"
#include "gl/gltransformstate.h"
#include "gl/glview.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quendrix {

namespace {

constexpr double kGuideLength = 100000.0;

// The second axis is −y, so the second arrow and cube point down the target's y axis. Code that
// needs the positive direction undoes it: box sizes and scale factors use cwiseAbs(), ring normals
// negate the entry.
const Eigen::Vector3d kAxes[3] = {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, -1, 0),
                                  Eigen::Vector3d(0, 0, 1)};
const Eigen::Vector3d kColors[3] = {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 1, 0),
                                    Eigen::Vector3d(0, 0, 1)};

Eigen::Matrix4d translation(const Eigen::Vector3d& v)
{
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.block<3, 1>(0, 3) = v;
    return t;
}

Eigen::Vector3d transformPoint(const Eigen::Matrix4d& m, const Eigen::Vector3d& p)
{
    // Drops w without dividing by it, which is right for affine matrices with the last row 0, 0,
    // 0, 1 but not for a projection.
    return (m * p.homogeneous()).head<3>();
}

/// A zero vector stays zero instead of turning into NaN.
Eigen::Vector3d safeNormalized(const Eigen::Vector3d& v)
{
    const double n = v.norm();
    return n > 0.0 ? Eigen::Vector3d(v / n) : Eigen::Vector3d::Zero();
}

/// The point of the line (p, a) nearest to the line (q, d); false when the lines are parallel.
bool closestPointOnLine(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& q,
                        const Eigen::Vector3d& d, Eigen::Vector3d& result)
{
    // Solves for the parameter s on the first line. With p = (0, 0, 0), a = (1, 0, 0), q = (3, 0,
    // 5) and d = (0, 0, −1), w is (−3, 0, −5), a·w is −3, the denominator is 1 and s = 3, which
    // gives (3, 0, 0).
    const Eigen::Vector3d w = p - q;
    const double aa = a.dot(a);
    const double ab = a.dot(d);
    const double dd = d.dot(d);
    // Equals aa · dd · sin² of the angle between the lines, so the test below is relative to both
    // lengths and refuses angles under about 1e-6 radians. Being negated, it also refuses a zero
    // direction and NaN.
    const double denominator = aa * dd - ab * ab;
    if (!(std::abs(denominator) > 1e-12 * aa * dd))
        return false;
    const double s = (ab * d.dot(w) - dd * a.dot(w)) / denominator;
    result = p + s * a;
    return result.allFinite();
}

/// Slab test of a ray against an axis-aligned box, in single precision; the whole line counts.
bool rayHitsBox(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                const Eigen::Vector3d& center, const Eigen::Vector3d& size)
{
    // Starts unbounded on both sides, so a box behind the origin counts as hit too; each axis can
    // only narrow the interval.
    float tMin = -std::numeric_limits<float>::infinity();
    float tMax = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        const float o = float(origin[i]);
        const float d = float(direction[i]);
        const float low = float(center[i] - 0.5 * size[i]);
        const float high = float(center[i] + 0.5 * size[i]);
        if (d == 0.0f) {
            // Parallel to this pair of planes: inside the slab or never.
            if (o < low || o > high)
                return false;
            continue;
        }
        // For o = 10, d = −1 and a slab from −1 to 1 the two values are 11 and 9; the swap puts
        // entry before exit when the ray runs against the axis.
        float t1 = (low - o) / d;
        float t2 = (high - o) / d;
        if (t1 > t2)
            std::swap(t1, t2);
        tMin = std::max(tMin, t1);
        tMax = std::min(tMax, t2);
    }
    return tMin <= tMax;
}

/// Unit vectors spanning the plane of a ring with normal n (normalised).
void ringBasis(const Eigen::Vector3d& normal, Eigen::Vector3d& u, Eigen::Vector3d& w)
{
    // A zero normal leaves u and w zero, so a ring built from them shrinks to its centre instead
    // of turning into NaN. For n = (0, 0, 1) the basis is u = (0, 1, 0) and w = (−1, 0, 0).
    const Eigen::Vector3d n = safeNormalized(normal);
    // Along ±x the cross product with x vanishes: the z axis serves then.
    const Eigen::Vector3d other =
        std::abs(std::abs(n.x()) - 1.0) <= 0.001 ? Eigen::Vector3d::UnitZ() : Eigen::Vector3d::UnitX();
    u = safeNormalized(n.cross(other));
    w = safeNormalized(n.cross(u));
}

void vertex(const Eigen::Vector3d& p)
{
    glVertex3d(p.x(), p.y(), p.z());
}

void color(const Eigen::Vector3d& c)
{
    glColor3d(c.x(), c.y(), c.z());
}

void line(const Eigen::Vector3d& from, const Eigen::Vector3d& to)
{
    glBegin(GL_LINES);
    vertex(from);
    vertex(to);
    glEnd();
}

void guideLine(const Eigen::Vector3d& center, const Eigen::Vector3d& axis, const Eigen::Vector3d& lineColor)
{
    const Eigen::Vector3d a = safeNormalized(axis);
    color(lineColor);
    line(center - kGuideLength * a, center + kGuideLength * a);
}

// Draws 360 chords of one degree as separate line pairs, because a strip would bridge the hidden
// part. A null frontFacing gives the full circle; otherwise chords whose end lies on that vector's
// side are left out, which is why draw() passes the direction away from the viewer.
void ring(const Eigen::Vector3d& center, const Eigen::Vector3d& normal, double radius,
          const Eigen::Vector3d* frontFacing)
{
    Eigen::Vector3d u;
    Eigen::Vector3d w;
    ringBasis(normal, u, w);
    glBegin(GL_LINES);
    Eigen::Vector3d previous = center + radius * u;
    for (int degree = 1; degree <= 360; ++degree) {
        const double theta = degree * M_PI / 180.0;
        const Eigen::Vector3d next = center + radius * (u * std::cos(theta) + w * std::sin(theta));
        // Only the half of the ring facing the viewer.
        if (!frontFacing || (next - center).dot(*frontFacing) <= 0.0) {
            vertex(previous);
            vertex(next);
        }
        previous = next;
    }
    glEnd();
}

void cone(const Eigen::Vector3d& base, const Eigen::Vector3d& axis, double radius, double height)
{
    Eigen::Vector3d u;
    Eigen::Vector3d w;
    ringBasis(axis, u, w);
    const Eigen::Vector3d apex = base + height * safeNormalized(axis);
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < 36; ++i) {
        const double a0 = i * 10.0 * M_PI / 180.0;
        const double a1 = (i + 1) * 10.0 * M_PI / 180.0;
        vertex(apex);
        vertex(base + radius * (u * std::cos(a0) + w * std::sin(a0)));
        vertex(base + radius * (u * std::cos(a1) + w * std::sin(a1)));
    }
    glEnd();
}

void cube(const Eigen::Vector3d& c, double edge)
{
    const double h = 0.5 * edge;
    static const int faces[6][4][3] = {{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}},
                                       {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
                                       {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
                                       {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},
                                       {{-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}},
                                       {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}};
    glBegin(GL_QUADS);
    for (const auto& face : faces)
        for (const auto& corner : face)
            glVertex3d(c.x() + h * corner[0], c.y() + h * corner[1], c.z() + h * corner[2]);
    glEnd();
}

/// A view that has not rendered yet still holds the default state.
bool isRendered(const GlTransformState& state)
{
    // All three values must be the default for a view to count as not rendered. The zero tolerance
    // demands an exact identity, so a camera merely close to it still passes.
    return !(state.viewport == Eigen::Vector4i(0, 0, 1, 1) && state.projection.isIdentity(0.0) &&
             state.modelview.isIdentity(0.0));
}

} // namespace

FancyMeshManipulator::FancyMeshManipulator(Gl3DObject* target) : m_target(target) {}

FancyMeshManipulator::~FancyMeshManipulator() = default;

void FancyMeshManipulator::setVisible(bool visible)
{
    m_enabled = visible;
}

FancyMeshManipulator::Frame FancyMeshManipulator::frame() const
{
    // Computed afresh from the target's matrix on each call, so the gizmo follows a drag by
    // itself. Local axes keep the matrix's scale: an extent of (200, 100, 50) gives size 40, and
    // under a matrix scale of 2 the arrows' lines are 80 long.
    const Eigen::Matrix4d& m = m_target->getMatrix();
    Frame f;
    f.center = transformPoint(m, m_target->getCenter());
    f.size = double(float(m_target->getExtent().maxCoeff()) / 5.0f);
    for (int i = 0; i < 3; ++i)
        f.axes[i] = m_localAxes ? Eigen::Vector3d(m.topLeftCorner<3, 3>() * kAxes[i]) : kAxes[i];
    return f;
}

bool FancyMeshManipulator::pointOnTranslateAxis(const GlTransformState& state, const QPointF& cursor,
                                                Eigen::Vector3d& point) const
{
    // Window depths 0 and 1 give two points of the cursor's line. frame() reads the matrix as it
    // is during the drag, but the centre only slides along m_translateAxis, so the line is still
    // the one grabbed at the press.
    Eigen::Vector3d nearPoint;
    Eigen::Vector3d farPoint;
    return state.unproject(Eigen::Vector3d(cursor.x(), cursor.y(), 0.0), nearPoint) &&
           state.unproject(Eigen::Vector3d(cursor.x(), cursor.y(), 1.0), farPoint) &&
           closestPointOnLine(frame().center, m_translateAxis, nearPoint, farPoint - nearPoint, point);
}

double FancyMeshManipulator::rayCircleDistance(const Eigen::Vector3d& origin,
                                               const Eigen::Vector3d& direction,
                                               const Eigen::Vector3d& center, const Eigen::Vector3d& normal,
                                               double radius, Eigen::Vector3d* nearest)
{
    const Eigen::Vector3d n = safeNormalized(normal);
    auto residual = [&](double t) {
        const Eigen::Vector3d q = origin + t * direction - center;
        // h is the height over the circle's plane and rho the distance from its axis. For radius
        // 1, n along z and q = (3, 0, 4), h is 4, rho is 3 and the distance is √(2² + 4²), about
        // 4.47.
        const double h = q.dot(n);
        // Rounding can make the radicand slightly negative on the axis.
        const double rho = std::sqrt(std::max(q.squaredNorm() - h * h, 0.0));
        return std::sqrt((rho - radius) * (rho - radius) + h * h);
    };
    // One-parameter Levenberg–Marquardt over the ray parameter.
    double t = 0.0;
    double f = residual(t);
    double lambda = 0.01;
    for (int step = 0; step < 100 && f > 1e-4; ++step) {
        const double j = (residual(t + 1e-4) - residual(t - 1e-4)) / 2e-4;
        // Lambda damps the step: near zero it jumps to where the tangent reaches zero, a large
        // value shortens it. With j = 0.5, f = 2 and lambda = 0.01 the step is 1 / 0.26, about
        // 3.85. A step without gain is dropped and retried with ten times the damping.
        const double delta = j * f / (j * j + lambda);
        const double candidate = t - delta;
        const double g = residual(candidate);
        if (g < f) {
            const double decrease = f - g;
            t = candidate;
            f = g;
            lambda *= 0.1;
            if (decrease <= 1e-4)
                break;
        } else {
            lambda *= 10.0;
        }
    }
    if (nearest) {
        const Eigen::Vector3d q = origin + t * direction - center;
        Eigen::Vector3d perpendicular = q - q.dot(n) * n;
        // On the circle's axis all circle points are equally near, so ringBasis() supplies one
        // direction in the plane. Without it the circle's centre would be returned as the nearest
        // point.
        if (perpendicular.norm() <= 0.0) {
            Eigen::Vector3d w;
            ringBasis(n, perpendicular, w);
        }
        *nearest = center + radius * safeNormalized(perpendicular);
    }
    return f;
}

bool FancyMeshManipulator::cursorRay(const GlTransformState& state, const QPointF& cursor, Ray& ray) const
{
    const Eigen::Matrix4d inverse = state.modelview.inverse();
    // The inverse modelview describes the eye: its translation is the eye's position, and the
    // image of (0, 0, 1, 0) points towards the viewer. An inverse with non-finite entries holds
    // neither, so the pick ends here.
    if (!inverse.allFinite())
        return false;
    Eigen::Vector3d nearPoint;
    if (!state.unproject(Eigen::Vector3d(cursor.x(), cursor.y(), 0.0), nearPoint))
        return false;
    ray.origin = inverse.block<3, 1>(0, 3);
    ray.direction = safeNormalized(nearPoint - ray.origin);
    ray.toViewer = safeNormalized((inverse * Eigen::Vector4d(0, 0, 1, 0)).head<3>());
    return ray.direction.norm() > 0.0 && ray.toViewer.norm() > 0.0;
}

// Tests one box per axis and on a hit stores the handle and its world axis. firstHandle is 1 for
// translating and 7 for scaling. A miss leaves m_activeHandle as it was, so pick() has to clear it
// beforehand.
bool FancyMeshManipulator::pickBoxes(const Ray& ray, double length, double width, int firstHandle)
{
    const Eigen::Matrix4d& m = m_target->getMatrix();
    Eigen::Vector3d origin = ray.origin;
    Eigen::Vector3d direction = ray.direction;
    const Frame f = frame();
    Eigen::Vector3d center = f.center;
    const double s = f.size;
    Eigen::Vector3d axes[3] = {f.axes[0], f.axes[1], f.axes[2]};
    if (m_localAxes) {
        // The boxes are axis-aligned in the target's own frame.
        const Eigen::Matrix4d inverse = m.inverse();
        if (!inverse.allFinite())
            return false;
        // Moving the ray instead of the boxes lets the axis-aligned test serve a turned target.
        // The direction may keep its changed length, since the slab test only compares parameters
        // of the same ray.
        origin = transformPoint(inverse, origin);
        direction = inverse.topLeftCorner<3, 3>() * direction;
        center = m_target->getCenter();
        for (int i = 0; i < 3; ++i)
            axes[i] = kAxes[i];
    }
    for (int i = 0; i < 3; ++i) {
        const Eigen::Vector3d a = kAxes[i].cwiseAbs();
        // With s = 40, length 1.2 and width 0.1 the first box is centred 24 along x and measures
        // 48 × 4 × 4. The second is centred at −24 on y, and cwiseAbs() keeps its size positive.
        const Eigen::Vector3d boxCenter = center + 0.5 * length * s * axes[i];
        const Eigen::Vector3d size = length * s * a + width * s * (Eigen::Vector3d::Ones() - a);
        if (!rayHitsBox(origin, direction, boxCenter, size))
            continue;
        // The first hit wins, in axis order and not by depth, so where boxes overlap the lower
        // handle is taken.
        m_activeHandle = firstHandle + i;
        // Has to be of unit length, because drag() projects displacements on it: a leftover length
        // of 2 would make a translation four times too long.
        const Eigen::Vector3d world =
            m_localAxes ? safeNormalized(m.topLeftCorner<3, 3>() * kAxes[i]) : kAxes[i];
        if (firstHandle == 1)
            m_translateAxis = world;
        else
            m_scaleAxis = world;
        return true;
    }
    return false;
}

bool FancyMeshManipulator::pick(const GlTransformState& state, const QPointF& cursor, bool control)
{
    Ray ray;
    if (!cursorRay(state, cursor, ray))
        return false;
    m_activeHandle = NoHandle;
    switch (mode) {
    case ModeTranslate:
        return pickBoxes(ray, 1.2, 0.1, 1);
    case ModeRotate: {
        const Frame f = frame();
        const Eigen::Vector3d& center = f.center;
        const double s = f.size;
        const Eigen::Vector3d* axes = f.axes;
        state.unproject(Eigen::Vector3d(cursor.x(), cursor.y(), 0.0), m_cursorNearPoint);
        // The second normal is turned back from −y. draw() builds the same list, and the two must
        // stay alike for a ring's handle to match the ring on the screen.
        const Eigen::Vector3d normals[3] = {axes[0], -axes[1], axes[2]};
        int best = -1;
        double bestDistance = 0.0;
        Eigen::Vector3d bestPoint;
        for (int i = 0; i < 3; ++i) {
            Eigen::Vector3d nearest;
            const double distance =
                rayCircleDistance(ray.origin, ray.direction, center, normals[i], s, &nearest);
            if (best < 0 || distance < bestDistance) {
                best = i;
                bestDistance = distance;
                bestPoint = nearest;
            }
        }
        Eigen::Vector3d window;
        if (best < 0 || !state.project(bestPoint, window))
            return false;
        // The grip reaches 5 window units from the ring whatever its size on the screen, and the
        // negated test lets NaN fail. The second condition refuses the far half of the ring, which
        // draw() leaves out.
        const double pixels = std::hypot(window.x() - cursor.x(), window.y() - cursor.y());
        if (!(pixels < 5.0) || !((bestPoint - center).dot(ray.toViewer) > 0.0))
            return false;
        m_activeHandle = 4 + best;
        m_rotationAxis = safeNormalized(normals[best]);
        return true;
    }
    case ModeScale: {
        // The result is not used, because with Ctrl a uniform scale starts wherever the press
        // falls, even off the boxes. Without Ctrl the handle set by a hit decides.
        pickBoxes(ray, 1.2, 0.2, 7);
        if (control) {
            m_scaleAxis = Eigen::Vector3d::Ones();
            m_activeHandle = UniformScale;
        }
        return m_activeHandle != NoHandle;
    }
    default:
        return false;
    }
}

void FancyMeshManipulator::drag(const GlTransformState& state, const QPointF& cursor)
{
    // Each move starts over from the press matrix, so the result depends on the press and the
    // present cursor, not on the moves between them.
    Eigen::Matrix4d result = m_pressMatrix;
    if (m_activeHandle >= 1 && m_activeHandle <= 3) {
        Eigen::Vector3d q;
        // A ray along the axis has no nearest point: the last matrix stays.
        if (!pointOnTranslateAxis(state, cursor, q))
            return;
        // Only the part along the axis counts: a grab at x = 5 and a cursor point at x = 8 on the
        // x axis shift the target by (3, 0, 0). The product from the left makes it a world-space
        // shift.
        const Eigen::Vector3d delta = (q - m_grabPoint).dot(m_translateAxis) * m_translateAxis;
        result = translation(delta) * m_pressMatrix;
    } else if (m_activeHandle >= 4 && m_activeHandle <= 6) {
        Eigen::Vector3d projected;
        Ray ray;
        if (!state.project(frame().center, projected) || !cursorRay(state, cursor, ray))
            return;
        state.unproject(Eigen::Vector3d(cursor.x(), cursor.y(), 0.0), m_cursorNearPoint);
        Eigen::Vector2d u(m_pressPosition.x() - projected.x(), m_pressPosition.y() - projected.y());
        Eigen::Vector2d v(cursor.x() - projected.x(), cursor.y() - projected.y());
        u = u.norm() > 0.0 ? Eigen::Vector2d(u.normalized()) : Eigen::Vector2d::Zero();
        v = v.norm() > 0.0 ? Eigen::Vector2d(v.normalized()) : Eigen::Vector2d::Zero();
        // The turn about the projected centre since the press. No wrapping is needed: from 170° to
        // −170° it yields −340°, which as a rotation equals 20°. A cursor exactly on the centre
        // counts as angle 0.
        double angle = std::atan2(v.y(), v.x()) - std::atan2(u.y(), u.x());
        // The object follows the cursor's turn as seen on the screen.
        if (m_rotationAxis.dot(ray.toViewer) <= 0.0)
            angle = -angle;
        const Eigen::Vector3d c = transformPoint(m_pressMatrix, m_target->getCenter());
        Eigen::Matrix4d rotation = Eigen::Matrix4d::Identity();
        rotation.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, m_rotationAxis).toRotationMatrix();
        // Read from the right: pressed pose, centre to the origin, turn, and back again. The
        // centre therefore stays fixed, and its projection above can serve as the pivot throughout
        // the drag.
        result = translation(c) * rotation * translation(-c) * m_pressMatrix;
    } else if (m_activeHandle >= 7 && m_activeHandle <= 10) {
        Eigen::Vector3d p1;
        Eigen::Vector3d p0;
        if (!state.unproject(Eigen::Vector3d(cursor.x(), cursor.y(), 0.0), p1) ||
            !state.unproject(Eigen::Vector3d(m_pressPosition.x(), m_pressPosition.y(), 0.0), p0))
            return;
        if (m_activeHandle == UniformScale) {
            const double factor = std::exp(0.1 * (p1 - p0).norm());
            const Eigen::Vector3d c = transformPoint(m_pressMatrix, m_target->getCenter());
            Eigen::Matrix4d scaling = Eigen::Matrix4d::Identity();
            scaling.topLeftCorner<3, 3>() *= factor;
            result = translation(c) * scaling * translation(-c) * m_pressMatrix;
        } else {
            // k: the displacement along the dragged handle's world direction; pulling a handle
            // outwards enlarges along it, whichever way its axis points in the target's frame.
            const double k = (p1 - p0).dot(m_scaleAxis);
            const Eigen::Vector3d a = kAxes[m_activeHandle - 7].cwiseAbs();
            Eigen::Matrix4d scaling = Eigen::Matrix4d::Identity();
            // The exponential keeps the factor positive, so a drag cannot mirror the target: k = 0
            // gives 1, k = 10 about 2.72 and k = −10 about 0.37. The two other axes have a zero
            // entry in a and get exactly 1.
            for (int i = 0; i < 3; ++i)
                scaling(i, i) = std::exp(0.1 * a[i] * k);
            // The centre in the target's own coordinates, unlike the uniform case: this scaling
            // acts before the press matrix, along the target's axes, and so does not shear a
            // turned target.
            const Eigen::Vector3d c = m_target->getCenter();
            result = m_pressMatrix * translation(c) * scaling * translation(-c);
        }
    }
    // An overflowing factor ends here, and the target keeps its last finite matrix.
    if (result.allFinite())
        m_target->setMatrix(result);
}

void FancyMeshManipulator::cancel()
{
    // Puts the pose back without telling listeners. With the handle cleared, handleEvent() also
    // ignores the button release that follows, so no finished drag is reported.
    m_target->setMatrix(m_pressMatrix);
    m_activeHandle = NoHandle;
}

bool FancyMeshManipulator::handleEvent(QEvent* event, GlView* view)
{
    if (!m_enabled || !m_target || !event)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        if (m_activeHandle != NoHandle && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPointF cursor = mouse->localPos();

    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() == Qt::RightButton && m_activeHandle != NoHandle) {
            cancel();
            return true;
        }
        if (mouse->button() != Qt::LeftButton || m_activeHandle != NoHandle || !view)
            return false;
        const GlTransformState& state = view->getTransformState();
        // Before its first frame the view has no camera to pick with.
        if (!isRendered(state))
            return false;
        // Ctrl comes with the press itself, as real input and synthetic events both carry it.
        if (!pick(state, cursor, mouse->modifiers() & Qt::ControlModifier)) {
            m_activeHandle = NoHandle;
            return false;
        }
        // A cursor ray along the axis cannot drag along it.
        if (m_activeHandle >= 1 && m_activeHandle <= 3 && !pointOnTranslateAxis(state, cursor, m_grabPoint)) {
            // pick() has already set the handle; left in place, it would make the next move a drag
            // without press data of its own.
            m_activeHandle = NoHandle;
            return false;
        }
        // Written only after the pick has succeeded, as drag() and cancel() both build on them.
        // The matrix has to be a copy, because the target's own changes with the first move.
        m_pressPosition = cursor;
        m_pressMatrix = m_target->getMatrix();
        event->accept();
        return true;
    }
    if (m_activeHandle == NoHandle)
        return false;
    if (type == QEvent::MouseMove) {
        if (view)
            drag(view->getTransformState(), cursor);
        event->accept();
        return true;
    }
    if (mouse->button() != Qt::LeftButton)
        return false;
    // Cleared before the listeners run, so that one asking activeHandle() finds the drag finished
    // and the target in its final pose.
    m_activeHandle = NoHandle;
    notifyListeners(this);
    event->accept();
    return true;
}

void FancyMeshManipulator::draw()
{
    if (!m_enabled || !m_target || mode == ModeNone)
        return;
    const Frame f = frame();
    const Eigen::Vector3d& center = f.center;
    const double s = f.size;
    const Eigen::Vector3d* axes = f.axes;
    Eigen::Matrix4d modelview;
    // Read from OpenGL because draw() is given no view, so a GL context must be current. Eigen's
    // column-major default matches the layout OpenGL writes.
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview.data());
    const Eigen::Vector3d toViewer =
        safeNormalized((modelview.inverse() * Eigen::Vector4d(0, 0, 1, 0)).head<3>());
    Eigen::Vector3d normalizedAxes[3];
    for (int i = 0; i < 3; ++i)
        normalizedAxes[i] = safeNormalized(axes[i]);

    // Fixed-function drawing: a program left bound by an earlier object would take over.
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glUseProgram(0);
    // The mask covers what is changed below: enables, blend function, line width, colour and point
    // size. Further state changed here needs its own bit. The bound program belongs to no
    // attribute group and is therefore saved by hand.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_LINE_BIT | GL_CURRENT_BIT | GL_POINT_BIT);
    // Always on top of the scene.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    if (mode == ModeTranslate) {
        for (int i = 0; i < 3; ++i) {
            color(kColors[i]);
            line(center, center + s * axes[i]);
            // The cone starts at the line's end, so with unit axes its tip lies at s + s/5 = 1.2 s
            // and its base is s/10 wide: the 1.2 and 0.1 that pick() hands to pickBoxes().
            cone(center + s * axes[i], axes[i], s / 20.0, s / 5.0);
        }
        if (m_activeHandle >= 1 && m_activeHandle <= 3) {
            const Eigen::Vector3d& a = m_translateAxis;
            guideLine(center, a,
                      Eigen::Vector3d(std::abs(a.dot(normalizedAxes[0])), std::abs(a.dot(normalizedAxes[1])),
                                      std::abs(a.dot(normalizedAxes[2]))));
        }
    } else if (mode == ModeRotate) {
        const Eigen::Vector3d normals[3] = {axes[0], -axes[1], axes[2]};
        if (m_activeHandle >= 4 && m_activeHandle <= 6) {
            glPointSize(5.0f);
            glColor3d(1.0, 0.5, 0.0);
            glBegin(GL_POINTS);
            vertex(center);
            glEnd();
            glLineWidth(1.0f);
            glColor3d(1.0, 1.0, 1.0);
            line(center, m_cursorNearPoint);
            const Eigen::Vector3d& a = m_rotationAxis;
            // The second product is negated because the rotation axis was taken from −axes[1]: for
            // that ring it is −(−1) = 1, so the guide is green like the ring.
            guideLine(center, a,
                      Eigen::Vector3d(a.dot(normalizedAxes[0]), -a.dot(normalizedAxes[1]),
                                      a.dot(normalizedAxes[2])));
            glLineWidth(2.0f);
            ring(center, a, s, nullptr);
        } else {
            glColor3d(0.0, 0.0, 0.0);
            ring(center, -toViewer, s, nullptr);
            glLineWidth(2.0f);
            const Eigen::Vector3d away = -toViewer;
            for (int i = 0; i < 3; ++i) {
                color(kColors[i]);
                ring(center, normals[i], s, &away);
            }
        }
    } else if (mode == ModeScale) {
        if (m_activeHandle >= 7 && m_activeHandle <= 10) {
            const Eigen::Vector3d& a = m_scaleAxis;
            guideLine(center, a,
                      Eigen::Vector3d(a.dot(normalizedAxes[0]), a.dot(normalizedAxes[1]),
                                      a.dot(normalizedAxes[2])));
        } else {
            for (int i = 0; i < 3; ++i) {
                color(kColors[i]);
                line(center, center + s * axes[i]);
                // With unit axes the pick box is twice as thick as the cube, 0.2 s against 0.1 s,
                // and reaches beyond it to 1.2 s.
                cube(center + s * axes[i], s / 10.0);
            }
        }
    }
    glPopAttrib();
    glUseProgram(GLuint(program));
}

} // namespace Quendrix
