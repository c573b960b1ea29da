// The slice view: fitting, zoom and pixel zoom, camera and slice placement, reset, picking the
// voxel under the cursor with its read-out, and the lines of other slices and meshes.
#include "slicetesting.h"

#include "gl/glannotation.h"
#include "gl/glerror.h"
#include "gl/glimage.h"
#include "gl/glmesh.h"
#include "gl/glslice.h"

#include "core/mesh.h"

#include "testing.h"

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Quendrix;
using Pixel = std::array<float, 4>;

namespace {

class GlSliceViewTest : public QxTest::GlTest
{
};

// Overwrites the translation column instead of composing with it: the rotation part is kept and a
// translation the matrix already had is dropped. The argument itself is not changed.
Eigen::Matrix4d translated(const Eigen::Matrix4d& matrix, const Eigen::Vector3d& center)
{
    Eigen::Matrix4d result = matrix;
    result.block<3, 1>(0, 3) = center;
    return result;
}

/// Values 0, 10, 20, ... in storage order.
std::vector<double> ramp(int count, double step = 10.0)
{
    // With the default step a 5 x 3 image holds 70 at voxel (2, 1), because its index is 1 * 5 + 2
    // = 7. The read-out tests below count on this.
    std::vector<double> values;
    for (int i = 0; i < count; ++i)
        values.push_back(step * i);
    return values;
}

// Asks the view for its colour, so a new read-out colour needs no edit here. Alpha is ignored, and
// the tolerance absorbs rounding on the way through the framebuffer.
bool isReadoutColour(const Pixel& pixel)
{
    const Eigen::Vector3f colour = GlSliceView::readoutColor();
    return std::abs(pixel[0] - colour.x()) < 1e-3f && std::abs(pixel[1] - colour.y()) < 1e-3f &&
           std::abs(pixel[2] - colour.z()) < 1e-3f;
}

/// Records that it was drawn and by which view.
class ProbeAnnotation : public GlAnnotation
{
  public:
    void draw() override { ++draws; }
    std::string typeName() const override { return "ProbeAnnotation"; }
    int draws = 0;
};

// Counterpart of ProbeAnnotation that derives from GlObject directly, so the drawing of plain
// listed objects is counted separately from that of annotations.
class ProbeObject : public GlObject
{
  public:
    void draw() override { ++draws; }
    std::string typeName() const override { return "ProbeObject"; }
    int draws = 0;
};

} // namespace

// The scale is world units per screen pixel, and the slice's width and height are half extents:
// width = viewport width * scale * zoom / 2. A larger zoom factor therefore shows more of the
// plane. For these unit-sized pixels the fit is 640 / 800 = 480 / 600 = 0.8.
TEST_F(GlSliceViewTest, FitScaleAndZoomExtents)
{
    auto image = QxTest::greyImage(640, 480, 1, {0});
    auto set = QxTest::makeSet({image.get()});
    GlSliceView view(0);
    EXPECT_EQ(1.0, view.fitScale());
    view.getSlice()->setImageSet(set.get());
    EXPECT_EQ(1.0, view.fitScale()); // no viewport yet
    view.setViewportSize(800, 600);
    EXPECT_DOUBLE_EQ(0.8, view.fitScale());

    // Half extents from here: 800 * 1.0 * 2.0 / 2 = 800 across and 600 * 1.0 * 2.0 / 2 = 600 up.
    view.setScale(1.0);
    view.setZoom(2.0);
    EXPECT_EQ(800.0, view.getSlice()->getWidth());
    EXPECT_EQ(600.0, view.getSlice()->getHeight());
    // Without show zoom the slice covers the image.
    view.setShowZoom(false);
    // The zoom no longer reaches the slice: its half extents come from the image, 640 / 2 = 320
    // and 480 / 2 = 240.
    view.setZoom(3.0);
    EXPECT_EQ(320.0, view.getSlice()->getWidth());
    EXPECT_EQ(240.0, view.getSlice()->getHeight());
    // A viewport below one pixel leaves the extent alone.
    view.setViewportSize(0, 600);
    // A zero width gives no usable quotient, so the fit falls back to 1, the same value as without
    // an image or a viewport.
    EXPECT_EQ(1.0, view.fitScale());
    EXPECT_EQ(320.0, view.getSlice()->getWidth());
}

TEST_F(GlSliceViewTest, RenderFitsTheScaleUnlessItWasSetForThisRender)
{
    auto image = QxTest::greyImage(64, 48, 1, {0});
    QxTest::SliceViewTarget scene(80, 60);
    scene.show({image.get()});
    scene.render();
    // Both axes give the same fit, 64 / 80 and 48 / 60, so the half width is 80 * 0.8 / 2 = 32.
    EXPECT_DOUBLE_EQ(0.8, scene.view.getScale());
    EXPECT_DOUBLE_EQ(32.0, scene.view.getSlice()->getWidth());
    // A scale set by hand holds for one render, here with a half width of 80 * 2 / 2 = 80. The
    // render after that goes back to the fitted 0.8.
    scene.view.setScale(2.0);
    scene.render();
    EXPECT_EQ(2.0, scene.view.getScale());
    EXPECT_EQ(80.0, scene.view.getSlice()->getWidth());
    scene.render();
    EXPECT_DOUBLE_EQ(0.8, scene.view.getScale());
    // The projection spans the slice: the image fills the viewport exactly.
    GLdouble projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    // An orthographic projection carries 1 / half extent on its diagonal, which is elements 0 and
    // 5. The half extents are 32 across and 60 * 0.8 / 2 = 24 up.
    EXPECT_NEAR(1.0 / 32.0, projection[0], 1e-8);
    EXPECT_NEAR(1.0 / 24.0, projection[5], 1e-8);
    EXPECT_EQ(scene.view.getTransformState().viewport, Eigen::Vector4i(0, 0, 80, 60));
}

TEST_F(GlSliceViewTest, PixelZoomShowsOneImagePixelPerScreenPixel)
{
    // The steps of 15 run from 0 to 225, so the sixteen values differ and fit in a byte; a shifted
    // or mirrored image cannot pass by chance.
    const std::vector<double> values = ramp(16, 15.0);
    auto image = QxTest::greyImage(4, 4, 1, values);
    QxTest::SliceViewTarget scene(40, 40);
    EXPECT_TRUE(scene.view.isPixelZoom()); // no image
    scene.show({image.get()});
    scene.render();
    EXPECT_FALSE(scene.view.isPixelZoom());
    // Panned away from the centre.
    scene.view.setMatrix(translated(scene.view.getMatrix(), {0.7, 0.3, 0.0}));
    // Must undo the pan as well as set the zoom. With a fractional offset left over, the screen
    // pixels would no longer sit on the centres of the image pixels.
    scene.view.setPixelZoom();
    // The fit is 4 / 40 = 0.1 units per screen pixel, so a zoom of 10 brings it to exactly 1.
    EXPECT_DOUBLE_EQ(10.0, scene.view.getZoom());
    EXPECT_EQ(Eigen::Vector3d(0, 0, 0), scene.view.getSlice()->getPlane().center());
    EXPECT_TRUE(scene.view.isPixelZoom());
    scene.render();
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 4; ++tx) {
            // The image takes 4 of 40 screen pixels and starts at (40 - 4) / 2 = 18. Row 0 is at
            // the bottom: tx = 1, ty = 2 reads screen pixel (19, 20) and expects value 9 * 15 =
            // 135.
            const Pixel pixel = scene.pixel(18 + tx, 18 + ty);
            EXPECT_NEAR(values[size_t(ty * 4 + tx)] / 255.0, pixel[0], 1e-5) << tx << "," << ty;
        }
    // Around the image: the texture's border, black.
    EXPECT_NEAR(0.0f, scene.pixel(17, 19)[0], 1e-5f);
    // The image covers 18 to 21 in both directions, so 17 and 22 are the first positions beyond
    // it.
    EXPECT_NEAR(0.0f, scene.pixel(19, 22)[0], 1e-5f);
    EXPECT_NEAR(0.0f, scene.pixel(22, 20)[0], 1e-5f);
}

TEST_F(GlSliceViewTest, WithoutShowZoomTheImageStaysCentredInItsPlane)
{
    auto image = QxTest::greyImage(4, 4, 1, {200});
    QxTest::SliceViewTarget scene(40, 40);
    GlSliceView& view = scene.view;
    scene.show({image.get()});
    view.setShowZoom(false);
    const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
    // The camera takes the whole translation, but the slice takes only its depth of 5 and stays
    // centred on the image in x and y.
    view.setMatrix(translated(identity, {10, 20, 5}));
    EXPECT_EQ(Eigen::Vector3d(10, 20, 5), Eigen::Vector3d(view.getMatrix().block<3, 1>(0, 3)));
    EXPECT_EQ(Eigen::Vector3d(0, 0, 5), view.getSlice()->getPlane().center());

    // The camera keeps its pan: panned by 1 mm the image fills the left three quarters.
    view.setMatrix(translated(identity, {1, 0, 0}));
    // The view is 4 mm wide at 0.1 mm per pixel. Panned by 1 mm it spans x = -1 to 3, while the
    // image ends at x = 2, so columns 0 to 29 are covered and column 31 is not.
    scene.render();
    EXPECT_EQ(Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(view.getMatrix().block<3, 1>(0, 3)));
    EXPECT_EQ(Eigen::Vector3d(0, 0, 0), view.getSlice()->getPlane().center());
    EXPECT_EQ(2.0, view.getSlice()->getWidth()); // covers the image
    EXPECT_EQ(1.0f, scene.pixel(5, 20)[3]);
    EXPECT_EQ(1.0f, scene.pixel(29, 20)[3]);
    // Alpha tells the cases apart: the drawn image has alpha 1, and where the slice does not
    // reach, the cleared 0 remains.
    EXPECT_EQ(0.0f, scene.pixel(31, 20)[3]);

    // The slice moved in depth: the camera follows its depth, not its pan.
    view.getSlice()->setMatrix(translated(identity, {0, 0, 3}));
    // The slice was moved directly, without going through the view, so it is the render that
    // brings the camera's depth into line.
    scene.render();
    EXPECT_EQ(Eigen::Vector3d(1, 0, 3), Eigen::Vector3d(view.getMatrix().block<3, 1>(0, 3)));

    // Show zoom on again: the slice takes the camera matrix.
    view.setShowZoom(true);
    EXPECT_EQ(view.getMatrix(), view.getSlice()->getMatrix());

    // A volume with a world matrix is centred on its own centre.
    auto volume = QxTest::greyImage(4, 4, 4, {1});
    volume->setMatrix(translated(identity, {5, 6, 7}));
    auto volumeSet = QxTest::makeSet({volume.get()});
    GlSliceView volumeView(0);
    volumeView.getSlice()->setImageSet(volumeSet.get());
    volumeView.setShowZoom(false);
    volumeView.setMatrix(identity);
    // The world matrix takes world points to the volume, so the volume's centre lies at the
    // negated translation, (-5, -6) in the plane. The depth stays the camera's 0 and does not
    // become -7.
    EXPECT_EQ(Eigen::Vector3d(-5, -6, 0), volumeView.getSlice()->getPlane().center());
}

TEST_F(GlSliceViewTest, ResetPutsTheDefaultPlaneThroughTheImageCentre)
{
    auto volume = QxTest::greyImage(4, 4, 4, {1});
    const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
    volume->setMatrix(translated(identity, {1, 2, 3}));
    auto set = QxTest::makeSet({volume.get()});
    struct Case
    {
        Eigen::Vector3d normal; ///< of the slice before the reset
        int orientation;        ///< of the plane after it
    };
    // The orientation follows the largest component of the normal, regardless of sign: z gives 0,
    // x gives 1 and y gives 2. In the second case -0.9 outweighs both 0.3s, and in the third 0.8
    // wins over 0.6.
    const Case cases[] = {{{0.1, 0.2, 0.97}, 0}, {{-0.9, 0.3, 0.3}, 1}, {{0.0, 0.8, 0.6}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        GlSliceView view(0);
        view.getSlice()->setImageSet(set.get());
        Eigen::Matrix4d tilted = translated(identity, {9, 9, 9});
        // Only the normal column is replaced, so the matrix is not a true rotation. That is enough
        // here, because the normal is what decides the orientation.
        tilted.block<3, 1>(0, 2) = c.normal;
        view.getSlice()->setPlane(SlicePlane(tilted, 30, 20));
        const Eigen::Matrix4d camera = view.getMatrix();

        // With a duration set, the reset does not jump: right after the call both the slice and
        // the camera still have their old matrices.
        view.setAnimationDuration(100);
        view.reset();
        EXPECT_EQ(tilted, view.getSlice()->getMatrix());
        EXPECT_EQ(camera, view.getMatrix());

        // A duration of 0 applies the reset within the call, so the result can be compared without
        // waiting for an animation.
        view.setAnimationDuration(0);
        view.reset();
        // The plane has to pass through the volume's centre, which is the negated world
        // translation (1, 2, 3).
        const Eigen::Matrix4d expected =
            translated(slicePlaneForOrientation(c.orientation).matrix(), {-1, -2, -3});
        EXPECT_EQ(expected, view.getSlice()->getMatrix());
        // The reset does not carry over the old 30 x 20 extent; the plane is left with none.
        EXPECT_EQ(0.0, view.getSlice()->getWidth());
        EXPECT_EQ(0.0, view.getSlice()->getHeight());
        EXPECT_EQ(expected, view.getMatrix());
    }
}

// The return value of pickVoxel says whether the picked voxel changed, not whether one was hit.
// Leaving the image therefore returns true once, and repeated picks of the same voxel return
// false.
TEST_F(GlSliceViewTest, PickingFindsTheVoxelUnderTheCursor)
{
    auto image = QxTest::greyImage(5, 3, 1, {1});
    QxTest::SliceViewTarget scene(50, 30);
    GlSliceView& view = scene.view;
    EXPECT_FALSE(view.pickVoxel(25, 15)); // no image: stays outside
    scene.show({image.get()});
    scene.render();
    // The 5 x 3 image fills 50 x 30 screen pixels, ten per voxel: 25 / 10 gives column 2 and 15 /
    // 10 gives row 1.
    EXPECT_TRUE(view.pickVoxel(25, 15));
    EXPECT_EQ(Eigen::Vector3i(2, 1, 0), view.getPickedVoxel());
    EXPECT_TRUE(view.isPickValid());
    EXPECT_FALSE(view.pickVoxel(25, 15));
    EXPECT_FALSE(view.pickVoxel(24, 16)); // the same voxel
    // 14 / 10 gives column 1, so the voxel differs from the last one.
    EXPECT_TRUE(view.pickVoxel(14, 15));
    EXPECT_EQ(Eigen::Vector3i(1, 1, 0), view.getPickedVoxel());
    // Column 60 is past the viewport's 50. The voxel becomes (-1, -1, -1), which counts as a
    // change.
    EXPECT_TRUE(view.pickVoxel(60, 15));
    EXPECT_EQ(Eigen::Vector3i(-1, -1, -1), view.getPickedVoxel());
    // However far away, this is still the same outside voxel, so nothing changes.
    EXPECT_FALSE(view.pickVoxel(-3000000, 15));

    // A volume maps the point through its world matrix.
    auto volume = QxTest::greyImage(4, 4, 3, {1});
    QxTest::SliceViewTarget volumeScene(40, 40);
    volumeScene.show({volume.get()});
    volumeScene.render();
    EXPECT_TRUE(volumeScene.view.pickVoxel(20, 20));
    // The plane at z = 0 cuts the middle of three layers, hence layer 1. Pixel 20 at ten per voxel
    // gives 2 in x and y.
    EXPECT_EQ(Eigen::Vector3i(2, 2, 1), volumeScene.view.getPickedVoxel());
    volume->setMatrix(translated(Eigen::Matrix4d::Identity(), {1, 0, 1}));
    // The cursor has not moved and nothing was rendered in between: the new world matrix is used
    // at the pick itself. Its shift of (1, 0, 1) turns voxel (2, 2, 1) into (3, 2, 2).
    EXPECT_TRUE(volumeScene.view.pickVoxel(20, 20));
    EXPECT_EQ(Eigen::Vector3i(3, 2, 2), volumeScene.view.getPickedVoxel());
}

TEST_F(GlSliceViewTest, ReadOutTextOfThePickedVoxel)
{
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<SharedImage>()> make;
        bool decimalComma;
        const char* text;
    };
    // The tests pick voxel (2, 1), which has index 7 in a flat image, and in the volume's layer 1
    // index 15 + 7 = 22. With three components per pixel its values start at 7 * 3 = 21. Z appears
    // only for the volume.
    const Case cases[] = {
        {"grey", [] { return QxTest::greyImage(5, 3, 1, ramp(15)); }, false, "X=2 Y=1 I=70"},
        {"volume", [] { return QxTest::greyImage(5, 3, 3, ramp(45, 1)); }, false, "X=2 Y=1 Z=1 I=22"},
        {"colour", [] { return QxTest::makeSharedImage(TypeCode::UnsignedByte, 5, 3, 1, 3, ramp(45, 1)); },
         false, "X=2 Y=1 I=21,22,23"},
        {"stored values",
         [] {
             auto image = QxTest::makeSharedImage(TypeCode::UnsignedShort, 5, 3, 1, 1, {10});
             // The expected 4 agrees with (10 - 1) / 2 = 4.5 with the fraction dropped, and not
             // with the 10 put in.
             image->getImage()->setScale(2.0);
             image->getImage()->setShift(1.0);
             return image;
         },
         false, "X=2 Y=1 I=4"},
        {"five digits", [] { return QxTest::makeSharedImage(TypeCode::Float, 5, 3, 1, 1, {1.0 / 3.0}); },
         false, "X=2 Y=1 I=0.33333"},
        {"decimal comma", [] { return QxTest::makeSharedImage(TypeCode::Float, 5, 3, 1, 1, {0.5}); }, true,
         "X=2 Y=1 I=0.5"},
        {"texture only",
         [] {
             // Only a GlImage is handed to the SharedImage. The label is then G instead of I, and
             // the four components are listed.
             auto memory = QxTest::makeMemImage(TypeCode::Float, 5, 3, 1, 4, {0.25});
             return std::make_unique<SharedImage>(new GlImage(*memory), true);
         },
         true, "X=2 Y=1 G=0.25,0.25,0.25,0.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = c.make();
        QxTest::SliceViewTarget scene(50, 30);
        scene.show({image.get()});
        scene.render();
        ASSERT_TRUE(scene.view.pickVoxel(25, 15));
        // Declared after the scene, so the locale is restored before the scene is destroyed, and
        // before the next case in any event. The decimal point must survive it, because commas
        // already separate the components.
        std::unique_ptr<QxTest::DecimalCommaLocale> comma;
        if (c.decimalComma)
            comma.reset(new QxTest::DecimalCommaLocale());
        // The render before the pick sets up the view that the pick maps through; this one turns
        // the pick into text and uses it up, hence the invalid pick below.
        scene.render();
        EXPECT_EQ(c.text, scene.view.getReadout());
        EXPECT_FALSE(scene.view.isPickValid());
        EXPECT_EQ(0, checkGlError(nullptr, 0));
    }
}

TEST_F(GlSliceViewTest, ReadOutIsDrawnBesideTheViewportCorner)
{
    auto image = QxTest::greyImage(5, 3, 1, ramp(15));
    auto set = QxTest::makeSet({image.get()});
    QxTest::GlFloatTarget target(90, 50);
    ASSERT_TRUE(target.complete());
    // The view's rectangle starts at (10, 8) in the window.
    glViewport(10, 8, 50, 30);
    GlSliceView view(0);
    view.setViewportSize(50, 30);
    view.getSlice()->setImageSet(set.get());
    view.render();
    // The cursor is given in window coordinates, so the offset of the view's rectangle is added.
    // Within the view this is (25, 15), voxel (2, 1).
    ASSERT_TRUE(view.pickVoxel(10 + 25, 8 + 15));
    glClear(GL_COLOR_BUFFER_BIT);
    view.render();
    EXPECT_EQ("X=2 Y=1 I=70", view.getReadout());

    // Ink in the read-out colour starts at x = 15 and sits on the baseline y = 13 ("X=2 Y=1 I=70"
    // has no descenders).
    int ink = 0, left = 90, bottom = 50, top = -1;
    // Scans the whole target and not just the view's rectangle, so text at a wrong place is found
    // too. The expected start is the rectangle's corner plus 5 in each direction: 10 + 5 and 8 +
    // 5.
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 90; ++x) {
            if (!isReadoutColour(target.pixel(x, y)))
                continue;
            ++ink;
            left = std::min(left, x);
            bottom = std::min(bottom, y);
            top = std::max(top, y);
        }
    EXPECT_GT(ink, 20);
    EXPECT_GE(left, 15);
    // The first glyph may leave a pixel or two free on its left, hence a small range instead of
    // one column.
    EXPECT_LE(left, 17);
    EXPECT_GE(bottom, 13);
    EXPECT_LE(bottom, 14);
    EXPECT_LE(top, 13 + 12);

    // Without a new pick the next render shows no read-out; the voxel stays picked.
    glViewport(10, 8, 50, 30);
    glClear(GL_COLOR_BUFFER_BIT);
    view.render();
    EXPECT_EQ("", view.getReadout());
    EXPECT_EQ(Eigen::Vector3i(2, 1, 0), view.getPickedVoxel());
    ink = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 90; ++x)
            ink += isReadoutColour(target.pixel(x, y));
    EXPECT_EQ(0, ink);
}

TEST_F(GlSliceViewTest, AnEmptyViewportDrawsNothingAndLeavesNoGlError)
{
    auto image = QxTest::greyImage(5, 3, 1, ramp(15, 60.0));
    auto set = QxTest::makeSet({image.get()});
    QxTest::GlFloatTarget target(50, 30);
    ASSERT_TRUE(target.complete());
    struct Case
    {
        int width;
        int height;
    };
    for (const Case& test : {Case{0, 30}, Case{50, 0}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << test.width << " x " << test.height);
        GlSliceView view(0);
        view.getSlice()->setImageSet(set.get());
        // A voxel picked while the view still had its size: no read-out either.
        glViewport(0, 0, 50, 30);
        view.setViewportSize(50, 30);
        ASSERT_TRUE(view.render());
        // Leaves a pick pending, so that the empty render below has a read-out it must suppress.
        ASSERT_TRUE(view.pickVoxel(25, 15));
        glClear(GL_COLOR_BUFFER_BIT);

        glViewport(0, 0, test.width, test.height);
        view.setViewportSize(test.width, test.height);
        // An empty viewport is not a failure: the render reports success although it draws
        // nothing.
        EXPECT_TRUE(view.render());
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
        EXPECT_EQ("", view.getReadout());
        glViewport(0, 0, 50, 30);
        int drawn = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 50; ++x)
                drawn += target.pixel(x, y) != Pixel{0.0f, 0.0f, 0.0f, 0.0f};
        EXPECT_EQ(0, drawn);
    }
}

TEST_F(GlSliceViewTest, ListedObjectsDrawTheirCutsLinesAndThemselves)
{
    auto image = QxTest::greyImage(4, 4, 1, {0});
    QxTest::SliceViewTarget scene(40, 40);
    GlSliceView& view = scene.view;
    scene.show({image.get()});

    // A wall at y = -1.5 from x = -1 to 1, crossing the slice plane z = 0.
    Mesh mesh;
    // At 0.1 mm per pixel the cut with z = 0 lies at (-1.5 + 2) / 0.1 = 5 up, and spans columns 10
    // to 30.
    mesh.vertices = {{-1, -1.5, -1}, {1, -1.5, -1}, {1, -1.5, 1}, {-1, -1.5, 1}};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    mesh.updateBoundingBox();
    GlMesh glMesh;
    glMesh.setMesh(&mesh);
    glMesh.setLineColor(Eigen::Vector4f(1, 0, 1, 1));
    GlSlice other(SlicePlane(slicePlaneForOrientation(1).matrix(), 10, 10));
    ProbeAnnotation annotation;
    ProbeObject object;
    view.addObject(&glMesh);
    view.addObject(&other);
    view.addObject(&annotation);
    view.addObject(&object);
    // The view's own slice is not taken into the list, so the count below stays at 4.
    view.addObject(view.getSlice());
    EXPECT_EQ(4u, view.objects().size());

    const auto magenta = [&](int x, int y) {
        const Pixel p = scene.pixel(x, y);
        return p[0] > 0.3f && p[2] > 0.3f && p[1] == 0.0f;
    };
    const auto green = [&](int x, int y) {
        const Pixel p = scene.pixel(x, y);
        return p[1] > 0.1f && p[0] == 0.0f && p[2] == 0.0f;
    };
    scene.render();
    // The plane cut on row 5 (y = -1.5 mm), between x = -1 and 1 mm.
    EXPECT_TRUE(magenta(15, 4) || magenta(15, 5));
    EXPECT_TRUE(magenta(25, 4) || magenta(25, 5));
    EXPECT_FALSE(magenta(15, 20));
    EXPECT_FALSE(magenta(5, 5));
    // The other slice's line at x = 0 in its green.
    EXPECT_TRUE(green(19, 30) || green(20, 30));
    EXPECT_EQ(&view, annotation.getView());
    EXPECT_EQ(1, annotation.draws);
    EXPECT_EQ(1, object.draws);

    view.setShowIntersections(false);
    scene.render();
    EXPECT_FALSE(green(19, 30) || green(20, 30));
    // Switching intersections off hides the lines of other slices but does not stop annotations
    // from being drawn.
    EXPECT_EQ(2, annotation.draws);
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlSliceViewTest, ViewTypeFlipAndConstruction)
{
    auto flat = QxTest::greyImage(4, 4, 1, ramp(16, 15.0));
    auto volume = QxTest::greyImage(4, 4, 2, {1});
    auto flatSet = QxTest::makeSet({flat.get()});
    auto volumeSet = QxTest::makeSet({volume.get()});
    // 44 screen pixels for 4 image pixels make 11 each, so pixels 5 and 38 are exact centres (5.5
    // / 11 = 0.5, 38.5 / 11 = 3.5) and neighbouring values cannot blend in.
    QxTest::SliceViewTarget scene(44, 44);
    GlSliceView& view = scene.view;
    EXPECT_EQ("GlSliceView", view.typeName());
    EXPECT_EQ(view.getSlice(), view.getMainObject());
    EXPECT_EQ(Eigen::Vector3d(1, 0, 0), view.getSlice()->getBorderColor());
    EXPECT_EQ(view.getSlice()->getMatrix(), view.getMatrix());
    view.getSlice()->setImageSet(flatSet.get());
    EXPECT_EQ(0, view.getViewType());

    // Flipped, image row 0 is at the top.
    view.setFlip(true);
    scene.render();
    EXPECT_NEAR(0.0, scene.pixel(5, 38)[0], 1e-6);
    // The bottom row is now image row 3, whose first value has index 12: 12 * 15 = 180.
    EXPECT_NEAR(12 * 15 / 255.0, scene.pixel(5, 5)[0], 1e-5);
    view.setFlip(false);
    scene.render();
    EXPECT_NEAR(0.0, scene.pixel(5, 5)[0], 1e-6);

    view.getSlice()->setImageSet(volumeSet.get());
    // The type follows the image set: 0 for the single layer and 1 for the volume, here with two
    // layers.
    EXPECT_EQ(1, view.getViewType());

    // An orientation of -1 gives a white border instead of one of the orientation colours.
    GlSliceView white(-1);
    EXPECT_EQ(Eigen::Vector3d(1, 1, 1), white.getSlice()->getBorderColor());
    GlSliceView sagittal(1);
    EXPECT_EQ(slicePlaneForOrientation(1).matrix(), sagittal.getMatrix());
    EXPECT_EQ(Eigen::Vector3d(0, 1, 0), sagittal.getSlice()->getBorderColor());
}
