// Vertex buffers, index buffers and vertex arrays.
#include "gltesting.h"

#include "gl/glbuffer.h"
#include "gl/glerror.h"
#include "gl/glprogram.h"
#include "gl/glvertexarray.h"

#include <cstring>
#include <vector>

using namespace Quendrix;

namespace {

// The GL context is shared by the whole process, so bindings left by one test reach the next; the
// tests here therefore unbind what they bind. The base class empties the error queue first, which
// lets a closing checkGlError(nullptr, 0) speak for the test's own calls.
class GlBufferTest : public QxTest::GlTest
{
};

using Vectors = std::vector<Eigen::Vector3f>;

GLint integer(GLenum name)
{
    // Starting at 0 means a query that GL rejects looks like "nothing bound"; the error stays
    // pending for a later check. Pass names with a single value: GL_VIEWPORT, for example, would
    // write four integers over this one.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

GLint attribute(int location, GLenum name)
{
    // Attribute state belongs to the vertex array bound at the time, so the caller must bind the
    // array under test first.
    GLint value = 0;
    glGetVertexAttribiv(GLuint(location), name, &value);
    return value;
}

size_t attributeOffset(int location)
{
    // With a vertex buffer attached, GL keeps a byte offset in the attribute's "pointer"; casting
    // it back gives that number, and it must not be dereferenced.
    void* pointer = nullptr;
    glGetVertexAttribPointerv(GLuint(location), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    return reinterpret_cast<size_t>(pointer);
}

/// Primitives that a draw call generates.
template <typename Draw> GLuint primitivesGenerated(Draw draw)
{
    // The query counts assembled primitives even when none of them reaches a pixel, so a draw call
    // can be checked without a shader or a read-back. Asking for GL_QUERY_RESULT waits until the
    // GPU has finished, so the count is final before the query is deleted.
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    draw();
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint count = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &count);
    glDeleteQueries(1, &query);
    return count;
}

// Every vertex is different, e.g. i = 2 gives (2, 4, 6), so a shifted or reordered copy in a
// buffer does not compare equal.
Vectors positions(size_t n)
{
    Vectors result;
    for (size_t i = 0; i < n; ++i)
        result.emplace_back(float(i), float(2 * i), float(3 * i));
    return result;
}

} // namespace

TEST_F(GlBufferTest, BuffersAreCreatedAndDeleted)
{
    // The name is kept outside the inner scope so that GL can be asked about it after the
    // destructor has run.
    GLuint name = 0;
    {
        GlBuffer buffer;
        name = buffer.name();
        EXPECT_NE(GlBuffer::kNoBuffer, name);
        buffer.bind(GL_ARRAY_BUFFER);
        EXPECT_EQ(GLint(name), integer(GL_ARRAY_BUFFER_BINDING));
        // glIsBuffer is true only for a name that has been bound at least once, so this check has
        // to come after bind().
        EXPECT_TRUE(glIsBuffer(name));
        GlBuffer::unbind(GL_ARRAY_BUFFER);
        EXPECT_EQ(0, integer(GL_ARRAY_BUFFER_BINDING));
    }
    EXPECT_FALSE(glIsBuffer(name));

    GLuint array = 0;
    {
        GlVertexArray vertexArray;
        array = vertexArray.name();
        EXPECT_NE(GlVertexArray::kNoArray, array);
        vertexArray.bind();
        EXPECT_EQ(GLint(array), integer(GL_VERTEX_ARRAY_BINDING));
        vertexArray.unbind();
        EXPECT_EQ(0, integer(GL_VERTEX_ARRAY_BINDING));
    }
    // The array was bound above, so false here means it was deleted and not merely never bound.
    EXPECT_FALSE(glIsVertexArray(array));
}

TEST_F(GlBufferTest, AttributeArraysLieOneAfterAnother)
{
    struct Case
    {
        const char* what;
        bool normals, colors, texCoords;
        // Expected blocks in storage order: 0 positions, 1 normals, 2 colours, 3 texture
        // coordinates. An absent array takes no space, but the later ones keep their location
        // numbers, hence {0, 2} for positions and colours.
        std::vector<int> locations;
    };
    const Case cases[] = {
        {"positions only", false, false, false, {0}},
        {"positions and colours", false, true, false, {0, 2}},
        {"positions and normals", true, false, false, {0, 1}},
        {"positions and texture coordinates", false, false, true, {0, 3}},
        {"all four", true, true, true, {0, 1, 2, 3}},
    };
    const size_t n = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vectors vertices = positions(n);
        Vectors normals, colors, texCoords;
        if (c.normals)
            normals.assign(n, Eigen::Vector3f(0, 0, 1));
        if (c.colors)
            colors.assign(n, Eigen::Vector3f(0.25f, 0.5f, 0.75f));
        if (c.texCoords)
            texCoords.assign(n, Eigen::Vector3f(0.1f, 0.2f, 0.0f));
        GlVertexBuffer buffer;
        buffer.bind();
        buffer.setData(GL_STATIC_DRAW, vertices, normals, colors, texCoords);

        // This must stop the test on a mismatch, since the loop below indexes blocks() up to the
        // expected count.
        ASSERT_EQ(c.locations.size(), buffer.blocks().size());
        std::vector<float> stored;
        GLint64 size = 0;
        glGetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        // Three floats make 12 bytes per element: two arrays of 5 elements take 2 * 5 * 12 = 120
        // bytes, all four take 240. An exact match leaves no room for padding.
        EXPECT_EQ(GLint64(c.locations.size() * n * 12), size);
        stored.resize(size_t(size) / sizeof(float));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, stored.data());

        // The offset is added up here independently of the buffer class. With positions and
        // colours, the positions are compared at byte 0 and the colours at byte 60.
        size_t offset = 0;
        for (size_t k = 0; k < c.locations.size(); ++k) {
            const GlAttributeBlock& block = buffer.blocks()[k];
            EXPECT_EQ(c.locations[k], block.location);
            EXPECT_EQ(n, block.count);
            EXPECT_EQ(3, block.components);
            EXPECT_EQ(GLenum(GL_FLOAT), block.glType);
            EXPECT_EQ(12u, block.elementSize);
            EXPECT_FALSE(block.normalized);
            const Vectors& source = block.location == 0   ? vertices
                                    : block.location == 1 ? normals
                                    : block.location == 2 ? colors
                                                          : texCoords;
            // A block whose location has no source array would make memcmp read past an empty
            // vector, so the test stops here.
            ASSERT_EQ(n, source.size()) << "block " << k;
            EXPECT_EQ(
                0, std::memcmp(source.data(), reinterpret_cast<const char*>(stored.data()) + offset, n * 12))
                << "block " << k;
            offset += n * 12;
        }
        buffer.unbind();
        EXPECT_EQ(0, checkGlError(nullptr, 0));
    }
}

TEST_F(GlBufferTest, IndexBufferHoldsTrianglesAsUnsignedInts)
{
    GlIndexBuffer indices;
    EXPECT_EQ(0u, indices.indexCount());
    // The index type is 0 until the first setData; after that it is GL_UNSIGNED_INT, even when the
    // list is empty.
    EXPECT_EQ(0u, indices.indexType());
    indices.bind();
    indices.setData(GL_STATIC_DRAW, {{0, 1, 2}, {2, 1, 3}});
    EXPECT_EQ(6u, indices.indexCount());
    EXPECT_EQ(GLenum(GL_UNSIGNED_INT), indices.indexType());
    std::uint32_t stored[6] = {};
    // This reads from whatever is bound to the element array target, so indices must still be
    // bound. Two triangles of three 4-byte indices fill the 24 bytes of stored.
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof(stored), stored);
    const std::uint32_t expected[6] = {0, 1, 2, 2, 1, 3};
    EXPECT_EQ(0, std::memcmp(expected, stored, sizeof(stored)));

    // An empty list replaces the six indices and shrinks the GL storage to nothing; it is not
    // ignored. The size starts at -1 below so that the 0 must come from GL.
    indices.setData(GL_STATIC_DRAW, {});
    EXPECT_EQ(0u, indices.indexCount());
    EXPECT_EQ(GLenum(GL_UNSIGNED_INT), indices.indexType());
    GLint64 size = -1;
    glGetBufferParameteri64v(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(0, size);
    indices.unbind();
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlBufferTest, VertexArrayWiresTheAttributeLocations)
{
    const size_t n = 4;
    GlVertexBuffer vertices;
    GlIndexBuffer indices;
    GlVertexArray array;
    vertices.bind();
    vertices.setData(GL_STATIC_DRAW, positions(n), {}, Vectors(n, Eigen::Vector3f(1, 0, 0)), {});
    indices.bind();
    indices.setData(GL_STATIC_DRAW, {{0, 1, 2}, {0, 2, 3}});
    array.bind();
    array.setBuffers(&vertices, &indices);
    array.unbind();
    EXPECT_EQ(0, checkGlError(nullptr, 0));

    EXPECT_EQ(n, array.vertexCount());
    EXPECT_EQ(6u, array.indexCount());
    EXPECT_EQ(GLenum(GL_UNSIGNED_INT), array.indexType());
    // Buffers are unbound afterwards; the array keeps its own index binding.
    EXPECT_EQ(0, integer(GL_ARRAY_BUFFER_BINDING));
    // The index binding is vertex array state. indices.bind() above ran before array.bind(), so it
    // set the binding of the default array, and that one has to be cleared too.
    EXPECT_EQ(0, integer(GL_ELEMENT_ARRAY_BUFFER_BINDING));

    array.bind();
    EXPECT_EQ(GLint(indices.name()), integer(GL_ELEMENT_ARRAY_BUFFER_BINDING));
    for (int location : {0, 2}) {
        SCOPED_TRACE(location);
        EXPECT_EQ(GL_TRUE, attribute(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED));
        EXPECT_EQ(3, attribute(location, GL_VERTEX_ATTRIB_ARRAY_SIZE));
        EXPECT_EQ(GL_FLOAT, attribute(location, GL_VERTEX_ATTRIB_ARRAY_TYPE));
        EXPECT_EQ(12, attribute(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE));
        EXPECT_EQ(GL_FALSE, attribute(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED));
        EXPECT_EQ(GLint(vertices.name()), attribute(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING));
    }
    EXPECT_EQ(0u, attributeOffset(0));
    // The colours follow the 4 positions directly, at byte 12 * 4 = 48; the missing normals leave
    // no gap, and their location 1 stays disabled.
    EXPECT_EQ(12 * n, attributeOffset(2));
    EXPECT_EQ(GL_FALSE, attribute(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED));
    EXPECT_EQ(GL_FALSE, attribute(3, GL_VERTEX_ATTRIB_ARRAY_ENABLED));
    // Six indices make two triangles. The four vertices alone would make just one, so the count
    // shows that the indices are used.
    EXPECT_EQ(2u, primitivesGenerated([&] { array.draw(GL_TRIANGLES); }));
    array.unbind();
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

TEST_F(GlBufferTest, ArraysWithoutIndicesDrawNothing)
{
    GlVertexBuffer vertices;
    vertices.bind();
    vertices.setData(GL_STATIC_DRAW, positions(3), {}, {}, {});
    vertices.unbind();

    // Without an index buffer.
    GlVertexArray withoutIndices;
    // Here setBuffers is called without a bind() before it, unlike in the test above; both orders
    // have to work.
    withoutIndices.setBuffers(&vertices, nullptr);
    EXPECT_EQ(3u, withoutIndices.vertexCount());
    EXPECT_EQ(0u, withoutIndices.indexCount());
    withoutIndices.bind();
    // The three vertices would make a triangle in a non-indexed draw, so 0 shows that draw() does
    // not fall back to one.
    EXPECT_EQ(0u, primitivesGenerated([&] { withoutIndices.draw(GL_TRIANGLES); }));
    withoutIndices.unbind();

    // With an empty index buffer.
    GlIndexBuffer empty;
    empty.bind();
    empty.setData(GL_STATIC_DRAW, {});
    empty.unbind();
    GlVertexArray withEmpty;
    withEmpty.setBuffers(&vertices, &empty);
    EXPECT_EQ(0u, withEmpty.indexCount());
    withEmpty.bind();
    EXPECT_EQ(0u, primitivesGenerated([&] { withEmpty.draw(GL_TRIANGLES); }));
    withEmpty.unbind();

    // A null or empty vertex buffer changes nothing.
    GlVertexBuffer nothing;
    nothing.bind();
    nothing.setData(GL_STATIC_DRAW, {}, {}, {}, {});
    nothing.unbind();
    GlVertexArray untouched;
    // The index buffer passed along is valid and has a type already. An index type of 0 at the end
    // shows that it is not taken over when the vertex buffer is refused.
    untouched.setBuffers(nullptr, &empty);
    untouched.setBuffers(&nothing, &empty);
    EXPECT_EQ(0u, untouched.vertexCount());
    EXPECT_EQ(0u, untouched.indexCount());
    EXPECT_EQ(0u, untouched.indexType());
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}

// The mesh program reads the colour from location 2: a triangle drawn with vertex colours shows
// exactly them.
TEST_F(GlBufferTest, MeshProgramDrawsVertexColoursFromTheArray)
{
    // With identity matrices these are clip coordinates. The long edge runs along x + y = 2
    // through the corner (1, 1), so this one triangle covers the whole viewport and any pixel can
    // be sampled.
    const Vectors vertices = {{-1, -1, 0}, {3, -1, 0}, {-1, 3, 0}};
    const Vectors colors(3, Eigen::Vector3f(0.2f, 0.6f, 0.8f));
    GlVertexBuffer buffer;
    GlIndexBuffer indices;
    GlVertexArray array;
    buffer.bind();
    buffer.setData(GL_STATIC_DRAW, vertices, {}, colors, {});
    indices.bind();
    indices.setData(GL_STATIC_DRAW, {{0, 1, 2}});
    array.bind();
    array.setBuffers(&buffer, &indices);
    array.unbind();

    GlProgram program("Mesh3DFS", "Mesh3DVS");
    glViewport(0, 0, 8, 8);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    program.enable();
    const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();
    program.setUniform("modelMatrix", Eigen::Matrix4d(Eigen::Matrix4d::Identity()));
    program.setUniform("normalMatrix", identity);
    program.setUniform("viewMatrix", identity);
    program.setUniform("projectionMatrix", identity);
    // Lighting is off and alpha is 1 so that the vertex colour reaches the framebuffer unchanged.
    program.setUniform("lightingEnabled", false);
    program.setUniform("alpha", 1.0f);
    program.setUniform("materialModeFront", 1);
    program.setUniform("materialModeBack", 1);
    program.setUniform("wireframeMode", false);
    array.bind();
    array.draw(GL_TRIANGLES);
    array.unbind();
    program.disable();
    unsigned char pixel[4] = {0, 0, 0, 0};
    glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // 0.2, 0.6 and 0.8 times 255 give 51, 153 and 204; the tolerance of 1 allows for rounding in
    // the 8-bit framebuffer.
    EXPECT_NEAR(51, pixel[0], 1);
    EXPECT_NEAR(153, pixel[1], 1);
    EXPECT_NEAR(204, pixel[2], 1);
    EXPECT_EQ(0, checkGlError(nullptr, 0));
}
