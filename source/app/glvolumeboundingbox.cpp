#include "app/glvolumeboundingbox.h"

#include "core/reconstructionparameters.h"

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
    GlBoundingBox::setMatrix(matrix);
    if (m_parameters && !reconstructionActive(*m_parameters))
        m_parameters->setVolumeTransformation(matrix);
}

std::string GlVolumeBoundingBox::typeName() const
{
    return "GlVolumeBoundingBox";
}

} // namespace Quendrix
