/*
 * Records in a vertex array object how a vertex buffer's attribute blocks and an optional index
 * buffer feed the shaders, then draws from that record. setBuffers does the wiring and keeps the
 * index count and type, which draw reads later. An array must be wired and then bound before draw
 * is called; draw does not bind it itself.
 */
#include "gl/glvertexarray.h"

#include "gl/glbuffer.h"

#include <algorithm>

namespace Quendrix {

GlVertexArray::GlVertexArray()
{
    glGenVertexArrays(1, &m_name);
}

GlVertexArray::~GlVertexArray()
{
    if (m_name != kNoArray)
        glDeleteVertexArrays(1, &m_name);
    m_name = kNoArray;
}

void GlVertexArray::bind() const
{
    glBindVertexArray(m_name);
}

void GlVertexArray::unbind() const
{
    glBindVertexArray(0);
}

void GlVertexArray::setBuffers(const GlVertexBuffer* vertexBuffer, const GlIndexBuffer* indexBuffer)
{
    if (!vertexBuffer || vertexBuffer->blocks().empty())
        return;
    bind();
    if (indexBuffer) {
        // Recorded in the vertex array.
        indexBuffer->bind();
        m_indexCount = indexBuffer->indexCount();
        m_indexType = indexBuffer->indexType();
    }
    // glVertexAttribPointer takes the buffer currently bound to GL_ARRAY_BUFFER, so this bind has
    // to come before the pointers are set.
    vertexBuffer->bind();
    m_vertexCount = vertexBuffer->blocks().front().count;
    // A reused array keeps the locations of an earlier buffer enabled: those this buffer lacks
    // would read past its end.
    for (int location :
         {GlAttribute::Position, GlAttribute::Normal, GlAttribute::Color, GlAttribute::TexCoord}) {
        const auto& blocks = vertexBuffer->blocks();
        if (std::none_of(blocks.begin(), blocks.end(),
                         [location](const GlAttributeBlock& block) { return block.location == location; }))
            glDisableVertexAttribArray(GLuint(location));
    }
    // The blocks lie one after another in the buffer, each with its element size as stride. With
    // 100 vertices, 12-byte positions start at byte 0 and the next block starts at byte 1200.
    size_t offset = 0;
    for (const GlAttributeBlock& block : vertexBuffer->blocks()) {
        glEnableVertexAttribArray(GLuint(block.location));
        glVertexAttribPointer(GLuint(block.location), block.components, block.glType,
                              block.normalized ? GL_TRUE : GL_FALSE, GLsizei(block.elementSize),
                              reinterpret_cast<const void*>(offset));
        offset += block.count * block.elementSize;
    }
    unbind();
    // Only after the array is unbound, so that it keeps its index binding.
    GlBuffer::unbind(GL_ARRAY_BUFFER);
    if (indexBuffer)
        GlBuffer::unbind(GL_ELEMENT_ARRAY_BUFFER);
}

void GlVertexArray::draw(GLenum mode) const
{
    if (m_indexCount == 0)
        return;
    glDrawElements(mode, GLsizei(m_indexCount), m_indexType, nullptr);
}

} // namespace Quendrix
