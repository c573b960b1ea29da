// Framebuffer objects: where textures are attached, the draw-buffer list and the status check.
#include "gltesting.h"

#include "gl/glframebuffer.h"
#include "gl/glimage.h"

#include "core/memimage.h"
#include "core/typedimage.h"

#include "logcapture.h"

#include <memory>
#include <stdexcept>

using namespace Quendrix;

namespace {

class GlFramebufferTest : public QxTest::GlTest
{
  protected:
    // The framebuffer binding is context state and would carry over into the next test. Unbinding
    // comes before the base class call so that an error it raises is dropped as well.
    void TearDown() override
    {
        GlFramebuffer::unbind();
        QxTest::GlTest::TearDown();
    }

    static GLint attachment(GLenum point, GLenum name)
    {
        // This asks about the framebuffer bound at the time. The start value -1 keeps a failed
        // query apart from the valid answers 0, GL_NONE and GL_FALSE.
        GLint value = -1;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point, name, &value);
        return value;
    }
};

// The shape decides the kind of texture: the tests use several slices for a 3-D texture and a
// height of 1 for a 1-D one.
std::unique_ptr<GlImage> colorTexture(int width, int height, int slices = 1)
{
    return std::make_unique<GlImage>(TypeCode::UnsignedByte, width, height, slices, 4);
}

} // namespace

TEST_F(GlFramebufferTest, AttachesEachTextureAtItsPoint)
{
    GlFramebuffer framebuffer;
    EXPECT_NE(0u, framebuffer.id());
    framebuffer.bind();
    auto color = colorTexture(8, 8);
    auto second = colorTexture(8, 8);
    GlImage depth(TypeCode::Float, 8, 8, 1, 1, GL_DEPTH_COMPONENT24);
    auto volume = colorTexture(8, 8, 4);
    auto line = colorTexture(8, 1);

    // The same colour texture twice at index 0 is listed once.
    framebuffer.attach(color.get(), 0, 0);
    framebuffer.attach(color.get(), 0, 0);
    EXPECT_EQ(std::vector<GLenum>{GL_COLOR_ATTACHMENT0_EXT}, framebuffer.drawBuffers());
    EXPECT_EQ(GLint(color->textureId()),
              attachment(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));

    // Depth formats go to the depth point and stay out of the list.
    framebuffer.attach(&depth, 3, 0);
    EXPECT_EQ(GLint(depth.textureId()),
              attachment(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
    // The index 3 given for the depth texture has no effect on colour point 3. The object type is
    // queried because GL allows that on an empty point, where it answers GL_NONE.
    EXPECT_EQ(GL_NONE, attachment(GL_COLOR_ATTACHMENT3, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE));
    EXPECT_EQ(1u, framebuffer.drawBuffers().size());

    // A 3-D texture at one slice, or layered as a whole.
    framebuffer.attach(volume.get(), 1, 2);
    // The last argument of attach is the slice: 2 selects that single layer, while -1 below
    // attaches the whole volume as a layered target.
    EXPECT_EQ(2, attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER));
    EXPECT_EQ(GL_FALSE, attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_LAYERED));
    framebuffer.attach(volume.get(), 2, -1);
    EXPECT_EQ(GL_TRUE, attachment(GL_COLOR_ATTACHMENT2, GL_FRAMEBUFFER_ATTACHMENT_LAYERED));
    EXPECT_EQ(GLint(volume->textureId()),
              attachment(GL_COLOR_ATTACHMENT2, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));

    // A 1-D texture.
    framebuffer.attach(line.get(), 4, 0);
    EXPECT_EQ(GLint(line->textureId()),
              attachment(GL_COLOR_ATTACHMENT4, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
    // The list names the points in use and does not close gaps: index 3 held the depth texture, so
    // 4 follows 2.
    const std::vector<GLenum> expected = {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT,
                                          GL_COLOR_ATTACHMENT2_EXT, GL_COLOR_ATTACHMENT4_EXT};
    EXPECT_EQ(expected, framebuffer.drawBuffers());

    // Detaching has to clear the GL attachment and drop the entry from the list, leaving three of
    // the four.
    framebuffer.detach(1);
    EXPECT_EQ(0, attachment(GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME));
    EXPECT_EQ(3u, framebuffer.drawBuffers().size());
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

TEST_F(GlFramebufferTest, CompleteTargetsReceiveTheDrawing)
{
    auto color = colorTexture(4, 2);
    GlImage depth(TypeCode::Float, 4, 2, 1, 1, GL_DEPTH_COMPONENT24);
    GlFramebuffer framebuffer;
    framebuffer.bind();
    framebuffer.attach(color.get(), 0, 0);
    framebuffer.attach(&depth, 0, 0);
    // setDrawBuffers also checks completeness and throws when that fails, so it comes after both
    // textures are attached.
    EXPECT_NO_THROW(framebuffer.setDrawBuffers());
    // The viewport is not part of the framebuffer object, so it is saved and put back by hand for
    // later drawing.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(0, 0, 4, 2);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    GlFramebuffer::unbind();
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);

    std::unique_ptr<MemImage> pixels(color->toMemImage());
    ASSERT_TRUE(pixels);
    const auto* bytes = static_cast<const unsigned char*>(pixels->data());
    // 4 x 2 pixels with four bytes each: pixel i starts at byte 4 * i. Green was cleared to 0.5,
    // which is 127.5 in 8 bits and may round either way, hence the tolerance.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(255, bytes[4 * i]);
        EXPECT_NEAR(128, bytes[4 * i + 1], 1);
        EXPECT_EQ(0, bytes[4 * i + 2]);
    }
}

TEST_F(GlFramebufferTest, IncompleteFramebufferIsLoggedAndThrown)
{
    GlFramebuffer framebuffer;
    framebuffer.bind();
    // The capture must exist before the failing call. The exception text is general, and the
    // reason is found in the log alone.
    QxTest::LogCapture log;
    try {
        framebuffer.setDrawBuffers();
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("OpenGL framebuffer error", error.what());
    }
    EXPECT_TRUE(log.hasError("OpenGL framebuffer error: Incomplete missing attachment")) << log.all();

    // Detaching the only colour texture leaves it incomplete again.
    auto color = colorTexture(4, 4);
    // Attaching a texture after the failure makes the same object usable again; a failed check
    // leaves no lasting state behind.
    framebuffer.attach(color.get(), 0, 0);
    EXPECT_NO_THROW(framebuffer.setDrawBuffers());
    framebuffer.detach(0);
    EXPECT_TRUE(framebuffer.drawBuffers().empty());
    // checkStatus is called directly here, so the check is shown to throw without going through
    // setDrawBuffers.
    EXPECT_THROW(framebuffer.checkStatus(), std::runtime_error);
}

// A plain TEST without the fixture: turning a code into text needs no current context. An unlisted
// code comes back as lower-case hex, so 0x123A reads "0x123a".
TEST(GlFramebufferStatus, NamesOfTheStatusCodes)
{
    const std::pair<GLenum, const char*> cases[] = {
        {GL_FRAMEBUFFER_UNDEFINED, "Framebuffer undefined"},
        {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT, "Incomplete attachment"},
        {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT, "Incomplete missing attachment"},
        {GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT, "Incomplete dimensions"},
        {GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT, "Incomplete formats"},
        {GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT, "Incomplete draw buffer"},
        {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT, "Incomplete read buffer"},
        {GL_FRAMEBUFFER_UNSUPPORTED_EXT, "Framebuffer unsupported"},
        {GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, "Incomplete multisample"},
        {0x123A, "Unknown error 0x123a"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.second, GlFramebuffer::statusName(test.first));
}

TEST_F(GlFramebufferTest, DestructorDeletesTheName)
{
    GLuint id = 0;
    {
        GlFramebuffer framebuffer;
        id = framebuffer.id();
        framebuffer.bind();
        // A generated name counts as a framebuffer only after its first bind, so bind() has to
        // come before this check for the false after the scope to prove deletion.
        EXPECT_TRUE(glIsFramebuffer(id));
        GlFramebuffer::unbind();
    }
    EXPECT_FALSE(glIsFramebuffer(id));
}
