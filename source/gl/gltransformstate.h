#pragma once
// Viewport and the two fixed-function matrices of one rendered frame, to map between window
// pixels and world coordinates after the frame is drawn.

#include <Eigen/Core>

namespace Quendrix {

class GlTransformState
{
  public:
    /// With captureNow, reads the state of the current context; otherwise viewport (0, 0, 1, 1)
    /// and identity matrices.
    explicit GlTransformState(bool captureNow = false);

    /// Reads GL_VIEWPORT, GL_PROJECTION_MATRIX and GL_MODELVIEW_MATRIX.
    void capture();
    /// Loads both matrices and the viewport into the current context; leaves GL_MODELVIEW active.
    void apply() const;

    /// World point to window coordinates (OpenGL convention: origin lower left, depth 0 at the
    /// near plane). False, with window untouched, when the point lies in the eye plane.
    bool project(const Eigen::Vector3d& world, Eigen::Vector3d& window) const;
    /// Window coordinates back to the world. False, with world untouched, when the matrices or
    /// the viewport cannot be inverted or the point maps to infinity.
    bool unproject(const Eigen::Vector3d& window, Eigen::Vector3d& world) const;
    /// World vectors of one pixel step along the window axes (the depth step is also scaled by
    /// the viewport height). The outputs stay untouched when the state cannot be inverted.
    void pixelAxes(Eigen::Vector3d& xStep, Eigen::Vector3d& yStep, Eigen::Vector3d& zStep) const;

    Eigen::Vector4i viewport{0, 0, 1, 1}; ///< x, y, width, height
    Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d modelview = Eigen::Matrix4d::Identity();

  private:
    bool inverse(Eigen::Matrix4d& result) const;
};

} // namespace Quendrix
