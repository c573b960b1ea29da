// Bitmap text: line placement, alignment, the line step, clipping, font caching and the GL state
// the renderer leaves behind, read back from a framebuffer.
#include "glscenetesting.h"

#include "gl/glprogram.h"
#include "gl/gltextrenderer.h"

#include <QGLWidget>

#include <memory>

using namespace Quendrix;
using QxTest::isColor;

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 160;
// Pure red on the black background that draw() clears to. Any colour the renderer mixes in would
// show in another channel.
const Eigen::Vector3f kInk(1.0f, 0.0f, 0.0f);

// Gives each test a fresh render target, but the renderer is the shared instance: fonts built in
// one test are still cached in the next. The fixture only borrows that pointer.
class GlTextRendererTest : public QxTest::GlTest
{
  protected:
    void SetUp() override
    {
        QxTest::GlTest::SetUp();
        renderer = dynamic_cast<GlTextRendererQt*>(GlTextRenderer::instance());
        ASSERT_TRUE(renderer);
        target.reset(new QxTest::GlRenderTarget(kWidth, kHeight));
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit per pixel with the origin at the lower left, so world coordinates passed to
        // drawText3D can be compared directly with pixel positions.
        glOrtho(0.0, kWidth, 0.0, kHeight, -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glColor3f(kInk.x(), kInk.y(), kInk.z());
    }
    void TearDown() override
    {
        // The target is released before the base class tears down its part.
        target.reset();
        QxTest::resetMatrices();
        QxTest::GlTest::TearDown();
    }

    /// Clears, draws and reads the result.
    void draw(const std::function<void()>& drawing)
    {
        // A failed assertion in here ends only this helper and not the calling test. The pixels
        // are then not read, so later checks would see older contents.
        target->clear(Eigen::Vector3f::Zero());
        drawing();
        ASSERT_EQ(GLenum(GL_NO_ERROR), glGetError());
        target->read();
    }

    // The background is black, so a pixel with any colour channel above zero counts as text.
    static bool ink(const QxTest::Rgba& p) { return p[0] > 0.0f || p[1] > 0.0f || p[2] > 0.0f; }
    // The bounds come as left, bottom, right, top, with rows counted upwards.
    Eigen::Vector4i inkBounds() const { return target->bounds(&GlTextRendererTest::ink); }
    bool rowHasInk(int y) const
    {
        for (int x = 0; x < kWidth; ++x)
            if (ink(target->pixel(x, y)))
                return true;
        return false;
    }

    GlTextRendererQt* renderer = nullptr;
    std::unique_ptr<QxTest::GlRenderTarget> target;
    // A size of -1 stands for the default size, whose line step of 18 is the same as that of size
    // 12.
    const FontRecord font{-1, false, false, false};
};

} // namespace

TEST_F(GlTextRendererTest, LinesStackUpwardsFromTheBaseline)
{
    draw([&] { renderer->drawText2D(50, 100, "H\nH", font, TextAlign::Left, TextAlign::Baseline); });
    // Every ink pixel has the current colour.
    const int inkPixels = target->count(&GlTextRendererTest::ink);
    EXPECT_GT(inkPixels, 20);
    // Without tolerance: the glyphs are bitmaps, so a pixel has the full colour or none, with no
    // softened edges.
    EXPECT_EQ(inkPixels, target->count([](const QxTest::Rgba& p) { return isColor(p, kInk, 0.0f); }));
    // Baselines on rows 100 and 118 (the default size steps 18 rows).
    EXPECT_EQ(18, GlTextRenderer::lineStep(font));
    EXPECT_TRUE(rowHasInk(100));
    // H has no descender, so its lowest ink lies exactly on the baseline and the row beneath stays
    // empty.
    EXPECT_FALSE(rowHasInk(99));
    EXPECT_TRUE(rowHasInk(118));
    EXPECT_FALSE(rowHasInk(117));
    const Eigen::Vector4i box = inkBounds();
    EXPECT_EQ(100, box[1]);
    EXPECT_LT(box[3], 118 + 18);
    EXPECT_GE(box[0], 50);
    // Leaves room for the empty columns a glyph may have on its left.
    EXPECT_LE(box[0], 53);
    EXPECT_LT(box[2], 50 + renderer->textWidth("H", font));
}

TEST_F(GlTextRendererTest, AlignmentsMoveTheLine)
{
    const std::string text = "HH";
    const int width = renderer->textWidth(text, font);
    // Widths add up without kerning, which is what lets the shifts below be computed from the
    // total width.
    EXPECT_EQ(2 * renderer->textWidth("H", font), width);
    const int ascent = renderer->ascent(font), descent = renderer->descent(font);
    EXPECT_GT(ascent, 10);
    EXPECT_GT(descent, 0);
    draw([&] { renderer->drawText2D(100, 60, text, font, TextAlign::Left, TextAlign::Baseline); });
    const Eigen::Vector4i reference = inkBounds();
    struct Case
    {
        int hAlign;
        int vAlign;
        int dx;
        int dy;
    };
    // Shifts against the left and baseline drawing, with integer division as in the renderer. If
    // the ascent were 14 and the descent 3, Top would move the line by 3 - 14 = -11, VCenter by 3
    // - 7 = -4 and Bottom by 3.
    const Case cases[] = {
        {TextAlign::HCenter, TextAlign::Baseline, -(width / 2), 0},
        {TextAlign::Right, TextAlign::Baseline, -width, 0},
        {TextAlign::Left, TextAlign::Top, 0, descent - ascent},
        {TextAlign::Left, TextAlign::VCenter, 0, descent - ascent / 2},
        {TextAlign::Left, TextAlign::Bottom, 0, descent},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "alignment " << test.hAlign << ", " << test.vAlign);
        draw([&] { renderer->drawText2D(100, 60, text, font, test.hAlign, test.vAlign); });
        // All four edges must move by the same amount, so the ink keeps its size as well as its
        // offset.
        EXPECT_EQ(reference + Eigen::Vector4i(test.dx, test.dy, test.dx, test.dy), inkBounds());
    }
}

TEST_F(GlTextRendererTest, WorldPointsAreLabelledWhereTheyProject)
{
    struct Case
    {
        double z;
        bool clip;
        bool drawn;
    };
    // The orthographic range is -1 .. 1: z = -3 lies beyond the far plane.
    const Case cases[] = {{0.0, true, true}, {-3.0, true, false}, {-3.0, false, true}, {0.9, true, true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "z " << test.z << " clip " << test.clip);
        // The bare 0 and 2 act as left and baseline: ink starts at about column 60 and rests on
        // row 80. The second baseline is one line step higher, at 80 + 18 = 98.
        draw([&] { renderer->drawText3D(60.7, 80.2, test.z, "H\nH", font, 0, 2, test.clip); });
        if (!test.drawn) {
            EXPECT_EQ(0, target->count(&GlTextRendererTest::ink));
            continue;
        }
        const Eigen::Vector4i box = inkBounds();
        EXPECT_EQ(80, box[1]);
        EXPECT_GE(box[0], 60);
        EXPECT_LE(box[0], 63);
        EXPECT_TRUE(rowHasInk(98));
    }

    // A point in the eye plane of a perspective projection has no window position.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With this projection w is -z, so a point at z = 0 has w = 0 and cannot be divided into
    // window coordinates. Turning clipping off must not bring the text back.
    glFrustum(-1.0, 1.0, -1.0, 1.0, 1.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    for (bool clip : {true, false}) {
        draw([&] { renderer->drawText3D(0.5, 0.5, 0.0, "H", font, 0, 2, clip); });
        EXPECT_EQ(0, target->count(&GlTextRendererTest::ink));
    }
}

TEST_F(GlTextRendererTest, AnEmptyViewportGetsNoTextAndNoGlError)
{
    struct Case
    {
        int width;
        int height;
    };
    for (const Case& test : {Case{0, kHeight}, Case{kWidth, 0}}) {
        SCOPED_TRACE(testing::Message() << test.width << " x " << test.height);
        // draw() is not used because the viewport has to change between the clear and the text.
        target->clear(Eigen::Vector3f::Zero());
        glViewport(0, 0, test.width, test.height);
        renderer->drawText2D(20, 40, "Hello\nWorld", font, TextAlign::Left, TextAlign::Baseline);
        renderer->drawText3D(20.0, 40.0, 0.0, "Hello", font, TextAlign::Left, TextAlign::Baseline, false);
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
        // The full viewport is restored before the next case, and the whole target is then
        // searched for stray ink.
        glViewport(0, 0, kWidth, kHeight);
        target->read();
        EXPECT_EQ(0, target->count(&GlTextRendererTest::ink));
    }
}

TEST_F(GlTextRendererTest, EachFontIsBuiltOnce)
{
    const FontRecord bold(13, true, false, false);
    const FontRecord plain(13, false, false, false);
    EXPECT_EQ("Tahoma", bold.face);
    // The renderer outlives the tests, so only differences count. The test relies on neither font
    // of size 13 having been used before in this process; a cached one would not raise the count.
    const int before = renderer->buildCount();
    draw([&] { renderer->drawText2D(20, 20, "Ab", bold, 0, 2); });
    const int firstInk = target->count(&GlTextRendererTest::ink);
    draw([&] { renderer->drawText2D(20, 20, "Ab", bold, 0, 2); });
    // Two drawings with the same record raise the count by one, so the second came from the cache.
    EXPECT_EQ(before + 1, renderer->buildCount());
    EXPECT_EQ(firstInk, target->count(&GlTextRendererTest::ink));
    draw([&] { renderer->drawText2D(20, 20, "Ab", plain, 0, 2); });
    EXPECT_EQ(before + 2, renderer->buildCount());
    // Bold strokes cover more pixels, which shows that the plain font is not the cached bold one.
    EXPECT_LT(target->count(&GlTextRendererTest::ink), firstInk);
    // 18 rows for size 12, 20 for 13: (size * 1.5 + 0.5) truncated.
    EXPECT_EQ(20, GlTextRenderer::lineStep(plain));
}

TEST_F(GlTextRendererTest, CodeWithoutGlyphStillAdvances)
{
    EXPECT_GT(renderer->textWidth("\xff", font), 0);
    draw([&] { renderer->drawText2D(20, 20, "\xff", font, 0, 2); });
    EXPECT_EQ(0, target->count(&GlTextRendererTest::ink));
    // H is not a hex digit, so the escape ends before it. A letter from A to F in its place would
    // be read as part of the escape.
    draw([&] { renderer->drawText2D(20, 20, "\xffH", font, 0, 2); });
    EXPECT_GE(inkBounds()[0], 20 + renderer->textWidth("\xff", font));
}

// Sets each piece of state to something other than its usual value, so a renderer that resets to
// defaults instead of restoring would be noticed.
TEST_F(GlTextRendererTest, StateIsLeftAsItWas)
{
    GlProgram program("Mesh2DFS", "Mesh2DVS");
    // An active program would take over from the fixed-function drawing of text, so the renderer
    // has to put it aside and then make it current again.
    program.enable();
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glTranslated(1.0, 2.0, 0.0);
    glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
    GLdouble modelview[16], projection[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    renderer->drawText2D(20, 20, "State", font, 0, 2);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLint(program.programId()), current);
    program.disable();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(GL_MODELVIEW, mode);
    GLdouble after[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, after);
    // Compared exactly: a matrix that is saved and restored comes back bit for bit.
    EXPECT_TRUE(std::equal(after, after + 16, modelview));
    glGetDoublev(GL_PROJECTION_MATRIX, after);
    EXPECT_TRUE(std::equal(after, after + 16, projection));
    GLfloat color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    EXPECT_FLOAT_EQ(0.5f, color[1]);
    // Depth testing was switched on by this test and is switched off for those that follow.
    glDisable(GL_DEPTH_TEST);
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST_F(GlTextRendererTest, TextDrawsAgainAfterAnotherContextWentAway)
{
    // No other test here uses size 11, so this font is first built while the other context is
    // current.
    const FontRecord record(11, false, true, false);
    {
        QGLFormat format;
        format.setVersion(3, 3);
        format.setProfile(QGLFormat::CompatibilityProfile);
        // No share widget is passed, so OpenGL objects created in this context are not visible in
        // the test context and go away with it. The compatibility profile is needed for
        // fixed-function text.
        auto other = std::make_unique<QGLWidget>(format);
        other->resize(32, 32);
        // Asking for the id makes Qt create the native window without showing the widget.
        other->winId();
        ASSERT_TRUE(other->isValid());
        other->makeCurrent();
        renderer->drawText2D(5, 5, "Gone", record, 0, 2);
        other->doneCurrent();
    }
    // No context is current after the block, so the test context has to be selected before any
    // further OpenGL call.
    QxTest::GlTestContext::instance().makeCurrent();
    glColor3f(kInk.x(), kInk.y(), kInk.z());
    draw([&] { renderer->drawText2D(20, 20, "Here", record, 0, 2); });
    // Ink here means that the renderer did not rely on font objects belonging to the destroyed
    // context.
    EXPECT_GT(target->count([](const QxTest::Rgba& p) { return isColor(p, kInk, 0.0f); }), 10);
}
