// The application's display for real: views built for 0 to 3 sensors, the four layout modes
// checked by view rectangles, split lines and read-back pixels, sensors removed and added again,
// and the interactive mesh with its two-sided colours.
#include "viewtesting.h"

#include "meshshapes.h"

#include "views/displaylayout.h"
#include "views/displaywidgettrellovan.h"
#include "views/fancymeshmanipulator.h"
#include "views/imageview2d.h"
#include "views/interaction3d.h"
#include "views/interactiondepthmap.h"
#include "views/interactionfilter.h"
#include "views/interactiveview.h"

#include "gl/glmesh.h"
#include "gl/glmeshview.h"
#include "gl/glpointcloudview.h"
#include "gl/glslice.h"
#include "gl/glsliceview.h"

#include "core/datamodel.h"
#include "core/mesh.h"

#include <QPointer>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

using Display = QxTest::KeptFrameDisplay<DisplayWidgetTrellovan>;

// Read-back pixels are compared with these two greys exactly. They must differ, because the tests
// tell a view that painted its background from bare widget by colour alone.
const QColor kBackground(74, 74, 74);
const QColor kGap(153, 153, 153);

// One model serves the displays a test builds, and a test may call build several times. The cell
// helper measures the fixture's current display, so build has to come before it.
class AppDisplayTest : public QxTest::DisplayTest
{
  protected:
    /// A shown display of that size with its views built for sensors (layout mode not applied).
    DisplayWidgetTrellovan* build(int sensors, int width = 400, int height = 200)
    {
        auto* display = createDisplay<DisplayWidgetTrellovan>(width, height);
        // The sensor count has to be set before initViews, which creates one colour and one depth
        // view per sensor from it.
        display->setSensorCount(sensors);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot
        // stand in a function that returns a pointer.
        EXPECT_TRUE(display->initViews(&model));
        return display;
    }

    /// Where the layout puts a cell between the relative edges (spacing 1, GL convention).
    QRect cell(float left, float right, float bottom, float top) const
    {
        // Fractions of a pixel are cut off, and QRect built from two points includes both corners.
        // At width 400 the cell from 0 to 0.25 covers x 1 to 98 and its neighbour starts at 101,
        // which leaves pixels 99 and 100 to the gap.
        const float w = float(display()->width());
        const float h = float(display()->height());
        return QRect(QPoint(int(w * left) + 1, int(h * bottom) + 1),
                     QPoint(int(w * right) - 2, int(h * top) - 2));
    }

    // Relative positions of the inner edges, either the vertical ones that part columns or the
    // horizontal ones that part rows. Edges sharing a position count once, and the comparison with
    // expected values is exact, so those must be the same floats.
    static std::set<float> splits(const DisplayLayout* layout, bool vertical)
    {
        std::set<float> positions;
        for (const LayoutEdge* edge : layout->edges())
            if (edge->vertical == vertical && !layout->isBorder(edge))
                positions.insert(edge->position);
        return positions;
    }

    DataModel model;
};

QColor centreColour(const QImage& frame, const QRect& r)
{
    // The rectangle counts y from the bottom and the image counts rows from the top. In a frame
    // 200 high, a cell from y 1 to 98 has its centre at 49, which is image row 150.
    return frame.pixelColor(r.center().x(), frame.height() - 1 - r.center().y());
}

} // namespace

TEST_F(AppDisplayTest, InitViewsWithoutModelFailsAndBuildsNothing)
{
    // The build helper is no use here, because it passes the model and expects success.
    auto* display = createDisplay<DisplayWidgetTrellovan>(200, 100);
    display->setSensorCount(2);
    EXPECT_FALSE(display->initViews(nullptr));
    EXPECT_TRUE(display->views().isEmpty());
    EXPECT_EQ(display->pointCloudView(), nullptr);
    EXPECT_EQ(display->meshView(), nullptr);
    EXPECT_EQ(display->auxiliaryView(), nullptr);
    EXPECT_EQ(display->inputFilter(), nullptr);
    EXPECT_EQ(display->colorView(0), nullptr);
    EXPECT_EQ(display->depthMapProgram(0), nullptr);
    EXPECT_EQ(display->addInteractiveMesh(), nullptr);
    EXPECT_EQ(display->dataModel(), nullptr);

    // A real model afterwards still builds everything, once.
    EXPECT_TRUE(display->initViews(&model));
    // Two colour views, two depth views, and the point cloud, auxiliary and mesh views that exist
    // once whatever the sensor count.
    EXPECT_EQ(display->views().size(), 2 + 2 + 3);
    // A second call on a built display reports false and must not append another set of views.
    EXPECT_FALSE(display->initViews(&model));
    EXPECT_EQ(display->views().size(), 2 + 2 + 3);
}

TEST_F(AppDisplayTest, ViewsAreBuiltInOrderWithTheirSettings)
{
    DisplayWidgetTrellovan* display = build(2);
    // All colour views come first, then all depth views, then the three shared ones. The list is
    // compared by pointer, so this also proves that the accessors return the objects held in
    // views().
    const QList<InteractiveView*> expected = {
        display->colorView(0),     display->colorView(1),    display->depthView(0), display->depthView(1),
        display->pointCloudView(), display->auxiliaryView(), display->meshView()};
    EXPECT_EQ(display->views(), expected);
    EXPECT_EQ(display->backgroundColor(), kGap);
    EXPECT_EQ(display->displayLayout()->spacing(), 1);
    EXPECT_FALSE(display->displayLayout()->isEdgeDraggingEnabled());
    // Mode 1 is reported although setLayoutMode has not been called yet.
    EXPECT_EQ(display->layoutMode(), 1);

    EXPECT_EQ(display->inputFilter()->passMask(), 0);
    EXPECT_EQ(display->auxiliaryView()->interaction(), display->inputFilter());
    EXPECT_TRUE(display->auxiliaryView()->showBackground());

    // The cast proves the concrete type of the GL view, and the next check proves that the typed
    // accessor hands out that same object.
    EXPECT_TRUE(dynamic_cast<GlPointCloudView*>(display->pointCloudView()->glView()));
    EXPECT_EQ(display->pointCloudView()->glView(), display->pointCloudGlView());
    EXPECT_EQ(display->pointCloudView()->interaction(), display->pointCloudInteraction());
    EXPECT_TRUE(display->pointCloudView()->showBackground());
    EXPECT_EQ(display->pointCloudView()->backgroundColor(), kBackground);
    EXPECT_FALSE(display->pointCloudView()->showBorder());
    EXPECT_DOUBLE_EQ(display->pointCloudInteraction()->panSpeed(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(display->pointCloudInteraction()->rotationSpeed(), 0.1);
    EXPECT_DOUBLE_EQ(display->pointCloudInteraction()->zoomSpeed(), 4.0 / 3.0);

    EXPECT_EQ(display->meshView()->glView(), display->meshGlView());
    EXPECT_EQ(display->meshView()->interaction(), display->meshInteraction());
    // Unlike the views before it, the mesh view paints no background. The layout test therefore
    // leaves its centre pixel out of the colour check.
    EXPECT_FALSE(display->meshView()->showBackground());
    EXPECT_FALSE(display->meshView()->showBorder());
    EXPECT_DOUBLE_EQ(display->meshInteraction()->panSpeed(), 0.8);
    EXPECT_DOUBLE_EQ(display->meshInteraction()->zoomSpeed(), 4.0 / 3.0);
    // Both cameras start 6 m back along their own axis.
    for (InteractiveView* view : {display->pointCloudView(), display->meshView()})
        EXPECT_NEAR((view->glView()->getMatrix().block<3, 1>(0, 3).norm()), 6000.0, 1e-6);

    // The nearest indices on either side of the valid range 0 to 1. The accessors must answer null
    // instead of reading outside their lists.
    for (int i : {-1, 2}) {
        SCOPED_TRACE("index " + std::to_string(i));
        EXPECT_EQ(display->colorView(i), nullptr);
        EXPECT_EQ(display->depthView(i), nullptr);
        EXPECT_EQ(display->depthMapProgram(i), nullptr);
        EXPECT_EQ(display->depthInteraction(i), nullptr);
    }
}

TEST_F(AppDisplayTest, LayoutModesPlaceTheViewsAndPaintGreyBackgroundsAndGaps)
{
    struct Case
    {
        int sensors;
        int mode;
        std::set<float> columnSplits;
        std::set<float> rowSplits;
    };
    // With n sensors the left half is shared by n columns, each 0.5 / n wide, so three sensors
    // split at 1/6, 1/3 and 1/2. Without sensors the remaining view takes the whole width and no
    // split is left. Modes 3 and 0 ignore the sensors altogether.
    const std::vector<Case> cases = {
        {2, 1, {0.25f, 0.5f}, {0.5f}},
        {1, 1, {0.5f}, {0.5f}},
        {0, 1, {}, {}},
        {3, 1, {0.5f / 3, 1.0f / 3, 0.5f}, {0.5f}},
        {2, 2, {0.25f, 0.5f}, {0.5f}},
        {0, 2, {}, {}},
        {2, 3, {}, {}},
        {2, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sensors) + " sensors, mode " + std::to_string(c.mode));
        DisplayWidgetTrellovan* display = build(c.sensors);
        display->setLayoutMode(c.mode);
        EXPECT_EQ(display->layoutMode(), c.mode);
        EXPECT_EQ(splits(display->displayLayout(), true), c.columnSplits);
        EXPECT_EQ(splits(display->displayLayout(), false), c.rowSplits);

        // The expected cell of every view; views without one are hidden.
        std::map<InteractiveView*, QRect> cells;
        const int n = c.sensors;
        if (c.mode == 1 || c.mode == 2) {
            for (int i = 0; i < n; ++i) {
                // For three sensors and i = 1 the column runs from 1/6 to 1/3, which at width 400
                // gives x 67 to 131.
                const float left = float(0.5 / n * i), right = float(0.5 / n * (i + 1));
                cells[display->colorView(i)] = cell(left, right, 0.5f, 1.0f);
                cells[display->depthView(i)] = cell(left, right, 0.0f, 0.5f);
            }
            // Modes 1 and 2 share one arrangement and differ in which view gets the right part.
            // That part starts at the left border when there are no sensor columns.
            InteractiveView* right = c.mode == 1 ? display->pointCloudView() : display->auxiliaryView();
            cells[right] = cell(n > 0 ? 0.5f : 0.0f, 1.0f, 0.0f, 1.0f);
        } else if (c.mode == 3) {
            cells[display->meshView()] = cell(0.0f, 1.0f, 0.0f, 1.0f);
        }
        for (InteractiveView* view : display->views()) {
            const auto found = cells.find(view);
            // A view without a cell must hold a default QRect, so a leftover rectangle from an
            // earlier arrangement fails here.
            EXPECT_EQ(view->rect(), found == cells.end() ? QRect() : found->second);
        }

        const QImage frame = grab();
        for (const auto& placed : cells) {
            if (placed.first != display->meshView()) {
                EXPECT_EQ(centreColour(frame, placed.second), kBackground);
            }
        }
        // The left border and every split line show the widget's grey.
        const int x0 = 0, yMiddle = display->height() / 2 + display->height() / 4;
        // Despite its name, yMiddle lies at three quarters of the height, 150 of 200. That keeps
        // the samples off the row split at half height, which would be grey for another reason.
        EXPECT_EQ(glPixel(frame, x0, yMiddle), kGap);
        for (float split : c.columnSplits) {
            // Both pixels of the gap are checked. For the split at 0.25 of 400, x is 100, and the
            // neighbouring cells end at 98 and start at 101.
            const int x = int(float(display->width()) * split);
            EXPECT_EQ(glPixel(frame, x, yMiddle), kGap) << "split " << split;
            EXPECT_EQ(glPixel(frame, x - 1, yMiddle), kGap) << "split " << split;
        }
        if (!c.rowSplits.empty()) {
            // An eighth of the width is 50 of 400, inside the first sensor column for one, two and
            // three sensors, so the grey found there can come from the row split only.
            EXPECT_EQ(glPixel(frame, display->width() / 8, display->height() / 2), kGap);
        }
        if (c.mode == 0) {
            // Nothing placed: the widget's grey everywhere.
            EXPECT_EQ(glPixel(frame, display->width() / 2, display->height() / 2), kGap);
            EXPECT_EQ(glPixel(frame, display->width() / 4, display->height() / 4), kGap);
        }
    }
}

TEST_F(AppDisplayTest, AnUnknownModeKeepsTheArrangementAndModeButLaysOutAgain)
{
    DisplayWidgetTrellovan* display = build(1);
    display->setLayoutMode(2);
    const QRect auxiliary = display->auxiliaryView()->rect();
    // Without a real rectangle as reference, the comparisons below would also pass for a view that
    // was never placed.
    ASSERT_TRUE(auxiliary.isValid());

    // A resize that has not been laid out yet: the unknown mode still lays the views out.
    display->displayLayout()->layout(QRect(0, 0, 100, 100));
    ASSERT_NE(display->auxiliaryView()->rect(), auxiliary);
    // Values on both sides of the known modes 0 to 3. The first one has to undo the 100 by 100
    // layout; the others then check that nothing moves any more.
    for (int mode : {5, -1, 4}) {
        display->setLayoutMode(mode);
        EXPECT_EQ(display->layoutMode(), 2);
        EXPECT_EQ(display->auxiliaryView()->rect(), auxiliary);
        // The point cloud view staying hidden shows that an unknown mode does not fall back to
        // mode 1.
        EXPECT_FALSE(display->pointCloudView()->rect().isValid());
    }
}

TEST_F(AppDisplayTest, SensorViewsRemovedAndAddedAgainMatchTheFirstOnes)
{
    DisplayWidgetTrellovan* display = build(3);
    display->setLayoutMode(1);
    // QPointer turns null when its object is destroyed, so the deletion can be checked without
    // touching a dead view. The two pointers watch different sensors and different kinds of view,
    // both beyond the count set next.
    const QPointer<InteractiveView> oldColor = display->colorView(2);
    const QPointer<InteractiveView> oldDepth = display->depthView(1);

    // Setting the count comes first; updateSensorViews then brings the existing views in line with
    // it.
    display->setSensorCount(1);
    display->updateSensorViews();
    EXPECT_TRUE(oldColor.isNull());
    EXPECT_TRUE(oldDepth.isNull());
    EXPECT_EQ(display->views().size(), 2 + 3);
    EXPECT_EQ(display->colorView(1), nullptr);
    EXPECT_EQ(display->depthMapProgram(1), nullptr);
    // The layout follows at once: one sensor column, split at the middle.
    EXPECT_EQ(splits(display->displayLayout(), true), std::set<float>{0.5f});
    EXPECT_EQ(display->colorView(0)->rect(), cell(0.0f, 0.5f, 0.5f, 1.0f));

    display->setSensorCount(3);
    display->updateSensorViews();
    ASSERT_NE(display->colorView(2), nullptr);
    ASSERT_NE(display->depthView(2), nullptr);
    // Views that survived keep their places and new ones are appended, colours before depths. The
    // order therefore differs from that of a display built with three sensors at once.
    const QList<InteractiveView*> order = {
        display->colorView(0),    display->depthView(0), display->pointCloudView(),
        display->auxiliaryView(), display->meshView(),   display->colorView(1),
        display->colorView(2),    display->depthView(1), display->depthView(2)};
    EXPECT_EQ(display->views(), order);
    EXPECT_EQ(splits(display->displayLayout(), true), (std::set<float>{0.5f / 3, 1.0f / 3, 0.5f}));

    // Sensor 0 was never removed, so its views still carry the settings of the first build and
    // serve as the reference for the added ones.
    ImageView2D* firstColor = display->colorView(0);
    ImageView2D* firstDepth = display->depthView(0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("sensor " + std::to_string(i));
        for (ImageView2D* view : {display->colorView(i), display->depthView(i)}) {
            ImageView2D* first = view == display->colorView(i) ? firstColor : firstDepth;
            EXPECT_TRUE(view->sliceView()->getFlip());
            EXPECT_EQ(view->sliceView()->getFlip(), first->sliceView()->getFlip());
            EXPECT_TRUE(view->sliceView()->getShowZoom());
            EXPECT_TRUE(view->showBackground());
            EXPECT_EQ(view->backgroundColor(), kBackground);
            EXPECT_FALSE(view->showBorder());
            EXPECT_TRUE(view->rect().isValid());
        }
        // The colour views share the one input filter, while each depth view has its own
        // interaction that must carry the right sensor number.
        EXPECT_EQ(display->colorView(i)->interaction(), display->inputFilter());
        InteractionDepthMap* interaction = display->depthInteraction(i);
        ASSERT_NE(interaction, nullptr);
        EXPECT_EQ(display->depthView(i)->interaction(), interaction);
        EXPECT_EQ(interaction->sensor(), i);
        EXPECT_FALSE(display->depthView(i)->isContextMenuEnabled());
        GlSlice* slice = display->depthView(i)->slice();
        ASSERT_NE(display->depthMapProgram(i), nullptr);
        EXPECT_EQ(slice->getProgram(), display->depthMapProgram(i));
        EXPECT_EQ(slice->getInterpolation(), 0);
        EXPECT_EQ(display->colorView(i)->slice()->getProgram(), nullptr);
    }
    // Every sensor's program is its own.
    EXPECT_NE(display->depthMapProgram(1), display->depthMapProgram(2));
    EXPECT_NE(display->depthMapProgram(0), display->depthMapProgram(1));

    // Unchanged count: nothing is rebuilt.
    ImageView2D* kept = display->colorView(2);
    // The count still equals the number of sensor views, so the pointer fetched before the call
    // must stay the current one.
    display->updateSensorViews();
    EXPECT_EQ(display->colorView(2), kept);

    // Settings alone do not prove that an added view is drawn, so one is also read back from the
    // frame.
    const QImage frame = grab();
    EXPECT_EQ(centreColour(frame, display->depthView(2)->rect()), kBackground);
}

TEST_F(AppDisplayTest, InteractiveMeshIsYellowOutsideAndBlueInsideWithItsGizmoOff)
{
    DisplayWidgetTrellovan* display = build(0, 300, 300);
    display->setLayoutMode(3);
    // The caller owns the returned pair; the display does not delete it.
    std::unique_ptr<Interactive<GlMesh, FancyMeshManipulator>> pair(display->addInteractiveMesh());
    ASSERT_NE(pair, nullptr);
    FancyMeshManipulator* gizmo = pair->getManipulator();
    EXPECT_FALSE(gizmo->isEnabled());
    EXPECT_EQ(gizmo->mode, FancyMeshManipulator::ModeTranslate);
    EXPECT_EQ(gizmo->target(), pair->getObject());
    EXPECT_TRUE(pair->ownsParts());
    EXPECT_TRUE(display->meshView()->interactiveObjects().contains(pair.get()));
    // The gizmo is drawn after the mesh.
    const std::vector<GlObject*> drawn = {pair->getObject(), gizmo};
    EXPECT_EQ(display->meshGlView()->objects(), drawn);

    // Without normals there is no lighting: the material colours show as they are.
    Mesh outside = QxTest::boxMesh(Eigen::Vector3d(-500, -500, -500), Eigen::Vector3d(500, 500, 500));
    // The camera starts 6000 from the origin. The first box reaches only 500 from it, so its outer
    // faces are seen; this one reaches 20000 and encloses the camera, so the same pixel shows an
    // inner face.
    Mesh around =
        QxTest::boxMesh(Eigen::Vector3d(-20000, -20000, -20000), Eigen::Vector3d(20000, 20000, 20000));
    struct Case
    {
        const char* name;
        Mesh* mesh;
        QColor colour;
    };
    for (const Case& c : {Case{"seen from outside", &outside, QColor(255, 255, 0)},
                          Case{"seen from inside", &around, QColor(0, 0, 255)}}) {
        SCOPED_TRACE(c.name);
        // GL calls need a current context, so it is made current before the mesh is exchanged, and
        // again before the pair is deleted.
        display->makeCurrent();
        pair->getObject()->setMesh(c.mesh);
        const QImage frame = grab();
        EXPECT_EQ(glPixel(frame, 150, 150), c.colour);
    }

    // The caller takes the pair out before deleting it; the view draws on without it.
    display->meshView()->removeInteractiveObject(pair.get());
    // The view must let go of the pair and the gizmo before they are deleted, or the next frame
    // would follow dangling pointers.
    display->meshGlView()->removeObject(gizmo);
    display->makeCurrent();
    pair.reset();
    // Only the gizmo was taken off the draw list by name. The list must still be empty, so the
    // mesh may not leave its entry behind either.
    EXPECT_TRUE(display->meshGlView()->objects().empty());
    const QImage frame = grab();
    // The last mesh shown was the enclosing one, so blue here would mean it is still being drawn.
    EXPECT_NE(glPixel(frame, 150, 150), QColor(0, 0, 255));
}
