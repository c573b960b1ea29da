/*
 * Turns shader names into a linked GL program: the source is loaded from the embedded registry or
 * a folder, the preamble is inserted, and each stage is compiled and attached before one link. The
 * same GL objects are kept for life, so a changed preamble recompiles them in place and the
 * program id stays valid. For a draw, the order is enable, then uniforms and textures, then
 * disable and unbindTextures. All of it needs a current GL context, because uniform calls write to
 * whichever program is in use.
 */
#include "gl/glprogram.h"

#include "gl/glimage.h"

#include "core/logging.h"
#include "core/sourceregistry.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <stdexcept>

namespace Quendrix {

namespace {

/// Folder of the shader sources, fixed when the application is built: QX_SHADER_SOURCE_DIR when
/// the build sets it, else resources/shaders/ of the source tree this file was compiled from.
std::string builtInShaderDirectory()
{
#ifdef QX_SHADER_SOURCE_DIR
    return std::string(QX_SHADER_SOURCE_DIR) + "/";
#else
    // The path is the one the compiler was given; if it has no separator, the result is relative
    // to the working directory.
    std::string file = __FILE__;
    const size_t slash = file.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    return dir + "../../resources/shaders/";
#endif
}

// Constructing a std::string from a null pointer is undefined, and the optional constructor
// arguments may be null.
std::string nullToEmpty(const char* text)
{
    return text ? std::string(text) : std::string();
}

} // namespace

GlProgram::GlProgram(const char* fragmentShader, const char* vertexShader, const char* geometryShader,
                     const char* defines, const char* sourcePath)
    : m_defines(nullToEmpty(defines)), m_sourcePath(nullToEmpty(sourcePath))
{
    m_program = glCreateProgram();
    const char* names[3] = {fragmentShader, vertexShader, geometryShader};
    const GLenum types[3] = {GL_FRAGMENT_SHADER, GL_VERTEX_SHADER, GL_GEOMETRY_SHADER};
    for (int i = 0; i < 3; ++i) {
        if (!names[i])
            continue;
        // Names and shader objects are appended together, so index i means the same stage in both
        // lists when build() runs.
        m_shaderNames.push_back(names[i]);
        m_shaders.push_back(glCreateShader(types[i]));
    }
    try {
        // The destructor does not run for an object whose constructor throws, so the GL objects
        // must be released here before the exception goes on.
        build(true);
    } catch (...) {
        // No object results: release what was created.
        for (GLuint shader : m_shaders) {
            glDetachShader(m_program, shader);
            glDeleteShader(shader);
        }
        glDeleteProgram(m_program);
        throw;
    }
}

GlProgram::~GlProgram()
{
    for (GLuint shader : m_shaders) {
        glDetachShader(m_program, shader);
        glDeleteShader(shader);
    }
    if (m_program != 0)
        glDeleteProgram(m_program);
}

void GlProgram::setDefines(const std::string& defines)
{
    if (defines == m_defines)
        return;
    // Stored before the build because compile() reads the preamble from this member.
    m_defines = defines;
    build(false);
}

std::string GlProgram::applyPreamble(const std::string& text, const std::string& defines)
{
    if (defines.empty())
        return text;
    // GLSL wants #version ahead of other code, so the preamble goes behind it: "#version 120\nvoid
    // main" with "#define MASK\n" becomes "#version 120\n#define MASK\nvoid main". The preamble
    // must end in its own newline, or its last line runs into the source.
    if (text.compare(0, 8, "#version") == 0) {
        const size_t newline = text.find('\n');
        if (newline != std::string::npos) {
            std::string result = text;
            result.insert(newline + 1, defines);
            return result;
        }
    }
    return defines + text;
}

std::string GlProgram::sourceDirectory(const std::string& sourcePath)
{
    // The separator stays in the result so a file name can be appended directly: "a/b/c.txt" gives
    // "a/b/".
    const size_t separator = sourcePath.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : sourcePath.substr(0, separator + 1);
}

std::string GlProgram::loadSource(const std::string& name) const
{
    const std::string fileName = name + ".gl";
    if (m_sourcePath == kEmbeddedShaderPath) {
        std::string text = embeddedSource(fileName);
        // An empty text counts as missing, so an embedded shader cannot be blank.
        if (text.empty()) {
            LOG4CXX_ERROR(getLogger(), "OpenGL shader " << name << " missing!");
            throw std::runtime_error("Missing shader");
        }
        return text;
    }
    std::string directory = sourceDirectory(m_sourcePath);
    // These two shaders come from the built-in folder even when the other stages are read from a
    // custom source path.
    if (name == "BasicVS" || name == "BasicGS")
        directory = builtInShaderDirectory();
    QFile file(QString::fromStdString(directory + fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        LOG4CXX_ERROR(getLogger(), "OpenGL shader " << name << " not found!");
        throw std::runtime_error("Missing shader");
    }
    return file.readAll().toStdString();
}

void GlProgram::compile(GLuint shader, const std::string& name)
{
    const std::string text = applyPreamble(loadSource(name), m_defines);
    const char* source = text.c_str();
    const GLint length = GLint(text.size());
    // OpenGL copies the text during this call, so the local string may go afterwards. The explicit
    // length means no terminator is relied on.
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    // A compile error is only logged here; the exception comes from build(), when the link fails.
    if (status != GL_TRUE)
        LOG4CXX_ERROR(getLogger(), "Error compiling shader " << name);

    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // The reported length includes the terminating zero, so 1 means an empty log.
    if (logLength > 1) {
        std::string log(size_t(logLength), '\0');
        GLsizei written = 0;
        glGetShaderInfoLog(shader, logLength, &written, &log[0]);
        log.resize(size_t(std::max<GLsizei>(0, written)));
        // Some drivers write these texts on success; they are dropped to keep the log readable.
        if (log != "Fragment shader was successfully compiled to run on hardware.\n" &&
            log != "Vertex shader was successfully compiled to run on hardware.\n" && log != "No errors.\n" &&
            log != "No errors.")
            LOG4CXX_INFO(getLogger(), "Shader info log: " << log);
    }
}

void GlProgram::build(bool first)
{
    ++m_buildCount;
    for (size_t i = 0; i < m_shaders.size(); ++i) {
        // On a rebuild the shader is still attached from the last time, and attaching it twice
        // would be a GL error.
        if (!first)
            glDetachShader(m_program, m_shaders[i]);
        compile(m_shaders[i], m_shaderNames[i]);
        glAttachShader(m_program, m_shaders[i]);
    }
    glLinkProgram(m_program);
    GLint status = GL_FALSE;
    glGetProgramiv(m_program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE)
        return;
    LOG4CXX_ERROR(getLogger(), "Error linking GLSL program!");
    GLint logLength = 0;
    glGetProgramiv(m_program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 1) {
        std::string log(size_t(logLength), '\0');
        GLsizei written = 0;
        glGetProgramInfoLog(m_program, logLength, &written, &log[0]);
        log.resize(size_t(std::max<GLsizei>(0, written)));
        LOG4CXX_INFO(getLogger(), "Program Info Log: " << log);
    }
    throw std::runtime_error("Error creating shader program");
}

void GlProgram::enable()
{
    // The program must be in use before the decorators run, since the uniforms they set go to the
    // current program.
    glUseProgram(m_program);
    for (GlProgramDecorator* decorator : m_decorators)
        decorator->apply(this);
}

void GlProgram::disable()
{
    glUseProgram(0);
}

void GlProgram::addDecorator(GlProgramDecorator* decorator)
{
    if (!decorator || std::find(m_decorators.begin(), m_decorators.end(), decorator) != m_decorators.end())
        return;
    m_decorators.push_back(decorator);
}

void GlProgram::removeDecorator(GlProgramDecorator* decorator)
{
    auto it = std::find(m_decorators.begin(), m_decorators.end(), decorator);
    if (decorator && it != m_decorators.end())
        m_decorators.erase(it);
}

void GlProgram::setUniform(const char* name, int value)
{
    // An unknown or optimised-away name gives location -1, which glUniform ignores silently. The
    // other overloads behave the same way.
    glUniform1i(glGetUniformLocation(m_program, name), value);
}

void GlProgram::setUniform(const char* name, bool value)
{
    glUniform1i(glGetUniformLocation(m_program, name), value ? 1 : 0);
}

void GlProgram::setUniform(const char* name, float value)
{
    glUniform1f(glGetUniformLocation(m_program, name), value);
}

void GlProgram::setUniform(const char* name, const Eigen::Vector2f& value)
{
    glUniform2fv(glGetUniformLocation(m_program, name), 1, value.data());
}

void GlProgram::setUniform(const char* name, const Eigen::Vector3f& value)
{
    glUniform3fv(glGetUniformLocation(m_program, name), 1, value.data());
}

void GlProgram::setUniform(const char* name, const Eigen::Vector4f& value)
{
    glUniform4fv(glGetUniformLocation(m_program, name), 1, value.data());
}

void GlProgram::setUniform(const char* name, const Eigen::Vector3d& value)
{
    // The uniform is single precision, so doubles are narrowed into a local copy first.
    const Eigen::Vector3f converted = value.cast<float>();
    glUniform3fv(glGetUniformLocation(m_program, name), 1, converted.data());
}

void GlProgram::setUniform(const char* name, const Eigen::Matrix3f& value)
{
    // GL_FALSE means no transposition: Eigen stores matrices column by column by default, as
    // OpenGL expects.
    glUniformMatrix3fv(glGetUniformLocation(m_program, name), 1, GL_FALSE, value.data());
}

void GlProgram::setUniform(const char* name, const Eigen::Matrix4f& value)
{
    glUniformMatrix4fv(glGetUniformLocation(m_program, name), 1, GL_FALSE, value.data());
}

void GlProgram::setUniform(const char* name, const Eigen::Matrix4d& value)
{
    const Eigen::Matrix4f converted = value.cast<float>();
    glUniformMatrix4fv(glGetUniformLocation(m_program, name), 1, GL_FALSE, converted.data());
}

void GlProgram::setTexture(const char* samplerName, GlImage* image)
{
    if (!image)
        return;
    // The number of textures bound so far is the next free unit: with two in the list, the third
    // goes to unit 2. The sampler list grows in step, with null for no sampler object, so
    // unbindTextures can use one index for both.
    const int unit = int(m_textures.size());
    m_textures.push_back(image);
    m_samplers.push_back(nullptr);
    image->bind(unit);
    glUniform1i(glGetUniformLocation(m_program, samplerName), unit);
}

void GlProgram::unbindTextures()
{
    // Testing before decrementing lets the unsigned index reach 0 without wrapping round.
    for (size_t i = m_textures.size(); i-- > 0;) {
        m_textures[i]->unbind();
        if (m_samplers[i])
            m_samplers[i]->unbind();
    }
    m_textures.clear();
    m_samplers.clear();
}

} // namespace Quendrix
