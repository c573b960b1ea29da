// The live point-cloud view: frames from the synthetic scene drawn as one point per depth pixel,
// their colours (direct, scaled, through a mapping image), cut-offs, several sensors, the grids
// and hand-overs from another thread.
#include "glscenetesting.h"

#include "gl/glmesh.h"
#include "gl/glpointcloudview.h"
#include "gl/glprogram.h"

#include "core/image.h"
#include "core/mesh.h"
#include "core/typedimage.h"

#include "sensors/syntheticscene.h"

#include <Eigen/Geometry>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace Quendrix;
using QxTest::isColor;

namespace {

// Size in pixels of both the offscreen target and the view's viewport. The two have to agree,
// because window positions computed from the view's transform state are used directly as pixel
// indices into the target.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
// The clear colour. No test image contains it, so a pixel that is still magenta after a paint was
// not touched by the view, not even by its background.
const Eigen::Vector3f kMagenta(1.0f, 0.0f, 1.0f);
const Eigen::Vector3f kRed(1.0f, 0.0f, 0.0f);
const Eigen::Vector3f kGreen(0.0f, 1.0f, 0.0f);
const Eigen::Vector3f kBlue(0.0f, 0.0f, 1.0f);
const Eigen::Vector3f kWhite(1.0f, 1.0f, 1.0f);

using DepthImage = TypedImage<unsigned short>;
using ColorImage = TypedImage<unsigned char>;

Synthetic::Camera camera(int width, int height, double f)
{
    Synthetic::Camera c;
    c.width = width;
    c.height = height;
    c.fx = c.fy = f;
    // The principal point lies midway between the first and last pixel centre, so the picture is
    // symmetric about the optical axis. For width 160 it is 79.5: column 79 lies half a pixel to
    // the left of the axis and column 80 half a pixel to the right.
    c.cx = (width - 1) / 2.0;
    c.cy = (height - 1) / 2.0;
    return c;
}

/// A wall facing the camera at z = depth (mm): 10 * depth in every pixel.
std::unique_ptr<DepthImage> wall(const Synthetic::Camera& c, double depth)
{
    Synthetic::Scene scene;
    scene.planes.push_back({Eigen::Vector3d(0.0, 0.0, depth), Eigen::Vector3d(0.0, 0.0, -1.0), {}});
    // With the identity pose the camera sits at the world origin, so the wall's world z is also
    // its depth. Values are tenths of a millimetre in 16 bits, which leaves room for depths up to
    // 6553.5 mm; the farthest wall here, at 2000 mm, gives 20000.
    return scene.renderDepth(c, Eigen::Matrix4d::Identity());
}

Eigen::Matrix3f intrinsics(const Synthetic::Camera& c)
{
    return c.K().cast<float>();
}

/// An RGB image whose colour at (x, y) is colorAt(x, y).
std::unique_ptr<ColorImage> colorImage(int width, int height,
                                       const std::function<Eigen::Vector3f(int, int)>& colorAt)
{
    std::unique_ptr<ColorImage> image(new ColorImage(TypeCode::UnsignedByte, width, height, 1, 3));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Eigen::Vector3f c = colorAt(x, y);
            // Channels are interleaved and rows follow one another: for width 160 the pixel (2, 1)
            // starts at (160 + 2) * 3 = 486. Components must lie in 0..1, since the cast to a byte
            // does not clamp; 0.5 becomes 128.
            for (int k = 0; k < 3; ++k)
                image->pixels()[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(k)] =
                    (unsigned char)std::lround(255.0f * c[k]);
        }
    return image;
}

std::unique_ptr<ColorImage> plainColor(int width, int height, const Eigen::Vector3f& color)
{
    return colorImage(width, height, [&](int, int) { return color; });
}

/// Window rectangle (x0, y0, x1, y1) of a world rectangle in the plane z.
Eigen::Vector4i windowRect(const GlTransformState& state, double x0, double y0, double x1, double y1,
                           double z)
{
    // Two opposite corners are enough while the viewer looks straight at the plane. Under a turned
    // view the rectangle projects to a general quadrilateral, and this result would no longer
    // describe it.
    const Eigen::Vector2i a = QxTest::pixelOf(state, {x0, y0, z});
    const Eigen::Vector2i b = QxTest::pixelOf(state, {x1, y1, z});
    // Sorting makes the result independent of the direction in which the window axes run. Both
    // ends are inclusive, as in the target's bounds(), so a width is x1 - x0 + 1.
    return Eigen::Vector4i(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()),
                           std::max(a.y(), b.y()));
}

/// World half extents of a camera's pixel centres at depth z.
Eigen::Vector2d halfExtent(const Synthetic::Camera& c, double z)
{
    // Back-projects the outermost pixel centre: for 160 x 120 pixels and f = 400 at z = 1000 this
    // is 79.5 / 400 * 1000 = 198.75 mm by 59.5 / 400 * 1000 = 148.75 mm.
    return Eigen::Vector2d(c.cx / c.fx * z, c.cy / c.fy * z);
}

// Gives a test its own view and target, so cut-offs, stored frames and the grid count start
// afresh. A test hands over frames with setFrame(), calls render(), and then inspects the picture
// through at(), count() and bounds(), comparing it with rectangles worked out from the view's
// transform state.
class GlPointCloudViewTest : public QxTest::GlTest
{
  protected:
    void SetUp() override
    {
        QxTest::GlTest::SetUp();
        target.reset(new QxTest::GlRenderTarget(kWidth, kHeight));
        view.reset(new GlPointCloudView());
        view->setViewportSize(kWidth, kHeight);
    }
    void TearDown() override
    {
        // Released here and not left to the member destructors, which would run only after the
        // base class has been torn down.
        view.reset();
        target.reset();
        QxTest::resetMatrices();
        QxTest::GlTest::TearDown();
    }

    /// Renders as the display does over a magenta clear; the result of render().
    bool render()
    {
        target->clear(kMagenta);
        // The view is handed a context without depth testing, so whatever it needs for hidden
        // surfaces it has to switch on itself and switch off again afterwards.
        glDisable(GL_DEPTH_TEST);
        const bool drawn = view->render();
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
        // Fetches the finished picture before any pixel is looked up. The view's result is kept
        // from before, so it can be returned after the error check and the read.
        target->read();
        return drawn;
    }

    // Looks up the pixel where a world point appears. It uses the transform state at the time of
    // the call, so it belongs after the render() whose picture is being checked, and the point
    // must project into the window.
    QxTest::Rgba at(const Eigen::Vector3d& world) const
    {
        const Eigen::Vector2i p = QxTest::pixelOf(view->getTransformState(), world);
        return target->pixel(p.x(), p.y());
    }

    bool isBackground(const QxTest::Rgba& p) const
    {
        // Accepts neutral greys strictly between 54/255 and 96/255, about 0.21 to 0.38. The 0.5
        // grey of points that have no colour pixel lies outside this range, so such points cannot
        // pass for background.
        return std::abs(p[0] - p[1]) < 1e-6f && std::abs(p[1] - p[2]) < 1e-6f && p[0] > 54.0f / 255.0f &&
               p[0] < 96.0f / 255.0f;
    }

    int count(const Eigen::Vector3f& color) const
    {
        return target->count([&](const QxTest::Rgba& p) { return isColor(p, color); });
    }
    Eigen::Vector4i bounds(const Eigen::Vector3f& color) const
    {
        return target->bounds([&](const QxTest::Rgba& p) { return isColor(p, color); });
    }

    std::unique_ptr<QxTest::GlRenderTarget> target;
    std::unique_ptr<GlPointCloudView> view;
    const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
};

} // namespace

TEST_F(GlPointCloudViewTest, WithoutFramesNothingIsDrawn)
{
    EXPECT_FALSE(render());
    // With nothing to show, render() leaves even the clear colour alone: the grey background
    // appears only together with frames.
    EXPECT_EQ(kWidth * kHeight, count(kMagenta));
    // A null depth image changes nothing.
    view->setFrame(nullptr, nullptr, nullptr, Eigen::Matrix3f::Identity(), identity, 0);
    EXPECT_EQ(0, view->sensorCount());
    EXPECT_FALSE(render());

    const Synthetic::Camera c = camera(40, 30, 100.0);
    // The depth image is a temporary that dies at the end of this statement, before render() runs,
    // so the view has to keep what it needs of it.
    view->setFrame(wall(c, 1000.0).get(), nullptr, nullptr, intrinsics(c), identity, 0);
    EXPECT_TRUE(render());
    view->clear();
    EXPECT_EQ(0, view->sensorCount());
    EXPECT_FALSE(render());
    EXPECT_EQ(kWidth * kHeight, count(kMagenta));
}

TEST_F(GlPointCloudViewTest, EachColourShowsWhereTheCameraSeesIt)
{
    const Synthetic::Camera c = camera(160, 120, 400.0);
    auto depth = wall(c, 1000.0);
    // Fixes the unit the other numbers rest on: 1000 mm is stored as 10000.
    ASSERT_EQ(10000, depth->pixels()[0]);
    auto color = colorImage(
        160, 120, [](int x, int y) { return x < 80 ? (y < 60 ? kRed : kBlue) : (y < 60 ? kGreen : kWhite); });
    view->setFrame(depth.get(), color.get(), nullptr, intrinsics(c), identity, 0);
    // An annotation drawn earlier may have left large points and the client arrays enabled
    // (start-up enables them for the whole context).
    glPointSize(7.0f);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Set opposite to the vertex array, so that the checks below see one enabled and one disabled
    // state survive the paint. A view that merely enabled or disabled both would be noticed.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    ASSERT_TRUE(render());
    GLfloat pointSize = 0.0f;
    glGetFloatv(GL_POINT_SIZE, &pointSize);
    EXPECT_FLOAT_EQ(7.0f, pointSize);
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // Puts back the point size and the client array that were changed above, for whatever draws
    // next in this context.
    glPointSize(1.0f);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    EXPECT_EQ("GlPointCloudView", view->typeName());
    EXPECT_EQ(2, view->getViewType());
    // The camera's image axes: x right, y down.
    EXPECT_TRUE(isColor(at({-100.0, -75.0, 1000.0}), kRed));
    // This point projects to column 79.5 + 100 / 1000 * 400 = 119.5 and row 59.5 - 75 / 1000 * 400
    // = 29.5, which is right of column 80 and above row 60: the green quadrant.
    EXPECT_TRUE(isColor(at({100.0, -75.0, 1000.0}), kGreen));
    EXPECT_TRUE(isColor(at({-100.0, 75.0, 1000.0}), kBlue));
    EXPECT_TRUE(isColor(at({100.0, 75.0, 1000.0}), kWhite));
    // The wall ends at 198.75 mm sideways and 148.75 mm vertically, so 260 mm and the 190 mm below
    // both miss it while staying inside the window.
    EXPECT_TRUE(isBackground(at({260.0, 0.0, 1000.0})));
    EXPECT_TRUE(isBackground(at({0.0, 190.0, 1000.0})));
    // The red quadrant covers its rectangle without holes.
    const Eigen::Vector2d h = halfExtent(c, 1000.0);
    // The corner at -1.0 mm lies within the last red column and row: column 79 is centred at -1.25
    // mm and its pixel reaches up to 0.
    const Eigen::Vector4i red = windowRect(view->getTransformState(), -h.x(), -h.y(), -1.0, -1.0, 1000.0);
    EXPECT_EQ(red, bounds(kRed));
    // Matching bounds alone would not notice gaps. A count equal to the area of the rectangle
    // shows that the points join up.
    EXPECT_EQ((red[2] - red[0] + 1) * (red[3] - red[1] + 1), count(kRed));
    EXPECT_TRUE(view->program("#define COLOR_MAP\n"));
}

TEST_F(GlPointCloudViewTest, PointsCoverTheSamePixelsAsTheMeshOfThePlane)
{
    const Synthetic::Camera c = camera(160, 120, 400.0);
    auto color = plainColor(160, 120, kRed);
    view->setFrame(wall(c, 1000.0).get(), color.get(), nullptr, intrinsics(c), identity, 0);
    // The viewer 300 mm to the side and turned a little towards the wall.
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.15, Eigen::Vector3d::UnitY()).toRotationMatrix();
    pose(0, 3) = 300.0;
    view->setMatrix(pose);
    ASSERT_TRUE(render());
    // The point picture is copied out because the mesh is drawn into the same target next. Entry y
    // * kWidth + x belongs to pixel (x, y).
    std::vector<bool> points;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            points.push_back(isColor(target->pixel(x, y), kRed));

    const Eigen::Vector2d h = halfExtent(c, 1000.0);
    Mesh plane;
    // The corners are the outermost pixel centres back-projected to the wall, so the two triangles
    // span the same surface as the points do.
    plane.vertices = {
        {-h.x(), -h.y(), 1000.0}, {h.x(), -h.y(), 1000.0}, {h.x(), h.y(), 1000.0}, {-h.x(), h.y(), 1000.0}};
    plane.faces = {{0, 1, 2}, {0, 2, 3}};
    GlMesh mesh;
    mesh.setMesh(&plane);
    mesh.setColor({1.0, 0.0, 0.0});
    target->clear(kMagenta);
    // Loads the matrices of the view's own transform state, so both pictures share one projection
    // and can be compared pixel by pixel.
    view->getTransformState().apply();
    mesh.draw();
    target->read();
    int covered = 0, mismatched = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool surface = isColor(target->pixel(x, y), kRed);
            covered += surface ? 1 : 0;
            mismatched += surface != points[size_t(y) * kWidth + size_t(x)] ? 1 : 0;
        }
    // Makes sure the wall fills enough of the window for the ratio below to mean something: with
    // 2001 covered pixels the limit is 2001 / 25 = 80, and at most 79 may differ.
    EXPECT_GT(covered, 2000);
    // Only pixels on the outline may differ.
    EXPECT_LT(mismatched, covered / 25) << covered << " covered, " << mismatched << " differ";
}

TEST_F(GlPointCloudViewTest, MissingAndCutOffDepthLeaveTheBackground)
{
    const Synthetic::Camera c = camera(160, 120, 400.0);
    auto depth = wall(c, 1000.0);
    // Clears columns 0 to 79, the left half. Zero means that no depth was measured; the point at x
    // = -100 mm falls on column 39.5 and must therefore show the background in each case below.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 80; ++x)
            depth->pixels()[y * 160 + x] = 0;
    auto color = plainColor(160, 120, kGreen);
    view->setFrame(depth.get(), color.get(), nullptr, intrinsics(c), identity, 0);
    EXPECT_FLOAT_EQ(GlPointCloudView::kNoCutOff, view->depthCutOffs().at(0));
    struct Case
    {
        float cutOff;
        bool drawn;
    };
    // Cut-offs are fractions of the 16-bit range, like the depth when read from a normalised
    // texture. The wall is at 10000 / 65535, so 10100 / 65535 keeps it and 9900 / 65535 removes
    // it.
    const Case cases[] = {
        {GlPointCloudView::kNoCutOff, true}, {10100.0f / 65535.0f, true}, {9900.0f / 65535.0f, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "cut-off " << test.cutOff);
        view->setDepthCutOff(test.cutOff, 0);
        // No new frame is handed over: the stored one is redrawn with the changed cut-off. The
        // paint still counts as drawn when the cut-off removes the whole wall.
        ASSERT_TRUE(render());
        EXPECT_TRUE(isBackground(at({-100.0, 0.0, 1000.0})));
        EXPECT_EQ(test.drawn, isColor(at({100.0, 0.0, 1000.0}), kGreen));
        if (!test.drawn) {
            EXPECT_EQ(0, count(kGreen));
        }
    }
}

TEST_F(GlPointCloudViewTest, MappingImagePicksTheColourPixels)
{
    const Synthetic::Camera c = camera(160, 120, 400.0);
    const Eigen::Vector3f palette[4] = {kRed, kGreen, kBlue, kWhite};
    // The second row is black, so a point that picked its colour from the wrong row would show up.
    auto color =
        colorImage(4, 2, [&](int x, int y) { return y == 0 ? palette[x] : Eigen::Vector3f::Zero(); });
    TypedImage<float> map(TypeCode::Float, 160, 120, 1, 2);
    const float inf = std::numeric_limits<float>::infinity();
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            float* p = map.pixels() + (size_t(y) * 160 + size_t(x)) * 2;
            // A map entry is a column and a row of the colour image, in pixels and not as a
            // fraction: column 2 of row 0 is blue, column 0 is red.
            p[0] = x < 80 ? 2.0f : 0.0f;
            p[1] = 0.0f;
            // An infinite column marks a depth pixel that no colour pixel belongs to. The point
            // (193, -146) checked below projects to column 156.7 and row 1.1, inside this corner.
            if (x >= 150 && y < 10)
                p[0] = inf;
        }
    view->setFrame(wall(c, 1000.0).get(), color.get(), &map, intrinsics(c), identity, 0);
    ASSERT_TRUE(render());
    EXPECT_TRUE(isColor(at({-100.0, 0.0, 1000.0}), kBlue));
    EXPECT_TRUE(isColor(at({100.0, 50.0, 1000.0}), kRed));
    // No colour pixel: grey.
    EXPECT_TRUE(isColor(at({193.0, -146.0, 1000.0}), Eigen::Vector3f::Constant(0.5f)));
    EXPECT_TRUE(view->program("#define COLOR_MAP\n#define DEPTH_TO_COLOR_MAP"));

    // A later frame without a map goes back to the scaled colour image.
    view->setFrame(wall(c, 1000.0).get(), color.get(), nullptr, intrinsics(c), identity, 0);
    ASSERT_TRUE(render());
    // If the earlier map were still in use, this point would stay blue, because that map sends the
    // left half to column 2.
    EXPECT_FALSE(isColor(at({-100.0, 0.0, 1000.0}), kBlue));
}

TEST_F(GlPointCloudViewTest, WiderColourImageIsCroppedToTheDepthImage)
{
    // The ratio of the two aspect ratios: (640 / 480) / (1920 / 1080) = 0.75. Of 1920 columns 1440
    // are used, which leaves 240 on each side, hence the limits 240 and 1680 of the red bands.
    EXPECT_EQ(Eigen::Vector2f(0.75f, 1.0f), GlPointCloudView::depthToColorScale(640, 480, 1920, 1080));
    EXPECT_EQ(Eigen::Vector2f(1.0f, 1.0f), GlPointCloudView::depthToColorScale(640, 480, 640, 480));
    const Synthetic::Camera c = camera(640, 480, 1600.0);
    // Only the centred 1440 columns are seen by the depth camera: the red side bands are not.
    auto color = colorImage(1920, 1080, [](int x, int) { return x < 240 || x >= 1680 ? kRed : kGreen; });
    view->setFrame(wall(c, 1000.0).get(), color.get(), nullptr, intrinsics(c), identity, 0);
    ASSERT_TRUE(render());
    EXPECT_EQ(0, count(kRed));
    EXPECT_GT(count(kGreen), 3000);
    GlProgram* program = view->program("#define COLOR_MAP\n");
    ASSERT_TRUE(program);
    // Starts at zero, so a uniform that could not be read fails the checks. Uniform values stay
    // with the program object, which is why they can be queried after the paint has ended.
    float scale[2] = {0.0f, 0.0f};
    glGetUniformfv(program->programId(), glGetUniformLocation(program->programId(), "depthToColorScale"),
                   scale);
    EXPECT_FLOAT_EQ(0.75f, scale[0]);
    EXPECT_FLOAT_EQ(1.0f, scale[1]);
}

TEST_F(GlPointCloudViewTest, SensorsOfDifferentSizesBothDrawFully)
{
    const Synthetic::Camera far = camera(160, 120, 400.0), near = camera(80, 60, 400.0);
    auto red = plainColor(160, 120, kRed);
    auto green = plainColor(80, 60, kGreen);
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    // Sensor 1 stands 50 mm to the right, so its wall covers x from 50 - 98.75 = -48.75 to 148.75
    // mm. Seen from the origin this lies inside the far wall, which is 397.5 mm wide on either
    // side.
    shift(0, 3) = 50.0;
    view->setFrame(wall(far, 2000.0).get(), red.get(), nullptr, intrinsics(far), identity, 0);
    view->setFrame(wall(near, 1000.0).get(), green.get(), nullptr, intrinsics(near), shift, 1);
    const Eigen::Vector2d hf = halfExtent(far, 2000.0), hn = halfExtent(near, 1000.0);
    // Painting twice shows that the second paint reuses what the first one built: the grid count
    // below must still be one for each of the two image sizes.
    for (int paint = 0; paint < 2; ++paint) {
        SCOPED_TRACE(testing::Message() << "paint " << paint);
        ASSERT_TRUE(render());
        const GlTransformState& state = view->getTransformState();
        const Eigen::Vector4i farRect = windowRect(state, -hf.x(), -hf.y(), hf.x(), hf.y(), 2000.0);
        const Eigen::Vector4i nearRect =
            windowRect(state, 50.0 - hn.x(), -hn.y(), 50.0 + hn.x(), hn.y(), 1000.0);
        EXPECT_EQ(nearRect, bounds(kGreen));
        EXPECT_EQ((nearRect[2] - nearRect[0] + 1) * (nearRect[3] - nearRect[1] + 1), count(kGreen));
        EXPECT_EQ(farRect, bounds(kRed));
        // The near wall hides part of the far one, so red alone does not fill its rectangle; red
        // and green together must.
        EXPECT_EQ((farRect[2] - farRect[0] + 1) * (farRect[3] - farRect[1] + 1), count(kRed) + count(kGreen));
    }
    EXPECT_EQ(2, view->gridBuildCount());
}

TEST_F(GlPointCloudViewTest, NewResolutionReplacesTheFrameAndItsGrid)
{
    const Synthetic::Camera small = camera(80, 60, 200.0), large = camera(160, 120, 400.0);
    // Without colour the points are coloured by depth (the empty preamble).
    view->setFrame(wall(small, 1000.0).get(), nullptr, nullptr, intrinsics(small), identity, 0);
    // The wall's 10000 is the middle of the range from 9000 to 11000, so (10000 - 9000) / 2000 =
    // 0.5 picks the middle of the colour scale, expected below as (0.5, 1, 0.5).
    view->setDepthRange(9000.0f / 65535.0f, 11000.0f / 65535.0f);
    ASSERT_TRUE(render());
    EXPECT_TRUE(view->program(""));
    const QxTest::Rgba middle = at({0.0, 0.0, 1000.0});
    EXPECT_FALSE(isBackground(middle));
    EXPECT_TRUE(isColor(middle, {0.5f, 1.0f, 0.5f}, 0.02f))
        << middle[0] << " " << middle[1] << " " << middle[2];
    // A frame of the same size keeps the grid, so the count stays at 1.
    view->setFrame(wall(small, 1000.0).get(), nullptr, nullptr, intrinsics(small), identity, 0);
    ASSERT_TRUE(render());
    EXPECT_EQ(1, view->gridBuildCount());

    // A larger image replaces the stored one (its pixels would not fit) and gets its own grid.
    auto white = plainColor(160, 120, kWhite);
    view->setFrame(wall(large, 1000.0).get(), white.get(), nullptr, intrinsics(large), identity, 0);
    ASSERT_TRUE(render());
    EXPECT_EQ(2, view->gridBuildCount());
    const Eigen::Vector2d h = halfExtent(large, 1000.0);
    const Eigen::Vector4i rect = windowRect(view->getTransformState(), -h.x(), -h.y(), h.x(), h.y(), 1000.0);
    EXPECT_EQ(rect, bounds(kWhite));
    EXPECT_EQ((rect[2] - rect[0] + 1) * (rect[3] - rect[1] + 1), count(kWhite));
}

TEST_F(GlPointCloudViewTest, PointsOutsideTheVolumeAreDimmed)
{
    const Synthetic::Camera c = camera(160, 120, 400.0);
    auto red = plainColor(160, 120, kRed);
    view->setFrame(wall(c, 1000.0).get(), red.get(), nullptr, intrinsics(c), identity, 0);
    // A 100 mm volume centred 1 m in front of the camera.
    Eigen::Matrix4f T = Eigen::Matrix4f::Identity();
    // The transform takes world points into the volume's own coordinates, centred on zero. (20,
    // 20, 1000) becomes (20, 20, 0), within 50 mm of the centre on each axis, while (120, 20,
    // 1000) has x = 120, lies outside and is shown at half brightness.
    T(2, 3) = -1000.0f;
    view->setVolumeTransform(T);
    view->setVolumeSize(Eigen::Vector3f(100.0f, 100.0f, 100.0f));
    ASSERT_TRUE(render());
    EXPECT_TRUE(isColor(at({20.0, 20.0, 1000.0}), kRed));
    EXPECT_TRUE(isColor(at({120.0, 20.0, 1000.0}), 0.5f * kRed));
    EXPECT_EQ(T, view->volumeTransform());
}

TEST_F(GlPointCloudViewTest, ListsGrowAsTheirPartsSay)
{
    // Setting a cut-off for a sensor that has no frame yet lengthens the list, and the skipped
    // entries become 0.
    view->setDepthCutOff(0.5f, 2);
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.5f}), view->depthCutOffs());
    const Synthetic::Camera c = camera(40, 30, 100.0);
    auto depth = wall(c, 1000.0);
    view->setFrame(depth.get(), nullptr, nullptr, intrinsics(c), identity, 0);
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.5f}), view->depthCutOffs());
    view->setFrame(depth.get(), nullptr, nullptr, intrinsics(c), identity, 4);
    // Entries added by setFrame() get 1.1 instead of 0. No normalised depth exceeds 1, so that
    // value cuts nothing off. The existing three entries keep their values.
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 0.5f, 1.1f, 1.1f}), view->depthCutOffs());
    // The count is the highest sensor index plus one. Sensors 1 to 3 have never had a frame, and
    // render() has to cope with the gap.
    EXPECT_EQ(5, view->sensorCount());
    EXPECT_TRUE(render());

    GlPointCloudView fresh;
    // A viewport without width gives the ratio 1 and not 0 / 480, so later projections have a
    // usable value.
    fresh.setViewportSize(0, 480);
    EXPECT_DOUBLE_EQ(1.0, fresh.aspectRatio());
    fresh.setViewportSize(640, 480);
    EXPECT_NEAR(1.3333, fresh.aspectRatio(), 1e-4);
    fresh.setDepthRange(0.1f, 0.2f);
    EXPECT_FLOAT_EQ(0.2f, fresh.volMaxDepth());
}

TEST_F(GlPointCloudViewTest, FramesFromAnotherThreadStayWhole)
{
    // Two frames that differ in every part: size, depth, colour. A paint shows one of them whole.
    const Synthetic::Camera a = camera(160, 120, 400.0), b = camera(80, 60, 400.0);
    auto depthA = wall(a, 1000.0), depthB = wall(b, 1000.0);
    auto red = plainColor(160, 120, kRed);
    auto green = plainColor(80, 60, kGreen);
    // Hands over a frame before the thread starts, so even the first paint has something to draw
    // and each paint can be expected to return true.
    view->setFrame(depthA.get(), red.get(), nullptr, intrinsics(a), identity, 0);
    // What each paint showed; checked once the producer has been joined, so that a failing check
    // never leaves the thread running.
    struct Paint
    {
        bool drawn;
        int redPixels;
        int greenPixels;
        Eigen::Vector4i redBounds;
        Eigen::Vector4i greenBounds;
        Eigen::Vector4i rectA;
        Eigen::Vector4i rectB;
    };
    std::vector<Paint> paints;
    std::atomic<bool> stop{false};
    // Alternates the two frames as fast as it can, starting with the small green one. The lambda
    // works on the test's local images by reference, so they must stay alive and unchanged until
    // the join.
    std::thread producer([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2)
                view->setFrame(depthA.get(), red.get(), nullptr, intrinsics(a), identity, 0);
            else
                view->setFrame(depthB.get(), green.get(), nullptr, intrinsics(b), identity, 0);
        }
    });
    const Eigen::Vector2d ha = halfExtent(a, 1000.0), hb = halfExtent(b, 1000.0);
    for (int paint = 0; paint < 40; ++paint) {
        const bool drawn = render();
        const GlTransformState& state = view->getTransformState();
        // Counts and bounds come from the picture already read back, so frames handed over
        // meanwhile do not alter them. The rectangles are taken for this paint too, from the state
        // left by its render().
        paints.push_back({drawn, count(kRed), count(kGreen), bounds(kRed), bounds(kGreen),
                          windowRect(state, -ha.x(), -ha.y(), ha.x(), ha.y(), 1000.0),
                          windowRect(state, -hb.x(), -hb.y(), hb.x(), hb.y(), 1000.0)});
    }
    stop = true;
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    producer.join();

    ASSERT_EQ(40u, paints.size());
    for (size_t i = 0; i < paints.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "paint " << i);
        const Paint& p = paints[i];
        EXPECT_TRUE(p.drawn);
        // Exactly one of the two colours may appear. The bounds below then tie colour to size: a
        // red image drawn with the small frame's depth would fill rectB and not rectA.
        EXPECT_TRUE((p.redPixels > 0) != (p.greenPixels > 0));
        if (p.redPixels > 0) {
            EXPECT_EQ(p.rectA, p.redBounds);
        } else {
            EXPECT_EQ(p.rectB, p.greenBounds);
        }
    }
}

TEST_F(GlPointCloudViewTest, AClearedSensorsOldTexturesAreNotDrawn)
{
    const Synthetic::Camera c = camera(40, 30, 400.0);
    auto depth = wall(c, 1000.0);
    auto red = plainColor(40, 30, kRed);
    auto green = plainColor(40, 30, kGreen);
    Eigen::Matrix4d beside = Eigen::Matrix4d::Identity();
    // Each wall reaches 19.5 / 400 * 1000 = 48.75 mm to either side of its centre, so 150 mm keeps
    // the two apart and neither colour can hide the other.
    beside(0, 3) = 150.0;
    const auto handOver = [&](int sensor) {
        if (sensor == 0)
            view->setFrame(depth.get(), red.get(), nullptr, intrinsics(c), identity, 0);
        else
            view->setFrame(depth.get(), green.get(), nullptr, intrinsics(c), beside, 1);
    };
    handOver(0);
    handOver(1);
    // This paint gives both sensors their textures, which the view could wrongly show again after
    // a clear.
    ASSERT_TRUE(render());
    ASSERT_GT(count(kRed), 0);
    ASSERT_GT(count(kGreen), 0);

    // After a clear only the sensors that hand over a frame again are drawn; the textures the
    // others left behind are not.
    struct Case
    {
        int sensor;
        Eigen::Vector3f shown;
        Eigen::Vector3f gone;
    };
    // Runs both ways round, because a sensor 1 that returns alone leaves an unused entry below it,
    // while a sensor 0 that returns alone has nothing above it.
    for (const Case& test : {Case{0, kRed, kGreen}, Case{1, kGreen, kRed}}) {
        SCOPED_TRACE(testing::Message() << "sensor " << test.sensor << " again");
        view->clear();
        EXPECT_FALSE(render());
        handOver(test.sensor);
        ASSERT_TRUE(render());
        EXPECT_GT(count(test.shown), 0);
        EXPECT_EQ(0, count(test.gone));
        // Both sensors again: both are drawn.
        handOver(1 - test.sensor);
        ASSERT_TRUE(render());
        EXPECT_GT(count(kRed), 0);
        EXPECT_GT(count(kGreen), 0);
    }
}

TEST_F(GlPointCloudViewTest, ColourAndMappingImagesWithoutPixelsAreNotTaken)
{
    const Synthetic::Camera c = camera(160, 120, 400.0);
    auto depth = wall(c, 1000.0);
    auto quadrants = colorImage(
        160, 120, [](int x, int y) { return x < 80 ? (y < 60 ? kRed : kBlue) : (y < 60 ? kGreen : kWhite); });
    // Descriptions only: the pixels are nowhere in memory.
    const Image noColor(TypeCode::UnsignedByte, 160, 120, 1, 3);
    const Image noMap(TypeCode::Float, 160, 120, 1, 2);
    // Confirms the premise of the test: the image has a size and a type but no memory behind it.
    ASSERT_EQ(nullptr, noColor.data());

    // The picture of a frame without colour, for comparison.
    view->setFrame(depth.get(), nullptr, nullptr, intrinsics(c), identity, 0);
    ASSERT_TRUE(render());
    const QxTest::Rgba uncoloured = at({0.0, 0.0, 1000.0});

    // A colour image without pixels after one with them: the frame counts as one without colour.
    view->setFrame(depth.get(), quadrants.get(), nullptr, intrinsics(c), identity, 0);
    ASSERT_TRUE(render());
    ASSERT_TRUE(isColor(at({-100.0, -75.0, 1000.0}), kRed));
    // Comes directly after a frame with colours, so a texture left over from that frame would show
    // as red pixels.
    view->setFrame(depth.get(), &noColor, nullptr, intrinsics(c), identity, 0);
    ASSERT_TRUE(render());
    EXPECT_EQ(0, count(kRed));
    EXPECT_TRUE(isColor(at({0.0, 0.0, 1000.0}), {uncoloured[0], uncoloured[1], uncoloured[2]}));

    // A mapping image without pixels after one that sent every point to the white quadrant: the
    // colour image is used directly, as without a map.
    TypedImage<float> toWhite(TypeCode::Float, 160, 120, 1, 2);
    // Column 150 and row 110 lie in the white quadrant, since 150 >= 80 and 110 >= 60. Any use of
    // this map therefore turns the red and green quadrants white.
    for (size_t i = 0; i < size_t(160 * 120); ++i) {
        toWhite.pixels()[2 * i] = 150.0f;
        toWhite.pixels()[2 * i + 1] = 110.0f;
    }
    view->setFrame(depth.get(), quadrants.get(), &toWhite, intrinsics(c), identity, 0);
    ASSERT_TRUE(render());
    ASSERT_TRUE(isColor(at({-100.0, -75.0, 1000.0}), kWhite));
    view->setFrame(depth.get(), quadrants.get(), &noMap, intrinsics(c), identity, 0);
    ASSERT_TRUE(render());
    EXPECT_TRUE(isColor(at({-100.0, -75.0, 1000.0}), kRed));
    EXPECT_TRUE(isColor(at({100.0, 75.0, 1000.0}), kWhite));
    EXPECT_TRUE(isColor(at({100.0, -75.0, 1000.0}), kGreen));
}
