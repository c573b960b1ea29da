#pragma once
// Owners of OpenGL buffer objects: a vertex buffer of attribute arrays stored one after another
// and an index buffer of triangles.

#include <GL/glew.h>

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quendrix {

/// Fixed attribute locations of the mesh shaders.
namespace GlAttribute {
constexpr int Position = 0;
constexpr int Normal = 1;
constexpr int Color = 2;
constexpr int TexCoord = 3;
} // namespace GlAttribute

/// Layout of one attribute array inside a vertex buffer.
struct GlAttributeBlock
{
    int location = 0;
    size_t count = 0;
    int components = 3;
    GLenum glType = GL_FLOAT;
    size_t elementSize = 12; ///< also the stride
    bool normalized = false;
};

class GlBuffer
{
  public:
    static constexpr GLuint kNoBuffer = 0xFFFFFFFFu;

    GlBuffer();
    ~GlBuffer();
    GlBuffer(const GlBuffer&) = delete;
    GlBuffer& operator=(const GlBuffer&) = delete;

    void bind(GLenum target) const;
    static void unbind(GLenum target);

    GLuint name() const { return m_name; }

  private:
    GLuint m_name = kNoBuffer;
};

class GlVertexBuffer : public GlBuffer
{
  public:
    GlVertexBuffer() = default;
    virtual ~GlVertexBuffer() = default;

    void bind() const;
    void unbind() const;

    /// Stores the non-empty arrays one after another (positions, normals, colours, texture
    /// coordinates at locations 0 to 3). The buffer must be bound.
    void setData(GLenum usage, const std::vector<Eigen::Vector3f>& vertices,
                 const std::vector<Eigen::Vector3f>& normals, const std::vector<Eigen::Vector3f>& colors,
                 const std::vector<Eigen::Vector3f>& texCoords);

    const std::vector<GlAttributeBlock>& blocks() const { return m_blocks; }

  private:
    std::vector<GlAttributeBlock> m_blocks;
};

class GlIndexBuffer : public GlBuffer
{
  public:
    using Triangle = std::array<std::uint32_t, 3>;

    GlIndexBuffer() = default;
    virtual ~GlIndexBuffer() = default;

    void bind() const;
    void unbind() const;

    /// Stores the triangles as unsigned 32-bit indices. The buffer must be bound.
    void setData(GLenum usage, const std::vector<Triangle>& triangles);

    size_t indexCount() const { return m_indexCount; }
    GLenum indexType() const { return m_indexType; }

  private:
    size_t m_indexCount = 0;
    GLenum m_indexType = 0;
};

} // namespace Quendrix
