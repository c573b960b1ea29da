/*
 * Owns OpenGL buffer names and fills them with mesh data. A name is generated on construction and
 * deleted on destruction, so a context must be current at both moments. The fill methods act on
 * whatever buffer is bound to their target, so bind() has to come first, and they record what a
 * later draw needs: the attribute blocks or the index count and type.
 */
#include "gl/glbuffer.h"

namespace Quendrix {

GlBuffer::GlBuffer()
{
    glGenBuffers(1, &m_name);
}

GlBuffer::~GlBuffer()
{
    if (m_name != kNoBuffer)
        glDeleteBuffers(1, &m_name);
    m_name = kNoBuffer;
}

void GlBuffer::bind(GLenum target) const
{
    glBindBuffer(target, m_name);
}

void GlBuffer::unbind(GLenum target)
{
    glBindBuffer(target, 0);
}

void GlVertexBuffer::bind() const
{
    GlBuffer::bind(GL_ARRAY_BUFFER);
}

void GlVertexBuffer::unbind() const
{
    GlBuffer::unbind(GL_ARRAY_BUFFER);
}

// Packs the arrays without gaps and lists a block for each non-empty one. Blocks hold no offset: a
// reader adds up count times elementSize in list order. With 10 positions, no normals and 10
// colours, the store has 240 bytes, positions start at 0 and colours at 120.
void GlVertexBuffer::setData(GLenum usage, const std::vector<Eigen::Vector3f>& vertices,
                             const std::vector<Eigen::Vector3f>& normals,
                             const std::vector<Eigen::Vector3f>& colors,
                             const std::vector<Eigen::Vector3f>& texCoords)
{
    static_assert(sizeof(Eigen::Vector3f) == 3 * sizeof(float), "vectors must be tightly packed");
    m_blocks.clear();
    const std::vector<Eigen::Vector3f>* arrays[4] = {&vertices, &normals, &colors, &texCoords};
    const int locations[4] = {GlAttribute::Position, GlAttribute::Normal, GlAttribute::Color,
                              GlAttribute::TexCoord};

    size_t total = 0;
    for (const auto* array : arrays)
        total += array->size() * sizeof(Eigen::Vector3f);
    // Null data only reserves the full size, replacing any earlier store; the loop below then
    // fills it piece by piece.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(total), nullptr, usage);

    size_t offset = 0;
    for (int i = 0; i < 4; ++i) {
        const std::vector<Eigen::Vector3f>& array = *arrays[i];
        if (array.empty())
            continue;
        const size_t bytes = array.size() * sizeof(Eigen::Vector3f);
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(offset), GLsizeiptr(bytes), array.data());
        GlAttributeBlock block;
        block.location = locations[i];
        block.count = array.size();
        m_blocks.push_back(block);
        offset += bytes;
    }
}

void GlIndexBuffer::bind() const
{
    GlBuffer::bind(GL_ELEMENT_ARRAY_BUFFER);
}

void GlIndexBuffer::unbind() const
{
    GlBuffer::unbind(GL_ELEMENT_ARRAY_BUFFER);
}

// No triangles leaves an empty store and an index count of 0. Two triangles give 24 bytes and 6
// indices.
void GlIndexBuffer::setData(GLenum usage, const std::vector<Triangle>& triangles)
{
    static_assert(sizeof(Triangle) == 12, "triangles must be tightly packed");
    m_indexCount = 3 * triangles.size();
    m_indexType = GL_UNSIGNED_INT;
    const size_t bytes = triangles.size() * sizeof(Triangle);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, usage);
    if (!triangles.empty())
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, GLsizeiptr(bytes), triangles.data());
}

} // namespace Quendrix
