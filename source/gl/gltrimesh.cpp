/*
 * Shows a triangle mesh by copying its vertices and faces into GL buffers and drawing them with a
 * shader program. Setting a mesh triggers the copy; each draw takes the camera from the
 * fixed-function matrix stacks and lets the style object run the surface passes. If the mesh has
 * an integer face property for labels, a second pass paints the faces in label colours over the
 * surface. That pass reads the mesh itself on each draw, so the mesh must outlive its use here,
 * and label changes show without a new upload.
 */
#include <GL/glew.h>

#include "gl/gltrimesh.h"

#include "gl/glerror.h"
#include "gl/glprogram.h"
#include "gl/glvertexarray.h"

#include "mesh/trimesh.h"

#include <Eigen/LU>

#include <algorithm>

namespace Quendrix {

namespace {

/// The three vertices of a face in the order of its half-edge cycle, starting at the vertex the
/// face's first half-edge points to.
std::array<TriMesh::VertexHandle, 3> faceVertices(const TriMesh& mesh, TriMesh::FaceHandle face)
{
    // Takes three steps round the cycle, so it relies on each face being a triangle.
    TriMesh::HalfedgeHandle h = mesh.halfedge_handle(face);
    std::array<TriMesh::VertexHandle, 3> vertices;
    for (auto& vertex : vertices) {
        vertex = mesh.to_vertex_handle(h);
        h = mesh.next_halfedge_handle(h);
    }
    return vertices;
}

bool isDeleted(const TriMesh& mesh, TriMesh::FaceHandle face)
{
    // OpenMesh stores the status only on request, so its presence is tested before it is read;
    // without it no face counts as deleted.
    return mesh.has_face_status() && mesh.status(face).deleted();
}

} // namespace

GlTriMesh::GlTriMesh() : GlStyledMesh(Eigen::Vector3f(1.0f, 1.0f, 1.0f))
{
    resetToDefaults();
    // No mesh is set yet unless the base class provides one, in which case its data is uploaded
    // now; otherwise this returns at once.
    upload();
}

GlTriMesh::~GlTriMesh() = default;

std::string GlTriMesh::typeName() const
{
    return "TriMesh";
}

Eigen::Vector3d GlTriMesh::getCenter() const
{
    return Eigen::Vector3d::Zero();
}

Eigen::Vector3d GlTriMesh::getExtent() const
{
    return Eigen::Vector3d::Ones();
}

Eigen::Vector3f GlTriMesh::jet(float x)
{
    // Each channel is a ramp up and a ramp down, cut to 0 .. 1. Here x = 0 gives (0, 0, 0.5), x =
    // 0.5 gives (0.5, 1, 0.5) and x = 1 gives (0.5, 0, 0).
    const float t = 4.0f * x;
    auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    return Eigen::Vector3f(clamp01(std::min(4.5f - t, t - 1.5f)), clamp01(std::min(3.5f - t, t - 0.5f)),
                           clamp01(std::min(2.5f - t, t + 0.5f)));
}

// Keeps the pointer and copies the geometry. With null the old buffers stay, but draw stops at its
// first test. A mesh without vertex colours leaves the material modes as they are.
void GlTriMesh::setMesh(TriMesh* mesh)
{
    m_mesh = mesh;
    upload();
    if (mesh && mesh->has_vertex_colors()) {
        setMaterialModeFront(1);
        setMaterialModeBack(1);
    }
}

// Has to run again after the mesh geometry changes, since the surface passes use only the copy.
void GlTriMesh::upload()
{
    if (!m_mesh)
        return;
    const TriMesh& mesh = *m_mesh;
    const size_t n = mesh.n_vertices();
    // An attribute the mesh lacks leaves its array empty, and the loop below uses that emptiness
    // as its test.
    std::vector<Eigen::Vector3f> positions(n), normals, colors, texCoords;
    if (mesh.has_vertex_normals())
        normals.resize(n);
    if (mesh.has_vertex_colors())
        colors.resize(n);
    if (mesh.has_vertex_texcoords2D())
        texCoords.resize(n);
    // Deleted vertices are copied too, so that array positions equal vertex indices and the face
    // indices need no remapping.
    for (size_t i = 0; i < n; ++i) {
        const TriMesh::VertexHandle v{int(i)};
        const auto& p = mesh.point(v);
        positions[i] = Eigen::Vector3f(p[0], p[1], p[2]);
        if (!normals.empty()) {
            const auto& normal = mesh.normal(v);
            normals[i] = Eigen::Vector3f(normal[0], normal[1], normal[2]);
        }
        if (!colors.empty()) {
            const auto& c = mesh.color(v);
            // Colour bytes become 0 .. 1: 255 gives 1.0 and 51 gives 0.2.
            colors[i] = Eigen::Vector3f(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f);
        }
        if (!texCoords.empty()) {
            const auto& t = mesh.texcoord2D(v);
            texCoords[i] = Eigen::Vector3f(t[0], t[1], 0.0f);
        }
    }
    std::vector<GlIndexBuffer::Triangle> triangles;
    triangles.reserve(mesh.n_faces());
    for (size_t i = 0; i < mesh.n_faces(); ++i) {
        const TriMesh::FaceHandle face{int(i)};
        if (isDeleted(mesh, face))
            continue;
        const auto vertices = faceVertices(mesh, face);
        triangles.push_back(GlIndexBuffer::Triangle{std::uint32_t(vertices[0].idx()),
                                                    std::uint32_t(vertices[1].idx()),
                                                    std::uint32_t(vertices[2].idx())});
    }
    uploadArrays(positions, normals, colors, texCoords, triangles);
}

void GlTriMesh::draw()
{
    if (!m_mesh || !hasGeometry() || !m_visible)
        return;
    Eigen::Matrix4f view, projection;
    // The caller must have loaded the camera into both stacks before this call.
    glGetFloatv(GL_MODELVIEW_MATRIX, view.data());
    glGetFloatv(GL_PROJECTION_MATRIX, projection.data());
    GlProgram& program = activeProgram();
    program.enable();
    program.setUniform("modelMatrix", m_matrix);
    // Lighting in world space.
    program.setUniform("normalMatrix", Eigen::Matrix4d(m_matrix.inverse().transpose()));
    program.setUniform("viewMatrix", view);
    program.setUniform("projectionMatrix", projection);
    // The last column of the inverse view matrix is the camera position in the world; a view that
    // only translates by (0, 0, -5) gives (0, 0, 5).
    const Eigen::Vector4f eye = view.inverse().col(3);
    program.setUniform("viewer", Eigen::Vector3f(eye.head<3>()));
    m_style.setSurfaceUniforms(program, eye);
    m_style.drawPasses(program, *m_vertexArray, true, m_hasColors);
    program.disable();
    glEnable(GL_DEPTH_TEST);
    // The label faces repeat the surface's geometry, so equal depth has to pass or they could lose
    // against the surface already drawn.
    glDepthFunc(GL_LEQUAL);
    drawLabels();
    glDisable(GL_DEPTH_TEST);
    checkGlError(nullptr, 0);
}

// Runs after the program is disabled, because the colours are set through the fixed pipeline. Does
// nothing when the mesh has no such property.
void GlTriMesh::drawLabels() const
{
    OpenMesh::FPropHandleT<int> labels;
    if (!m_mesh->get_property_handle(labels, "label_property"))
        return;
    const TriMesh& mesh = *m_mesh;
    // A first pass finds the largest label for scaling: labels 0, 2 and 4 map to 0, 0.5 and 1.
    // Starting at 0 means negative labels never set the scale.
    int largest = 0;
    for (size_t i = 0; i < mesh.n_faces(); ++i) {
        const TriMesh::FaceHandle face{int(i)};
        if (!isDeleted(mesh, face))
            largest = std::max(largest, mesh.property(labels, face));
    }
    // The faces lie where the surface pass put them, so they take the object matrix too.
    glMatrixMode(GL_MODELVIEW);
    // The push and pop keep the object matrix from reaching whatever is drawn next.
    glPushMatrix();
    glMultMatrixd(m_matrix.data());
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < mesh.n_faces(); ++i) {
        const TriMesh::FaceHandle face{int(i)};
        if (isDeleted(mesh, face))
            continue;
        // With every label 0 there is nothing to divide by: all faces get jet(0).
        const float x = largest > 0 ? float(mesh.property(labels, face)) / float(largest) : 0.0f;
        glColor3fv(jet(x).data());
        for (const TriMesh::VertexHandle v : faceVertices(mesh, face))
            glVertex3fv(mesh.point(v).data());
    }
    glEnd();
    glPopMatrix();
}

} // namespace Quendrix
