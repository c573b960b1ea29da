/*
 * Copies a mesh record into GL buffers and draws them as a lit surface or as the cut with a plane.
 * setMesh converts and uploads once; draw and drawPlaneCut then use the same vertex array with
 * different programs. Both take view and projection from the current fixed-function matrices, so
 * the caller must have loaded these beforehand. The surface follows the whole style, the cut just
 * its line colour and width.
 */
#include <GL/glew.h>

#include "gl/glmesh.h"

#include "gl/glerror.h"
#include "gl/glprogram.h"
#include "gl/glvertexarray.h"
#include "gl/sliceplane.h"

#include "core/mesh.h"

#include <Eigen/LU>

namespace Quendrix {

namespace {

/// The attribute as floats when it has one entry per vertex, else nothing.
std::vector<Eigen::Vector3f> perVertex(const std::vector<Eigen::Vector3d>& values, size_t vertexCount)
{
    std::vector<Eigen::Vector3f> result;
    // A partly filled attribute counts as absent: 8 vertices with 6 normals give an empty array,
    // which uploadArrays takes as a mesh without normals.
    if (values.size() != vertexCount)
        return result;
    result.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        result[i] = values[i].cast<float>();
    return result;
}

/// Reads the current view and projection matrices (floats).
void currentMatrices(Eigen::Matrix4f& view, Eigen::Matrix4f& projection)
{
    // Eigen stores matrices column by column by default, as OpenGL does, so no transposing is
    // needed.
    glGetFloatv(GL_MODELVIEW_MATRIX, view.data());
    glGetFloatv(GL_PROJECTION_MATRIX, projection.data());
}

} // namespace

GlMesh::GlMesh()
    : GlStyledMesh(Eigen::Vector3f(0.2f, 0.2f, 0.2f)),
      m_planeCutProgram(new GlProgram("Mesh2DFS", "Mesh2DVS", "Mesh2DGS", "", kEmbeddedShaderPath))
{
    resetToDefaults();
}

GlMesh::~GlMesh() = default;

std::string GlMesh::typeName() const
{
    return "GlMesh";
}

Eigen::Vector3d GlMesh::getCenter() const
{
    return m_mesh ? m_mesh->center() : Eigen::Vector3d::Zero();
}

Eigen::Vector3d GlMesh::getExtent() const
{
    return m_mesh ? m_mesh->bboxExtent : Eigen::Vector3d::Zero();
}

void GlMesh::setMesh(Mesh* mesh)
{
    m_mesh = mesh;
    upload();
    // The modes are only switched on here: a later mesh without colour indices keeps mode 1 until
    // a setter changes it.
    if (mesh && !mesh->colorIndices.empty()) {
        setMaterialModeFront(1);
        setMaterialModeBack(1);
    }
}

void GlMesh::upload()
{
    if (!m_mesh || !m_mesh->isValid())
        return;
    const size_t n = m_mesh->vertices.size();
    // Converted copies live only for the upload: the GL buffers are the one copy kept.
    std::vector<GlIndexBuffer::Triangle> triangles(m_mesh->faces.size());
    for (size_t f = 0; f < triangles.size(); ++f)
        for (int k = 0; k < 3; ++k)
            triangles[f][size_t(k)] = std::uint32_t(m_mesh->faces[f][k]);
    uploadArrays(perVertex(m_mesh->vertices, n), perVertex(m_mesh->normals, n), perVertex(m_mesh->colors, n),
                 perVertex(m_mesh->texCoords, n), triangles);
}

bool GlMesh::canDraw() const
{
    // The pointer is tested besides the buffers because setMesh(null) leaves the old geometry
    // uploaded, and it must not be shown then.
    return m_mesh && hasGeometry() && m_visible;
}

void GlMesh::draw()
{
    if (!canDraw())
        return;
    Eigen::Matrix4f view, projection;
    currentMatrices(view, projection);
    GlProgram& program = activeProgram();
    program.enable();
    program.setUniform("modelMatrix", m_matrix);
    const Eigen::Matrix4f viewModel = view * m_matrix.cast<float>();
    // The inverse transpose keeps normals perpendicular to the surface under uneven scaling: a
    // stretch by 2 in x scales their x by 0.5. The object matrix must therefore be invertible.
    program.setUniform("normalMatrix", Eigen::Matrix4f(viewModel.inverse().transpose()));
    program.setUniform("viewMatrix", view);
    program.setUniform("projectionMatrix", projection);
    // Lit from the eye, in eye space.
    m_style.setSurfaceUniforms(program, Eigen::Vector4f(0.0f, 0.0f, 0.0f, 1.0f));
    // This call also ends the blending that setSurfaceUniforms may have started, so neither is
    // left out alone.
    m_style.drawPasses(program, *m_vertexArray, false, m_hasColors);
    program.disable();
    checkGlError(nullptr, 0);
}

void GlMesh::drawPlaneCut(const SlicePlane& plane)
{
    if (!canDraw())
        return;
    Eigen::Matrix4f view, projection;
    currentMatrices(view, projection);
    GlProgram& program = *m_planeCutProgram;
    program.enable();
    // The cut is computed in the mesh's own coordinates.
    program.setUniform("modelMatrix", Eigen::Matrix4d(Eigen::Matrix4d::Identity()));
    program.setUniform("viewMatrix", view);
    program.setUniform("projectionMatrix", projection);
    program.setUniform("planeOrigin", plane.center());
    program.setUniform("planeNormal", plane.normal());
    program.setUniform("lineColor", m_style.lineColor);
    glEnable(GL_LINE_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glLineWidth(m_style.lineWidth);
    m_vertexArray->bind();
    // All triangles are submitted; the program works out the cut from planeOrigin and planeNormal,
    // so moving the plane needs no new upload.
    m_vertexArray->draw(GL_TRIANGLES);
    m_vertexArray->unbind();
    glDisable(GL_LINE_SMOOTH);
    program.disable();
    checkGlError(nullptr, 0);
}

} // namespace Quendrix
