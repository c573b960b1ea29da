/*
 * Turns mouse, hover and wheel events in a GL view into edits of an annotation's point list.
 * handleEvent condenses an event into a record, converts its position to a world point and, while
 * idle, picks a point and lets a press choose the mode; from then on the matching operation method
 * gets the events until it calls end. Operations compute positions from m_workingPoints or the
 * annotation's current list and write them back through show, drag steps through showMoving. They
 * also read m_mouse, m_selectedIndex and the view axes, so handleEvent has to fill these before it
 * dispatches.
 */
#include "views/pointbasedannotationmanipulator.h"

#include "gl/glpointbasedannotation.h"
#include "gl/glview.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace Quendrix {

// Starts true, so the Ctrl press that opens the first insert only arms the mode and the next left
// press places a point.
bool PointBasedAnnotationManipulator::s_skipNextInsert = true;

namespace {

// Gives each handled button its own bit. Other buttons, and moves, for which Qt reports no button,
// become 0, so a mode ended by a move records 0 as its end button.
int buttonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 4;
    default:
        return 0;
    }
}

// Drops w and scales to unit length. A zero vector comes back unchanged instead of being divided
// by zero.
Eigen::Vector3d normalised(const Eigen::Vector4d& v)
{
    const Eigen::Vector3d d = v.head<3>();
    const double n = d.norm();
    return n > 0.0 ? Eigen::Vector3d(d / n) : d;
}

} // namespace

PointBasedAnnotationManipulator::PointBasedAnnotationManipulator(GlPointBasedAnnotation* annotation)
    : m_annotation(annotation)
{
}

PointBasedAnnotationManipulator::~PointBasedAnnotationManipulator() = default;

void PointBasedAnnotationManipulator::show(const std::vector<Eigen::Vector3d>& points)
{
    m_annotation->setPoints(points);
}

// Setting m_moved has an effect beyond this step: handleEvent then no longer asks for a context
// menu when the right button is released at the end of the drag.
void PointBasedAnnotationManipulator::showMoving(const std::vector<Eigen::Vector3d>& points, bool& changed)
{
    show(points);
    changed = true;
    m_moved = true;
    notify(PointsChanging);
}

// Listeners get the address of this parameter, which is valid only during the call; a listener
// that needs the code later has to copy it.
void PointBasedAnnotationManipulator::notify(int code)
{
    notifyListeners(&code);
}

// The operations call this before the closing notify, so a listener already sees the idle mode and
// the end button. A listener may also call setMode from its callback without having the new mode
// overwritten here.
void PointBasedAnnotationManipulator::end(int button)
{
    m_endButton = button;
    m_mode = ModeNone;
}

// Tests for equality, so a negative maximum never matches and leaves the number of points
// unlimited.
bool PointBasedAnnotationManipulator::isFull() const
{
    return int(m_workingPoints.size()) == m_annotation->getMaxPoints();
}

// Serves as the anchor for the Shift constraint. The previous point is preferred: index 2 gives
// point 1, index 0 gives point 1 if there is one, and a single point gives itself. An index equal
// to the size is still valid, because the element read is the one before it.
Eigen::Vector3d PointBasedAnnotationManipulator::neighbourOfSelection(const Eigen::Vector3d& p) const
{
    const std::vector<Eigen::Vector3d>& w = m_workingPoints;
    if (w.empty())
        return p;
    if (m_selectedIndex > 0 && m_selectedIndex <= int(w.size()))
        return w[size_t(m_selectedIndex - 1)];
    if (m_selectedIndex == 0 && w.size() >= 2)
        return w[1];
    return w[0];
}

// Works on a copy, so a drag can preview the extra point without committing it. The position is
// clamped: with three points, index -1 inserts at the front, index 1 between the second and third,
// and index 5 at the end.
std::vector<Eigen::Vector3d>
PointBasedAnnotationManipulator::insertedAfterSelection(const Eigen::Vector3d& p) const
{
    std::vector<Eigen::Vector3d> pts = m_workingPoints;
    const int at = std::min(std::max(m_selectedIndex + 1, 0), int(pts.size()));
    pts.insert(pts.begin() + at, p);
    return pts;
}

bool PointBasedAnnotationManipulator::handleEvent(QEvent* event, GlView* view)
{
    // A visible annotation that is not editable still accepts events while it is being placed; the
    // other modes need it to be editable.
    if (!m_annotation || !view || !m_annotation->isVisible() ||
        !(m_annotation->isEditable() || m_mode == ModePlace))
        return false;

    EventRecord record;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        record.kind = event->type() == QEvent::MouseButtonPress      ? 1
                      : event->type() == QEvent::MouseButtonRelease  ? 3
                      : event->type() == QEvent::MouseButtonDblClick ? 5
                                                                     : 2;
        record.button = buttonCode(mouse->button());
        record.buttons = mouse->buttons();
        record.modifiers = mouse->modifiers();
        record.x = mouse->pos().x();
        record.y = mouse->pos().y();
        record.globalPos = mouse->globalPos();
        break;
    }
    case QEvent::HoverMove: {
        auto* hover = static_cast<QHoverEvent*>(event);
        // Buttons stay empty for a hover, so it is treated like a mouse move without a button and
        // is subject to trackHover below.
        record.kind = 2;
        record.modifiers = hover->modifiers();
        record.x = hover->pos().x();
        record.y = hover->pos().y();
        break;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        record.kind = 4;
        record.buttons = wheel->buttons();
        record.modifiers = wheel->modifiers();
        record.x = int(wheel->position().x());
        record.y = int(wheel->position().y());
        record.globalPos = wheel->globalPosition().toPoint();
        record.wheelDelta = wheel->angleDelta().y();
        break;
    }
    default:
        return false;
    }

    // Taken before a press can start an operation, so that the opening press itself is not snapped
    // by Shift. Moves without a button are dropped while idle, which leaves the last selection
    // untouched.
    const bool running = m_mode != ModeNone;
    if (record.kind == 2 && record.buttons == Qt::NoButton && (!running || !trackHover))
        return false;

    m_mouse = QPoint(record.x, record.y);
    const GlTransformState& state = view->getTransformState();
    Eigen::Vector3d p, p1;
    // Both positions are unprojected at the middle of the window depth range. The second lies one
    // pixel away diagonally and only serves to measure the size of a pixel in world units.
    if (!state.unproject(Eigen::Vector3d(record.x, record.y, 0.5), p) ||
        !state.unproject(Eigen::Vector3d(record.x + 1, record.y + 1, 0.5), p1))
        return false;
    const Eigen::Matrix4d inverse = state.modelview.inverse();
    // With w = 0 the translation of the inverse drops out, leaving the world directions of the
    // view's z, x and y axes.
    m_viewAxis = normalised(inverse * Eigen::Vector4d(0, 0, 1, 0));
    m_rightAxis = normalised(inverse * Eigen::Vector4d(1, 0, 0, 0));
    m_upAxis = normalised(inverse * Eigen::Vector4d(0, 1, 0, 0));

    // Shift restricts the cursor to the view's horizontal or vertical line through the anchor,
    // whichever offset is larger. Offsets of 10 right and 3 up give the anchor plus 10 along
    // m_rightAxis; the cursor's own depth is dropped.
    if (running && !m_workingPoints.empty() && record.modifiers.testFlag(Qt::ShiftModifier)) {
        const double a = (p - m_anchor).dot(m_rightAxis);
        const double b = (p - m_anchor).dot(m_upAxis);
        p = std::abs(a) > std::abs(b) ? Eigen::Vector3d(m_anchor + a * m_rightAxis)
                                      : Eigen::Vector3d(m_anchor + b * m_upAxis);
    }

    // Four pixel diagonals, about 5.7 pixels along either view axis. The result of the search
    // counts only while idle, when Shift has not displaced p.
    const double tolerance = 4.0 * (p1 - p).norm();
    int picked = -1;
    const std::vector<Eigen::Vector3d>& points = m_annotation->getPoints();
    for (size_t i = 0; i < points.size(); ++i) {
        // The offset is split along the view axes, since the cursor point has an arbitrary depth:
        // across the view the tolerance applies, while along it practically any distance is
        // accepted.
        const Eigen::Vector3d d = points[i] - p;
        if (std::abs(d.dot(m_rightAxis)) < tolerance && std::abs(d.dot(m_upAxis)) < tolerance &&
            std::abs(d.dot(m_viewAxis)) < 1e10) {
            Eigen::Vector3d window;
            if (state.project(points[i], window) && window.z() >= 0.0 && window.z() <= 1.0)
                picked = int(i);
            // The first match in list order ends the search, not the nearest one. It becomes the
            // pick only if it projects between the near and far planes.
            break;
        }
    }

    // The selection is renewed only while idle; a running operation keeps its index even when the
    // cursor passes over other points. Idle events that hit no point are left to others.
    if (m_mode == ModeNone) {
        m_selectedIndex = picked;
        if (picked < 0)
            return false;
    }
    // Must come before the dispatch, because the operation may end on this same release. m_moved
    // tells a plain right click from a right drag.
    if (record.kind == 3 && record.button == 2 && !m_moved)
        requestContextMenu(QPoint(record.x, record.y), record.globalPos, record.modifiers);

    if (m_mode == ModeNone && record.kind == 1) {
        m_moved = false;
        // Modifiers are compared as a whole, so Ctrl with Shift starts nothing. A press that
        // matches no allowed operation leaves the mode idle and ends in the default branch below.
        const Qt::KeyboardModifiers m = record.modifiers;
        const int bits = allowedModes;
        if (record.button == 1) {
            if (m == Qt::NoModifier && (bits & ModeMoveAll))
                m_mode = ModeMoveAll;
            else if (m == Qt::ControlModifier && (bits & ModeInsert))
                m_mode = ModeInsert;
            else if (m == Qt::AltModifier && (bits & ModeRotate))
                m_mode = ModeRotate;
        } else if (record.button == 2) {
            // Scaling shares the right button with moving one point and is reachable only while
            // ModeMovePoint is not allowed. With bits 16 and 32 both set, a plain right press
            // moves the point and Ctrl deletes it; with 32 alone, both scale.
            const bool moveOne = bits & ModeMovePoint;
            const bool scale = !moveOne && (bits & ModeScale);
            if (m == Qt::NoModifier)
                m_mode = moveOne ? ModeMovePoint : scale ? ModeScale : ModeNone;
            else if (m == Qt::ControlModifier)
                m_mode = moveOne ? ModeDelete : scale ? ModeScale : ModeNone;
        }
    }

    bool changed = false;
    switch (m_mode) {
    case ModePlace:
        return placePoint(record, p, changed);
    case ModeMoveAll:
        return moveAll(record, p, changed);
    case ModeInsert:
        return insertPoint(record, p, changed);
    case ModeDelete:
        return deletePoint(record, p, changed);
    case ModeMovePoint:
        return movePoint(record, p, changed);
    case ModeScale:
        return scalePoints(record, p, changed);
    case ModeRotate:
        return rotatePoints(record, p, changed);
    default:
        return false;
    }
}

// m_workingPoints holds the points fixed so far. A left press commits one, and a move shows the
// list with the cursor point appended but does not store it, so each preview replaces the one
// before.
bool PointBasedAnnotationManipulator::placePoint(const EventRecord& event, const Eigen::Vector3d& p,
                                                 bool& changed)
{
    std::vector<Eigen::Vector3d> pts = m_workingPoints;
    switch (event.kind) {
    case 1:
        if (event.button == 1) {
            m_anchor = p;
            pts.push_back(p);
            m_workingPoints = pts;
            show(pts);
            changed = true;
        }
        return true;
    case 2:
        if (!isFull()) {
            pts.push_back(p);
            showMoving(pts, changed);
        }
        return true;
    case 3:
        if (event.button == 1) {
            // Placing goes on over many clicks; only the release after the press that reached the
            // maximum ends it.
            if (!isFull())
                return true;
            end(1);
            notify(PlacingFinished);
            return false;
        }
        // The right button finishes early and takes the cursor point as the last one, so the
        // previewed point is kept.
        if (event.button == 2) {
            m_workingPoints.push_back(p);
            show(m_workingPoints);
            changed = true;
            end(2);
            notify(PlacingFinished);
            return false;
        }
        return true;
    default:
        return false;
    }
}

// Each step adds the whole displacement since the press to the positions saved at the press, so
// rounding and bounds corrections do not build up over a drag.
bool PointBasedAnnotationManipulator::moveAll(const EventRecord& event, const Eigen::Vector3d& p,
                                              bool& changed)
{
    std::vector<Eigen::Vector3d> pts = m_annotation->getPoints();
    switch (event.kind) {
    case 1:
        // Anchoring at the selected point rather than at the cursor makes that point land on the
        // cursor point, without the small offset of the pick.
        m_anchor = m_selectedIndex >= 0 && m_selectedIndex < int(m_workingPoints.size())
                       ? m_workingPoints[size_t(m_selectedIndex)]
                       : p;
        m_workingPoints = pts;
        return true;
    case 2: {
        Eigen::Vector3d q = p;
        // Copying the anchor and replacing one coordinate leaves a displacement that is zero along
        // the other two axes.
        if (lockedAxis >= 0 && lockedAxis < 3) {
            q = m_anchor;
            q[lockedAxis] = p[lockedAxis];
        }
        const Eigen::Vector3d d = q - m_anchor;
        pts.resize(m_workingPoints.size());
        for (size_t i = 0; i < pts.size(); ++i)
            pts[i] = m_workingPoints[i] + d;
        // One common correction shifts the whole set, which keeps its shape. With x limited to 0
        // to 100, points moved to 95 and 105 get -5 and end at 90 and 100.
        if (boundsEnabled) {
            Eigen::Vector3d correction = Eigen::Vector3d::Zero();
            for (const Eigen::Vector3d& v : pts) {
                for (int c = 0; c < 3; ++c) {
                    if (v[c] < bounds[2 * c])
                        correction[c] = std::max(correction[c], bounds[2 * c] - v[c]);
                    else if (v[c] > bounds[2 * c + 1])
                        correction[c] = std::min(correction[c], bounds[2 * c + 1] - v[c]);
                }
            }
            for (Eigen::Vector3d& v : pts)
                v += correction;
        }
        showMoving(pts, changed);
        return true;
    }
    case 3:
        // Takes over the shown positions, including any bounds correction, as the base for later
        // operations.
        m_workingPoints = pts;
        end(event.button);
        notify(MoveAllFinished);
        return false;
    // A wheel or double-click event ends the move without a finishing code; the points stay as
    // last shown.
    default:
        end(event.button);
        return false;
    }
}

// Runs over several clicks. With A and B, and A selected, the Ctrl press arms the mode, moves
// preview A, p, B, and the next left press stores that list and selects p, so a further point goes
// between p and B. It ends on a left release once the list is full, or on a right release.
bool PointBasedAnnotationManipulator::insertPoint(const EventRecord& event, const Eigen::Vector3d& p,
                                                  bool& changed)
{
    const bool full = isFull();
    // Raising the flag here stops a left press from adding a point to a full list.
    if (full) {
        m_anchor = neighbourOfSelection(p);
        s_skipNextInsert = true;
    }
    switch (event.kind) {
    case 1:
        if (event.button == 1 && !s_skipNextInsert) {
            m_workingPoints = insertedAfterSelection(p);
            ++m_selectedIndex;
            show(m_workingPoints);
            changed = true;
        }
        // Cleared by any press, so the one that entered the mode is the only one skipped.
        s_skipNextInsert = false;
        return true;
    case 2:
        if (!full) {
            showMoving(insertedAfterSelection(p), changed);
        }
        return true;
    case 3:
        if (event.button == 1) {
            if (!full)
                return true;
            s_skipNextInsert = true;
            end(1);
            notify(InsertingFinished);
            return false;
        }
        // The right release commits the cursor point and closes the operation; raising the flag
        // again makes the next insert start with an arming press.
        if (event.button == 2) {
            m_workingPoints = insertedAfterSelection(p);
            ++m_selectedIndex;
            show(m_workingPoints);
            changed = true;
            s_skipNextInsert = true;
            end(2);
            notify(InsertingFinished);
            return false;
        }
        return true;
    default:
        end(event.button);
        return false;
    }
}

// Done within the press that selected the mode, so there is no drag phase. The last remaining
// point is never removed, yet DeleteDone is sent in that case too; a listener has to check the
// list to learn whether a point went.
bool PointBasedAnnotationManipulator::deletePoint(const EventRecord& event, const Eigen::Vector3d&,
                                                  bool& changed)
{
    std::vector<Eigen::Vector3d> pts = m_annotation->getPoints();
    if (pts.size() >= 2 && m_selectedIndex >= 0 && m_selectedIndex < int(pts.size())) {
        pts.erase(pts.begin() + m_selectedIndex);
        m_workingPoints = pts;
        show(pts);
        changed = true;
    }
    end(event.button);
    notify(DeleteDone);
    return false;
}

// The press only sets the Shift anchor. Each move then replaces the selected point in the
// annotation's current list with an absolute position, so nothing accumulates and the other points
// stay as they are.
bool PointBasedAnnotationManipulator::movePoint(const EventRecord& event, const Eigen::Vector3d& p,
                                                bool& changed)
{
    switch (event.kind) {
    case 1:
        m_anchor = neighbourOfSelection(p);
        return true;
    case 2: {
        if (m_selectedIndex < 0) {
            end(event.button);
            notify(PointsChanging);
            return true;
        }
        std::vector<Eigen::Vector3d> pts = m_annotation->getPoints();
        if (m_selectedIndex >= int(pts.size()))
            return true;
        Eigen::Vector3d q = p;
        // Only the dragged point is clamped, coordinate by coordinate, so it slides along a bound
        // instead of stopping there.
        if (boundsEnabled)
            for (int c = 0; c < 3; ++c)
                q[c] = std::min(std::max(q[c], bounds[2 * c]), bounds[2 * c + 1]);
        // With a locked axis the point keeps its other two coordinates; only the clamped cursor
        // value of that axis is written.
        if (lockedAxis >= 0 && lockedAxis < 3)
            pts[size_t(m_selectedIndex)][lockedAxis] = q[lockedAxis];
        else
            pts[size_t(m_selectedIndex)] = q;
        m_workingPoints = pts;
        showMoving(pts, changed);
        return true;
    }
    case 3:
        // No need to store the points here: each move has already put them into m_workingPoints.
        end(event.button);
        notify(MovePointFinished);
        return false;
    default:
        end(event.button);
        return false;
    }
}

// Relies on handleEvent having stored this event's position in m_mouse. An empty list leaves the
// centroid at zero and skips the division.
void PointBasedAnnotationManipulator::startTransform(const Eigen::Vector3d& p)
{
    m_pressMouse = m_mouse;
    m_anchor = p;
    m_workingPoints = m_annotation->getPoints();
    m_centroid.setZero();
    for (const Eigen::Vector3d& w : m_workingPoints)
        m_centroid += w;
    if (!m_workingPoints.empty())
        m_centroid /= double(m_workingPoints.size());
}

// Moves are computed from the state saved at the press, so returning the mouse to the press row
// restores the original points. Only m_mouse drives the change; p merely sets the anchor, so Shift
// has no influence on the result.
bool PointBasedAnnotationManipulator::transformPoints(const EventRecord& event, const Eigen::Vector3d& p,
                                                      bool& changed, bool rotate)
{
    switch (event.kind) {
    case 1:
        startTransform(p);
        return true;
    case 2: {
        // Half a degree of rotation per pixel: dy = 90 turns by 45 degrees. For scaling, dy = 50
        // makes each distance to the centroid 1.5 times as long.
        const double dy = m_mouse.y() - m_pressMouse.y();
        const Eigen::Matrix3d rotation =
            Eigen::AngleAxisd(dy * 0.5 * M_PI / 180.0, m_viewAxis).toRotationMatrix();
        std::vector<Eigen::Vector3d> pts(m_workingPoints.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            const Eigen::Vector3d& w = m_workingPoints[i];
            // Not clamped: 100 pixels down put every point on the centroid.
            pts[i] = rotate ? Eigen::Vector3d(rotation * (w - m_centroid) + m_centroid)
                            : Eigen::Vector3d(w + (w - m_centroid) * (dy / 100.0));
        }
        showMoving(pts, changed);
        return true;
    }
    case 3:
        // Makes the shown result the new base, so the next operation builds on the transformed
        // points.
        m_workingPoints = m_annotation->getPoints();
        end(event.button);
        notify(rotate ? RotatingFinished : ScalingFinished);
        return false;
    default:
        end(event.button);
        return false;
    }
}

bool PointBasedAnnotationManipulator::scalePoints(const EventRecord& event, const Eigen::Vector3d& p,
                                                  bool& changed)
{
    return transformPoints(event, p, changed, false);
}

bool PointBasedAnnotationManipulator::rotatePoints(const EventRecord& event, const Eigen::Vector3d& p,
                                                   bool& changed)
{
    return transformPoints(event, p, changed, true);
}

} // namespace Quendrix
