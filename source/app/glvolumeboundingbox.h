#pragma once
// The reconstruction volume as a box in the point-cloud view. Moving or turning it (the gizmo
// writes its matrix) moves the volume: every new matrix goes into the reconstruction parameters,
// except while a reconstruction holds them.

#include "gl/glboundingbox.h"

namespace Quendrix {

class ReconstructionParameters;

class GlVolumeBoundingBox : public GlBoundingBox
{
  public:
    /// The parameters are not owned; null makes a plain box.
    GlVolumeBoundingBox(const Eigen::Vector3d& extent, const Eigen::Vector3d& center,
                        ReconstructionParameters* parameters);
    ~GlVolumeBoundingBox() override;

    /// Takes the matrix, its translation kept within VolumeLimits when the box has parameters,
    /// then hands it to them as the volume transformation unless a reconstruction is active (an
    /// unchanged pose emits nothing there).
    void setMatrix(const Eigen::Matrix4d& matrix) override;
    std::string typeName() const override;

    /// Full edge lengths (mm).
    void setExtent(const Eigen::Vector3d& extent) { m_extent = extent; }
    ReconstructionParameters* parameters() const { return m_parameters; }

  private:
    ReconstructionParameters* m_parameters;
};

/// Whether a reconstruction holds the parameters (read under their lock).
bool reconstructionActive(const ReconstructionParameters& parameters);

} // namespace Quendrix
