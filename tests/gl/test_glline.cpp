// Annotations and the measuring line: defaults and keys, the length label, label placement,
// drawing (segment, end points, label with its shadow) and picking.
#include "glscenetesting.h"

#include "gl/glcontextwatch.h"
#include "gl/glmesh.h"
#include "gl/glpointbasedannotation.h"
#include "gl/gltextrenderer.h"
#include "gl/glview.h"

#include "core/properties.h"

#include "testing.h"

#include <QOpenGLContext>

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

using namespace Quendrix;
using QxTest::isColor;

namespace {

/// GL state reads seen by the stand-ins below, with and without a current context.
std::atomic<int> g_readsWithContext{0};
std::atomic<int> g_readsWithoutContext{0};

void countRead()
{
    if (QOpenGLContext::currentContext())
        ++g_readsWithContext;
    else
        ++g_readsWithoutContext;
}

template <typename Function> Function glLibraryFunction(const char* name)
{
    auto function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    if (!function)
        std::abort();
    return function;
}

} // namespace

// The getters that read the transform state, standing in front of the GL library's: they count
// each call and pass it on.
void glGetIntegerv(GLenum name, GLint* values)
{
    static const auto next = glLibraryFunction<void (*)(GLenum, GLint*)>("glGetIntegerv");
    countRead();
    next(name, values);
}

void glGetDoublev(GLenum name, GLdouble* values)
{
    static const auto next = glLibraryFunction<void (*)(GLenum, GLdouble*)>("glGetDoublev");
    countRead();
    next(name, values);
}

namespace {

constexpr int kSize = 200;

/// A view whose world units are window pixels: x right, y up, depth -100 .. 100.
class PixelView : public GlView
{
  public:
    bool render() override
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, kSize, 0.0, kSize, -100.0, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        m_transformState.capture();
        for (GlObject* object : m_objects)
            object->draw();
        return true;
    }
    int getViewType() const override { return 0; }
    std::string typeName() const override { return "PixelView"; }
};

class GlLineTest : public QxTest::GlTest
{
  protected:
    void SetUp() override
    {
        QxTest::GlTest::SetUp();
        target.reset(new QxTest::GlRenderTarget(kSize, kSize));
        // Label placement reads the current matrices.
        view.render();
    }
    void TearDown() override
    {
        target.reset();
        QxTest::resetMatrices();
        QxTest::GlTest::TearDown();
    }

    std::unique_ptr<QxTest::GlRenderTarget> target;
    PixelView view;
};

/// An annotation with nothing of its own, to reach the base class.
class PlainAnnotation : public GlAnnotation
{
  public:
    void draw() override {}
    std::string typeName() const override { return "PlainAnnotation"; }
};

} // namespace

TEST_F(GlLineTest, NewLineHoldsTheDefaults)
{
    GlLine line;
    EXPECT_EQ("GlLine", line.typeName());
    EXPECT_EQ(2, line.getMaxPoints());
    EXPECT_EQ(Eigen::Vector3d(1.0, 1.0, 0.0), line.getColor());
    EXPECT_EQ(Eigen::Vector3d(0.0, 1.0, 1.0), line.getLabelColor());
    EXPECT_EQ(Eigen::Vector3d(1.0, 1.0, 0.0), line.getPointColor());
    EXPECT_TRUE(line.getPoints().empty());
    EXPECT_EQ("", line.getLabelText());
    EXPECT_TRUE(line.isEditable());
    EXPECT_TRUE(line.isEnabled());
    EXPECT_TRUE(line.isLabelVisible());
    EXPECT_FLOAT_EQ(1.0f, line.getLineWidth());
    EXPECT_FALSE(line.isCenteredText());
    EXPECT_TRUE(line.isShowLength());
    EXPECT_EQ(0.0, line.getLength());
    EXPECT_EQ(Eigen::Vector2d::Zero(), line.getLabelPixelOffset());
    PlainAnnotation plain;
    EXPECT_FALSE(plain.pick(10, 10, &view));
    EXPECT_EQ(nullptr, plain.getView());
}

TEST_F(GlLineTest, KeysRoundTrip)
{
    GlLine line;
    line.setVisible(false);
    line.setEditable(false);
    line.setColor({1.0, 0.0, 0.0});
    line.setLineWidth(2.5f);
    line.setEnabled(false);
    line.setLabelVisible(false);
    line.setLabelColor({0.5, 0.5, 0.5});
    line.setShowLength(false);
    line.setLabelText("left edge");
    line.setName("measure");
    line.setPointColor({0.0, 0.0, 1.0});
    line.setCenteredText(true);
    line.setMaxPoints(5);
    line.setPoints({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.5}});
    Properties tree;
    line.configuration(&tree);
    std::string text;
    EXPECT_TRUE(tree.param("points", text));
    EXPECT_FALSE(tree.paramDefault("points", text));

    GlLine copy;
    copy.setShowLength(false);
    copy.configure(&tree);
    EXPECT_FALSE(copy.isVisible());
    EXPECT_FALSE(copy.isEditable());
    EXPECT_EQ(Eigen::Vector3d(1.0, 0.0, 0.0), copy.getColor());
    EXPECT_FLOAT_EQ(2.5f, copy.getLineWidth());
    EXPECT_FALSE(copy.isEnabled());
    EXPECT_FALSE(copy.isLabelVisible());
    EXPECT_EQ(Eigen::Vector3d(0.5, 0.5, 0.5), copy.getLabelColor());
    EXPECT_EQ("left edge", copy.getLabelText());
    EXPECT_EQ("measure", copy.getName());
    EXPECT_EQ(Eigen::Vector3d(0.0, 0.0, 1.0), copy.getPointColor());
    EXPECT_TRUE(copy.isCenteredText());
    EXPECT_EQ(5, copy.getMaxPoints());
    ASSERT_EQ(2u, copy.getPoints().size());
    EXPECT_EQ(Eigen::Vector3d(4.0, 5.0, 6.5), copy.getPoints()[1]);
    EXPECT_EQ(line.getLabelPixelOffset(), copy.getLabelPixelOffset());

    // A tree reset to its defaults brings the defaults back; null trees are ignored.
    tree.resetToDefaults();
    copy.configure(&tree);
    EXPECT_TRUE(copy.isVisible());
    EXPECT_EQ(Eigen::Vector3d(1.0, 1.0, 0.0), copy.getColor());
    EXPECT_EQ("", copy.getLabelText());
    EXPECT_FALSE(copy.isCenteredText());
    EXPECT_EQ(-1, copy.getMaxPoints());
    copy.configure(nullptr);
    copy.configuration(nullptr);
}

TEST_F(GlLineTest, TwoPointsLabelTheLength)
{
    GlLine line;
    line.setPoints({{0.0, 0.0, 0.0}, {60.0, 80.0, 0.0}});
    EXPECT_DOUBLE_EQ(100.0, line.getLength());
    EXPECT_EQ("100.00 mm", line.getLabelText());
    line.setPoints({{0.0, 0.0, 0.0}, {0.0, 0.0, 12.345}});
    EXPECT_EQ("12.35 mm", line.getLabelText());
    // Three points keep length and text.
    line.addPoint({1000.0, 0.0, 0.0});
    EXPECT_EQ(3u, line.getPoints().size());
    EXPECT_DOUBLE_EQ(12.345, line.getLength());
    EXPECT_EQ("12.35 mm", line.getLabelText());
    // Without showLength the text stays when the points move.
    line.setShowLength(false);
    line.setPoints({{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}});
    EXPECT_EQ("12.35 mm", line.getLabelText());

    // Under a decimal-comma locale too.
    QxTest::DecimalCommaLocale comma;
    if (!comma.available())
        GTEST_SKIP() << "no decimal-comma locale installed";
    GlLine other;
    other.setPoints({{0.0, 0.0, 0.0}, {0.0, 100.0, 0.0}});
    EXPECT_EQ("100.00 mm", other.getLabelText());
}

TEST_F(GlLineTest, LabelGoesBesideTheFirstPointAwayFromTheLine)
{
    struct Case
    {
        std::vector<Eigen::Vector3d> points;
        std::string text;
        Eigen::Vector2d offset;
    };
    const Case cases[] = {
        {{{50.0, 50.0, 0.0}}, "abcde", {25.0, 6.0}},                      // one point
        {{{50.0, 50.0, 0.0}, {150.0, 60.0, 0.0}}, "abcde", {-85.0, 6.0}}, // line runs right
        {{{50.0, 50.0, 0.0}, {-50.0, 60.0, 0.0}}, "abcde", {25.0, 6.0}},  // line runs left
        {{{50.0, 50.0, 0.0}, {50.0, 150.0, 0.0}}, "", {-25.0, 6.0}},      // straight up
    };
    for (const Case& test : cases) {
        GlLine line;
        line.setShowLength(false);
        line.setLabelText(test.text);
        line.setPoints(test.points);
        EXPECT_EQ(test.offset, line.getLabelPixelOffset()) << test.points.size() << " points";
    }
    // The offset is taken with the text from before the length replaces it.
    GlLine line;
    line.setPoints({{50.0, 50.0, 0.0}, {150.0, 50.0, 0.0}});
    EXPECT_EQ(Eigen::Vector2d(-25.0, 6.0), line.getLabelPixelOffset());
    line.setPoints({{50.0, 50.0, 0.0}, {150.0, 50.0, 0.0}});
    EXPECT_EQ(Eigen::Vector2d(-25.0 - 12.0 * 9, 6.0), line.getLabelPixelOffset());
    // Making it editable places the label again, with the text it has now.
    line.setShowLength(false);
    line.setLabelText("ab");
    line.setEditable(true);
    EXPECT_EQ(Eigen::Vector2d(-49.0, 6.0), line.getLabelPixelOffset());
    line.setLabelText("abcdefghi");
    line.setEditable(true);
    // An empty list changes nothing.
    line.setPoints({});
    EXPECT_EQ(Eigen::Vector2d(-133.0, 6.0), line.getLabelPixelOffset());
}

TEST_F(GlLineTest, DrawsSegmentEndPointsAndShadowedLabel)
{
    GlLine line;
    line.setColor({1.0, 0.0, 0.0});
    line.setShowLength(false);
    line.setLabelText("Hi");
    // Points a quarter pixel off the pixel centres, so that no label position lands on a
    // pixel edge (where truncation would depend on rounding).
    line.setPoints({{50.75, 50.75, 0.0}, {150.75, 50.75, 0.0}});
    ASSERT_EQ(Eigen::Vector2d(-49.0, 6.0), line.getLabelPixelOffset());
    view.addObject(&line);
    const Eigen::Vector3f grey(0.3f, 0.3f, 0.3f), red(1.0f, 0.0f, 0.0f), yellow(1.0f, 1.0f, 0.0f),
        cyan(0.0f, 1.0f, 1.0f), black(0.0f, 0.0f, 0.0f);
    target->clear(grey);
    view.render();
    ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());
    target->read();

    // The segment between the points (pixel centres at .5 lie on it).
    EXPECT_TRUE(isColor(target->pixel(100, 50), red));
    EXPECT_TRUE(isColor(target->pixel(100, 52), grey));
    // The first point 9 pixels wide, the second 7.
    EXPECT_TRUE(isColor(target->pixel(50, 54), yellow));
    EXPECT_TRUE(isColor(target->pixel(50, 55), grey));
    EXPECT_TRUE(isColor(target->pixel(46, 50), yellow));
    EXPECT_TRUE(isColor(target->pixel(150, 53), yellow));
    EXPECT_TRUE(isColor(target->pixel(150, 54), grey));
    EXPECT_TRUE(isColor(target->pixel(154, 50), grey));

    // The label: (-49, 6) half-pixel steps from the first point, at (26.25, 53.75), so with its
    // baseline on row 53; the black shadow 2.5 half-pixel steps right and down, at (27.5, 52.5).
    auto labelBounds = [&](const Eigen::Vector3f& color) {
        return target->bounds([&](const QxTest::Rgba& p) { return isColor(p, color); });
    };
    const Eigen::Vector4i text = labelBounds(cyan);
    const Eigen::Vector4i shadow = labelBounds(black);
    EXPECT_EQ(53, text[1]);
    EXPECT_GE(text[0], 25);
    EXPECT_LE(text[0], 29);
    EXPECT_LT(text[2], 50);
    EXPECT_EQ(text[1] - 1, shadow[1]);
    EXPECT_EQ(text[0] + 1, shadow[0]);
    EXPECT_EQ(text[2] + 1, shadow[2]);

    // Hidden label, not editable: only the segment.
    line.setLabelVisible(false);
    line.setEditable(false);
    target->clear(grey);
    view.render();
    target->read();
    EXPECT_EQ(0,
              target->count([&](const QxTest::Rgba& p) { return isColor(p, cyan) || isColor(p, yellow); }));
    EXPECT_TRUE(isColor(target->pixel(50, 50), red));
    line.setVisible(false);
    target->clear(grey);
    view.render();
    target->read();
    EXPECT_EQ(kSize * kSize, target->count([&](const QxTest::Rgba& p) { return isColor(p, grey); }));
}

TEST_F(GlLineTest, OnePointDrawsTheLargePointAndItsLabel)
{
    GlLine line;
    line.setLabelText("P");
    line.addPoint({100.5, 100.5, 0.0});
    view.addObject(&line);
    target->clear(Eigen::Vector3f(0.3f, 0.3f, 0.3f));
    view.render();
    target->read();
    EXPECT_TRUE(isColor(target->pixel(104, 100), {1.0f, 1.0f, 0.0f}));
    // Label 25 half-pixels to the right and 6 up: baseline at row 103.
    const Eigen::Vector4i text = target->bounds([](const QxTest::Rgba& p) {
        return isColor(p, {0.0f, 1.0f, 1.0f});
    });
    EXPECT_EQ(103, text[1]);
    EXPECT_GE(text[0], 112);
}

TEST_F(GlLineTest, PickCountsFourPixelDiagonalsAcrossTheView)
{
    GlLine line;
    EXPECT_FALSE(line.pick(100, 100, &view));
    line.setPoints({{100.0, 100.0, 0.0}, {40.0, 40.0, 60.0}});
    EXPECT_FALSE(line.pick(100, 100, nullptr));
    struct Case
    {
        int x, y;
        bool hit;
    };
    const Case cases[] = {{105, 100, true}, {106, 100, false}, {95, 100, true},
                          {94, 100, false}, {100, 105, true},  {100, 94, false},
                          {105, 105, true}, {40, 45, true},    {46, 40, false}};
    for (const Case& test : cases)
        EXPECT_EQ(test.hit, line.pick(test.x, test.y, &view)) << test.x << ", " << test.y;
}

TEST_F(GlLineTest, LabelPlacementReadsNoGlStateWithoutACurrentContext)
{
    // With the context current the placement reads the matrices (here a view mirrored left to
    // right, which puts the label of a line running right on its right).
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(kSize, 0.0, 0.0, kSize, -100.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const std::vector<Eigen::Vector3d> runningRight = {{50.0, 50.0, 0.0}, {150.0, 60.0, 0.0}};
    GlLine mirrored;
    mirrored.setShowLength(false);
    mirrored.setLabelText("abcde");
    g_readsWithContext = 0;
    mirrored.setPoints(runningRight);
    EXPECT_GT(g_readsWithContext, 0);
    EXPECT_EQ(Eigen::Vector2d(25.0, 6.0), mirrored.getLabelPixelOffset());

    // Without one nothing is read: the label goes where an unmirrored view puts it.
    QGLWidget* widget = QxTest::GlTestContext::instance().widget();
    widget->doneCurrent();
    ASSERT_FALSE(hasCurrentGlContext());
    GlLine line;
    line.setShowLength(false);
    line.setLabelText("abcde");
    g_readsWithoutContext = 0;
    line.setPoints(runningRight);
    line.addPoint({0.0, 0.0, 0.0});
    const int reads = g_readsWithoutContext;
    widget->makeCurrent();
    EXPECT_EQ(0, reads);
    EXPECT_EQ(Eigen::Vector2d(-85.0, 6.0), line.getLabelPixelOffset());
}

TEST_F(GlLineTest, MalformedVectorKeysLeaveTheirFieldsWhole)
{
    const auto components = [](const auto& vector) {
        return std::vector<double>(vector.data(), vector.data() + vector.size());
    };
    GlLine line;
    line.setColor({0.1, 0.2, 0.3});
    line.setLabelColor({0.4, 0.5, 0.6});
    line.setPointColor({0.7, 0.8, 0.9});
    line.setLabelPixelOffset({7.0, 8.0});
    GlMesh mesh;
    mesh.setLineColor(Eigen::Vector4f(0.1f, 0.2f, 0.3f, 0.4f));
    mesh.setWireframeColor(Eigen::Vector4f(0.5f, 0.6f, 0.7f, 0.8f));
    mesh.setMaterialFront(Eigen::Vector3f(0.1f, 0.2f, 0.3f), Eigen::Vector3f(0.4f, 0.5f, 0.6f),
                          Eigen::Vector3f(0.7f, 0.8f, 0.9f), 20.0f);
    struct Case
    {
        Configurable* object;
        const char* key;
        const char* text;
        std::function<std::vector<double>()> field;
    };
    // Each text starts with components that parse and then runs short or breaks off.
    const Case cases[] = {
        {&line, "color", "1 1", [&] { return components(line.getColor()); }},
        {&line, "labelColor", "1 1 x", [&] { return components(line.getLabelColor()); }},
        {&line, "pointColor", "1", [&] { return components(line.getPointColor()); }},
        {&line, "labelPixelOffset", "3", [&] { return components(line.getLabelPixelOffset()); }},
        {&mesh, "lineColor", "1 1 1", [&] { return components(mesh.style().lineColor); }},
        {&mesh, "wireframeColor", "1 1 one 1", [&] { return components(mesh.style().wireframeColor); }},
        {&mesh, "ambientFront", "1 1", [&] { return components(mesh.style().front.ambient); }},
        {&mesh, "specularFront", "1 1 ,", [&] { return components(mesh.style().front.specular); }},
    };
    for (const Case& test : cases) {
        const std::vector<double> before = test.field();
        Properties tree;
        tree.setParam(test.key, test.text);
        test.object->configure(&tree);
        EXPECT_EQ(before, test.field()) << test.key << " = \"" << test.text << "\"";
    }
}
