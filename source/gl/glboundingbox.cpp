/*
 * Draws a box as twelve line segments with immediate-mode OpenGL. The draw call asks a static
 * helper for the segment ends in the box's own frame, and the object matrix then places them in
 * the scene. Nothing is cached, so a visible box computes its ends anew from centre and extent at
 * each draw.
 */
#include <GL/glew.h>

#include "gl/glboundingbox.h"

namespace Quendrix {

// Both arguments have the same type, so swapping them still compiles.
GlBoundingBox::GlBoundingBox(const Eigen::Vector3d& extent, const Eigen::Vector3d& center)
    : m_center(center), m_extent(extent)
{
}

GlBoundingBox::~GlBoundingBox() = default;

std::string GlBoundingBox::typeName() const
{
    return "GlBoundingBox";
}

Eigen::Vector3d GlBoundingBox::getCenter() const
{
    return m_center;
}

Eigen::Vector3d GlBoundingBox::getExtent() const
{
    return m_extent;
}

std::vector<Eigen::Vector3d> GlBoundingBox::edgeVertices(const Eigen::Vector3d& center,
                                                         const Eigen::Vector3d& extent)
{
    // Extent (2, 4, 6) gives h = (1, 2, 3), so around a zero centre corner(0, 1.0) is (-1, 2, -3).
    const Eigen::Vector3d h = 0.5 * extent;
    // Corners of one face in order around it, at y = +h.y and y = -h.y.
    auto corner = [&](int k, double sy) {
        static const double sx[4] = {-1.0, 1.0, 1.0, -1.0};
        static const double sz[4] = {-1.0, -1.0, 1.0, 1.0};
        return Eigen::Vector3d(center.x() + sx[k] * h.x(), center.y() + sy * h.y(),
                               center.z() + sz[k] * h.z());
    };
    std::vector<Eigen::Vector3d> vertices;
    vertices.reserve(24);
    for (double sy : {1.0, -1.0})
        for (int k = 0; k < 4; ++k) {
            // Adds the side from corner k to the next one; the modulo closes the loop from corner
            // 3 back to 0.
            vertices.push_back(corner(k, sy));
            vertices.push_back(corner((k + 1) % 4, sy));
        }
    for (int k = 0; k < 4; ++k) {
        vertices.push_back(corner(k, 1.0));
        vertices.push_back(corner(k, -1.0));
    }
    return vertices;
}

void GlBoundingBox::draw()
{
    if (!m_visible)
        return;
    glMatrixMode(GL_MODELVIEW);
    // Push and pop keep the object matrix away from later drawings, while the colour and matrix
    // mode stay changed.
    glPushMatrix();
    glMultMatrixd(m_matrix.data());
    glColor3d(m_color.x(), m_color.y(), m_color.z());
    glBegin(GL_LINES);
    for (const Eigen::Vector3d& v : edgeVertices(m_center, m_extent))
        glVertex3d(v.x(), v.y(), v.z());
    glEnd();
    glPopMatrix();
}

} // namespace Quendrix
