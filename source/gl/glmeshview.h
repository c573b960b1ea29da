#pragma once
// The 3-D views of the display: the scene of render objects under an orbiting perspective
// camera, and the live depth frames of all sensors as coloured point clouds.

#include "gl/glview.h"

namespace Quendrix {

/// Grey gradient background, perspective camera and depth-camera world axes (x right, y down,
/// z forward); shared by both 3-D views.
namespace GlSceneCamera {
/// Full-viewport quad: 95 grey at the bottom, 55 at the top (writes no depth).
void drawBackground();
/// Loads the identity and the perspective (fovy degrees, near 10, far 100000 mm) into
/// GL_PROJECTION and the camera of viewMatrix into GL_MODELVIEW.
void loadCamera(const Eigen::Matrix4d& viewMatrix, double fovy, double aspect);
} // namespace GlSceneCamera

class GlMeshView : public GlView
{
  public:
    GlMeshView();
    ~GlMeshView() override;

    std::string typeName() const override;
    /// Background, camera (fovy 60), transform state, then every listed object in order; the
    /// camera matrices stay loaded. Always true.
    bool render() override;
    /// 2: a three-dimensional scene.
    int getViewType() const override;
    /// Stores both and the aspect ratio when both are non-zero.
    void setViewportSize(int width, int height) override;

    double aspectRatio() const { return m_aspectRatio; }

    static constexpr double kFieldOfView = 60.0;

  private:
    double m_aspectRatio = 1.0;
};

} // namespace Quendrix
