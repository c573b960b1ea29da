#pragma once
// Divides the display widget's area into cells, one per shown view, bounded by split lines at
// relative positions (x = 0 left, y = 0 bottom, both up to 1). Split lines can be dragged,
// views inserted beside others or along a border and removed, and a whole grid applied at once.

#include <QList>
#include <QRect>

#include <set>
#include <vector>

class QMouseEvent;

namespace Quendrix {

class DisplayWidget;
class InteractiveView;
class LayoutNode;

/// A split line; the cells on its high side lie right of (above) it, those on its low side left
/// of (below) it.
class LayoutEdge
{
  public:
    virtual ~LayoutEdge();

    float position;
    bool vertical;
    /// Cells whose left (bottom) boundary this edge is.
    std::set<LayoutNode*> highSide;
    /// Cells whose right (top) boundary this edge is.
    std::set<LayoutNode*> lowSide;

  protected:
    LayoutEdge(float position, bool vertical);
};

/// A line of constant x.
class LayoutVerticalEdge : public LayoutEdge
{
  public:
    explicit LayoutVerticalEdge(float position) : LayoutEdge(position, true) {}
};

/// A line of constant y.
class LayoutHorizontalEdge : public LayoutEdge
{
  public:
    explicit LayoutHorizontalEdge(float position) : LayoutEdge(position, false) {}
};

/// One cell; setting a boundary keeps the edges' side sets in step.
class LayoutNode
{
  public:
    explicit LayoutNode(InteractiveView* view = nullptr) : view(view) {}
    virtual ~LayoutNode();
    LayoutNode(const LayoutNode&) = delete;
    LayoutNode& operator=(const LayoutNode&) = delete;

    void setLeft(LayoutEdge* edge);
    void setRight(LayoutEdge* edge);
    void setBottom(LayoutEdge* edge);
    void setTop(LayoutEdge* edge);
    LayoutEdge* left() const { return m_left; }
    LayoutEdge* right() const { return m_right; }
    LayoutEdge* bottom() const { return m_bottom; }
    LayoutEdge* top() const { return m_top; }

    InteractiveView* view;

  private:
    LayoutEdge* m_right = nullptr;
    LayoutEdge* m_left = nullptr;
    LayoutEdge* m_bottom = nullptr;
    LayoutEdge* m_top = nullptr;
};

/// A complete grid: columns, rows (row 0 at the top), split positions and views with spans.
class DisplayLayoutConfig
{
  public:
    struct Entry
    {
        InteractiveView* view;
        int column;
        int row;
        int columnSpan;
        int rowSpan;
    };

    DisplayLayoutConfig(int columns, int rows);
    virtual ~DisplayLayoutConfig();

    /// False for a block outside the grid, a span below 1 or a block overlapping an earlier one.
    bool addView(InteractiveView* view, int column, int row, int columnSpan = 1, int rowSpan = 1);
    /// Every cell is covered (true for a grid without cells).
    bool isComplete() const;
    /// x of the line between column index and index + 1; −1 outside 0 … columns − 2.
    float columnSplit(int index) const;
    /// y of the line above row rows − index − 1 (row splits count from the bottom); −1 outside.
    float rowSplit(int index) const;
    void setColumnSplit(int index, float position);
    QList<Entry> entries() const { return m_entries; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }

  private:
    bool covered(int column, int row) const;

    int m_columns;
    int m_rows;
    QList<Entry> m_entries;
    std::vector<float> m_rowSplits;
    std::vector<float> m_columnSplits;
};

class DisplayLayout
{
  public:
    /// Sides of insertView and setEdgePosition.
    enum Side { Left = 0, Right = 1, Below = 2, Above = 3 };

    explicit DisplayLayout(DisplayWidget* widget);
    virtual ~DisplayLayout();
    DisplayLayout(const DisplayLayout&) = delete;
    DisplayLayout& operator=(const DisplayLayout&) = delete;

    /// Rebuilds all cells from the grid; false (and an empty layout) for an incomplete grid.
    virtual bool setConfig(const DisplayLayoutConfig& config);
    /// A cell beside the neighbour's (its left, right, lower or upper half), or without
    /// neighbour a strip along that border.
    virtual void insertView(InteractiveView* view, int side, InteractiveView* neighbour = nullptr);
    /// Gives the view's area to its neighbours; false when it has no cell or cannot be removed.
    virtual bool removeView(InteractiveView* view);
    /// Only the four borders remain.
    virtual void clear();
    /// Moves one edge of the view's cell (side 0 left, 1 right, 2 bottom, 3 top), optionally
    /// splitting it at its junctions first so that only this cell's part moves.
    virtual void setEdgePosition(InteractiveView* view, float position, int side, bool splitFirst);
    virtual void getViewEdges(InteractiveView* view, float* left, float* right, float* bottom,
                              float* top) const;
    /// Gives every view of the display its rectangle inside r (GL convention).
    virtual void layout(const QRect& r);
    virtual void setEdgeDraggingEnabled(bool enabled);
    /// Edge dragging with the left button; cursorKind: 0 none, 1 vertical edge, 2 horizontal,
    /// 3 both. The event is in the display's GL coordinates.
    virtual bool handleMouseEvent(QMouseEvent* event, int* cursorKind);
    virtual void setSpacing(int spacing);
    /// Draws every edge as a red line (a diagnostic overlay).
    virtual void drawEdges();

    int spacing() const { return m_spacing; }
    bool isEdgeDraggingEnabled() const { return m_edgeDragging; }
    bool isDragging() const { return m_dragging; }
    QRect lastRect() const { return m_rect; }
    const std::vector<LayoutNode*>& nodes() const { return m_nodes; }
    const std::vector<LayoutEdge*>& edges() const { return m_edges; }
    LayoutNode* findNode(const InteractiveView* view) const;
    bool isBorder(const LayoutEdge* edge) const;

  protected:
    void insertAtBorder(InteractiveView* view, int side);
    void moveEdge(LayoutEdge* edge, float position);
    bool splitEdge(LayoutEdge* edge);
    void splitEdgeAt(LayoutEdge* edge, LayoutEdge* crossing);
    void mergeAllEdges();
    bool mergeEdges(LayoutEdge* e, LayoutEdge* f);
    void findEdgesAt(float fx, float fy, LayoutEdge** vertical, LayoutEdge** horizontal) const;
    void edgeExtent(const LayoutEdge* edge, float& from, float& to) const;
    /// Takes the edge out of the list and deletes it (it must bound no cell).
    void deleteEdge(LayoutEdge* edge);
    void deleteNode(LayoutNode* node);
    void createBorders();
    /// Tolerance in relative units for a pixel count (0 before the first layout).
    float relativeTolerance(int pixels) const;

    DisplayWidget* m_widget;
    int m_spacing = 0;
    int m_grabTolerance = 10;
    int m_mergeTolerance = 4;
    float m_minimumCellSize = 0.1f;
    QRect m_rect;
    bool m_edgeDragging = true;
    std::vector<LayoutNode*> m_nodes;
    std::vector<LayoutEdge*> m_edges;
    LayoutEdge* m_leftBorder = nullptr;
    LayoutEdge* m_rightBorder = nullptr;
    LayoutEdge* m_bottomBorder = nullptr;
    LayoutEdge* m_topBorder = nullptr;
    bool m_dragging = false;
    LayoutEdge* m_dragVertical = nullptr;
    LayoutEdge* m_dragHorizontal = nullptr;
    float m_dragVerticalStart = 0.0f;
    float m_dragHorizontalStart = 0.0f;
    float m_pressX = 0.0f;
    float m_pressY = 0.0f;
};

} // namespace Quendrix
