#pragma once
// Camera poses drawn as small pyramids: the camera path of one sensor.

#include "gl/glannotation.h"

#include <vector>

namespace Quendrix {

class GlPoseGraph : public GlAnnotation
{
  public:
    GlPoseGraph();
    ~GlPoseGraph() override;

    /// One pyramid per pose (apex at the camera centre, 10 mm deep and wide along +z), in the
    /// annotation colour at alpha 0.8, or in each pose's own colour when there is exactly one
    /// colour per pose.
    void draw() override;
    std::string typeName() const override;

    /// Camera-to-world poses (mm).
    void setPoses(const std::vector<Eigen::Matrix4d>& poses) { m_poses = poses; }
    const std::vector<Eigen::Matrix4d>& getPoses() const { return m_poses; }
    void setColors(const std::vector<Eigen::Vector3d>& colors) { m_colors = colors; }
    const std::vector<Eigen::Vector3d>& getColors() const { return m_colors; }

  private:
    std::vector<Eigen::Matrix4d> m_poses;
    std::vector<Eigen::Vector3d> m_colors;
};

} // namespace Quendrix
