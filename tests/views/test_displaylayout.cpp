// Display layout: grids, insertion and removal of cells, edge clamping and merging, and edge
// dragging with the mouse, checked through a real 200 × 100 display (rectangles, read-back
// colours, cursors).
#include "viewtesting.h"

#include "views/displaylayout.h"
#include "views/interactiveview.h"

#include <QCursor>

#include <functional>
#include <vector>

using namespace Quendrix;
using QxTest::RecordingGlView;
namespace Input = QxTest::Input;

namespace {

// Cell boundaries as fractions of the display, 0 to 1, with y growing upwards. The member order
// matters: the tables below fill it by position as left, right, bottom, top.
struct Edges
{
    float left, right, bottom, top;
};

/// GL-convention rectangle (x1, y1, x2, y2 inclusive).
QRect glRect(int x1, int y1, int x2, int y2)
{
    // The two-point constructor counts both corners as inside, so glRect(1, 1, 98, 48) is 98
    // pixels wide; the four-integer constructor would read the last two numbers as width and
    // height. As y grows upwards here, top() of such a rectangle is its lowest row on the screen.
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// The tests first call build(), which gives no view a cell, then arrange the views through layout_
// and run layoutViews() before they read rectangles. The members are public because the lambdas in
// the case table reach them through a DisplayLayoutTest reference.
class DisplayLayoutTest : public QxTest::DisplayTest
{
  public:
    /// A display of 200 × 100 with n views, each with its own background colour.
    void build(int n, int spacing = 1)
    {
        display_ = createDisplay(200, 100);
        display_->setBackgroundColor(QColor(10, 20, 30));
        layout_ = display_->displayLayout();
        layout_->setSpacing(spacing);
        // The views take their colours from a table of six, so n must not exceed 6.
        for (int i = 0; i < n; ++i) {
            auto* view = new InteractiveView(new RecordingGlView);
            view->setShowBackground(true);
            view->setBackgroundColor(colors[i]);
            // The views are appended, so a test that builds more than once has to empty the vector
            // first; otherwise its indices would still point at the views of the previous display.
            views.push_back(view);
            display_->addView(view);
        }
    }

    /// The first four views in a 2 × 2 grid with the default splits, row by row from the top left.
    bool twoByTwo()
    {
        DisplayLayoutConfig c(2, 2);
        // Index i becomes column i % 2 and row i / 2, with row 0 at the top: view 2 lands in
        // column 0, row 1, the bottom left cell. At least four views must have been built.
        for (int i = 0; i < 4; ++i)
            c.addView(views[size_t(i)], i % 2, i / 2);
        return layout_->setConfig(c);
    }

    Edges edgesOf(InteractiveView* view) const
    {
        // Preset to values no real cell can have, so edges that were not written cannot pass for a
        // cell starting at 0.
        Edges e{-1, -1, -1, -1};
        layout_->getViewEdges(view, &e.left, &e.right, &e.bottom, &e.top);
        return e;
    }

    // Counts the split lines of one direction, leaving out the borders of the display. A line that
    // was cut in two counts twice, which is how the merge test tells separate edges from a joined
    // one.
    int innerEdges(bool vertical) const
    {
        int n = 0;
        for (const LayoutEdge* edge : layout_->edges())
            if (!layout_->isBorder(edge) && edge->vertical == vertical)
                ++n;
        return n;
    }

    // The colours differ from each other and from the display's own background, so one pixel read
    // back tells which view, or which gap, painted it.
    const QColor colors[6] = {QColor(200, 0, 0),   QColor(0, 200, 0),   QColor(0, 0, 200),
                              QColor(200, 200, 0), QColor(0, 200, 200), QColor(200, 0, 200)};
    DisplayWidget* display_ = nullptr;
    DisplayLayout* layout_ = nullptr;
    std::vector<InteractiveView*> views;
};

// The four checks are non-fatal, so a failure reports each wrong edge at once, with the view named
// in the message. The comparison allows for float rounding.
void expectEdges(const Edges& actual, const Edges& expected, const std::string& where)
{
    EXPECT_FLOAT_EQ(actual.left, expected.left) << where;
    EXPECT_FLOAT_EQ(actual.right, expected.right) << where;
    EXPECT_FLOAT_EQ(actual.bottom, expected.bottom) << where;
    EXPECT_FLOAT_EQ(actual.top, expected.top) << where;
}

} // namespace

TEST_F(DisplayLayoutTest, GridsInsertionsAndRemovalsGiveTheExpectedCells)
{
    // Each case starts from a fresh display with `views` views and arranges them; the expected
    // edges are per view, {-1...} for a view without cell.
    struct Case
    {
        const char* name;
        int views;
        // Gets the fixture with its views already built and listed, but without cells.
        std::function<bool(DisplayLayoutTest&)> arrange; ///< the result of the last layout call
        // The insertion cases return a constant true, so for them this says nothing about
        // insertView(); there the expected edges do the checking.
        bool result;
        // Needs one entry per view, in the order of creation, since the loop below indexes it by
        // view.
        std::vector<Edges> expected;
    };
    const Edges none{-1, -1, -1, -1};
    const std::vector<Case> cases = {
        {"2 x 2 grid, default splits",
         4,
         [](DisplayLayoutTest& t) { return t.twoByTwo(); },
         true,
         {{0, 0.5f, 0.5f, 1}, {0.5f, 1, 0.5f, 1}, {0, 0.5f, 0, 0.5f}, {0.5f, 1, 0, 0.5f}}},
        {"3 x 2 grid, splits 0.25 and 0.5, a view over both rows",
         5,
         [](DisplayLayoutTest& t) {
             // The splits are positions and not widths: 0.25 and 0.5 give columns from 0 to 0.25,
             // 0.25 to 0.5 and 0.5 to 1.
             DisplayLayoutConfig c(3, 2);
             c.setColumnSplit(0, 0.25f);
             c.setColumnSplit(1, 0.5f);
             c.addView(t.views[0], 0, 0);
             c.addView(t.views[1], 1, 0);
             c.addView(t.views[2], 0, 1);
             c.addView(t.views[3], 1, 1);
             // Column 2, row 0, one column wide and two rows high, hence the full height from 0 to
             // 1 in the expectation.
             c.addView(t.views[4], 2, 0, 1, 2);
             return t.layout_->setConfig(c);
         },
         true,
         {{0, 0.25f, 0.5f, 1},
          {0.25f, 0.5f, 0.5f, 1},
          {0, 0.25f, 0, 0.5f},
          {0.25f, 0.5f, 0, 0.5f},
          {0.5f, 1, 0, 1}}},
        {"incomplete grid leaves every view without cell",
         2,
         [](DisplayLayoutTest& t) {
             // Column 1 stays empty, so the grid is refused as a whole: even view 0, which has a
             // place in it, gets no cell.
             DisplayLayoutConfig c(2, 1);
             c.addView(t.views[0], 0, 0);
             return t.layout_->setConfig(c);
         },
         false,
         {none, none}},
        {"grid entry whose view is not shown: the neighbours take its area",
         2,
         [](DisplayLayoutTest& t) {
             // Never added to the display, and destroyed when the lambda returns, before the views
             // are laid out. With equal columns its area runs from 1/3 to 2/3, and the neighbours
             // meet in the middle at 0.5.
             InteractiveView stranger(new RecordingGlView);
             DisplayLayoutConfig c(3, 1);
             c.addView(t.views[0], 0, 0);
             c.addView(&stranger, 1, 0);
             c.addView(t.views[1], 2, 0);
             return t.layout_->setConfig(c);
         },
         true,
         {{0, 0.5f, 0, 1}, {0.5f, 1, 0, 1}}},
        {"removing the middle of three: both neighbours grow to the midpoint",
         3,
         [](DisplayLayoutTest& t) {
             DisplayLayoutConfig c(3, 1);
             for (int i = 0; i < 3; ++i)
                 c.addView(t.views[size_t(i)], i, 0);
             // The result is not passed on; the case reports what the removal returns.
             t.layout_->setConfig(c);
             return t.layout_->removeView(t.views[1]);
         },
         true,
         {{0, 0.5f, 0, 1}, none, {0.5f, 1, 0, 1}}},
        {"removing the lower of two stacked: the upper one takes it all",
         2,
         [](DisplayLayoutTest& t) {
             DisplayLayoutConfig c(1, 2);
             c.addView(t.views[0], 0, 0);
             c.addView(t.views[1], 0, 1);
             t.layout_->setConfig(c);
             return t.layout_->removeView(t.views[1]);
         },
         true,
         {{0, 1, 0, 1}, none}},
        {"removing a cell of a 2 x 2 grid splits the crossing edge first",
         4,
         [](DisplayLayoutTest& t) {
             // View 0 is the top left cell. View 1 grows over the whole upper row, while views 2
             // and 3 keep the split between them, so the vertical line may vanish above 0.5 but
             // has to stay below.
             t.twoByTwo();
             return t.layout_->removeView(t.views[0]);
         },
         true,
         {none, {0, 1, 0.5f, 1}, {0, 0.5f, 0, 0.5f}, {0.5f, 1, 0, 0.5f}}},
        {"removing the last view leaves no cell",
         1,
         [](DisplayLayoutTest& t) {
             t.layout_->insertView(t.views[0], DisplayLayout::Left);
             // The removal is expected to return false here, although the view does lose its cell:
             // no other cell is left to take over the area.
             return t.layout_->removeView(t.views[0]);
         },
         false,
         {none}},
        {"a view beside another takes its right half",
         2,
         [](DisplayLayoutTest& t) {
             // The first view of an empty layout fills the whole display, whatever side is named,
             // so the second one halves the range from 0 to 1 at 0.5.
             t.layout_->insertView(t.views[0], DisplayLayout::Left);
             t.layout_->insertView(t.views[1], DisplayLayout::Right, t.views[0]);
             return true;
         },
         true,
         {{0, 0.5f, 0, 1}, {0.5f, 1, 0, 1}}},
        {"a view below another takes its lower half",
         2,
         [](DisplayLayoutTest& t) {
             t.layout_->insertView(t.views[0], DisplayLayout::Left);
             t.layout_->insertView(t.views[1], DisplayLayout::Below, t.views[0]);
             return true;
         },
         true,
         {{0, 1, 0.5f, 1}, {0, 1, 0, 0.5f}}},
        {"at the left border: the left half of the first column",
         3,
         [](DisplayLayoutTest& t) {
             t.layout_->insertView(t.views[0], DisplayLayout::Left);
             t.layout_->insertView(t.views[1], DisplayLayout::Right, t.views[0]);
             // Without a reference view the side means the border of the display. The first
             // column, 0 to 0.5, is halved at 0.25: the newcomer gets the outer part, view 0 keeps
             // the inner one and view 1 is untouched.
             t.layout_->insertView(t.views[2], DisplayLayout::Left);
             return true;
         },
         true,
         {{0.25f, 0.5f, 0, 1}, {0.5f, 1, 0, 1}, {0, 0.25f, 0, 1}}},
        {"at the right border: the right half of the last column",
         3,
         [](DisplayLayoutTest& t) {
             t.layout_->insertView(t.views[0], DisplayLayout::Left);
             t.layout_->insertView(t.views[1], DisplayLayout::Right, t.views[0]);
             t.layout_->insertView(t.views[2], DisplayLayout::Right);
             return true;
         },
         true,
         {{0, 0.5f, 0, 1}, {0.5f, 0.75f, 0, 1}, {0.75f, 1, 0, 1}}},
        {"at the top border over two columns: a full-width strip",
         3,
         [](DisplayLayoutTest& t) {
             t.layout_->insertView(t.views[0], DisplayLayout::Left);
             t.layout_->insertView(t.views[1], DisplayLayout::Right, t.views[0]);
             // The new cell spans both columns instead of halving one of them, and both older
             // views shrink to the lower half.
             t.layout_->insertView(t.views[2], DisplayLayout::Above);
             return true;
         },
         true,
         {{0, 0.5f, 0, 0.5f}, {0.5f, 1, 0, 0.5f}, {0, 1, 0.5f, 1}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // build() appends, so the views of the previous case have to go for index i to match the
        // expectations.
        views.clear();
        build(c.views);
        EXPECT_EQ(c.arrange(*this), c.result);
        display_->layoutViews();
        for (size_t i = 0; i < views.size(); ++i) {
            const Edges& expected = c.expected[i];
            // A negative left edge marks a view that must have neither a node in the layout nor a
            // place on the screen; it has no rectangle to compare.
            if (expected.left < 0) {
                EXPECT_FALSE(layout_->findNode(views[i])) << "view " << i;
                EXPECT_FALSE(views[i]->isShown()) << "view " << i;
                continue;
            }
            expectEdges(edgesOf(views[i]), expected, "view " + std::to_string(i));
            // The rectangle follows from the edges, one pixel of spacing on every side.
            const QRect expectedRect = glRect(int(200 * expected.left) + 1, int(100 * expected.bottom) + 1,
                                              int(200 * expected.right) - 2, int(100 * expected.top) - 2);
            // For the edges 0.25, 0.5, 0, 1 this is x from 50 + 1 = 51 to 100 - 2 = 98 and y from
            // 1 to 98. The upper bound loses two pixels: one for the spacing, one because the
            // corner is inclusive.
            EXPECT_EQ(views[i]->rect(), expectedRect) << "view " << i;
        }
    }
}

TEST_F(DisplayLayoutTest, TwoByTwoGridShowsEachBackgroundInItsCellAndTheWidgetColourInTheGaps)
{
    build(4);
    ASSERT_TRUE(twoByTwo());
    display_->layoutViews();

    // Row 0 of the grid is the upper half, which has the larger y values in GL coordinates.
    EXPECT_EQ(views[0]->rect(), glRect(1, 51, 98, 98)); // top left
    EXPECT_EQ(views[2]->rect(), glRect(1, 1, 98, 48));  // bottom left
    EXPECT_EQ(views[1]->rect(), glRect(101, 51, 198, 98));
    EXPECT_EQ(views[3]->rect(), glRect(101, 1, 198, 48));

    const QImage frame = grab();
    const QColor gap(10, 20, 30);
    for (size_t i = 0; i < 4; ++i) {
        const QRect r = views[i]->rect();
        // Corners and centre of the cell.
        for (const QPoint& p : {r.topLeft(), r.bottomRight(), r.center(), QPoint(r.left(), r.bottom()),
                                QPoint(r.right(), r.top())})
            EXPECT_EQ(glPixel(frame, p.x(), p.y()), colors[i])
                << "view " << i << " at " << p.x() << "," << p.y();
    }
    // Each cell keeps one pixel free on every side, so neighbours are two pixels apart (columns 99
    // and 100, rows 49 and 50) and the outer border is one pixel wide (0, 199 and 99).
    for (const QPoint& p : {QPoint(0, 0), QPoint(0, 75), QPoint(99, 75), QPoint(100, 25), QPoint(199, 99),
                            QPoint(50, 49), QPoint(150, 50), QPoint(50, 99), QPoint(150, 0)})
        EXPECT_EQ(glPixel(frame, p.x(), p.y()), gap) << "gap at " << p.x() << "," << p.y();
}

TEST_F(DisplayLayoutTest, GridDescriptionsRefuseBadBlocksAndDropUnusedEdges)
{
    build(2);
    DisplayLayoutConfig c(2, 2);
    // Takes column 0 over both rows, so the right column is what is left for view 1.
    EXPECT_TRUE(c.addView(views[0], 0, 0, 1, 2));
    // Overlapping by a single cell, outside the grid, zero span.
    EXPECT_FALSE(c.addView(views[1], 0, 1, 2, 1));
    EXPECT_FALSE(c.addView(views[1], 2, 0));
    // Starts inside the grid, but two rows from row 1 on would reach row 2, which does not exist.
    EXPECT_FALSE(c.addView(views[1], 1, 1, 1, 2));
    EXPECT_FALSE(c.addView(views[1], 1, 0, 0, 1));
    EXPECT_FALSE(c.addView(views[1], -1, 0));
    EXPECT_FALSE(c.isComplete());
    // Succeeds because the refused calls above claimed no cell, not even the free ones they
    // touched.
    EXPECT_TRUE(c.addView(views[1], 1, 0, 1, 2));
    EXPECT_TRUE(c.isComplete());
    EXPECT_FLOAT_EQ(c.columnSplit(0), 0.5f);
    // Two columns have a single split, index 0; an index outside the range answers -1, as the row
    // query with -1 does too.
    EXPECT_FLOAT_EQ(c.columnSplit(1), -1.0f);
    EXPECT_FLOAT_EQ(c.rowSplit(-1), -1.0f);
    // A grid without cells has none that could be missing.
    EXPECT_TRUE(DisplayLayoutConfig(0, 0).isComplete());

    // One column, two rows, one view over both: the row split bounds no cell and goes.
    DisplayLayoutConfig spanning(1, 2);
    ASSERT_TRUE(spanning.addView(views[0], 0, 0, 1, 2));
    ASSERT_TRUE(layout_->setConfig(spanning));
    // What remains are the four borders of the display.
    EXPECT_EQ(layout_->edges().size(), 4u);
    display_->layoutViews();
    EXPECT_EQ(views[0]->rect(), glRect(1, 1, 198, 98));
    EXPECT_FALSE(views[1]->isShown());
}

TEST_F(DisplayLayoutTest, DraggedEdgeStopsATenthBeforeTheNeighboursFarBoundary)
{
    build(2);
    DisplayLayoutConfig c(2, 1);
    c.addView(views[0], 0, 0);
    c.addView(views[1], 1, 0);
    ASSERT_TRUE(layout_->setConfig(c));
    display_->layoutViews();

    // The split lies at 200 * 0.5 = 100 and is grabbed one pixel beside it. The target of 199
    // would put it at almost 1, so the limit of 0.9 takes effect.
    Input::drag(display_, Qt::LeftButton, Input::glPoint(display_, 101, 50),
                Input::glPoint(display_, 199, 50));
    EXPECT_FLOAT_EQ(edgesOf(views[0]).right, 0.9f);
    EXPECT_EQ(views[0]->rect(), glRect(1, 1, int(200 * 0.9f) - 2, 98));
    EXPECT_EQ(views[1]->rect().left(), int(200 * 0.9f) + 1);

    // Starts at 181 because the first drag left the split at 180; pulled to 0, it stops at the
    // mirrored limit of 0.1.
    Input::drag(display_, Qt::LeftButton, Input::glPoint(display_, 181, 50), Input::glPoint(display_, 0, 50));
    EXPECT_FLOAT_EQ(edgesOf(views[0]).right, 0.1f);
    EXPECT_FALSE(layout_->isDragging());

    // With dragging off the press goes to the views instead.
    layout_->setEdgeDraggingEnabled(false);
    // The split is now at 20, so this press would grab it if dragging were still enabled.
    Input::drag(display_, Qt::LeftButton, Input::glPoint(display_, 21, 50),
                Input::glPoint(display_, 100, 50));
    EXPECT_FLOAT_EQ(edgesOf(views[0]).right, 0.1f);
}

TEST_F(DisplayLayoutTest, CollinearEdgesCloserThanFourPixelsMergeOnTheRelease)
{
    build(4);
    ASSERT_TRUE(twoByTwo());
    // Only the upper half of the vertical split moves: it is split off at the junction.
    layout_->setEdgePosition(views[0], 0.7f, 1, true);
    display_->layoutViews();
    // The upper part stands at 0.7 and the lower part at 0.5, which makes two vertical edges out
    // of one.
    ASSERT_EQ(innerEdges(true), 2);
    EXPECT_FLOAT_EQ(edgesOf(views[0]).right, 0.7f);
    EXPECT_FLOAT_EQ(edgesOf(views[2]).right, 0.5f);

    // Dragged to 3 pixels (relative to the 100-pixel height) beside the lower part: one edge again.
    const int x = int(200 * 0.7f);
    Input::press(display_, Qt::LeftButton, Input::glPoint(display_, x, 75));
    // x is 140, so the upper part ends at 103, three pixels from the lower part at 100 and thus
    // below the limit of four.
    Input::move(display_, Input::glPoint(display_, x - 37, 75));
    EXPECT_EQ(innerEdges(true), 2) << "no merge while the button is held";
    Input::release(display_, Qt::LeftButton, Input::glPoint(display_, x - 37, 75));
    EXPECT_EQ(innerEdges(true), 1);
    // Compared exactly, without float tolerance: after the merge both views are bounded by the
    // same edge.
    EXPECT_EQ(edgesOf(views[0]).right, edgesOf(views[2]).right);
    EXPECT_EQ(views[0]->rect().right(), views[2]->rect().right());
}

TEST_F(DisplayLayoutTest, HoveringOverSplitLinesSetsTheResizeCursors)
{
    build(4);
    ASSERT_TRUE(twoByTwo());
    display_->layoutViews();

    struct Hover
    {
        QPoint glPosition;
        Qt::CursorShape shape;
    };
    // The splits cross at (100, 50), and the first three points lie two or three pixels from the
    // lines they should react to. The order matters: the last point checks that a resize cursor
    // set before is taken back.
    const Hover hovers[] = {
        {{103, 80}, Qt::SizeHorCursor}, // near the vertical split
        {{40, 47}, Qt::SizeVerCursor},  // near the horizontal split
        {{98, 52}, Qt::SizeAllCursor},  // near both
        {{30, 80}, Qt::ArrowCursor},    // inside a cell: unset again
    };
    for (const Hover& h : hovers) {
        Input::move(display_, Input::glPoint(display_, h.glPosition.x(), h.glPosition.y()));
        EXPECT_EQ(display_->cursor().shape(), h.shape) << h.glPosition.x() << "," << h.glPosition.y();
    }
}
