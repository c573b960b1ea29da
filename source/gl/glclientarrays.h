#pragma once
// Scoped use of the fixed-function client arrays: the enables of the vertex, colour, normal and
// texture-coordinate arrays, the vertex and texture-coordinate pointers, the array-buffer
// binding and the vertex-array object are saved, the buffer and the vertex-array object are
// unbound (so pointers address client memory), and all of it comes back when the scope ends,
// also when a GL error is thrown in between. The start-up leaves the vertex and texture-
// coordinate arrays enabled for the whole life of the context, so a pointer into a drawing's
// own local arrays must not outlive that drawing.

#include <GL/glew.h>

namespace Quendrix {

class GlClientArrayScope
{
  public:
    GlClientArrayScope()
    {
        glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &m_clientTexture);
        glClientActiveTexture(GL_TEXTURE0);
        for (int i = 0; i < 4; ++i)
            m_enabled[i] = glIsEnabled(kArrays[i]) == GL_TRUE;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_arrayBuffer);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vertexArray);
        if (m_vertexArray)
            glBindVertexArray(0);
        m_vertexPointer.save(GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE, GL_VERTEX_ARRAY_STRIDE,
                             GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_BUFFER_BINDING);
        m_texCoordPointer.save(GL_TEXTURE_COORD_ARRAY_SIZE, GL_TEXTURE_COORD_ARRAY_TYPE,
                               GL_TEXTURE_COORD_ARRAY_STRIDE, GL_TEXTURE_COORD_ARRAY_POINTER,
                               GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    ~GlClientArrayScope()
    {
        glClientActiveTexture(GL_TEXTURE0);
        glBindBuffer(GL_ARRAY_BUFFER, m_vertexPointer.buffer);
        glVertexPointer(m_vertexPointer.size, GLenum(m_vertexPointer.type), m_vertexPointer.stride,
                        m_vertexPointer.pointer);
        glBindBuffer(GL_ARRAY_BUFFER, m_texCoordPointer.buffer);
        glTexCoordPointer(m_texCoordPointer.size, GLenum(m_texCoordPointer.type), m_texCoordPointer.stride,
                          m_texCoordPointer.pointer);
        for (int i = 0; i < 4; ++i) {
            if (m_enabled[i])
                glEnableClientState(kArrays[i]);
            else
                glDisableClientState(kArrays[i]);
        }
        glClientActiveTexture(GLenum(m_clientTexture));
        glBindVertexArray(GLuint(m_vertexArray));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(m_arrayBuffer));
    }

    GlClientArrayScope(const GlClientArrayScope&) = delete;
    GlClientArrayScope& operator=(const GlClientArrayScope&) = delete;

  private:
    struct Pointer
    {
        void save(GLenum sizeName, GLenum typeName, GLenum strideName, GLenum pointerName, GLenum bufferName)
        {
            glGetIntegerv(sizeName, &size);
            glGetIntegerv(typeName, &type);
            glGetIntegerv(strideName, &stride);
            glGetPointerv(pointerName, &pointer);
            GLint binding = 0;
            glGetIntegerv(bufferName, &binding);
            buffer = GLuint(binding);
        }

        GLint size = 4;
        GLint type = GL_FLOAT;
        GLint stride = 0;
        void* pointer = nullptr;
        GLuint buffer = 0;
    };

    static constexpr GLenum kArrays[4] = {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_NORMAL_ARRAY,
                                          GL_TEXTURE_COORD_ARRAY};
    bool m_enabled[4] = {};
    GLint m_clientTexture = GL_TEXTURE0;
    GLint m_arrayBuffer = 0;
    GLint m_vertexArray = 0;
    Pointer m_vertexPointer;
    Pointer m_texCoordPointer;
};

} // namespace Quendrix
