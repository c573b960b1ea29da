/*
 * Keeps a copy of the viewport, projection and modelview matrices and does the mapping between
 * world and window on the CPU. Once captured, the copy needs no GL context, so points can be
 * mapped after the frame, and apply can load the same state again. Mapping back goes through the
 * inverse of the combined matrix, which is computed anew on each call.
 */
#include <GL/glew.h>

#include "gl/gltransformstate.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace Quendrix {

GlTransformState::GlTransformState(bool captureNow)
{
    if (captureNow)
        capture();
}

void GlTransformState::capture()
{
    GLint values[4] = {0, 0, 1, 1};
    glGetIntegerv(GL_VIEWPORT, values);
    viewport = Eigen::Vector4i(values[0], values[1], values[2], values[3]);
    // Eigen's default storage is column-major, as OpenGL hands the matrices out.
    glGetDoublev(GL_PROJECTION_MATRIX, projection.data());
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview.data());
}

void GlTransformState::apply() const
{
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(modelview.data());
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

bool GlTransformState::project(const Eigen::Vector3d& world, Eigen::Vector3d& window) const
{
    // Modelview acts first, then projection. In an 800 x 600 viewport at the origin, a point with
    // normalised x and y of 0 lands at (400, 300), and normalised depth -1 becomes 0.
    const Eigen::Vector4d v = projection * modelview * world.homogeneous();
    if (v.w() == 0.0)
        return false;
    const Eigen::Vector3d n = v.head<3>() / v.w();
    window = Eigen::Vector3d(viewport[2] * (0.5 * n.x() + 0.5) + viewport[0],
                             viewport[3] * (0.5 * n.y() + 0.5) + viewport[1], 0.5 * n.z() + 0.5);
    return true;
}

// The threshold of 0 rejects only a determinant of exactly zero or NaN, so matrices with very
// small scales still pass. The finite check catches entries that overflowed.
bool GlTransformState::inverse(Eigen::Matrix4d& result) const
{
    bool invertible = false;
    double determinant = 0.0;
    (projection * modelview).eval().computeInverseAndDetWithCheck(result, determinant, invertible, 0.0);
    return invertible && result.allFinite();
}

bool GlTransformState::unproject(const Eigen::Vector3d& window, Eigen::Vector3d& world) const
{
    // A zero-sized viewport (a hidden view) would divide by zero.
    if (viewport[2] == 0 || viewport[3] == 0)
        return false;
    Eigen::Matrix4d inv;
    if (!inverse(inv))
        return false;
    // Undoes the viewport step of project: x = 400 in a width of 800 gives 2 * 400 / 800 - 1 = 0.
    const Eigen::Vector4d ndc(2.0 * (window.x() - viewport[0]) / viewport[2] - 1.0,
                              2.0 * (window.y() - viewport[1]) / viewport[3] - 1.0, 2.0 * window.z() - 1.0,
                              1.0);
    const Eigen::Vector4d v = inv * ndc;
    if (v.w() == 0.0)
        return false;
    world = v.head<3>() / v.w();
    return true;
}

void GlTransformState::pixelAxes(Eigen::Vector3d& xStep, Eigen::Vector3d& yStep, Eigen::Vector3d& zStep) const
{
    if (viewport[2] == 0 || viewport[3] == 0)
        return;
    Eigen::Matrix4d inv;
    if (!inverse(inv))
        return;
    // Steps are directions, so the translation column is left out and there is no division by w.
    const Eigen::Matrix3d r = inv.topLeftCorner<3, 3>();
    xStep = r.col(0) / viewport[2];
    yStep = r.col(1) / viewport[3];
    zStep = r.col(2) / viewport[3];
}

} // namespace Quendrix
