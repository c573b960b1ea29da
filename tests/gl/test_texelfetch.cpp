// Texel read-back: exact values of one voxel of a texture, and the state the read-back leaves.
#include "slicetesting.h"

#include "gl/glerror.h"
#include "gl/glframebuffer.h"
#include "gl/glimage.h"
#include "gl/glprogram.h"
#include "gl/gltransformstate.h"
#include "gl/texelfetch.h"

#include <QGLWidget>

#include <array>
#include <memory>

using namespace Quendrix;

namespace {

// Uploads small memory images as textures, reads single voxels back through texelFetchValues and
// compares them with the source data, the surrounding GL state and the survival of GL names. The
// fixture adds nothing to GlTest, so the tests share no members of their own; what links them is
// the GL context, which is why changed state and surviving names are put right before a test ends.
// The last test needs its order of steps: read in the first context, read in a second one, then
// return to the first.
class TexelFetchTest : public QxTest::GlTest
{
};

} // namespace

TEST_F(TexelFetchTest, ReadsExactTexels)
{
    // Float RGBA with values outside 0 .. 1.
    std::vector<double> values;
    // Gives 48 values from -3.0 to 14.39, so clamping to the normalised range would show up in the
    // comparison.
    for (int i = 0; i < 4 * 3 * 4; ++i)
        values.push_back(0.37 * i - 3.0);
    auto flat = QxTest::makeMemImage(TypeCode::Float, 4, 3, 1, 4, values);
    GlImage flatTexture(*flat);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::vector<float> texel = texelFetchValues(&flatTexture, x, y, 0);
            ASSERT_EQ(4u, texel.size());
            // Channels run fastest, then x, then y: texel (2, 1), channel 3 is index (1 * 4 + 2) *
            // 4 + 3 = 27, which holds 6.99. Both sides are floats, so equality is exact.
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(float(flat->valueAt(std::uint64_t((y * 4 + x) * 4 + c))), texel[size_t(c)])
                    << x << "," << y << " channel " << c;
        }

    // A 16-bit volume: normalised, the grey value in red, green and blue, alpha 1.
    std::vector<double> depths;
    // The largest value is 2111 * 29 + 5 = 61224, which still fits 16 bits.
    for (int i = 0; i < 3 * 2 * 5; ++i)
        depths.push_back(2111.0 * i + 5);
    auto volume = QxTest::makeMemImage(TypeCode::UnsignedShort, 3, 2, 5, 1, depths);
    GlImage volumeTexture(*volume);
    for (int z = 0; z < 5; ++z) {
        const std::vector<float> texel = texelFetchValues(&volumeTexture, 2, 1, z);
        const float expected = float(volume->value(2, 1, z, 0) / 65535.0);
        // Dividing by 65535 may round differently on the two sides; just below 1 the tolerance
        // admits one float step. A stored 10560 comes to about 0.1611.
        EXPECT_NEAR(expected, texel[0], 1e-7f) << z;
        EXPECT_EQ(texel[0], texel[1]);
        EXPECT_EQ(texel[0], texel[2]);
        EXPECT_EQ(1.0f, texel[3]);
    }
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(TexelFetchTest, PreambleMarksVolumes)
{
    EXPECT_EQ("", texelFetchPreamble(1));
    EXPECT_EQ("#define IS3D\n", texelFetchPreamble(2));
    EXPECT_EQ("#define IS3D\n", texelFetchPreamble(40));
}

TEST_F(TexelFetchTest, ViewportMatricesAndClientArraysComeBack)
{
    auto image = QxTest::makeMemImage(TypeCode::Float, 2, 2, 1, 1, {0.25, 0.5, 0.75, 1.0});
    GlImage texture(*image);
    QxTest::GlFloatTarget target(8, 8);
    ASSERT_TRUE(target.complete());
    // The numbers here and in the matrices below differ from one another and from the defaults, so
    // a viewport or matrix left behind by the read-back fails the comparison.
    glViewport(1, 2, 5, 6);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-3, 4, -5, 6, -7, 8);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(1, 2, 3);
    glRotated(30, 0, 0, 1);
    // One array is on and the other off, so a read-back that left both in the same state is
    // caught.
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    // Static because GL keeps the bare address, which stays set in the context after the test
    // returns.
    static const GLfloat ownArray[12] = {};
    glVertexPointer(2, GL_FLOAT, 0, ownArray);
    glTexCoordPointer(3, GL_FLOAT, 12, ownArray);
    const GlTransformState before(true);

    // Column 0 of row 1 is element 1 * 2 + 0 = 2, hence 0.75.
    EXPECT_EQ(0.75f, texelFetchValues(&texture, 0, 1, 0)[0]);

    const GlTransformState after(true);
    EXPECT_EQ(before.viewport, after.viewport);
    EXPECT_EQ(before.projection, after.projection);
    EXPECT_EQ(before.modelview, after.modelview);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    void* pointer = nullptr;
    GLint size = 0, stride = 0;
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
    glGetIntegerv(GL_VERTEX_ARRAY_SIZE, &size);
    EXPECT_EQ(static_cast<const void*>(ownArray), pointer);
    EXPECT_EQ(2, size);
    glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
    glGetIntegerv(GL_TEXTURE_COORD_ARRAY_STRIDE, &stride);
    EXPECT_EQ(static_cast<const void*>(ownArray), pointer);
    EXPECT_EQ(12, stride);
    glEnableClientState(GL_VERTEX_ARRAY); // as the start-up leaves it
    // As the read-back leaves it: the window's framebuffer is bound again.
    GLint framebuffer = -1;
    // The variable starts at -1, so a query that writes nothing cannot pass for framebuffer 0.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(0, framebuffer);
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(TexelFetchTest, NullTextureGivesZeros)
{
    EXPECT_EQ(std::vector<float>(4, 0.0f), texelFetchValues(nullptr, 0, 0, 0));
}

TEST_F(TexelFetchTest, DroppedNamesOutliveTheirObjects)
{
    // What the read-back lets go of when its context is not current: the objects go, their
    // names stay for the context they belong to.
    GLuint texture = 0, framebuffer = 0, program = 0;
    {
        GlImage image(TypeCode::Float, 2, 2, 1, 4);
        GlFramebuffer buffer;
        GlProgram shaders("TexelFetch", nullptr, nullptr, texelFetchPreamble(1).c_str());
        // The names are copied first, since the objects report 0 once they have dropped them.
        texture = image.textureId();
        framebuffer = buffer.id();
        program = shaders.programId();
        // A generated framebuffer name becomes an object only when bound; without that
        // glIsFramebuffer would be false.
        buffer.bind();
        GlFramebuffer::unbind();
        image.dropGlName();
        buffer.dropGlName();
        shaders.dropGlNames();
        EXPECT_EQ(0u, image.textureId());
        EXPECT_EQ(0u, buffer.id());
        EXPECT_EQ(0u, shaders.programId());
        EXPECT_TRUE(shaders.shaders().empty());
    }
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(glIsFramebuffer(framebuffer));
    EXPECT_TRUE(glIsProgram(program));
    // No object owns these names now, so the test deletes them itself.
    glDeleteTextures(1, &texture);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteProgram(program);
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(TexelFetchTest, AContextThatDoesNotShareGetsItsOwnResourcesAndKeepsItsObjects)
{
    auto image = QxTest::makeMemImage(TypeCode::Float, 2, 2, 1, 1, {0.25, 0.5, 0.75, 1.0});
    {
        GlImage texture(*image);
        ASSERT_EQ(0.5f, texelFetchValues(&texture, 1, 0, 0)[0]);
    }

    // A second window with a context of its own: the read-back's objects of the first one are
    // let go there without touching the second context's objects of the same names.
    QGLWidget other(QxTest::GlTestContext::instance().widget()->format());
    other.resize(16, 16);
    // Asking for the window id makes Qt create the native window, although the widget is not
    // shown.
    other.winId();
    ASSERT_TRUE(other.isValid());
    ASSERT_FALSE(other.isSharing());
    other.makeCurrent();
    {
        std::vector<GLuint> names(8);
        glGenTextures(GLsizei(names.size()), names.data());
        for (GLuint name : names) {
            // glGenTextures merely reserves names; binding makes them textures, which the
            // glIsTexture check below relies on.
            glBindTexture(GL_TEXTURE_2D, name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        GlImage texture(*image);
        EXPECT_EQ(0.25f, texelFetchValues(&texture, 0, 0, 0)[0]);
        // Deleting the first context's names while this one is current would remove textures here
        // that have the same numbers.
        for (GLuint name : names)
            EXPECT_TRUE(glIsTexture(name)) << name;
        glDeleteTextures(GLsizei(names.size()), names.data());
        EXPECT_EQ(0, checkGlError(nullptr, 0));
    }
    other.doneCurrent();

    // The inner block has already destroyed its texture while the second context was current. From
    // here a new upload and read show that the read-back also works after switching back.
    QxTest::GlTestContext::instance().makeCurrent();
    GlImage texture(*image);
    EXPECT_EQ(0.5f, texelFetchValues(&texture, 1, 0, 0)[0]);
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}
