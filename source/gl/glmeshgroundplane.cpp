/*
 * Draws a floor grid with immediate-mode lines, placed and sized from the stored box of the mesh
 * that the linked mesh object holds at that moment. Nothing is cached, so a changed box shows at
 * the next draw.
 */
#include <GL/glew.h>

#include "gl/glmeshgroundplane.h"

#include "gl/glmesh.h"

#include "core/mesh.h"

#include <algorithm>

namespace Quendrix {

GlMeshGroundPlane::GlMeshGroundPlane(GlMesh* meshObject) : m_meshObject(meshObject)
{
    resetToDefaults();
}

GlMeshGroundPlane::~GlMeshGroundPlane() = default;

std::string GlMeshGroundPlane::typeName() const
{
    return "GlMeshGroundPlane";
}

void GlMeshGroundPlane::draw()
{
    if (!m_visible || !m_meshObject || !m_meshObject->getMesh())
        return;
    const Mesh& mesh = *m_meshObject->getMesh();
    const Eigen::Vector3d c = mesh.center();
    // The views look at the world with y pointing down: the largest y is the floor.
    const double y = mesh.bboxMin.y() + mesh.bboxExtent.y();
    // This is the reach to each side of the centre: extents 10 in x and 4 in z give h = 20.
    const float h = 2.0f * std::max(float(mesh.bboxExtent.x()), float(mesh.bboxExtent.z()));

    // These groups cover the blend function and the enable flags changed below, which glPopAttrib
    // puts back.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_LINE_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_LINE_SMOOTH);
    glColor4f(0.7f, 0.7f, 0.7f, 0.5f);
    glBegin(GL_LINES);
    // The limit of 1.1 leaves room for rounding in the repeated 0.1 steps, so the line at t = 1 is
    // still drawn.
    for (float t = -1.0f; t < 1.1f; t += 0.1f) {
        glVertex3d(c.x() + t * h, y, c.z() + h);
        glVertex3d(c.x() + t * h, y, c.z() - h);
        glVertex3d(c.x() + h, y, c.z() + t * h);
        glVertex3d(c.x() - h, y, c.z() + t * h);
    }
    glEnd();
    glPopAttrib();
}

} // namespace Quendrix
