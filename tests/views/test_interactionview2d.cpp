// The default interaction of the 2-D views, driven through a shown display: pans, zoom, window
// and level, blend factor, tilts, slice and image scrolling, the context-menu click, move-image
// mode and the voxel read-out.
#include "imageviewtesting.h"

#include "views/interactionview2d.h"

#include "gl/glslice.h"
#include "gl/sharedimageset.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <QSignalSpy>

#include <cmath>

using namespace Quendrix;
using Eigen::Matrix4d;
using Eigen::Vector3d;
namespace Input = QxTest::Input;

// Sends synthetic mouse and wheel input to a shown display and checks what the view's own
// interaction makes of it. Positions are pixel offsets from the view's centre, with y counted
// upwards, so each expected camera, zoom, level or slice value can be worked out from the length
// of the drag. Most tests show an image, draw a frame with grab(), note the camera matrix, send
// input and compare. The frame comes before the baseline, so whatever drawing settles in the
// camera is not mistaken for an effect of the drag.
class InteractionView2DTest : public QxTest::ImageViewTest
{
};

namespace {

std::unique_ptr<SharedImage> cameraImage()
{
    // Read four at a time, the values grow by 40 along a row and by 20 from one row to the next.
    return QxTest::greyImage(4, 4, 1,
                             {0, 40, 80, 120, 20, 60, 100, 140, 40, 80, 120, 160, 60, 100, 140, 180});
}

// Keeps one entry per emission in order, so comparing the list checks the number and the order of
// the signals as well as their values.
std::vector<int> intArguments(const QSignalSpy& spy)
{
    std::vector<int> values;
    for (const QList<QVariant>& arguments : spy)
        values.push_back(arguments.at(0).toInt());
    return values;
}

} // namespace

TEST_F(InteractionView2DTest, ARightDragPansByScaleTimesZoomWithTheYSignOfTheFlip)
{
    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "flipped" : "not flipped");
        ImageView2D* view = createView(200, 240);
        show(view, cameraImage());
        view->setShowZoom(true);
        view->setFlip(flip);
        view->setZoom(1.5);
        grab();
        const Matrix4d before = view->sliceView()->getMatrix();
        // World units per pixel. The zoom is set to 1.5 so that a pan that left it out would miss:
        // 20 pixels must give 30 times the scale, not 20.
        const double k = view->scale() * view->zoom();
        Input::drag(display(), Qt::RightButton, at(view), at(view, 20, 10));
        const Vector3d moved =
            QxTest::translationOf(view->sliceView()->getMatrix()) - QxTest::translationOf(before);
        // The camera moves against the cursor, so the image appears to follow it. A drag of 20
        // right and 10 up shifts the camera by -20k in x and by -10k in y, or +10k when flipped.
        EXPECT_NEAR(moved.x(), -20.0 * k, 1e-9);
        EXPECT_NEAR(moved.y(), -10.0 * k * (flip ? -1.0 : 1.0), 1e-9);
        EXPECT_NEAR(moved.z(), 0.0, 1e-9);
        EXPECT_EQ(view->ownInteraction()->button(), Qt::NoButton);
        EXPECT_TRUE(view->ownInteraction()->pendingOffset().isZero()) << "committed by the release";
    }
}

TEST_F(InteractionView2DTest, LeftDragsZoomOrWithShiftAndAltChangeWindowLevelAndBlend)
{
    ImageView2D* view = createView(200, 240);
    show(view, cameraImage());

    // Zoom falls by exp(-pixels / 100). The factors of the ten steps multiply, exp(-0.1) ten times
    // being exp(-1), so the result does not depend on how finely the drag is split.
    Input::drag(display(), Qt::LeftButton, at(view, 0, -50), at(view, 0, 50), 10);
    EXPECT_NEAR(view->zoom(), std::exp(-1.0), 1e-12) << "100 pixels up";

    // By pixels over the view's size.
    const double width = view->rect().width();
    const double height = view->rect().height();
    // The horizontal part changes the level and the vertical part the window, starting from 0.5
    // and 1.0. In a view 200 pixels wide, 20 pixels would raise the level by 0.1.
    Input::drag(display(), Qt::LeftButton, at(view), at(view, 20, 12), 4, Qt::ShiftModifier);
    EXPECT_NEAR(view->level(), 0.5 + 20.0 / width, 1e-12);
    EXPECT_NEAR(view->window(), 1.0 + 12.0 / height, 1e-12);
    EXPECT_NEAR(view->zoom(), std::exp(-1.0), 1e-12) << "Shift does not zoom";

    Input::drag(display(), Qt::LeftButton, at(view), at(view, -30, 0), 3, Qt::AltModifier);
    EXPECT_NEAR(view->blendFactor(), 0.5 - 30.0 / width, 1e-12);
}

TEST_F(InteractionView2DTest, ControlTiltsAVolumeSliceAboutTheImageCentre)
{
    ImageView2D* view = createView(200, 240);
    SharedImageSet* set = show(view, QxTest::greyImage(6, 6, 6, {90}));
    // Moves the centre away from the world origin, since a tilt about the origin would otherwise
    // pass too. The set's matrix leads from world to image, so the centre appears at the negated
    // translation, (10, -5, -3).
    set->setMatrix(QxTest::translationMatrix(-10, 5, 3));
    view->ownInteraction()->reset();
    const Vector3d center = view->ownInteraction()->imageCenter();
    ASSERT_LT((center - Vector3d(10, -5, -3)).norm(), 1e-12);
    grab();
    ASSERT_EQ(view->sliceView()->getViewType(), 1);

    const Matrix4d before = view->sliceView()->getMatrix();
    Input::drag(display(), Qt::LeftButton, at(view), at(view, 20, 0), 4, Qt::ControlModifier);
    const Matrix4d after = view->sliceView()->getMatrix();

    // The transpose of a rotation is its inverse, so this is the turn between the two cameras,
    // expressed in the first camera's own axes.
    const Eigen::Matrix3d turn = before.topLeftCorner<3, 3>().transpose() * after.topLeftCorner<3, 3>();
    const Eigen::AngleAxisd angle(turn);
    EXPECT_NEAR(angle.angle() * 180.0 / M_PI, 4.0, 1e-9) << "0.2 degrees per pixel";
    // Eigen gives a non-negative angle and puts the direction into the axis, hence the absolute
    // value. A horizontal drag turns about the camera's y axis.
    EXPECT_NEAR(std::abs(angle.axis().y()), 1.0, 1e-9);
    // The centre keeps its place in the camera's frame: the slice turned about it.
    const Eigen::Vector4d c(center.x(), center.y(), center.z(), 1.0);
    EXPECT_LT(((before.inverse() * c) - (after.inverse() * c)).norm(), 1e-9);
    EXPECT_DOUBLE_EQ(view->zoom(), 1.0);

    // A second tilt starts from the turned slice without a jump.
    Input::drag(display(), Qt::LeftButton, at(view), at(view, 20, 0), 4, Qt::ControlModifier);
    const Matrix4d twice = view->sliceView()->getMatrix();
    const Eigen::AngleAxisd total(
        Eigen::Matrix3d(before.topLeftCorner<3, 3>().transpose() * twice.topLeftCorner<3, 3>()));
    // Measured from the camera before the first tilt: two drags of 20 pixels at 0.2 degrees make 8
    // degrees, so a jump at the second press would show here.
    EXPECT_NEAR(total.angle() * 180.0 / M_PI, 8.0, 1e-9);
    EXPECT_LT(((before.inverse() * c) - (twice.inverse() * c)).norm(), 1e-9);
}

TEST_F(InteractionView2DTest, MiddleDragsAndTheWheelStepThroughSlicesOrImages)
{
    std::vector<ImageView2D*> views = createViews(2, 300, 200);
    ImageView2D* volume = views[0];
    show(volume, QxTest::greyImage(6, 6, 6, {90}));
    ASSERT_EQ(volume->slice()->getSliceIndex(), 3);

    QSignalSpy focus(volume, SIGNAL(focusChanged(int)));
    // Two steps of one pixel each take the slice from 3 to 2 and then to 1, with one signal per
    // step.
    Input::drag(display(), Qt::MiddleButton, at(volume), at(volume, 0, 2), 2);
    EXPECT_EQ(intArguments(focus), (std::vector<int>{2, 1})) << "one slice per pixel";

    focus.clear();
    Input::wheel(display(), at(volume), 120);
    EXPECT_EQ(volume->slice()->getSliceIndex(), 0);
    EXPECT_EQ(intArguments(focus), (std::vector<int>{0})) << "a notch up is one slice down";

    // Control scrolls the images of the set instead: the focus goes down by one.
    ImageView2D* images = views[1];
    std::vector<std::unique_ptr<SharedImage>> volumes;
    volumes.push_back(QxTest::greyImage(6, 6, 6, {10}));
    volumes.push_back(QxTest::greyImage(6, 6, 6, {200}));
    SharedImageSet* set = show(images, std::move(volumes), 1);
    QSignalSpy imageFocus(images, SIGNAL(focusChanged(int)));
    // Noted so that the Control wheel can be shown to leave the slice alone.
    const int slice = images->slice()->getSliceIndex();
    Input::wheel(display(), at(images), 120, Qt::ControlModifier);
    EXPECT_EQ(set->selection().focus, 0);
    // The signal carries 1 while the set's focus is now 0, so its argument cannot be taken for the
    // index in selection().
    EXPECT_EQ(intArguments(imageFocus), (std::vector<int>{1}));
    EXPECT_EQ(images->slice()->getSliceIndex(), slice);
    Input::wheel(display(), at(images), 120, Qt::ControlModifier);
    EXPECT_EQ(imageFocus.count(), 1) << "the first image stays: no change, no signal";
}

TEST_F(InteractionView2DTest, ARightClickAsksForTheMenuAndARightDragDoesNot)
{
    ImageView2D* view = createView();
    show(view, cameraImage());
    const QStringList entries = answerMenu([&] { Input::click(display(), Qt::RightButton, at(view)); });
    EXPECT_FALSE(entries.isEmpty());

    raise();
    // In place before the press, so that a menu opened at any moment of the drag would be noticed.
    QxTest::MenuProbe probe(QString(), 800);
    Input::drag(display(), Qt::RightButton, at(view), at(view, 10, 5));
    EXPECT_FALSE(probe.wait());
}

TEST_F(InteractionView2DTest, ReleasingAnotherButtonKeepsTheDrag)
{
    ImageView2D* view = createView(200, 240);
    show(view, cameraImage());
    view->setShowZoom(true);
    grab();
    const double k = view->scale() * view->zoom();
    const Vector3d start = QxTest::translationOf(view->sliceView()->getMatrix());

    // The last press decides; letting go of the earlier button changes nothing.
    Input::press(display(), Qt::LeftButton, at(view));
    Input::press(display(), Qt::RightButton, at(view));
    Input::release(display(), Qt::LeftButton, at(view));
    EXPECT_EQ(view->ownInteraction()->button(), Qt::RightButton);
    Input::move(display(), at(view, 10, 0));
    Input::release(display(), Qt::RightButton, at(view, 10, 0));
    // A pan of exactly -10k shows that the right drag was in force: the left button would have
    // zoomed, and a drag ended by its release would have moved nothing.
    EXPECT_NEAR(QxTest::translationOf(view->sliceView()->getMatrix()).x() - start.x(), -10.0 * k, 1e-9);
    EXPECT_EQ(view->ownInteraction()->button(), Qt::NoButton);
}

TEST_F(InteractionView2DTest, MoveImageModeMovesTheSecondImageWhileTheFirstHasTheFocus)
{
    ImageView2D* view = createView(200, 240);
    std::vector<std::unique_ptr<SharedImage>> pair;
    pair.push_back(cameraImage());
    pair.push_back(cameraImage());
    SharedImageSet* set = show(view, std::move(pair), 0);
    view->setShowZoom(true);
    view->setMoveImage(true);
    grab();
    const Matrix4d camera = view->sliceView()->getMatrix();
    const double k = view->scale() * view->zoom();
    EXPECT_EQ(view->ownInteraction()->movedImageIndex(), 1);

    Input::drag(display(), Qt::RightButton, at(view), at(view, 20, 0));
    EXPECT_LT(QxTest::maxDifference(view->sliceView()->getMatrix(), camera), 1e-12) << "the camera stays";
    EXPECT_TRUE(set->getMatrix(0).isIdentity());
    // The image moves right with the cursor, yet its matrix gets a negative shift because it maps
    // world to image coordinates.
    EXPECT_NEAR(set->getMatrix(1)(0, 3), -20.0 * k, 1e-9);
}

TEST_F(InteractionView2DTest, HoverReadsTheVoxelUnderTheCursorAndADoubleClickAloneDoesNothing)
{
    ImageView2D* view = createView(200, 240);
    show(view, cameraImage());
    // The 4 × 4 image fitted into the view: 50 pixels per voxel, centred.
    Input::move(display(), at(view, 35, 31));
    // The centre lies on the border between voxels 1 and 2. At 50 pixels per voxel, 35 to the
    // right is 0.7 voxels into column 2 and 31 up is 0.62 into row 2, while -35 falls into column
    // 1.
    EXPECT_EQ(view->sliceView()->getPickedVoxel(), Eigen::Vector3i(2, 2, 0));
    grab();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(view->sliceView()->getReadout().rfind("X=2 Y=2", 0), 0u) << view->sliceView()->getReadout();
    Input::move(display(), at(view, -35, 31));
    EXPECT_EQ(view->sliceView()->getPickedVoxel(), Eigen::Vector3i(1, 2, 0));

    const Matrix4d camera = view->sliceView()->getMatrix();
    Input::doubleClick(display(), Qt::LeftButton, at(view));
    EXPECT_LT(QxTest::maxDifference(view->sliceView()->getMatrix(), camera), 1e-12);
}
