#pragma once
// The uniforms of the three tool previews, set on their program each time it is enabled. A
// decorator only refers to what it reads; the panel owns it and the values.

#include "gl/glprogram.h"

namespace Quendrix {

class Gl3DObject;

/// "bbCenter", "bbExtent" and "bbTransformInv" (the inverse of the box's object matrix) of the
/// crop box, which the box's gizmo moves.
class CropDecorator : public GlProgramDecorator
{
  public:
    explicit CropDecorator(const Gl3DObject* box) : m_box(box) {}
    void apply(GlProgram* program) override;

  private:
    const Gl3DObject* m_box;
};

/// "minConnected" and "maxConnected": the clean thresholds as fractions of the largest component.
class CleanDecorator : public GlProgramDecorator
{
  public:
    CleanDecorator(const float* minConnected, const float* maxConnected)
        : m_minConnected(minConnected), m_maxConnected(maxConnected)
    {
    }
    void apply(GlProgram* program) override;

  private:
    const float* m_minConnected;
    const float* m_maxConnected;
};

/// "brightness", "contrast" and "gamma" of the colour adjustment.
class ColorDecorator : public GlProgramDecorator
{
  public:
    ColorDecorator(const float* brightness, const float* contrast, const float* gamma)
        : m_brightness(brightness), m_contrast(contrast), m_gamma(gamma)
    {
    }
    void apply(GlProgram* program) override;

  private:
    const float* m_brightness;
    const float* m_contrast;
    const float* m_gamma;
};

} // namespace Quendrix
