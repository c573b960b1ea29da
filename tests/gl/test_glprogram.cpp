// Shader programs: sources, preambles, builds, uniforms, textures and decorators.
#include "gltesting.h"

#include "gl/glerror.h"
#include "gl/glimage.h"
#include "gl/glprogram.h"

#include "core/typedimage.h"

#include "logcapture.h"
#include "testing.h"

#include <QDir>

#include <array>
#include <cstring>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

// For the tests that need GL; the text functions are checked with plain TEST. A typical test
// writes small shaders to a temporary folder, builds a program from them, and then reads the
// result back from the driver: shader source, uniform values, texture bindings or a drawn pixel.
// Most also check that no GL error is left behind.
class GlProgramTest : public QxTest::GlTest
{
};

void writeFile(const std::string& path, const std::string& text)
{
    // Binary mode keeps line ends as written on each platform, which matters where the driver's
    // copy of a source is compared with the original text character by character.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

/// Source text the driver holds for a shader.
std::string shaderSource(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
    // The queried length includes the terminating null. At least one character is reserved, so
    // that &text[0] is a valid address even for a shader without source.
    std::string text(size_t(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderSource(shader, length, &written, &text[0]);
    // The written count excludes the terminating null, so this trims the string to the text itself
    // and makes it empty when there was no source.
    text.resize(size_t(written));
    return text;
}

// Passes positions through without any matrix, so a quad from -1 to 1 fills the viewport whatever
// matrices are loaded.
const char* kFlatVertex = "#version 330 compatibility\n"
                          "void main() { gl_Position = gl_Vertex; }\n";

/// Red with RED defined, green otherwise; a preamble in front of the version line would not compile.
const char* kSwitchFragment = "#version 330 compatibility\n"
                              "out vec4 fragColor;\n"
                              "void main() {\n"
                              "#ifdef RED\n"
                              "    fragColor = vec4(1.0, 0.0, 0.0, 1.0);\n"
                              "#else\n"
                              "    fragColor = vec4(0.0, 1.0, 0.0, 1.0);\n"
                              "#endif\n"
                              "}\n";

/// Folder with the two test shaders; returns a source path inside it.
std::string switchShaderPath()
{
    const std::string dir = QxTest::makeTempDir();
    writeFile(dir + "/SwitchFS.gl", kSwitchFragment);
    writeFile(dir + "/FlatVS.gl", kFlatVertex);
    // No file of this name is created. A program uses just the folder part of its source path and
    // finds its shaders there by name with .gl appended.
    return dir + "/program.txt";
}

/// Draws a full-viewport quad with the program and returns the centre pixel.
std::vector<int> drawQuad(GlProgram& program)
{
    glViewport(0, 0, 8, 8);
    // Black is neither of the colours that the switch shader writes, so a draw that had no effect
    // gives {0, 0, 0} and cannot pass for a result.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program.enable();
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    program.disable();
    unsigned char pixel[4] = {0, 0, 0, 0};
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return {pixel[0], pixel[1], pixel[2]};
}

// Makes both the calls and their order visible: the ids pile up in the caller's list, and the
// uniform keeps the id of the decorator that ran last. The list is not owned and must outlive the
// decorator.
class CountingDecorator : public GlProgramDecorator
{
  public:
    explicit CountingDecorator(std::vector<int>* order, int id) : m_order(order), m_id(id) {}
    void apply(GlProgram* program) override
    {
        m_order->push_back(m_id);
        program->setUniform("level", float(m_id));
    }

  private:
    std::vector<int>* m_order;
    int m_id;
};

} // namespace

TEST(GlProgramText, PreambleGoesAfterALeadingVersionLine)
{
    struct Case
    {
        const char* what;
        std::string text, defines, expected;
    };
    // The preamble goes behind the first line only if the text starts with the version directive
    // at its very first character and that line ends in a newline. A comment, a space or a missing
    // line end sends it to the front. Nothing is added to separate it: in the last case the text's
    // own blank line supplies the newline after "#define A".
    const Case cases[] = {
        {"version first", "#version 330\nvoid main(){}\n", "#define A\n",
         "#version 330\n#define A\nvoid main(){}\n"},
        {"comment before version", "// x\n#version 330\nvoid main(){}\n", "#define A\n",
         "#define A\n// x\n#version 330\nvoid main(){}\n"},
        {"lone version line", "#version 330", "#define A\n", "#define A\n#version 330"},
        {"no version", "void main(){}\n", "#define A\n#define B\n", "#define A\n#define B\nvoid main(){}\n"},
        {"indented version", " #version 330\nx\n", "#define A\n", "#define A\n #version 330\nx\n"},
        {"windows line end", "#version 330\r\nx\r\n", "#define A\n", "#version 330\r\n#define A\nx\r\n"},
        {"empty preamble", "#version 330\nx\n", "", "#version 330\nx\n"},
        {"preamble without newline", "#version 330\n\nx\n", "#define A", "#version 330\n#define A\nx\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, GlProgram::applyPreamble(c.text, c.defines)) << c.what;
}

TEST(GlProgramText, SourceDirectoryIsEverythingUpToTheLastSeparator)
{
    // Slash and backslash both count, whichever comes last, and the separator stays in the result
    // so that a file name can be appended directly. Without one the result is empty, which stands
    // for the working directory.
    EXPECT_EQ("shaders/mesh/", GlProgram::sourceDirectory("shaders/mesh/program.txt"));
    EXPECT_EQ("c:\\shaders\\", GlProgram::sourceDirectory("c:\\shaders\\x"));
    EXPECT_EQ("a\\b/", GlProgram::sourceDirectory("a\\b/c"));
    EXPECT_EQ("", GlProgram::sourceDirectory("program.txt"));
    EXPECT_EQ("", GlProgram::sourceDirectory(""));
}

// Every program of the application builds from the built-in sources in each variant its users ask for.
TEST_F(GlProgramTest, EveryBuiltInProgramBuilds)
{
    struct Case
    {
        // A null name leaves the stage out, and the fixed-function stage takes its place.
        const char *fragment, *vertex, *geometry;
        std::vector<std::string> variants;
    };
    const Case cases[] = {
        {"Mesh3DFS", "Mesh3DVS", nullptr, {""}},
        {"Mesh2DFS", "Mesh2DVS", "Mesh2DGS", {""}},
        {"PointCloudFragment",
         "PointCloudVertex",
         nullptr,
         {"", "#define COLOR_MAP\n", "#define COLOR_MAP\n#define DEPTH_TO_COLOR_MAP"}},
        {"DepthMapVis", nullptr, nullptr, {""}},
        {"SliceView",
         nullptr,
         nullptr,
         {"", "#define CUBIC\n", "#define MASK\n", "#define CUBIC\n#define MASK\n", "#define SLICE3D\n",
          "#define SLICE3D\n#define THICK\n",
          "#define SLICE3D\n#define THICK\n#define THICKMAX\n#define CUBIC\n#define MASK\n"}},
        {"CropMeshFragment", "CropMeshVertex", nullptr, {""}},
        {"CleanMeshFragment", "CleanMeshVertex", nullptr, {""}},
        {"ColorMeshFragment", "ColorMeshVertex", nullptr, {""}},
        {"Increment", "Histogram", nullptr, {""}},
        {"TexelFetch", nullptr, nullptr, {"", "#define IS3D\n"}},
    };
    for (const Case& c : cases) {
        for (const std::string& defines : c.variants) {
            SCOPED_TRACE(std::string(c.fragment) + " with \"" + defines + "\"");
            // A fresh capture for each variant, so that a message belongs to the variant named in
            // the trace.
            QxTest::LogCapture log;
            try {
                GlProgram program(c.fragment, c.vertex, c.geometry, defines.c_str(), kEmbeddedShaderPath);
                EXPECT_NE(0u, program.programId());
                // One shader object per named stage: three for Mesh2D, which has a geometry stage,
                // and one for DepthMapVis.
                EXPECT_EQ(size_t(1 + (c.vertex ? 1 : 0) + (c.geometry ? 1 : 0)), program.shaders().size());
            } catch (const std::exception& e) {
                // Caught here so that one variant that fails to build is reported with its log and
                // the remaining ones still run.
                ADD_FAILURE() << e.what() << "\n" << log.all();
            }
            EXPECT_FALSE(log.hasError("")) << log.all();
        }
    }
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlProgramTest, PreambleLandsAfterTheVersionLine)
{
    const std::string path = switchShaderPath();
    GlProgram program("SwitchFS", "FlatVS", nullptr, "#define RED\n", path.c_str());
    EXPECT_EQ((std::vector<std::string>{"SwitchFS", "FlatVS"}), program.shaderNames());
    // A position of 0 demands that the driver's text begins with exactly these two lines, so
    // nothing may come before the version line.
    EXPECT_EQ(0u, shaderSource(program.shaders()[0]).find("#version 330 compatibility\n#define RED\n"));
    EXPECT_EQ((std::vector<int>{255, 0, 0}), drawQuad(program));
    EXPECT_EQ(1, program.buildCount());

    // The same text again does not rebuild; another one rebuilds in place.
    const GLuint id = program.programId();
    program.setDefines("#define RED\n");
    EXPECT_EQ(1, program.buildCount());
    program.setDefines("");
    EXPECT_EQ(2, program.buildCount());
    // The rebuild keeps the GL program object, so an id fetched earlier stays usable.
    EXPECT_EQ(id, program.programId());
    // Without a preamble the driver holds the file's text unchanged.
    EXPECT_EQ(kSwitchFragment, shaderSource(program.shaders()[0]));
    EXPECT_EQ((std::vector<int>{0, 255, 0}), drawQuad(program));
    program.setDefines("#define RED\n");
    // Returning to an earlier preamble builds again: just the current text is compared, and former
    // builds are not kept.
    EXPECT_EQ(3, program.buildCount());
    EXPECT_EQ((std::vector<int>{255, 0, 0}), drawQuad(program));
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlProgramTest, MissingSourcesFailWithMissingShader)
{
    struct Case
    {
        const char* what;
        const char* fragment;
        std::string sourcePath;
        std::string logged;
    };
    const std::string dir = QxTest::makeTempDir();
    // The log message tells the two ways of looking up apart: "missing!" for built-in sources,
    // "not found!" for files. The last case names a shader that does exist among the built-in
    // ones, which shows that an empty folder is not made up for from there.
    const Case cases[] = {
        {"not built in", "NoSuchShader", kEmbeddedShaderPath, "OpenGL shader NoSuchShader missing!"},
        {"built-in name with another extension", "Reduction", kEmbeddedShaderPath,
         "OpenGL shader Reduction missing!"},
        {"no such file", "Mesh3DFS", dir + "/program.txt", "OpenGL shader Mesh3DFS not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxTest::LogCapture log;
        try {
            GlProgram program(c.fragment, nullptr, nullptr, nullptr, c.sourcePath.c_str());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // The exception carries the same text in all three cases; the shader's name appears in
            // the log alone.
            EXPECT_STREQ("Missing shader", e.what());
        }
        EXPECT_TRUE(log.hasError(c.logged)) << log.all();
    }
}

TEST_F(GlProgramTest, FilesAreLoadedFromTheSourcePathFolder)
{
    const std::string root = QxTest::makeTempDir();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/first/second")));
    writeFile(root + "/first/second/SwitchFS.gl", kSwitchFragment);
    writeFile(root + "/first/second/FlatVS.gl", kFlatVertex);
    {
        // The last part of the path names no file, and it need not: everything after the final
        // separator is ignored.
        GlProgram program("SwitchFS", "FlatVS", nullptr, nullptr, (root + "/first/second/anything").c_str());
        EXPECT_EQ((std::vector<int>{0, 255, 0}), drawQuad(program));
    }

    // Without a separator the working directory is meant.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root + "/first/second")));
    try {
        GlProgram program("SwitchFS", "FlatVS", nullptr, "#define RED\n", "anything");
        EXPECT_EQ((std::vector<int>{255, 0, 0}), drawQuad(program));
        // An empty path means the working directory too. This program also does without a vertex
        // source.
        GlProgram emptyPath("SwitchFS", nullptr, nullptr, nullptr, "");
        EXPECT_EQ("", emptyPath.sourcePath());
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    QDir::setCurrent(previous);
}

TEST_F(GlProgramTest, BuildErrorsAreLoggedAndThrown)
{
    const std::string dir = QxTest::makeTempDir();
    writeFile(dir + "/BrokenFS.gl", "#version 330 compatibility\nvoid main() { this is not glsl }\n");
    writeFile(dir + "/SwitchFS.gl", kSwitchFragment);
    {
        QxTest::LogCapture log;
        try {
            // The failed compile does not end the build at once. Linking is still tried, so both
            // errors reach the log before the single exception is thrown.
            GlProgram program("BrokenFS", nullptr, nullptr, nullptr, (dir + "/p").c_str());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Error creating shader program", e.what());
        }
        EXPECT_TRUE(log.hasError("Error compiling shader BrokenFS")) << log.all();
        EXPECT_TRUE(log.hasError("Error linking GLSL program!")) << log.all();
        EXPECT_TRUE(log.contains("Shader info log: ")) << log.all();
    }
    // A preamble that breaks the program: kept, and the error reaches the caller.
    GlProgram program("SwitchFS", nullptr, nullptr, nullptr, (dir + "/p").c_str());
    QxTest::LogCapture log;
    // The macro renames the shader's main function, which leaves the program without an entry
    // point, so the build fails at linking. The new text is stored all the same, and the object
    // can be rebuilt by a different preamble.
    EXPECT_THROW(program.setDefines("#define main broken\n"), std::runtime_error);
    EXPECT_EQ("#define main broken\n", program.defines());
    EXPECT_TRUE(log.hasError("Error linking GLSL program!")) << log.all();
    // A working preamble afterwards rebuilds it.
    program.setDefines("#define RED\n");
    EXPECT_EQ((std::vector<int>{255, 0, 0}), drawQuad(program));
}

TEST_F(GlProgramTest, TexturesBindToConsecutiveUnits)
{
    const std::string dir = QxTest::makeTempDir();
    writeFile(dir + "/ThreeFS.gl",
              "#version 330 compatibility\n"
              "uniform sampler2D a;\nuniform sampler2D b;\nuniform sampler3D c;\n"
              "out vec4 fragColor;\n"
              "void main() { fragColor = texture(a, vec2(0.5)) + texture(b, vec2(0.5)) + "
              "texture(c, vec3(0.5)); }\n");
    GlProgram program("ThreeFS", nullptr, nullptr, nullptr, (dir + "/p").c_str());
    GlImage first(TypeCode::UnsignedByte, 4, 4, 1, 1);
    GlImage second(TypeCode::UnsignedByte, 4, 4, 1, 3);
    // Two slices make this a 3-D texture, unlike the two above. It therefore has to match a
    // sampler3D and is looked up under the 3-D binding below.
    GlImage third(TypeCode::Float, 4, 4, 2, 1);

    // Asks the program which unit a sampler reads from. It starts at -1, which is no valid unit,
    // so a failed query cannot look like unit 0.
    const auto samplerUnit = [&](const char* name) {
        GLint unit = -1;
        glGetUniformiv(program.programId(), glGetUniformLocation(program.programId(), name), &unit);
        return unit;
    };
    // Asks the context which texture sits on a unit. As a side effect that unit stays the active
    // one, so later calls must not count on unit 0 being active.
    const auto boundOn = [](int unit, GLenum binding) {
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        GLint id = 0;
        glGetIntegerv(binding, &id);
        return GLuint(id);
    };

    program.enable();
    program.setTexture("a", &first);
    program.setTexture("nothing", nullptr); // takes no unit
    // Gets unit 1, directly after the first image, because the null image before it used none up.
    program.setTexture("b", &second);
    program.setTexture("c", &third);
    EXPECT_EQ((std::vector<GlImage*>{&first, &second, &third}), program.boundTextures());
    EXPECT_EQ(0, first.boundUnit());
    EXPECT_EQ(1, second.boundUnit());
    EXPECT_EQ(2, third.boundUnit());
    EXPECT_EQ(0, samplerUnit("a"));
    EXPECT_EQ(1, samplerUnit("b"));
    EXPECT_EQ(2, samplerUnit("c"));
    EXPECT_EQ(first.textureId(), boundOn(0, GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(second.textureId(), boundOn(1, GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(third.textureId(), boundOn(2, GL_TEXTURE_BINDING_3D));

    // Takes the textures off their units and empties the list. The list's length decides the next
    // unit, so leaving this call out would let the numbers climb from one draw to the next.
    program.unbindTextures();
    EXPECT_TRUE(program.boundTextures().empty());
    EXPECT_EQ(0u, boundOn(0, GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(0u, boundOn(1, GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(0u, boundOn(2, GL_TEXTURE_BINDING_3D));

    // The next draw starts at unit 0 again.
    program.setTexture("c", &third);
    // The same sampler was on unit 2 before. Its uniform has to be written again with each
    // binding, or the shader would go on reading the unit that is now empty.
    EXPECT_EQ(0, third.boundUnit());
    EXPECT_EQ(0, samplerUnit("c"));
    program.unbindTextures();
    program.disable();
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlProgramTest, UniformsAreSetByName)
{
    const std::string dir = QxTest::makeTempDir();
    // The output uses each of the uniforms. The GLSL linker may drop one that does not affect the
    // result, and it would then have no location to read back.
    writeFile(dir + "/UniformsFS.gl",
              "#version 330 compatibility\n"
              "uniform int i; uniform bool b; uniform float f;\n"
              "uniform vec2 v2; uniform vec3 v3; uniform vec4 v4; uniform vec3 v3d;\n"
              "uniform mat3 m3; uniform mat4 m4; uniform mat4 m4d;\n"
              "out vec4 fragColor;\n"
              "void main() { fragColor = vec4(float(i) + (b ? 1.0 : 0.0) + f + v2.x + v3.x "
              "+ v4.x + v3d.x + m3[0][0] + m4[0][0] + m4d[0][0]); }\n");
    GlProgram program("UniformsFS", nullptr, nullptr, nullptr, (dir + "/p").c_str());
    const GLuint id = program.programId();
    const auto floats = [&](const char* name, int count) {
        // Filled with -1, a value that none of the tests sets, so an unread uniform stands out.
        // The count must match the uniform's size, since GL writes all of its components.
        std::vector<float> values(size_t(count), -1.0f);
        glGetUniformfv(id, glGetUniformLocation(id, name), values.data());
        return values;
    };
    const auto integer = [&](const char* name) {
        GLint value = -1;
        glGetUniformiv(id, glGetUniformLocation(id, name), &value);
        return value;
    };

    Eigen::Matrix3f m3;
    // Eigen's comma initialiser fills row by row while the matrix is stored by columns. That is
    // why the read-back below starts 1, 4, 7.
    m3 << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    Eigen::Matrix4f m4;
    Eigen::Matrix4d m4d;
    for (int k = 0; k < 16; ++k) {
        // Numbers the elements row by row: (0, 1) is 1 and (1, 0) is 4. The matrix is not
        // symmetric, so a transposed upload would be noticed. The halves used for the double
        // matrix are exact in float and can be compared for equality.
        m4(k / 4, k % 4) = float(k);
        m4d(k / 4, k % 4) = 0.5 * k;
    }
    program.enable();
    program.setUniform("i", 7);
    program.setUniform("b", true);
    program.setUniform("f", 2.5f);
    program.setUniform("v2", Eigen::Vector2f(1, 2));
    program.setUniform("v3", Eigen::Vector3f(3, 4, 5));
    program.setUniform("v4", Eigen::Vector4f(6, 7, 8, 9));
    program.setUniform("v3d", Eigen::Vector3d(0.25, 0.5, 0.75));
    program.setUniform("m3", m3);
    program.setUniform("m4", m4);
    program.setUniform("m4d", m4d);
    // The shader has no such uniform. Setting it must leave no GL error behind, which the check
    // after disable() covers.
    program.setUniform("absent", 3.0f); // ignored
    program.disable();
    EXPECT_EQ(0, checkGlError(nullptr, 0));

    // Read after disable(): the values belong to the program object and do not depend on its being
    // in use.
    EXPECT_EQ(7, integer("i"));
    EXPECT_EQ(1, integer("b"));
    EXPECT_EQ(std::vector<float>{2.5f}, floats("f", 1));
    EXPECT_EQ((std::vector<float>{1, 2}), floats("v2", 2));
    EXPECT_EQ((std::vector<float>{3, 4, 5}), floats("v3", 3));
    EXPECT_EQ((std::vector<float>{6, 7, 8, 9}), floats("v4", 4));
    EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 0.75f}), floats("v3d", 3));
    // Column-major, not transposed.
    EXPECT_EQ((std::vector<float>{1, 4, 7, 2, 5, 8, 3, 6, 9}), floats("m3", 9));
    const std::vector<float> stored4 = floats("m4", 16);
    const std::vector<float> stored4d = floats("m4d", 16);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(m4.data()[k], stored4[size_t(k)]) << k;
        EXPECT_EQ(float(m4d.data()[k]), stored4d[size_t(k)]) << k;
    }

    program.enable();
    // Written after it had been true, because a fresh uniform is zero anyway and would not show
    // that false is sent.
    program.setUniform("b", false);
    program.disable();
    EXPECT_EQ(0, integer("b"));
}

TEST_F(GlProgramTest, DecoratorsRunOnEveryEnableInTheirOrder)
{
    const std::string dir = QxTest::makeTempDir();
    writeFile(dir + "/LevelFS.gl", "#version 330 compatibility\nuniform float level;\nout vec4 fragColor;\n"
                                   "void main() { fragColor = vec4(level); }\n");
    GlProgram program("LevelFS", nullptr, nullptr, nullptr, (dir + "/p").c_str());
    std::vector<int> order;
    // Both live on the test's stack: the program keeps plain pointers to them and does not own
    // them.
    CountingDecorator one(&order, 1), two(&order, 2);
    program.addDecorator(&one);
    // Adding a decorator twice has no effect, and neither does adding null, so two remain out of
    // four calls.
    program.addDecorator(&one);
    program.addDecorator(nullptr);
    program.addDecorator(&two);
    EXPECT_EQ(2u, program.decorators().size());

    program.enable();
    program.disable();
    EXPECT_EQ((std::vector<int>{1, 2}), order);
    GLfloat level = 0;
    glGetUniformfv(program.programId(), glGetUniformLocation(program.programId(), "level"), &level);
    // Both decorators write the same uniform, so the value 2 shows that the second one had the
    // last word.
    EXPECT_EQ(2.0f, level);

    order.clear();
    program.removeDecorator(&one);
    // Removing a decorator that is no longer there, or null, does nothing.
    program.removeDecorator(&one);
    program.removeDecorator(nullptr);
    program.enable();
    program.disable();
    EXPECT_EQ(std::vector<int>{2}, order);
    EXPECT_EQ(std::vector<GlProgramDecorator*>{&two}, program.decorators());
}

// ---------------------------------------------------------------------------------------------
// What the built-in shaders compute from the uniforms their users set.

namespace {

// Groups the tests that run a built-in shader with chosen uniforms and compare the pixels it
// writes with values worked out by hand.
class GlShaderTest : public QxTest::GlTest
{
};

/// One quad over the viewport with texture coordinates 0..1 (fixed-function vertex stage).
void texturedQuad(float z = 0.0f)
{
    // Each texture coordinate is given before its vertex, because glVertex takes the coordinate
    // current at that moment. The third component is the same at all corners and chooses the depth
    // inside a 3-D texture; 2-D textures ignore it.
    glBegin(GL_QUADS);
    glTexCoord3f(0, 0, z);
    glVertex2f(-1, -1);
    glTexCoord3f(1, 0, z);
    glVertex2f(1, -1);
    glTexCoord3f(1, 1, z);
    glVertex2f(1, 1);
    glTexCoord3f(0, 1, z);
    glVertex2f(-1, 1);
    glEnd();
}

// Needed by programs without a vertex stage: fixed-function processing applies these matrices, and
// with identity the quad's corners at -1 and 1 fill the viewport exactly. It leaves the model-view
// matrix selected.
void identityMatrices()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

} // namespace

TEST_F(GlShaderTest, TexelFetchReturnsTheExactTexel)
{
    identityMatrices();
    // 2-D, four float channels.
    TypedImage<float> flat(TypeCode::Float, 4, 3, 1, 4, nullptr, true);
    // The values run from -1.0 to 3.7, so a texture or target that clamped to 0..1 would be
    // noticed.
    for (int i = 0; i < 4 * 3 * 4; ++i)
        static_cast<float*>(flat.dataMutable())[i] = 0.1f * float(i) - 1.0f;
    GlImage flatTexture(flat);
    // 3-D, one 16-bit channel.
    TypedImage<unsigned short> volume(TypeCode::UnsignedShort, 3, 2, 4, 1, nullptr, true);
    // The largest value is 1000 * 23 + 7 = 23007, which fits into 16 bits, and no two texels are
    // equal.
    for (int i = 0; i < 3 * 2 * 4; ++i)
        static_cast<unsigned short*>(volume.dataMutable())[i] = static_cast<unsigned short>(1000 * i + 7);
    GlImage volumeTexture(volume);

    GlProgram program("TexelFetch", nullptr, nullptr, "", kEmbeddedShaderPath);
    // A single pixel is enough: the texel is chosen by the uniform "pos", not by the quad's
    // texture coordinates.
    QxTest::GlFloatTarget target(1, 1);
    ASSERT_TRUE(target.complete());
    const auto fetch = [&](GlImage& texture, int x, int y, int z) {
        // Done before enable(), because a changed preamble rebuilds the program. While the kind of
        // texture stays the same the text does too, and nothing is rebuilt.
        program.setDefines(texture.slices() > 1 ? "#define IS3D\n" : "");
        program.enable();
        program.setTexture("tex", &texture);
        // The position is the centre of the texel as a fraction of the image: x = 1 of 4 gives 1.5
        // / 4 = 0.375.
        program.setUniform("pos", Eigen::Vector3f((x + 0.5f) / float(texture.width()),
                                                  (y + 0.5f) / float(texture.height()),
                                                  (z + 0.5f) / float(texture.slices())));
        texturedQuad();
        program.unbindTextures();
        program.disable();
        return target.pixel(0, 0);
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::array<float, 4> value = fetch(flatTexture, x, y, 0);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(flat.valueAt(std::uint64_t((y * 4 + x) * 4 + c)), value[size_t(c)])
                    << x << "," << y;
        }
    for (int z = 0; z < 4; ++z) {
        const std::array<float, 4> value = fetch(volumeTexture, 2, 1, z);
        // The index is that of x = 2, y = 1 in slices of 3 x 2: for z = 1 it is (2 + 1) * 3 + 2 =
        // 11, so 11007 / 65535 = 0.168 is expected. An unsigned 16-bit texture is read as a
        // fraction of 65535.
        const double expected = volume.valueAt(std::uint64_t((z * 2 + 1) * 3 + 2)) / 65535.0;
        EXPECT_NEAR(expected, value[0], 1e-6) << z;
        // The one channel appears in red, green and blue, and alpha is 1.
        EXPECT_EQ(value[0], value[1]);
        EXPECT_EQ(value[0], value[2]);
        EXPECT_EQ(1.0f, value[3]);
    }
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlShaderTest, HistogramPointsLandInTheirBins)
{
    struct Case
    {
        const char* what;
        int channels;
        std::vector<unsigned char> values;
        std::vector<std::pair<int, float>> counts; // bin, count
    };
    // Colour pixels are counted by the mean of their channels, rounded down: (255, 255, 0) goes to
    // bin 170, (0, 0, 2) with 0.67 to bin 0 and (30, 60, 100) with 63.3 to bin 63. The bins with
    // count 0 are the neighbours that rounding the other way would hit.
    const Case cases[] = {
        {"grey",
         1,
         {0, 255, 127, 127, 10, 10, 10, 3},
         {{0, 1}, {255, 1}, {127, 2}, {10, 3}, {3, 1}, {128, 0}}},
        {"colour", 3, {255, 255, 0, 0, 0, 2, 30, 60, 100}, {{170, 1}, {0, 1}, {63, 1}, {1, 0}, {64, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int pixels = int(c.values.size()) / c.channels;
        TypedImage<unsigned char> image(TypeCode::UnsignedByte, pixels, 2, 1, c.channels, nullptr, true);
        // Both rows hold the same values, so each count doubles; a shader that read just one row
        // would give half of what is expected.
        for (int row = 0; row < 2; ++row)
            std::memcpy(static_cast<unsigned char*>(image.dataMutable()) + row * c.values.size(),
                        c.values.data(), c.values.size());
        GlImage texture(image);
        GlProgram program("Increment", "Histogram", nullptr, nullptr, kEmbeddedShaderPath);
        // One pixel per bin. Being a float target, it can hold counts above 1.
        QxTest::GlFloatTarget target(256, 1);
        ASSERT_TRUE(target.complete());

        // The vertices carry no positions but running pixel numbers starting at 1, with 0 as the
        // second component. The vertex shader works out the image pixel and the bin from them.
        std::vector<GLint> ids;
        for (int k = 0; k < pixels * 2; ++k) {
            ids.push_back(k + 1);
            ids.push_back(0);
        }
        glEnable(GL_BLEND);
        // Adds each point's output to what the bin already holds; without blending, several points
        // in one bin would count as one.
        glBlendFunc(GL_ONE, GL_ONE);
        program.enable();
        program.setTexture("tex_image2D", &texture);
        // Points the unused 3-D sampler at another unit than the 2-D image on unit 0. GL refuses
        // to draw while samplers of different types share a unit.
        program.setUniform("tex_image3D", 1);
        program.setUniform("img_width", pixels);
        program.setUniform("img_height", 2);
        program.setUniform("img_depth", 1);
        program.setUniform("numChannels", c.channels);
        program.setUniform("bins", 256);
        program.setUniform("idOffset", 0);
        glEnableClientState(GL_VERTEX_ARRAY);
        // GL reads this client memory during glDrawArrays, so the vector must stay alive and
        // unchanged until then.
        glVertexPointer(2, GL_INT, 0, ids.data());
        glDrawArrays(GL_POINTS, 0, pixels * 2);
        program.unbindTextures();
        program.disable();
        glDisable(GL_BLEND);
        for (const auto& [bin, count] : c.counts)
            EXPECT_EQ(2 * count, target.pixel(bin, 0)[0]) << "bin " << bin;
        EXPECT_EQ(0, checkGlError(nullptr, 0));
    }
}

TEST_F(GlShaderTest, PlaneCutDrawsTheSegmentWhereThePlaneCutsTheTriangle)
{
    // The first triangle has corners at z = -1, -1 and 1, on both sides of the plane at z = 0.2.
    // The second lies at z = 0.5 to 1, wholly on one side, and must leave nothing behind.
    const std::vector<float> crossing = {-0.8f, -0.5f, -1.0f, 0.8f, -0.5f, -1.0f, 0.0f, 0.5f, 1.0f};
    const std::vector<float> aside = {-0.8f, -0.5f, 0.5f, 0.8f, -0.5f, 0.5f, 0.0f, 0.5f, 1.0f};
    GlProgram program("Mesh2DFS", "Mesh2DVS", "Mesh2DGS", "", kEmbeddedShaderPath);
    QxTest::GlFloatTarget target(21, 21);
    ASSERT_TRUE(target.complete());
    const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();
    const auto draw = [&](const std::vector<float>& triangle) {
        glClear(GL_COLOR_BUFFER_BIT);
        program.enable();
        program.setUniform("modelMatrix", identity);
        program.setUniform("viewMatrix", identity);
        program.setUniform("projectionMatrix", identity);
        program.setUniform("planeOrigin", Eigen::Vector3d(0, 0, 0.2));
        program.setUniform("planeNormal", Eigen::Vector3d(0, 0, 1));
        program.setUniform("lineColor", Eigen::Vector4f(0.25f, 0.5f, 0.75f, 1.0f));
        // The lambda makes and deletes its own vertex array and buffer, so attribute settings do
        // not leak from one draw to the next. They are unbound before they are deleted.
        GLuint buffer = 0, array = 0;
        glGenVertexArrays(1, &array);
        glBindVertexArray(array);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(triangle.size() * sizeof(float)), triangle.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDeleteBuffers(1, &buffer);
        glDeleteVertexArrays(1, &array);
        program.disable();
    };
    // The cut lies at y = 0.1 from x = -0.32 to 0.32: window row 11, columns 7 to 13.
    draw(crossing);
    EXPECT_EQ((std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}), target.pixel(10, 11));
    // Alpha tells drawn pixels from cleared ones: the line writes 1 there. One probe lies in a row
    // below the segment, the next in the same row but left of its end.
    EXPECT_EQ(0.0f, target.pixel(10, 5)[3]);
    EXPECT_EQ(0.0f, target.pixel(2, 11)[3]);
    draw(aside);
    EXPECT_EQ(0.0f, target.pixel(10, 11)[3]);
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlShaderTest, SliceViewWindowsAndCombinesTheSlab)
{
    identityMatrices();
    QxTest::GlFloatTarget target(2, 2);
    ASSERT_TRUE(target.complete());
    GlProgram program("SliceView", nullptr, nullptr, "", kEmbeddedShaderPath);
    // Uniforms that the flat and the volume cases share. The program must already be enabled, so
    // this is called between enable() and the draw. With gamma 1, a white blend colour and no
    // colour map, the window alone decides the result.
    const auto common = [&](float scale, float shift, bool invert) {
        program.setUniform("scale", scale);
        program.setUniform("shift", shift);
        program.setUniform("invert", invert);
        program.setUniform("gamma", 1.0f);
        program.setUniform("blendColor", Eigen::Vector4f(1, 1, 1, 1));
        program.setUniform("useColormap", 0);
        program.setUniform("colormap", 2);
    };

    // 2-D: each window pixel shows one texel.
    TypedImage<unsigned char> flat(TypeCode::UnsignedByte, 2, 2, 1, 1, nullptr, true);
    const unsigned char values[4] = {0, 64, 128, 255};
    flat.setData(values);
    GlImage flatTexture(flat);
    struct Case
    {
        float scale, shift;
        bool invert;
        int zeroMask;
        int x, y;
        float expected; ///< negative: discarded
    };
    // The shown value is scale * v + shift: the texel 128 gives 2 * 128 / 255 - 0.25 = 0.754, and
    // inverted 1 - 0.754 = 0.246. With the zero mask on, the texel 0 is discarded while 64 still
    // appears.
    const Case cases[] = {
        {1, 0, false, 0, 1, 1, 1.0f},
        {2, -0.25f, false, 0, 0, 1, 2 * 128 / 255.0f - 0.25f},
        {2, -0.25f, true, 0, 0, 1, 1.25f - 2 * 128 / 255.0f},
        {2, -0.25f, false, 0, 1, 0, 2 * 64 / 255.0f - 0.25f},
        {1, 0, false, 0, 0, 0, 0.0f},
        {1, 0, false, 1, 0, 0, -1.0f},
        {1, 0, false, 1, 1, 0, 64 / 255.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " invert " << c.invert << " zero mask "
                                        << c.zeroMask << " pixel " << c.x << "," << c.y);
        // Alpha 0 in the cleared target is what marks a discarded pixel, since drawn pixels have
        // alpha 1.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        program.enable();
        program.setTexture("img", &flatTexture);
        // Given a texture target and not an image, so it has to be created while the image is
        // bound and restored before unbindTextures(). Nearest filtering keeps neighbouring texels
        // out of the expected values.
        GlTextureParameters nearest(GL_TEXTURE_2D, GL_NEAREST, GL_CLAMP_TO_BORDER);
        common(c.scale, c.shift, c.invert);
        program.setUniform("useZeroMask", c.zeroMask);
        texturedQuad();
        nearest.restore();
        program.unbindTextures();
        program.disable();
        const std::array<float, 4> pixel = target.pixel(c.x, c.y);
        if (c.expected < 0) {
            EXPECT_EQ(0.0f, pixel[3]);
        } else {
            EXPECT_NEAR(c.expected, pixel[0], 1e-5);
            EXPECT_EQ(pixel[0], pixel[1]);
            EXPECT_EQ(1.0f, pixel[3]);
        }
    }

    // Volume of three constant slices; the middle slice with a slab of one sample on each side.
    TypedImage<unsigned char> volume(TypeCode::UnsignedByte, 2, 2, 3, 1, nullptr, true);
    const unsigned char slices[12] = {10, 10, 10, 10, 50, 50, 50, 50, 200, 200, 200, 200};
    volume.setData(slices);
    GlImage volumeTexture(volume);
    struct SlabCase
    {
        const char* defines;
        float expected;
    };
    const SlabCase slabs[] = {
        {"#define SLICE3D\n", 50 / 255.0f},
        {"#define SLICE3D\n#define THICK\n", (10 + 50 + 200) / 3.0f / 255.0f},
        {"#define SLICE3D\n#define THICK\n#define THICKMAX\n", 200 / 255.0f},
    };
    for (const SlabCase& slab : slabs) {
        SCOPED_TRACE(slab.defines);
        // The same program object is switched between the variants. The switch comes before
        // enable(), as a new preamble rebuilds it, and the uniforms are set anew for each case.
        program.setDefines(slab.defines);
        program.enable();
        program.setTexture("img", &volumeTexture);
        GlTextureParameters nearest(GL_TEXTURE_3D, GL_NEAREST, GL_CLAMP_TO_EDGE);
        common(1, 0, false);
        program.setUniform("useZeroMask", 0);
        program.setUniform("imgDim", Eigen::Vector3f(2, 2, 3));
        // The step from one sample to the next is one slice, 1 / 3 of the depth. Around the quad's
        // 0.5 the samples fall at 0.167, 0.5 and 0.833, the centres of the three slices, so the
        // mean is 260 / 3 and the maximum 200.
        program.setUniform("thickDir", Eigen::Vector3f(0, 0, 1.0f / 3.0f));
        program.setUniform("thickSamples", 1);
        texturedQuad(0.5f);
        nearest.restore();
        program.unbindTextures();
        program.disable();
        EXPECT_NEAR(slab.expected, target.pixel(1, 1)[0], 1e-5);
    }
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlShaderTest, DepthMapColoursDepthOverTheVolumeRange)
{
    identityMatrices();
    QxTest::GlFloatTarget target(3, 1);
    ASSERT_TRUE(target.complete());
    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 3, 2, 1, 1, nullptr, true);
    // Both rows are equal. The target has a single row, whose centre falls on the border between
    // the two image rows, so either may be sampled.
    const unsigned short values[6] = {0, 1000, 3000, 0, 1000, 3000};
    depth.setData(values);
    GlImage texture(depth);
    GlProgram program("DepthMapVis", nullptr, nullptr, nullptr, kEmbeddedShaderPath);
    program.enable();
    program.setTexture("img", &texture);
    GlTextureParameters nearest(GL_TEXTURE_2D, GL_NEAREST, GL_CLAMP_TO_EDGE);
    program.setUniform("volMinDepth", 0.0f);
    // Range and cut-off are fractions of 65535, like the texture's values. 1000 is halfway from 0
    // to 2000, so the middle of the colour scale is expected; 3000 exceeds the cut-off of 2500.
    program.setUniform("volMaxDepth", 2000 / 65535.0f);
    program.setUniform("depthCutOff", 2500 / 65535.0f);
    program.setUniform("useT", false);
    texturedQuad();
    nearest.restore();
    program.unbindTextures();
    program.disable();
    // No depth: black; middle of the range: the middle of the colour scale; beyond the cut-off: dark.
    EXPECT_EQ((std::array<float, 4>{0, 0, 0, 1}), target.pixel(0, 0));
    const std::array<float, 4> middle = target.pixel(1, 0);
    EXPECT_NEAR(0.5f, middle[0], 1e-3);
    EXPECT_NEAR(1.0f, middle[1], 1e-3);
    EXPECT_NEAR(0.5f, middle[2], 1e-3);
    EXPECT_EQ((std::array<float, 4>{0, 0, 0.25f, 1}), target.pixel(2, 0));
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}
