#include "app/glvolumeboundingbox.h"

#include "core/reconstructionparameters.h"
#include "core/volumelimits.h"

namespace Quendrix {

bool reconstructionActive(const ReconstructionParameters& parameters)
{
    const auto lock = parameters.lock();
    return parameters.active;
}

GlVolumeBoundingBox::GlVolumeBoundingBox(const Eigen::Vector3d& extent, const Eigen::Vector3d& center,
                                         ReconstructionParameters* parameters)
    : GlBoundingBox(extent, center), m_parameters(parameters)
{
}

GlVolumeBoundingBox::~GlVolumeBoundingBox() = default;

void GlVolumeBoundingBox::setMatrix(const Eigen::Matrix4d& matrix)
{
    if (!m_parameters) {
        GlBoundingBox::setMatrix(matrix);
        return;
    }
    // The gizmo takes the volume no further than the panel's position range, where a workspace
    // still reads it back; the box stays with the volume.
    const Eigen::Matrix4d inside = VolumeLimits::withTranslationInside(matrix);
    GlBoundingBox::setMatrix(inside);
    if (!reconstructionActive(*m_parameters))
        m_parameters->setVolumeTransformation(inside);
}

std::string GlVolumeBoundingBox::typeName() const
{
    return "GlVolumeBoundingBox";
}

} // namespace Quendrix
