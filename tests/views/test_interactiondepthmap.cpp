// Placing the reconstruction volume by dragging in the depth views, through a shown display:
// the moves and the size change written into the parameters, the other sensors' views following
// through the change signal, nothing written while a reconstruction runs, and no menu after a drag
// in the dragged view.
#include "imageviewtesting.h"

#include "views/interactiondepthmap.h"

#include "core/reconstructionparameters.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QContextMenuEvent>

#include <cmath>
#include <thread>

using namespace Quendrix;
using Eigen::Matrix4d;
using Eigen::Vector3d;
namespace Input = QxTest::Input;

namespace {

/// Counts the resets that reach it through the parameters' change signal.
class CountingDepthMap : public InteractionDepthMap
{
  public:
    using InteractionDepthMap::InteractionDepthMap;
    // Counts first, then calls the base version, so the volume is still reread and the tests can
    // check the resulting position.
    void reset() override
    {
        ++resets;
        InteractionDepthMap::reset();
    }
    int resets = 0;
};

// The translation column is the volume's position in world coordinates, in millimetres.
Vector3d volumeOrigin(const ReconstructionParameters& parameters)
{
    return parameters.volumeTransformation().block<3, 1>(0, 3);
}

Vector3d volumeSize(const ReconstructionParameters& parameters)
{
    // volumeSize is read as a plain field, so the lock is held here. The return value is copied
    // before the lock is released.
    auto lock = parameters.lock();
    return parameters.volumeSize;
}

} // namespace

// Each view has its own interaction, and they share one set of parameters. A drag writes to the
// parameters, whose change signal makes the interactions of the other views reread the volume.
class DepthMapTest : public QxTest::ImageViewTest
{
  protected:
    /// count depth views side by side, flipped as the application shows them, each with its
    /// interaction for sensor i.
    void build(int count, bool flipped = true)
    {
        // The sensors have to exist before an interaction is made for index i.
        parameters.setNumberOfSensors(count);
        views = createViews(count, 200 * count, 200);
        for (int i = 0; i < count; ++i) {
            views[size_t(i)]->setFlip(flipped);
            interactions.push_back(std::make_unique<CountingDepthMap>(views[size_t(i)], i, &parameters));
            views[size_t(i)]->setInteraction(interactions.back().get());
        }
        grab();
        // Counting starts after the setup, so changes holds just the writes made by a test.
        // Assigning a new connection does not disconnect the old slot; a test that builds again
        // has to disconnect first, or a write would count twice.
        changes = 0;
        connection = parameters.changed.connect([this] { ++changes; });
    }

    void TearDown() override
    {
        connection.disconnect();
        // The views hold plain pointers to the interactions, so they are detached before the base
        // teardown and the interactions are freed after it.
        for (ImageView2D* view : views)
            view->setInteraction(nullptr);
        QxTest::ImageViewTest::TearDown();
        interactions.clear();
    }

    /// Posts the context-menu request a manipulator would post, at the view's centre.
    void requestMenu(ImageView2D* view)
    {
        const QRect r = view->rect();
        const QPoint gl((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
        // The view's rectangle has y up; glPoint() turns the point into widget coordinates, which
        // mapToGlobal() expects.
        const QPoint global = display()->mapToGlobal(Input::glPoint(display(), gl.x(), gl.y()));
        // postEvent() takes ownership, so the event is on the heap. It is delivered by a later run
        // of the event loop, after this function has returned.
        QCoreApplication::postEvent(display(), new QContextMenuEvent(QContextMenuEvent::Other, gl, global));
    }

    // Declared before interactions, which keep its address: members are destroyed in reverse
    // order.
    ReconstructionParameters parameters;
    std::vector<ImageView2D*> views;
    std::vector<std::unique_ptr<CountingDepthMap>> interactions;
    boost::signals2::connection connection;
    int changes = 0;
};

// One pixel moves the volume 1 mm across the view or 2 mm along it, and scales it by exp(dy /
// 100). The flip reverses the sign of the vertical move.
TEST_F(DepthMapTest, DragsMoveTheVolumeAcrossAndAlongTheViewAndScaleIt)
{
    struct Case
    {
        const char* name;
        bool flipped;
        Qt::MouseButton button;
        QPoint drag; ///< GL pixels (y up)
        // Number of moves the drag is split into. The total must not depend on it: four moves of
        // 25 px scale by exp(0.25) each, together by e.
        int steps;
        Vector3d moved;
        double sizeFactor;
    };
    const Case cases[] = {
        {"left 10 px right: +10 mm x", true, Qt::LeftButton, {10, 0}, 2, {10, 0, 0}, 1.0},
        {"left 10 px up in a flipped view: -10 mm y", true, Qt::LeftButton, {0, 10}, 2, {0, -10, 0}, 1.0},
        {"left 10 px up in an unflipped view: +10 mm y", false, Qt::LeftButton, {0, 10}, 2, {0, 10, 0}, 1.0},
        {"right 10 px up: +20 mm z", true, Qt::RightButton, {0, 10}, 2, {0, 0, 20}, 1.0},
        {"middle 100 px up: the size times e", true, Qt::MiddleButton, {0, 100}, 4, {0, 0, 0}, std::exp(1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The views of the previous round still point to their interactions, which the next line
        // but one frees. In the first round both lists are empty.
        for (ImageView2D* view : views)
            view->setInteraction(nullptr);
        interactions.clear();
        views.clear();
        // Set before build(), so these writes are not counted.
        parameters.setVolumeTransformation(QxTest::translationMatrix(5, -20, 800));
        parameters.setVolumeSize(1000, 600, 400);
        build(1, c.flipped);
        // The pixel to millimetre ratio in the table holds for an unzoomed, unshifted view.
        ASSERT_TRUE(views[0]->sliceView()->getMatrix().isIdentity());
        const Vector3d origin = volumeOrigin(parameters);
        const Vector3d size = volumeSize(parameters);

        // Starts 50 px below the centre, so that the drag of 100 px ends 50 px above it and stays
        // inside the 200 px high view.
        Input::drag(display(), c.button, at(views[0], 0, -50), at(views[0], c.drag.x(), c.drag.y() - 50),
                    c.steps);
        EXPECT_LT((volumeOrigin(parameters) - origin - c.moved).norm(), 1e-9)
            << volumeOrigin(parameters).transpose();
        EXPECT_LT((volumeSize(parameters) - size * c.sizeFactor).norm(), 1e-6)
            << volumeSize(parameters).transpose();
        EXPECT_EQ(changes, c.steps) << "one write per move";
        EXPECT_EQ(interactions[0]->resets, 0) << "its own writes do not come back";
        // The factor gathered in a move goes into the size and returns to 1; otherwise the next
        // move would apply it again.
        EXPECT_DOUBLE_EQ(interactions[0]->sizeFactor(), 1.0);
        connection.disconnect();
    }
}

// The second sensor is turned by 0.4 rad and shifted, so a mix-up of world and sensor coordinates
// would give wrong numbers.
TEST_F(DepthMapTest, TheOtherSensorsViewRereadsTheVolumeInItsOwnCoordinates)
{
    Matrix4d sensor = Matrix4d::Identity();
    sensor.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Vector3d(0, 1, 0)).toRotationMatrix();
    sensor.block<3, 1>(0, 3) = Vector3d(300, 0, 50);
    parameters.setNumberOfSensors(2);
    parameters.setSensorTransformation(1, sensor);
    parameters.setVolumeTransformation(QxTest::translationMatrix(0, 0, 1000));
    build(2);

    Input::drag(display(), Qt::LeftButton, at(views[0]), at(views[0], 10, 0), 2);
    const Vector3d t = volumeOrigin(parameters);
    EXPECT_LT((t - Vector3d(10, 0, 1000)).norm(), 1e-9);
    EXPECT_EQ(interactions[0]->resets, 0);
    EXPECT_EQ(interactions[1]->resets, 2) << "one reset per write of the first view";
    // The inverse takes the world position into the sensor's frame. The fourth coordinate 1 makes
    // the sensor's shift count.
    const Vector3d expected = (sensor.inverse() * Eigen::Vector4d(t.x(), t.y(), t.z(), 1.0)).head<3>();
    EXPECT_LT((interactions[1]->volumePosition() - expected).norm(), 1e-9);

    // A drag in the second view writes through its sensor's transformation.
    Input::drag(display(), Qt::RightButton, at(views[1]), at(views[1], 0, 5), 1);
    // 5 px give 10 mm along the sensor's z axis. A direction is turned but not shifted, so the 3 ×
    // 3 part suffices: about (3.89, 0, 9.21).
    const Vector3d along = sensor.topLeftCorner<3, 3>() * Vector3d(0, 0, 10);
    EXPECT_LT((volumeOrigin(parameters) - (t + along)).norm(), 1e-9);
    EXPECT_LT((interactions[0]->volumePosition() - (t + along)).norm(), 1e-9);
}

// The interaction goes on tracking the mouse, but the parameters stay as they are. They are
// compared exactly, since even writing back an equal volume would count as a change.
TEST_F(DepthMapTest, NothingIsWrittenWhileAReconstructionRuns)
{
    parameters.setActive(true);
    build(1);
    const Matrix4d volume = parameters.volumeTransformation();
    const Vector3d size = volumeSize(parameters);
    Input::drag(display(), Qt::LeftButton, at(views[0]), at(views[0], 20, 0), 2);
    Input::drag(display(), Qt::MiddleButton, at(views[0]), at(views[0], 0, 30), 2);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(parameters.volumeTransformation(), volume);
    EXPECT_EQ(volumeSize(parameters), size);
    EXPECT_DOUBLE_EQ(interactions[0]->sizeFactor(), 1.0) << "the gathered factor is dropped";
    EXPECT_NEAR(interactions[0]->volumePosition().x() - volume(0, 3), 20.0, 1e-9)
        << "the drag is still followed";
}

// A right drag ends where a right click would, so the menu request that follows it has to be
// swallowed, for the dragged view and until the next press.
TEST_F(DepthMapTest, NoMenuOpensAfterADragInThatView)
{
    build(2);
    raise();
    {
        // The inner scope ends the probe before answerMenu() below deals with menus itself.
        QxTest::MenuProbe probe(QString(), 800);
        Input::drag(display(), Qt::RightButton, at(views[0]), at(views[0], 0, 10), 2);
        requestMenu(views[0]);
        EXPECT_FALSE(probe.wait());
    }

    // A request meant for the view beside it is not the dragged view's: that menu opens.
    EXPECT_FALSE(answerMenu([&] { requestMenu(views[1]); }).isEmpty());

    // After a click without a drag the view's own menu opens as usual.
    Input::click(display(), Qt::LeftButton, at(views[0]));
    EXPECT_FALSE(answerMenu([&] { requestMenu(views[0]); }).isEmpty());
}

// The change signal fires on the writing thread, while the interaction may be touched on the GUI
// thread alone, so the reset waits for the event loop.
TEST_F(DepthMapTest, AChangeFromAnotherThreadIsFollowedOnTheGuiThread)
{
    build(1);
    std::thread writer([&] { parameters.setVolumeTransformation(QxTest::translationMatrix(1, 2, 3)); });
    // Joining ensures that the write and its signal are done. No event loop has run since, so the
    // reset has to be still outstanding.
    writer.join();
    EXPECT_EQ(interactions[0]->resets, 0) << "not on the writing thread";
    ASSERT_TRUE(QTest::qWaitFor([&] { return interactions[0]->resets == 1; }, 5000));
    EXPECT_LT((interactions[0]->volumePosition() - Vector3d(1, 2, 3)).norm(), 1e-12);
}
