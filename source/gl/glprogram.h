#pragma once
// A GLSL program built from named shaders, with a #define preamble, uniforms set by name,
// textures bound to consecutive units and decorators that add uniforms on every enable.

#include <GL/glew.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quendrix {

class GlImage;
struct GlSampler;
class GlProgram;

/// Source path selecting the built-in source registry.
constexpr const char* kEmbeddedShaderPath = ":/repos";

/// Sets extra uniforms on a program each time it is enabled. Owned by whoever created it.
class GlProgramDecorator
{
  public:
    virtual ~GlProgramDecorator() = default;
    virtual void apply(GlProgram* program) = 0;
};

class GlProgram
{
  public:
    /// Builds and links the program from the named shaders ("Mesh3DFS" loads "Mesh3DFS.gl");
    /// null names are skipped. Throws std::runtime_error "Missing shader" when a source is
    /// missing and "Error creating shader program" when linking fails.
    GlProgram(const char* fragmentShader, const char* vertexShader, const char* geometryShader = nullptr,
              const char* defines = nullptr, const char* sourcePath = kEmbeddedShaderPath);
    virtual ~GlProgram();

    GlProgram(const GlProgram&) = delete;
    GlProgram& operator=(const GlProgram&) = delete;

    /// Rebuilds with a new preamble; an unchanged text does nothing.
    virtual void setDefines(const std::string& defines);

    /// Uses the program and runs the decorators in the order they were added.
    void enable();
    void disable();

    /// Null or an already attached decorator changes nothing.
    void addDecorator(GlProgramDecorator* decorator);
    void removeDecorator(GlProgramDecorator* decorator);

    // Uniforms of the program in use, looked up by name on every call.
    void setUniform(const char* name, int value);
    void setUniform(const char* name, bool value);
    void setUniform(const char* name, float value);
    void setUniform(const char* name, const Eigen::Vector2f& value);
    void setUniform(const char* name, const Eigen::Vector3f& value);
    void setUniform(const char* name, const Eigen::Vector4f& value);
    void setUniform(const char* name, const Eigen::Vector3d& value);
    void setUniform(const char* name, const Eigen::Matrix3f& value);
    void setUniform(const char* name, const Eigen::Matrix4f& value);
    void setUniform(const char* name, const Eigen::Matrix4d& value);

    /// Binds image to the next free texture unit (0 after unbindTextures) and points the
    /// sampler uniform at it. A null image changes nothing.
    void setTexture(const char* samplerName, GlImage* image);
    /// Unbinds the textures of this draw in reverse order; the next draw starts at unit 0.
    void unbindTextures();

    GLuint programId() const { return m_program; }
    /// Lets go of the program and shader names without deleting them, for when their context is
    /// gone or not current: the destructor then makes no GL call.
    void dropGlNames()
    {
        m_program = 0;
        m_shaders.clear();
    }
    const std::vector<GLuint>& shaders() const { return m_shaders; }
    const std::vector<std::string>& shaderNames() const { return m_shaderNames; }
    const std::string& defines() const { return m_defines; }
    const std::string& sourcePath() const { return m_sourcePath; }
    const std::vector<GlImage*>& boundTextures() const { return m_textures; }
    const std::vector<GlProgramDecorator*>& decorators() const { return m_decorators; }
    /// Number of builds so far (the constructor's counts as the first).
    int buildCount() const { return m_buildCount; }

    /// Text with the preamble: after the first line when text starts with "#version", else in
    /// front (also in front of a lone version line without a newline).
    static std::string applyPreamble(const std::string& text, const std::string& defines);
    /// Folder part of a source path: up to and including the last '/' or '\\'; empty without one.
    static std::string sourceDirectory(const std::string& sourcePath);

  private:
    void build(bool first);
    std::string loadSource(const std::string& name) const;
    void compile(GLuint shader, const std::string& name);

    GLuint m_program = 0;
    std::vector<GLuint> m_shaders;
    std::vector<std::string> m_shaderNames;
    std::string m_defines;
    std::vector<GlImage*> m_textures;
    std::vector<GlSampler*> m_samplers;
    std::vector<GlProgramDecorator*> m_decorators;
    std::string m_sourcePath;
    int m_buildCount = 0;
};

} // namespace Quendrix
