/*
 * Copies preview settings into shader uniforms. Each value is read through a stored pointer at the
 * moment of the call, so a changed threshold or moved box needs no update of the decorator.
 */
#include "postprocessing/previewdecorators.h"

#include "gl/glannotation.h"

#include <Eigen/LU>

namespace Quendrix {

// The box's matrix must be invertible. Eigen's inverse() yields an expression, which the Matrix4d
// constructor evaluates before the call.
void CropDecorator::apply(GlProgram* program)
{
    program->setUniform("bbCenter", m_box->getCenter());
    program->setUniform("bbExtent", m_box->getExtent());
    // Inverted in double precision: a far-off box keeps its translation exact enough.
    program->setUniform("bbTransformInv", Eigen::Matrix4d(m_box->getMatrix().inverse()));
}

void CleanDecorator::apply(GlProgram* program)
{
    program->setUniform("minConnected", *m_minConnected);
    program->setUniform("maxConnected", *m_maxConnected);
}

void ColorDecorator::apply(GlProgram* program)
{
    program->setUniform("brightness", *m_brightness);
    program->setUniform("contrast", *m_contrast);
    program->setUniform("gamma", *m_gamma);
}

} // namespace Quendrix
