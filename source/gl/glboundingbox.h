#pragma once
// The edges of a box given by centre and full extent, drawn under the object matrix.

#include "gl/glannotation.h"

namespace Quendrix {

class GlBoundingBox : public Gl3DObject
{
  public:
    /// Extent first (full edge lengths, mm), then centre. The annotation defaults apply.
    GlBoundingBox(const Eigen::Vector3d& extent, const Eigen::Vector3d& center);
    ~GlBoundingBox() override;

    /// The 12 edges in the annotation colour, as lines; line width, smoothing and depth state
    /// are left as they are.
    void draw() override;
    std::string typeName() const override;
    Eigen::Vector3d getCenter() const override;
    Eigen::Vector3d getExtent() const override;

    /// The 24 end points of the 12 edges in drawing order (box frame, before the object matrix).
    static std::vector<Eigen::Vector3d> edgeVertices(const Eigen::Vector3d& center,
                                                     const Eigen::Vector3d& extent);

  protected:
    Eigen::Vector3d m_center;
    Eigen::Vector3d m_extent;
};

} // namespace Quendrix
