/*
 * Draws each stored pose as a small wire pyramid with fixed-function OpenGL: the pose matrix is
 * multiplied onto the modelview stack, then the base outline and four edges to the apex are drawn
 * in pose coordinates. It needs a current GL context.
 */
#include <GL/glew.h>

#include "gl/glposegraph.h"

namespace Quendrix {

GlPoseGraph::GlPoseGraph()
{
    resetToDefaults();
}

GlPoseGraph::~GlPoseGraph() = default;

std::string GlPoseGraph::typeName() const
{
    return "GlPoseGraph";
}

void GlPoseGraph::draw()
{
    if (!m_visible || m_poses.empty())
        return;
    // Saved before glMatrixMode and popped last, so the caller's matrix mode returns only after
    // the modelview stack is balanced again.
    glPushAttrib(0xFFFFF);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glEnable(GL_LINE_SMOOTH);
    glLineWidth(m_lineWidth);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    const float color[4] = {float(m_color.x()), float(m_color.y()), float(m_color.z()), 0.8f};
    glColor4fv(color);
    const bool ownColors = !m_colors.empty() && m_colors.size() == m_poses.size();
    static const double corners[4][3] = {
        {-5.0, -5.0, 10.0}, {-5.0, 5.0, 10.0}, {5.0, 5.0, 10.0}, {5.0, -5.0, 10.0}};
    for (size_t i = 0; i < m_poses.size(); ++i) {
        glPushMatrix();
        glMultMatrixd(m_poses[i].data());
        if (ownColors)
            glColor3dv(m_colors[i].data());
        glBegin(GL_LINE_STRIP);
        // k % 4 is 0 again at k = 4, which closes the outline.
        for (int k = 0; k <= 4; ++k)
            glVertex3dv(corners[k % 4]);
        glEnd();
        glBegin(GL_LINES);
        for (const auto& corner : corners) {
            glVertex3d(0.0, 0.0, 0.0);
            glVertex3dv(corner);
        }
        glEnd();
        glPopMatrix();
    }
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
    glPopMatrix();
    glPopAttrib();
}

} // namespace Quendrix
