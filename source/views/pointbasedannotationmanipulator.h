#pragma once
// Edits the points of a point annotation (the measuring line) with the mouse: places them one
// click at a time, then moves all of them, moves one, inserts or deletes one, or scales or turns
// the set, by button and modifiers within a mask of allowed operations. Listeners hear an int
// code after every change.

#include "views/manipulator.h"

#include <Eigen/Core>

#include <QPoint>

#include <vector>

namespace Quendrix {

class GlPointBasedAnnotation;

class PointBasedAnnotationManipulator : public Manipulator
{
  public:
    /// Operations; also the bits of allowedModes.
    enum Mode {
        ModeNone = 0,
        ModePlace = 1,
        ModeMoveAll = 2,
        ModeInsert = 4,
        ModeDelete = 8,
        ModeMovePoint = 16,
        ModeScale = 32,
        ModeRotate = 64
    };
    /// What the int handed to the listeners means.
    enum Code {
        PlacingFinished = 0,
        MoveAllFinished = 1,
        MovePointFinished = 2,
        ScalingFinished = 3,
        RotatingFinished = 4,
        InsertingFinished = 5,
        DeleteDone = 6,
        PointsChanging = 7
    };
    /// One event as the operations see it: kind 1 press, 2 move, 3 release, 4 wheel, 5 double
    /// click; button 0 none, 1 left, 2 right, 4 middle; window position in the GL convention.
    struct EventRecord
    {
        int kind = 0;
        int button = 0;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        int x = 0;
        int y = 0;
        QPoint globalPos;
        int wheelDelta = 0;
    };

    /// The annotation is not owned. Starts placing points.
    explicit PointBasedAnnotationManipulator(GlPointBasedAnnotation* annotation);
    ~PointBasedAnnotationManipulator() override;

    bool handleEvent(QEvent* event, GlView* view) override;

    // The operations. Each gets the event, the cursor point (world) and sets changed when it
    // showed new points; true when the event is consumed.
    virtual bool placePoint(const EventRecord& event, const Eigen::Vector3d& p, bool& changed);
    virtual bool moveAll(const EventRecord& event, const Eigen::Vector3d& p, bool& changed);
    virtual bool insertPoint(const EventRecord& event, const Eigen::Vector3d& p, bool& changed);
    virtual bool deletePoint(const EventRecord& event, const Eigen::Vector3d& p, bool& changed);
    virtual bool movePoint(const EventRecord& event, const Eigen::Vector3d& p, bool& changed);
    virtual bool scalePoints(const EventRecord& event, const Eigen::Vector3d& p, bool& changed);
    virtual bool rotatePoints(const EventRecord& event, const Eigen::Vector3d& p, bool& changed);

    GlPointBasedAnnotation* annotation() const { return m_annotation; }
    int mode() const { return m_mode; }
    /// Back to placing (1) or to idle (0); the working points are kept.
    void setMode(int mode) { m_mode = mode; }
    int selectedIndex() const { return m_selectedIndex; }
    const std::vector<Eigen::Vector3d>& workingPoints() const { return m_workingPoints; }
    bool isMoved() const { return m_moved; }
    int endButton() const { return m_endButton; }

    // Set directly by the owner.
    /// Bits 2, 4, 16, 32 and 64 say which operations a press may start (delete follows 16).
    int allowedModes = 0;
    /// While an operation runs, moves without a button are handled too.
    bool trackHover = true;
    /// -1, or 0, 1, 2: moves change only that coordinate.
    int lockedAxis = -1;
    /// Moves keep the points inside bounds (x min, x max, y min, y max, z min, z max).
    bool boundsEnabled = false;
    double bounds[6] = {0, 0, 0, 0, 0, 0};

  private:
    /// Shows the points in the annotation.
    void show(const std::vector<Eigen::Vector3d>& points);
    /// A drag step: shows the points, marks the event as a change and the operation as a move,
    /// and tells the listeners (PointsChanging).
    void showMoving(const std::vector<Eigen::Vector3d>& points, bool& changed);
    void notify(int code);
    /// Ends the running operation.
    void end(int button);
    /// The neighbour of the selected point in the working list (P when the list is empty).
    Eigen::Vector3d neighbourOfSelection(const Eigen::Vector3d& p) const;
    bool isFull() const;
    std::vector<Eigen::Vector3d> insertedAfterSelection(const Eigen::Vector3d& p) const;
    /// Press of scaling and turning: press position, anchor, working points and their centroid.
    void startTransform(const Eigen::Vector3d& p);
    /// Scaling (rotate false) or turning about the view axis by the vertical distance to the press.
    bool transformPoints(const EventRecord& event, const Eigen::Vector3d& p, bool& changed, bool rotate);

    GlPointBasedAnnotation* m_annotation;
    Eigen::Vector3d m_anchor = Eigen::Vector3d::Zero();
    int m_selectedIndex = -1;
    int m_mode = ModePlace;
    std::vector<Eigen::Vector3d> m_workingPoints;
    bool m_moved = false;
    Eigen::Vector3d m_centroid = Eigen::Vector3d::Zero();
    QPoint m_pressMouse;
    QPoint m_mouse;
    Eigen::Vector3d m_viewAxis = Eigen::Vector3d::UnitZ();
    Eigen::Vector3d m_rightAxis = Eigen::Vector3d::UnitX();
    Eigen::Vector3d m_upAxis = Eigen::Vector3d::UnitY();
    int m_endButton = 0;

    /// Shared by all editors: the press that enters insert mode inserts nothing unless the
    /// previous insert operation ended other than by a release.
    static bool s_skipNextInsert;
};

} // namespace Quendrix
