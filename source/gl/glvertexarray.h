#pragma once
// A vertex array object wiring a vertex buffer (and optionally an index buffer) to the shader
// attribute locations.

#include <GL/glew.h>

#include <cstddef>

namespace Quendrix {

class GlVertexBuffer;
class GlIndexBuffer;

class GlVertexArray
{
  public:
    static constexpr GLuint kNoArray = 0xFFFFFFFFu;

    GlVertexArray();
    virtual ~GlVertexArray();
    GlVertexArray(const GlVertexArray&) = delete;
    GlVertexArray& operator=(const GlVertexArray&) = delete;

    void bind() const;
    void unbind() const;

    /// Records the attribute pointers of vertexBuffer and the binding of indexBuffer (may be
    /// null). Nothing happens for a null or empty vertex buffer.
    void setBuffers(const GlVertexBuffer* vertexBuffer, const GlIndexBuffer* indexBuffer);
    /// Draws the indexed primitives; nothing without indices. The array must be bound.
    void draw(GLenum mode) const;

    GLuint name() const { return m_name; }
    size_t vertexCount() const { return m_vertexCount; }
    size_t indexCount() const { return m_indexCount; }
    GLenum indexType() const { return m_indexType; }

  private:
    GLuint m_name = kNoArray;
    size_t m_vertexCount = 0;
    size_t m_indexCount = 0;
    GLenum m_indexType = 0;
};

} // namespace Quendrix
