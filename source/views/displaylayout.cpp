/*
 * Divides a display area into rectangular cells, one per view, and lets the user drag the lines
 * between them. Cells do not store rectangles: each points to four shared edges with positions
 * from 0 to 1 (y upwards), and each edge keeps the sets of cells on its low and high side, so
 * moving one edge resizes all cells along it. The layout owns both and changes them by relinking
 * cells, then deleting what is no longer used and merging edges that line up. A configuration is
 * only the grid from which setConfig builds cells and edges. Pixels come in with layout(), whose
 * rectangle mouse handling, tolerances and drawing rely on.
 */
#include <GL/glew.h>

#include "views/displaylayout.h"

#include "views/displaywidget.h"
#include "views/interactiveview.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace Quendrix {

namespace {

/// Far boundary of a cell seen from a vertical (horizontal) edge: its left (bottom) or right
/// (top) position.
float lowPosition(const LayoutNode* node, bool vertical)
{
    return vertical ? node->left()->position : node->bottom()->position;
}

float highPosition(const LayoutNode* node, bool vertical)
{
    return vertical ? node->right()->position : node->top()->position;
}

/// Two cells that touch along a line of the other orientation (one stacked on the other).
bool stacked(const LayoutNode* a, const LayoutNode* b, bool vertical)
{
    // The test compares edge pointers, not positions: cells count as touching only when they share
    // the same edge object.
    if (vertical)
        return a->top() == b->bottom() || a->bottom() == b->top();
    return a->right() == b->left() || a->left() == b->right();
}

} // namespace

LayoutEdge::LayoutEdge(float position, bool vertical) : position(position), vertical(vertical) {}

LayoutEdge::~LayoutEdge() = default;

// Takes the cell out of the sets of its four edges. The edges must therefore still exist when a
// cell is deleted.
LayoutNode::~LayoutNode()
{
    setLeft(nullptr);
    setRight(nullptr);
    setBottom(nullptr);
    setTop(nullptr);
}

// A cell lies to the right of its left edge and so belongs to that edge's high side. The four
// setters keep the pointer and the set in step; code that loops over an edge's set while calling
// them has to work on a copy.
void LayoutNode::setLeft(LayoutEdge* edge)
{
    if (m_left)
        m_left->highSide.erase(this);
    m_left = edge;
    if (edge)
        edge->highSide.insert(this);
}

// Mirror image of setLeft: the cell is on the low side of its right edge.
void LayoutNode::setRight(LayoutEdge* edge)
{
    if (m_right)
        m_right->lowSide.erase(this);
    m_right = edge;
    if (edge)
        edge->lowSide.insert(this);
}

// Positions grow upwards, so a cell is on the high side of its bottom edge and on the low side of
// its top edge.
void LayoutNode::setBottom(LayoutEdge* edge)
{
    if (m_bottom)
        m_bottom->highSide.erase(this);
    m_bottom = edge;
    if (edge)
        edge->highSide.insert(this);
}

void LayoutNode::setTop(LayoutEdge* edge)
{
    if (m_top)
        m_top->lowSide.erase(this);
    m_top = edge;
    if (edge)
        edge->lowSide.insert(this);
}

// ---------------------------------------------------------------------------------------------

DisplayLayoutConfig::DisplayLayoutConfig(int columns, int rows)
    : m_columns(std::max(columns, 0)), m_rows(std::max(rows, 0))
{
    for (int i = 0; i + 1 < m_rows; ++i)
        m_rowSplits.push_back(1.0f / float(m_rows) * float(i + 1));
    for (int i = 0; i + 1 < m_columns; ++i)
        m_columnSplits.push_back(1.0f / float(m_columns) * float(i + 1));
}

DisplayLayoutConfig::~DisplayLayoutConfig() = default;

bool DisplayLayoutConfig::covered(int column, int row) const
{
    for (const Entry& e : m_entries)
        if (column >= e.column && column < e.column + e.columnSpan && row >= e.row && row < e.row + e.rowSpan)
            return true;
    return false;
}

// Refuses, without adding anything, a span that leaves the grid or overlaps an earlier entry. In a
// grid of two columns, column 1 with a span of 2 would end at 3 and is refused.
bool DisplayLayoutConfig::addView(InteractiveView* view, int column, int row, int columnSpan, int rowSpan)
{
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows || columnSpan < 1 || rowSpan < 1 ||
        column + columnSpan > m_columns || row + rowSpan > m_rows)
        return false;
    for (int c = column; c < column + columnSpan; ++c)
        for (int r = row; r < row + rowSpan; ++r)
            if (covered(c, r))
                return false;
    m_entries.append({view, column, row, columnSpan, rowSpan});
    return true;
}

// A grid without columns or rows has no cell to check and counts as complete; setConfig accepts it
// as an empty layout.
bool DisplayLayoutConfig::isComplete() const
{
    for (int c = 0; c < m_columns; ++c)
        for (int r = 0; r < m_rows; ++r)
            if (!covered(c, r))
                return false;
    return true;
}

float DisplayLayoutConfig::columnSplit(int index) const
{
    return index >= 0 && index < int(m_columnSplits.size()) ? m_columnSplits[size_t(index)] : -1.0f;
}

float DisplayLayoutConfig::rowSplit(int index) const
{
    return index >= 0 && index < int(m_rowSplits.size()) ? m_rowSplits[size_t(index)] : -1.0f;
}

void DisplayLayoutConfig::setColumnSplit(int index, float position)
{
    if (index >= 0 && index < int(m_columnSplits.size()))
        m_columnSplits[size_t(index)] = position;
}

// ---------------------------------------------------------------------------------------------

DisplayLayout::DisplayLayout(DisplayWidget* widget) : m_widget(widget)
{
    createBorders();
}

DisplayLayout::~DisplayLayout()
{
    clear();
    // clear() ends by creating four new borders, and these are what is left to delete here.
    for (LayoutEdge* edge : m_edges)
        delete edge;
    m_edges.clear();
}

// The borders enclose the unit square. They are ordinary members of the edge list, which owns
// them; the four pointers only mark their role, and that role can pass to another edge.
void DisplayLayout::createBorders()
{
    m_leftBorder = new LayoutVerticalEdge(0.0f);
    m_rightBorder = new LayoutVerticalEdge(1.0f);
    m_bottomBorder = new LayoutHorizontalEdge(0.0f);
    m_topBorder = new LayoutHorizontalEdge(1.0f);
    m_edges.push_back(m_leftBorder);
    m_edges.push_back(m_rightBorder);
    m_edges.push_back(m_bottomBorder);
    m_edges.push_back(m_topBorder);
}

bool DisplayLayout::isBorder(const LayoutEdge* edge) const
{
    return edge == m_leftBorder || edge == m_rightBorder || edge == m_bottomBorder || edge == m_topBorder;
}

// Cells go before edges because a cell's destructor still reaches into the sets of its edges. The
// drag pointers are reset since their edges are gone, and the borders are made anew so that the
// layout is ready for insertView.
void DisplayLayout::clear()
{
    for (LayoutNode* node : m_nodes)
        delete node;
    m_nodes.clear();
    for (LayoutEdge* edge : m_edges)
        delete edge;
    m_edges.clear();
    m_dragging = false;
    m_dragVertical = m_dragHorizontal = nullptr;
    createBorders();
}

// No cell may still point to the edge, so callers relink or delete its cells first. The edge list
// changes here, which rules out calling this from a loop over that list. Dropping the drag
// pointers keeps a drag in progress from moving a deleted edge.
void DisplayLayout::deleteEdge(LayoutEdge* edge)
{
    m_edges.erase(std::remove(m_edges.begin(), m_edges.end(), edge), m_edges.end());
    if (m_dragVertical == edge)
        m_dragVertical = nullptr;
    if (m_dragHorizontal == edge)
        m_dragHorizontal = nullptr;
    delete edge;
}

void DisplayLayout::deleteNode(LayoutNode* node)
{
    m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), node), m_nodes.end());
    delete node;
}

// A null view finds the first empty cell, which is how setConfig gets rid of empty cells through
// removeView(nullptr).
LayoutNode* DisplayLayout::findNode(const InteractiveView* view) const
{
    for (LayoutNode* node : m_nodes)
        if (node->view == view)
            return node;
    return nullptr;
}

// Converts pixels to layout units by the shorter side of the area: 5 pixels of 500 are 0.01. A
// result of 0 fails the strict comparisons in mergeEdges and findEdgesAt even for equal positions,
// so nothing merges or can be grabbed before the first layout().
float DisplayLayout::relativeTolerance(int pixels) const
{
    const int size = std::min(m_rect.width(), m_rect.height());
    // Before the first layout there is no pixel size: nothing is close to anything.
    return size > 0 ? float(pixels) / float(size) : 0.0f;
}

// The old layout is dropped in any case; an incomplete configuration leaves just the borders and
// returns false.
bool DisplayLayout::setConfig(const DisplayLayoutConfig& config)
{
    clear();
    if (!config.isComplete())
        return false;
    const int columns = config.columns();
    const int rows = config.rows();
    if (columns == 0 || rows == 0)
        return true;

    // x[k] is the k-th vertical line from the left and y[k] the k-th horizontal line from the
    // bottom, with the borders at both ends, so a cell finds its edges by index.
    std::vector<LayoutEdge*> x{m_leftBorder};
    for (int k = 1; k < columns; ++k)
        x.push_back(new LayoutVerticalEdge(config.columnSplit(k - 1)));
    x.push_back(m_rightBorder);
    std::vector<LayoutEdge*> y{m_bottomBorder};
    for (int k = 1; k < rows; ++k)
        y.push_back(new LayoutHorizontalEdge(config.rowSplit(k - 1)));
    y.push_back(m_topBorder);
    // This replaces the list that clear() filled with the borders. They are not lost, because x
    // and y contain them.
    m_edges = x;
    m_edges.insert(m_edges.end(), y.begin(), y.end());

    const QList<InteractiveView*> views = m_widget ? m_widget->views() : QList<InteractiveView*>();
    for (const DisplayLayoutConfig::Entry& entry : config.entries()) {
        // A view that the widget does not list gives an empty cell, which is removed further down.
        // Without a widget this applies to every cell.
        auto* node = new LayoutNode(views.contains(entry.view) ? entry.view : nullptr);
        node->setLeft(x[size_t(entry.column)]);
        node->setRight(x[size_t(entry.column + entry.columnSpan)]);
        // Configuration rows count from the top, edges from the bottom. With three rows, row 0
        // lies between y[3] and y[2].
        node->setTop(y[size_t(rows - entry.row)]);
        node->setBottom(y[size_t(rows - entry.row - entry.rowSpan)]);
        m_nodes.push_back(node);
    }

    // Cells that span several columns or rows can leave a line that no cell touches. Such lines
    // are collected first, because deleteEdge changes the list being searched.
    std::vector<LayoutEdge*> unused;
    for (LayoutEdge* edge : m_edges)
        if (!isBorder(edge) && edge->lowSide.empty() && edge->highSide.empty())
            unused.push_back(edge);
    for (LayoutEdge* edge : unused)
        deleteEdge(edge);

    // Cells whose view is not shown hand their area to their neighbours.
    for (int i = int(m_nodes.size()) - 1; i >= 0; --i)
        if (i < int(m_nodes.size()) && !m_nodes[size_t(i)]->view)
            removeView(nullptr);
    return true;
}

// The first view fills the whole area whatever side and neighbour are given. Later a null
// neighbour puts the view along a border of the area, and any other neighbour has its cell cut in
// half. An unknown neighbour or side changes nothing.
void DisplayLayout::insertView(InteractiveView* view, int side, InteractiveView* neighbour)
{
    if (m_nodes.empty()) {
        auto* node = new LayoutNode(view);
        node->setLeft(m_leftBorder);
        node->setRight(m_rightBorder);
        node->setBottom(m_bottomBorder);
        node->setTop(m_topBorder);
        m_nodes.push_back(node);
        mergeAllEdges();
        return;
    }
    if (!neighbour) {
        insertAtBorder(view, side);
        return;
    }
    LayoutNode* other = findNode(neighbour);
    if (!other || side < 0 || side > 3)
        return;
    auto* node = new LayoutNode(view);
    // The new cell starts with the same four edges as its neighbour; afterwards one new edge in
    // the middle replaces one side of each. A neighbour from 0.2 to 0.6 is cut at 0.4, and the
    // outer edges remain shared.
    node->setLeft(other->left());
    node->setRight(other->right());
    node->setBottom(other->bottom());
    node->setTop(other->top());
    LayoutEdge* edge = nullptr;
    if (side == Left || side == Right) {
        const float l = other->left()->position;
        const float r = other->right()->position;
        edge = new LayoutVerticalEdge((r - l) * 0.5f + l);
        if (side == Left) {
            node->setRight(edge);
            other->setLeft(edge);
        } else {
            node->setLeft(edge);
            other->setRight(edge);
        }
    } else {
        const float b = other->bottom()->position;
        const float t = other->top()->position;
        edge = new LayoutHorizontalEdge((t - b) * 0.5f + b);
        if (side == Below) {
            node->setTop(edge);
            other->setBottom(edge);
        } else {
            node->setBottom(edge);
            other->setTop(edge);
        }
    }
    m_edges.push_back(edge);
    m_nodes.push_back(node);
    // The new edge may continue a line that already exists beside it; merging makes both move as
    // one.
    mergeAllEdges();
}

// Adds a strip along a whole border, taking half the depth of the shallowest cell there. The old
// border object becomes the low edge of the strip and a new edge its high edge, which serves all
// four sides with the same steps.
void DisplayLayout::insertAtBorder(InteractiveView* view, int side)
{
    if (side < 0 || side > 3)
        return;
    const bool vertical = side == Left || side == Right;
    LayoutEdge* border = side == Left    ? m_leftBorder
                         : side == Right ? m_rightBorder
                         : side == Below ? m_bottomBorder
                                         : m_topBorder;
    // In the words of a vertical border; the horizontal case swaps x and y.
    float e = 0.0f;
    for (LayoutNode* node : border->lowSide)
        e = std::max(e, lowPosition(node, vertical));
    float g = 1.0f;
    for (LayoutNode* node : border->highSide)
        g = std::min(g, highPosition(node, vertical));
    // On the right, with the nearest left edge e at 0.6, the old border moves from 1 to 0.8 and
    // the new edge is placed at 1. On the left, with the nearest right edge g at 0.4, the border
    // stays at 0 and the new edge is placed at 0.2.
    const float h = border->position;

    border->position = h - (h - e) * 0.5f;
    LayoutEdge* next = vertical ? static_cast<LayoutEdge*>(new LayoutVerticalEdge((g - h) * 0.5f + h))
                                : static_cast<LayoutEdge*>(new LayoutHorizontalEdge((g - h) * 0.5f + h));
    m_edges.push_back(next);
    // On the right or top the old border has become an inner edge, so the new one takes over its
    // role. On the left and bottom the old one remains the border.
    if (border == m_rightBorder)
        m_rightBorder = next;
    else if (border == m_topBorder)
        m_topBorder = next;

    // Copied because setLeft and setBottom remove cells from this very set during the loop.
    const std::set<LayoutNode*> beyond = border->highSide;
    for (LayoutNode* node : beyond) {
        if (vertical)
            node->setLeft(next);
        else
            node->setBottom(next);
    }

    // The new strip spans the cells beside it.
    LayoutEdge* from = nullptr;
    LayoutEdge* to = nullptr;
    auto consider = [&](const std::set<LayoutNode*>& cells) {
        for (LayoutNode* node : cells) {
            LayoutEdge* low = vertical ? node->bottom() : node->left();
            LayoutEdge* high = vertical ? node->top() : node->right();
            if (!from || low->position < from->position)
                from = low;
            if (!to || high->position > to->position)
                to = high;
        }
    };
    // The old cells are on the low side of the strip for a right or top border and on its high
    // side for a left or bottom one; the other set is empty.
    consider(border->lowSide);
    consider(next->highSide);

    auto* node = new LayoutNode(view);
    if (vertical) {
        node->setLeft(border);
        node->setRight(next);
        node->setBottom(from ? from : m_bottomBorder);
        node->setTop(to ? to : m_topBorder);
    } else {
        node->setBottom(border);
        node->setTop(next);
        node->setLeft(from ? from : m_leftBorder);
        node->setRight(to ? to : m_rightBorder);
    }
    m_nodes.push_back(node);
    mergeAllEdges();
}

// An edge is exclusive when this cell is the only one on its side of it. How many edges are
// exclusive, and which, decides who takes over the area. A cell that has none gets one by
// splitting an edge, after which the method starts again.
bool DisplayLayout::removeView(InteractiveView* view)
{
    LayoutNode* node = findNode(view);
    if (!node)
        return false;
    const bool leftExclusive = node->left()->highSide.size() == 1;
    const bool rightExclusive = node->right()->lowSide.size() == 1;
    const bool bottomExclusive = node->bottom()->highSide.size() == 1;
    const bool topExclusive = node->top()->lowSide.size() == 1;
    const int exclusive = int(leftExclusive) + int(rightExclusive) + int(bottomExclusive) + int(topExclusive);

    LayoutEdge* removed = nullptr;
    // With four exclusive edges no neighbour can grow. The cell is deleted, its edges stay and the
    // result is false.
    if (exclusive == 4) {
        deleteNode(node);
        return false;
    }
    // Two opposite exclusive edges mean the cell fills a whole strip. Its two edges collapse into
    // the lower one, and the cells beyond the strip are attached to that.
    if (exclusive == 2 && ((leftExclusive && rightExclusive) || (bottomExclusive && topExclusive))) {
        const bool vertical = leftExclusive && rightExclusive;
        LayoutEdge* e = vertical ? node->left() : node->bottom();
        LayoutEdge* d = vertical ? node->right() : node->top();
        LayoutEdge*& farBorder = vertical ? m_rightBorder : m_topBorder;
        LayoutEdge* nearBorder = vertical ? m_leftBorder : m_bottomBorder;
        // A strip from 0.4 to 0.6 closes at 0.5, so both neighbours gain. At a border only one
        // side can gain: the low edge becomes the far border at 1, or, if it is the near border
        // itself, stays where it is.
        if (d == farBorder) {
            e->position = 1.0f;
            farBorder = e;
        } else if (e != nearBorder) {
            e->position = (d->position - e->position) * 0.5f + e->position;
        }
        const std::set<LayoutNode*> beyond = d->highSide;
        for (LayoutNode* other : beyond) {
            if (vertical)
                other->setLeft(e);
            else
                other->setBottom(e);
        }
        removed = d;
    } else if (exclusive == 1) {
        // Example: one cell fills the left half, and B stands above C in the right half. Removing
        // B finds only its bottom edge exclusive; C is below that edge and takes over B's top
        // edge.
        removed = leftExclusive     ? node->left()
                  : rightExclusive  ? node->right()
                  : bottomExclusive ? node->bottom()
                                    : node->top();
        // A border is never the one exclusive edge of a consistent layout; keep it if it were.
        if (isBorder(removed))
            return false;
        // The cells on the far side of that edge take over the whole cell.
        const std::set<LayoutNode*> cells =
            (leftExclusive || bottomExclusive) ? removed->lowSide : removed->highSide;
        for (LayoutNode* other : cells) {
            if (leftExclusive)
                other->setRight(node->right());
            else if (rightExclusive)
                other->setLeft(node->left());
            else if (bottomExclusive)
                other->setTop(node->top());
            else
                other->setBottom(node->bottom());
        }
    } else if (exclusive == 0) {
        // In a two by two grid the upper left cell shares every edge. Splitting the middle
        // vertical line where the horizontal one crosses it leaves the cell a right edge of its
        // own, and the second pass gives its area to the cell on the right.
        if (splitEdge(node->left()) || splitEdge(node->right()))
            return removeView(view);
        return false;
    } else {
        // Three exclusive edges, or two that meet at a corner, change nothing.
        return false;
    }

    // The cell goes first: its destructor still takes it out of the sets of the edge that is
    // deleted next.
    deleteNode(node);
    deleteEdge(removed);
    mergeAllEdges();
    return true;
}

// An edge can move only as far as the nearest opposite edge among the cells on either side, less
// the minimum cell size. With cells reaching from 0.2 to 0.8 and a minimum of 0.1 it stays between
// 0.3 and 0.7. Borders do not move.
void DisplayLayout::moveEdge(LayoutEdge* edge, float position)
{
    if (!edge || isBorder(edge))
        return;
    const bool vertical = edge->vertical;
    float lo = (vertical ? m_leftBorder : m_bottomBorder)->position;
    if (!edge->lowSide.empty()) {
        lo = lowPosition(*edge->lowSide.begin(), vertical);
        for (LayoutNode* node : edge->lowSide)
            lo = std::max(lo, lowPosition(node, vertical));
    }
    float hi = (vertical ? m_rightBorder : m_topBorder)->position;
    if (!edge->highSide.empty()) {
        hi = highPosition(*edge->highSide.begin(), vertical);
        for (LayoutNode* node : edge->highSide)
            hi = std::min(hi, highPosition(node, vertical));
    }
    // The lower clamp first, so the upper one wins when the cells are too small for both.
    if (position < lo + m_minimumCellSize)
        position = lo + m_minimumCellSize;
    if (position > hi - m_minimumCellSize)
        position = hi - m_minimumCellSize;
    edge->position = position;
}

// An edge can be divided only where four cells meet, that is where one crossing edge separates two
// cells on its low side and two on its high side. Elsewhere a cell would have to border on two
// edges at once. Returns whether a split took place.
bool DisplayLayout::splitEdge(LayoutEdge* edge)
{
    if (!edge || isBorder(edge))
        return false;
    const bool vertical = edge->vertical;
    // Crossing lines of the other orientation between two cells of one side.
    auto crossings = [vertical](const std::set<LayoutNode*>& cells) {
        std::set<LayoutEdge*> result;
        for (LayoutNode* a : cells)
            for (LayoutNode* b : cells)
                if (a != b) {
                    if (vertical && a->top() == b->bottom())
                        result.insert(a->top());
                    if (!vertical && a->right() == b->left())
                        result.insert(a->right());
                }
        return result;
    };
    const std::set<LayoutEdge*> low = crossings(edge->lowSide);
    const std::set<LayoutEdge*> high = crossings(edge->highSide);
    // The first junction in list order, so the result does not depend on addresses.
    for (LayoutEdge* crossing : m_edges) {
        if (low.count(crossing) && high.count(crossing)) {
            splitEdgeAt(edge, crossing);
            return true;
        }
    }
    return false;
}

// The given edge keeps the cells before the crossing, and a new edge at the same position takes
// those that start at the crossing or beyond it. Both sides are relinked, so the two parts can
// then move independently.
void DisplayLayout::splitEdgeAt(LayoutEdge* edge, LayoutEdge* crossing)
{
    const bool vertical = edge->vertical;
    LayoutEdge* part = vertical ? static_cast<LayoutEdge*>(new LayoutVerticalEdge(edge->position))
                                : static_cast<LayoutEdge*>(new LayoutHorizontalEdge(edge->position));
    m_edges.push_back(part);
    auto beyond = [&](const LayoutNode* node) {
        return (vertical ? node->bottom()->position : node->left()->position) >= crossing->position;
    };
    const std::set<LayoutNode*> low = edge->lowSide;
    for (LayoutNode* node : low)
        if (beyond(node)) {
            if (vertical)
                node->setRight(part);
            else
                node->setTop(part);
        }
    const std::set<LayoutNode*> high = edge->highSide;
    for (LayoutNode* node : high)
        if (beyond(node)) {
            if (vertical)
                node->setLeft(part);
            else
                node->setBottom(part);
        }
    // Looks for a further junction in the new part first, and in the remaining edge only if the
    // new part has none.
    if (!splitEdge(part))
        splitEdge(edge);
}

// Starts over after each merge, since mergeEdges deletes an edge and the indices no longer fit.
// Every merge shortens the list, so the loop ends. Of two merged edges the one earlier in the list
// survives.
void DisplayLayout::mergeAllEdges()
{
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < m_edges.size() && !merged; ++i)
            for (size_t j = i + 1; j < m_edges.size() && !merged; ++j)
                merged = mergeEdges(m_edges[i], m_edges[j]);
    }
}

// Joins f into e when both have the same orientation, lie closer together than the tolerance and
// continue one another. The position of e is kept: with a tolerance of 0.01, edges at 0.500 and
// 0.505 become one at 0.500. On success f is deleted and must not be used again.
bool DisplayLayout::mergeEdges(LayoutEdge* e, LayoutEdge* f)
{
    if (e == f || e->vertical != f->vertical || e->lowSide.empty())
        return false;
    // A border stays where it is; the edge beside it is never merged into it either way here.
    if (isBorder(f))
        return false;
    const float t = relativeTolerance(m_mergeTolerance);
    if (!(e->position < f->position + t && e->position > f->position - t))
        return false;
    // Closeness alone is not enough: two edges at the same position but in distant parts of the
    // layout stay separate unless a cell of one directly adjoins a cell of the other.
    bool aligned = false;
    for (LayoutNode* a : e->lowSide)
        for (LayoutNode* b : f->lowSide)
            if (stacked(a, b, e->vertical))
                aligned = true;
    if (!aligned)
        return false;
    const std::set<LayoutNode*> low = f->lowSide;
    for (LayoutNode* node : low) {
        if (e->vertical)
            node->setRight(e);
        else
            node->setTop(e);
    }
    const std::set<LayoutNode*> high = f->highSide;
    for (LayoutNode* node : high) {
        if (e->vertical)
            node->setLeft(e);
        else
            node->setBottom(e);
    }
    deleteEdge(f);
    return true;
}

// Moves the whole edge on that side of the view, including the other cells along it. With
// splitFirst the edge is divided at its junctions beforehand, so fewer cells follow.
void DisplayLayout::setEdgePosition(InteractiveView* view, float position, int side, bool splitFirst)
{
    LayoutNode* node = findNode(view);
    if (!node || side < 0 || side > 3)
        return;
    LayoutEdge* edge = side == 0   ? node->left()
                       : side == 1 ? node->right()
                       : side == 2 ? node->bottom()
                                   : node->top();
    if (splitFirst && splitEdge(edge)) {
        // The split may have given the cell a different edge object, so the edge is looked up
        // again; passing false prevents another split.
        setEdgePosition(view, position, side, false);
        return;
    }
    moveEdge(edge, position);
    mergeAllEdges();
}

// Null outputs are skipped, and a view without a cell leaves all of them untouched.
void DisplayLayout::getViewEdges(InteractiveView* view, float* left, float* right, float* bottom,
                                 float* top) const
{
    const LayoutNode* node = findNode(view);
    if (!node)
        return;
    if (left)
        *left = node->left()->position;
    if (right)
        *right = node->right()->position;
    if (bottom)
        *bottom = node->bottom()->position;
    if (top)
        *top = node->top()->position;
}

// Remembers the area for tolerances, mouse events and drawing, then gives each view of the widget
// its pixel rectangle. A view that has no cell gets an empty one.
void DisplayLayout::layout(const QRect& r)
{
    m_rect = r;
    if (!m_widget)
        return;
    const float x0 = float(r.x());
    const float y0 = float(r.y());
    const float w = float(r.width());
    const float h = float(r.height());
    const int s = m_spacing;
    for (InteractiveView* view : m_widget->views()) {
        const LayoutNode* node = findNode(view);
        if (!node) {
            view->setRect(QRect());
            continue;
        }
        // QRect's corner points are inclusive, hence the extra - 1. With a width of 800, an edge
        // at 0.5 and a spacing of 2, the left cell ends at 397 and the right one starts at 402, a
        // gap of twice the spacing.
        const int x1 = int(w * node->left()->position + x0) + s;
        const int x2 = int(w * node->right()->position + x0) - s - 1;
        const int y1 = int(h * node->bottom()->position + y0) + s;
        const int y2 = int(h * node->top()->position + y0) - s - 1;
        view->setRect(QRect(QPoint(x1, y1), QPoint(x2, y2)));
    }
}

void DisplayLayout::setEdgeDraggingEnabled(bool enabled)
{
    m_edgeDragging = enabled;
}

void DisplayLayout::setSpacing(int spacing)
{
    m_spacing = spacing;
}

void DisplayLayout::edgeExtent(const LayoutEdge* edge, float& from, float& to) const
{
    // The cells of one side are enough to tell how far an edge reaches; the left and bottom
    // borders have cells only on their high side. An edge without cells keeps from = 1 and to = 0,
    // a range that no point falls into.
    const std::set<LayoutNode*>& cells = edge->lowSide.empty() ? edge->highSide : edge->lowSide;
    from = 1.0f;
    to = 0.0f;
    bool first = true;
    for (const LayoutNode* node : cells) {
        const float a = edge->vertical ? node->bottom()->position : node->left()->position;
        const float b = edge->vertical ? node->top()->position : node->right()->position;
        from = first ? a : std::min(from, a);
        to = first ? b : std::max(to, b);
        first = false;
    }
}

// Finds inner edges close to the point and within their own extent. Near a crossing both outputs
// can be set; if several edges of one orientation match, the last in the list wins.
void DisplayLayout::findEdgesAt(float fx, float fy, LayoutEdge** vertical, LayoutEdge** horizontal) const
{
    *vertical = nullptr;
    *horizontal = nullptr;
    const float t = relativeTolerance(m_grabTolerance);
    for (LayoutEdge* edge : m_edges) {
        if (isBorder(edge))
            continue;
        float from = 0.0f;
        float to = 0.0f;
        edgeExtent(edge, from, to);
        if (edge->vertical) {
            if (std::abs(fx - edge->position) < t && fy > from && fy < to)
                *vertical = edge;
        } else if (std::abs(fy - edge->position) < t && fx > from && fx < to) {
            *horizontal = edge;
        }
    }
}

// Returns true when the event was used for dragging, so that it need not go to a view. The cursor
// kind is 0 for no edge, 1 for a vertical one, 2 for a horizontal one and 3 for both.
bool DisplayLayout::handleMouseEvent(QMouseEvent* event, int* cursorKind)
{
    if (!m_edgeDragging || !event || m_rect.width() <= 0 || m_rect.height() <= 0)
        return false;
    const float fx = float(event->localPos().x() - m_rect.left()) / float(m_rect.width());
    const float fy = float(event->localPos().y() - m_rect.y()) / float(m_rect.height());
    auto report = [cursorKind](const LayoutEdge* v, const LayoutEdge* h) {
        if (cursorKind)
            *cursorKind = v && h ? 3 : v ? 1 : h ? 2 : 0;
    };
    LayoutEdge* v = nullptr;
    LayoutEdge* h = nullptr;

    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::LeftButton)
            return false;
        findEdgesAt(fx, fy, &v, &h);
        // With Shift the edge is split first, the vertical one if both were hit. The search is
        // repeated because the pointer may now be over the new part, and only that part is to be
        // dragged.
        if ((event->modifiers() & Qt::ShiftModifier) && (v || h)) {
            splitEdge(v ? v : h);
            findEdgesAt(fx, fy, &v, &h);
        }
        report(v, h);
        if (!v && !h)
            return false;
        m_dragging = true;
        m_dragVertical = v;
        m_dragHorizontal = h;
        // Edges move by the pointer's offset from the press, so they do not jump to the pointer:
        // an edge at 0.5 pressed at 0.503 and dragged to 0.603 ends at 0.6.
        m_dragVerticalStart = v ? v->position : 0.0f;
        m_dragHorizontalStart = h ? h->position : 0.0f;
        m_pressX = fx;
        m_pressY = fy;
        return true;
    case QEvent::MouseButtonRelease:
        if (event->button() != Qt::LeftButton || !m_dragging)
            return false;
        // Merging waits for the release, so an edge can be dragged close past another without
        // sticking to it.
        mergeAllEdges();
        m_dragging = false;
        m_dragVertical = m_dragHorizontal = nullptr;
        findEdgesAt(fx, fy, &v, &h);
        report(v, h);
        return true;
    case QEvent::MouseMove:
        if (m_dragging) {
            if (m_dragVertical)
                moveEdge(m_dragVertical, m_dragVerticalStart + (fx - m_pressX));
            if (m_dragHorizontal)
                moveEdge(m_dragHorizontal, m_dragHorizontalStart + (fy - m_pressY));
            report(m_dragVertical, m_dragHorizontal);
            // False when the dragged edges were deleted in the meantime, since deleteEdge clears
            // these pointers.
            return m_dragVertical || m_dragHorizontal;
        }
        findEdgesAt(fx, fy, &v, &h);
        report(v, h);
        // Without a drag, movement only updates the cursor kind and the event remains available to
        // the views.
        return false;
    default:
        return false;
    }
}

// Needs a current OpenGL context and leaves the viewport, both matrices and the colour changed.
void DisplayLayout::drawEdges()
{
    const int w = m_rect.width();
    const int h = m_rect.height();
    glViewport(m_rect.x(), m_rect.y(), w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w - 1, 0, h - 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
    glBegin(GL_LINES);
    for (const LayoutEdge* edge : m_edges) {
        float from = 0.0f;
        float to = 0.0f;
        edgeExtent(edge, from, to);
        // Each line is shortened by a hundredth of the area at both ends, so separate edges that
        // meet in one line can be told apart.
        from += 0.01f;
        to -= 0.01f;
        if (edge->vertical) {
            const int x = int(float(w) * edge->position + float(m_rect.left()));
            glVertex2f(float(x), float(h) * from);
            glVertex2f(float(x), float(h) * to);
        } else {
            const int y = int(float(h) * edge->position + float(m_rect.y()));
            glVertex2f(float(w) * from, float(y));
            glVertex2f(float(w) * to, float(y));
        }
    }
    glEnd();
}

} // namespace Quendrix
