#pragma once
// One-dimensional float texture of RGB entries that maps a windowed intensity (0 .. 1) to a
// colour: a grey ramp or the jet scale. A slice binds it to its "colormap" sampler.

#include "gl/glimage.h"

#include <Eigen/Core>

namespace Quendrix {

class GlColormap : public GlImage
{
  public:
    enum Mode { Grey = 0, Jet = 1 };

    /// A texture of entries entries (3 float channels) filled for mode; modes other than 0 and 1
    /// hold the grey ramp. Needs a current GL context.
    GlColormap(int mode, int entries);
    ~GlColormap() override;

    int mode() const { return m_mode; }

    /// Entry i of n in mode, in single precision: grey i / n; jet with x = 4 i / n the clamped
    /// ramps (x - 1.5, 4.5 - x), (x - 0.5, 3.5 - x), (x + 0.5, 2.5 - x).
    static Eigen::Vector3f entry(int mode, int i, int n);

  private:
    int m_mode;
};

} // namespace Quendrix
