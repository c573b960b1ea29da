/*
 * Draws a scene in a fixed sequence: gradient background, perspective camera, capture of the
 * matrices, then the objects in list order. Both camera functions leave GL_MODELVIEW as the
 * current matrix mode.
 */
#include <GL/glew.h>

#include "gl/glmeshview.h"

#include "gl/glstartup.h"

#include <Eigen/LU>

namespace Quendrix {

namespace GlSceneCamera {

void drawBackground()
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, 1.0, 0.0, 1.0, -1.0, 1.0);
    glBegin(GL_QUADS);
    glColor3ub(95, 95, 95);
    glVertex2f(0.0f, 0.0f);
    glVertex2f(1.0f, 0.0f);
    glColor3ub(55, 55, 55);
    glVertex2f(1.0f, 1.0f);
    glVertex2f(0.0f, 1.0f);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void loadCamera(const Eigen::Matrix4d& viewMatrix, double fovy, double aspect)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    perspectiveMatrix(fovy, aspect, 10.0, 100000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The matrix places the camera in the world, so its inverse takes world points to the camera;
    // it must be invertible. Eigen's default column-major storage is the layout glMultMatrixd
    // reads.
    const Eigen::Matrix4d inverse = viewMatrix.inverse();
    glMultMatrixd(inverse.data());
    // World axes of a depth camera: x right, y down, z forward.
    glRotated(180.0, 1.0, 0.0, 0.0);
}

} // namespace GlSceneCamera

GlMeshView::GlMeshView() = default;

GlMeshView::~GlMeshView() = default;

std::string GlMeshView::typeName() const
{
    return "GlMeshView";
}

int GlMeshView::getViewType() const
{
    return 2;
}

void GlMeshView::setViewportSize(int width, int height)
{
    // A zero side keeps the previous size and ratio, which also avoids dividing by zero.
    if (width == 0 || height == 0)
        return;
    GlView::setViewportSize(width, height);
    m_aspectRatio = double(width) / double(height);
}

bool GlMeshView::render()
{
    GlSceneCamera::drawBackground();
    GlSceneCamera::loadCamera(m_matrix, kFieldOfView, m_aspectRatio);
    // Captured after the camera is loaded, so later picking works with the matrices the objects
    // were drawn with.
    m_transformState.capture();
    for (GlObject* object : m_objects)
        object->draw();
    return true;
}

} // namespace Quendrix
