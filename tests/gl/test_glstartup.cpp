// Start-up, error reporting and the perspective projection.
#include "gltesting.h"

#include "gl/glerror.h"
#include "gl/glstartup.h"

#include "childprocess.h"
#include "logcapture.h"

#include <cmath>
#include <functional>
#include <stdexcept>

using namespace Quendrix;

namespace {

class GlStartupTest : public QxTest::GlTest
{
};

// Hands the log4cxx constant out as a plain int, so that EXPECT_EQ compares and prints it as the
// captured levels are.
int infoLevel()
{
    return log4cxx::Level::INFO_INT;
}

} // namespace

TEST_F(GlStartupTest, StartupLogsVersionRendererAndGlslVersion)
{
    // Has to exist before initGl runs, because the lines it checks are logged during that call.
    QxTest::LogCapture log;
    std::string error;
    ASSERT_TRUE(initGl(&error)) << error;
    EXPECT_TRUE(error.empty());

    const auto version = log.find("OpenGL: ");
    const auto renderer = log.find("GPU: ");
    const auto glsl = log.find("GLSL: ");
    // An assertion and not an expectation, since the three results are dereferenced right below.
    ASSERT_TRUE(version && renderer && glsl) << log.all();
    EXPECT_EQ(infoLevel(), version->level);
    EXPECT_EQ(infoLevel(), renderer->level);
    EXPECT_EQ(infoLevel(), glsl->level);
    EXPECT_EQ(0u, version->text.find("OpenGL: "));
    EXPECT_NE(std::string::npos, version->text.find(reinterpret_cast<const char*>(glGetString(GL_VERSION))));
    EXPECT_FALSE(log.hasError("")) << log.all();

    // The context the shaders need.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Joins both numbers for a single comparison: 3.3 becomes 33 and 4.6 becomes 46, while 3.2
    // would give 32 and fail.
    EXPECT_GE(major * 10 + minor, 33);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_FALSE(profile & GL_CONTEXT_CORE_PROFILE_BIT)
        << "the fixed-function calls need a compatibility context";

    // The client states stay enabled for the render objects.
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
}

TEST(GlErrorMessage, NamesEveryCodeAndPrefixesTheFile)
{
    struct Case
    {
        GLenum code;
        const char* file;
        int line;
        const char* expected;
    };
    const Case cases[] = {
        {GL_INVALID_ENUM, nullptr, 0, "OpenGL error: Invalid enum"},
        {GL_INVALID_VALUE, nullptr, 0, "OpenGL error: Invalid value"},
        {GL_INVALID_OPERATION, nullptr, 0, "OpenGL error: Invalid operation"},
        {GL_STACK_OVERFLOW, nullptr, 0, "OpenGL error: Stack overflow"},
        {GL_STACK_UNDERFLOW, nullptr, 0, "OpenGL error: Stack underflow"},
        {GL_OUT_OF_MEMORY, nullptr, 0, "OpenGL error: Out of memory"},
        {GL_INVALID_FRAMEBUFFER_OPERATION, nullptr, 0, "OpenGL error: Invalid framebuffer operation"},
        {0x123A, nullptr, 0, "OpenGL error: Unknown error 0x123a"},
        {0x10, nullptr, 0, "OpenGL error: Unknown error 0x10"},
        {GL_INVALID_VALUE, "meshview.cpp", 7, "meshview.cpp line 7, OpenGL error: Invalid value"},
        {GL_INVALID_ENUM, "", 0, " line 0, OpenGL error: Invalid enum"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, glErrorMessage(c.file, c.line, c.code)) << std::hex << c.code;
}

TEST_F(GlStartupTest, PendingErrorIsLoggedAndThrown)
{
    struct Case
    {
        const char* what;
        std::function<void()> provoke;
        const char* file;
        int line;
        std::string expected;
    };
    // Each call breaks a rule of the OpenGL specification, which leaves a known code pending
    // without drawing anything.
    const Case cases[] = {
        {"negative line width", [] { glLineWidth(-1.0f); }, nullptr, 0, "OpenGL error: Invalid value"},
        {"negative line width with file", [] { glLineWidth(-1.0f); }, "glslice.cpp", 7,
         "glslice.cpp line 7, OpenGL error: Invalid value"},
        {"unknown capability", [] { glEnable(0x1234); }, nullptr, 0, "OpenGL error: Invalid enum"},
        {"mapping an unbound buffer", [] { glMapBuffer(GL_ARRAY_BUFFER, GL_READ_ONLY); }, nullptr, 0,
         "OpenGL error: Invalid operation"},
    };
    // Mapping a buffer gives an invalid operation only while none is bound to the target, so a
    // binding left by earlier code has to go first.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxTest::LogCapture log;
        c.provoke();
        try {
            checkGlError(c.file, c.line);
            // Reached only when checkGlError returns normally, which would mean that the pending
            // error was overlooked.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.expected, e.what());
        }
        EXPECT_TRUE(log.hasError(c.expected)) << log.all();
        // The error was consumed.
        EXPECT_EQ(0, checkGlError(nullptr, 0));
    }
}

TEST_F(GlStartupTest, NoPendingErrorReturnsZeroSilently)
{
    QxTest::LogCapture log;
    EXPECT_EQ(0, checkGlError(nullptr, 0));
    // A file name alone must not cause any output; the log is checked for both calls together.
    EXPECT_EQ(0, checkGlError("file.cpp", 3));
    EXPECT_TRUE(log.empty()) << log.all();
}

TEST_F(GlStartupTest, VideoMemoryWithoutDriverReportIsZero)
{
    // These two extensions are how NVIDIA and ATI drivers report memory. With either present the
    // result depends on the machine, so there is no fixed value to expect.
    if (GLEW_NVX_gpu_memory_info || GLEW_ATI_meminfo)
        GTEST_SKIP() << "this driver reports its video memory";
    QxTest::LogCapture log;
    EXPECT_EQ(0, logGpuMemory(true));
    EXPECT_FALSE(log.contains("Memory")) << log.all();
}

TEST_F(GlStartupTest, PerspectiveMatchesTheFixedFunctionProjection)
{
    glMatrixMode(GL_PROJECTION);
    // The projection is saved and put back, and the matrix mode returned to modelview, so that
    // later tests find the state they expect. The identity makes the matrix read back that of the
    // perspective alone.
    glPushMatrix();
    glLoadIdentity();
    perspectiveMatrix(60.0, 1.5, 10.0, 100000.0);
    double m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    // Half of the 60 degree vertical field of view. 1 / t is about 1.732, and divided by the
    // aspect of 1.5 the horizontal factor is about 1.155.
    const double t = std::tan(30.0 * M_PI / 180.0);
    // Listed in OpenGL's column-major order, so the -1 that copies -z into w is element 11 and the
    // depth offset is element 14.
    const double expected[16] = {1.0 / t / 1.5,
                                 0,
                                 0,
                                 0,
                                 0,
                                 1.0 / t,
                                 0,
                                 0,
                                 0,
                                 0,
                                 -100010.0 / 99990.0,
                                 -1,
                                 0,
                                 0,
                                 -2.0 * 100000.0 * 10.0 / 99990.0,
                                 0};
    // The tolerance grows with the expected value above 1: element 14 is about -20, so it may
    // differ by about 2e-5.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(expected[i], m[i], 1e-6 * std::max(1.0, std::abs(expected[i]))) << "element " << i;

    // Points on the near and far planes land on depth -1 and +1.
    for (double z : {-10.0, -100000.0}) {
        // For a point on the axis only these elements matter. At z = -10 clipZ is about 10.002 -
        // 20.002 = -10 and clipW is 10, which gives depth -1.
        const double clipZ = m[10] * z + m[14];
        const double clipW = m[11] * z;
        EXPECT_NEAR(z == -10.0 ? -1.0 : 1.0, clipZ / clipW, 1e-6);
    }
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

// A start-up on too old an OpenGL is reported, not crashed on. The driver's version is
// lowered in a child process, where this test does the checking.
TEST(GlStartupChild, OldDriverIsReported)
{
    // In an ordinary run the driver has its real version and the expectations below would fail,
    // hence the skip.
    if (!QxTest::isChildProcess())
        GTEST_SKIP() << "runs only in the child process of GlStartupTest.OldDriverFailsTheStartupCleanly";
    // Must come before the first use of the context instance, because the start-up messages
    // checked below are logged when it is created.
    QxTest::LogCapture log;
    const QxTest::GlTestContext& context = QxTest::GlTestContext::instance();
    EXPECT_FALSE(context.valid());
    EXPECT_NE(std::string::npos, context.error().find("OpenGL 3.3 not available")) << context.error();
    EXPECT_TRUE(log.hasError("OpenGL 3.3 not available")) << log.all();
    // The version found is logged even though the start-up fails.
    EXPECT_TRUE(log.contains("OpenGL: 3.2")) << log.all();
}

TEST_F(GlStartupTest, OldDriverFailsTheStartupCleanly)
{
    // Mesa reads this variable to report another version, with COMPAT asking for a compatibility
    // profile. It is set for the child alone, and the filter limits the child to the test above.
    EXPECT_TRUE(
        QxTest::passesInChildProcess("GlStartupChild.*", {{"MESA_GL_VERSION_OVERRIDE", "3.2COMPAT"}}));
}

TEST_F(GlStartupTest, MissingContextIsReported)
{
    QxTest::GlTestContext::instance().widget()->doneCurrent();
    std::string error;
    QxTest::LogCapture log;
    // The result is only stored here. The context is made current again before anything is
    // checked, so a failed expectation cannot leave the following tests without one.
    const bool ok = initGl(&error);
    QxTest::GlTestContext::instance().makeCurrent();
    ASSERT_TRUE(initGl()); // restores the loader for the tests that follow
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    // The text handed back to the caller has to be found in the log as well.
    EXPECT_TRUE(log.hasError(error)) << log.all();
}
