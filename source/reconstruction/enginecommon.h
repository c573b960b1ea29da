#pragma once
// What both reconstruction engines share on the host: checks of a frame step's matrices and the
// hand-over of the parameters' active flag between two inits.

#include "core/reconstructionparameters.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>

namespace Quendrix {

/// Identity within 1e-12, as the engines agree: diagonal a with |a - 1| <= 1e-12 * min(|a|, 1).
inline bool isIdentityTransform(const Eigen::Matrix4d& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const double a = m(r, c);
            if (r == c) {
                if (!(std::abs(a - 1.0) <= 1e-12 * std::min(std::abs(a), 1.0)))
                    return false;
            } else if (!(std::abs(a) <= 1e-12)) {
                return false;
            }
        }
    return true;
}

/// A camera matrix the stages can use: finite, focal lengths not zero, last row (0, 0, 1).
inline bool usableIntrinsics(const Eigen::Matrix3d& k)
{
    return k.allFinite() && k(0, 0) != 0.0 && k(1, 1) != 0.0 && k(2, 0) == 0.0 && k(2, 1) == 0.0 && k(2, 2) == 1.0;
}

/// The camera matrix of pyramid level l: fx, skew, cx, fy and cy divided by 2^l.
inline Eigen::Matrix3d levelIntrinsics(const Eigen::Matrix3d& k, int level)
{
    Eigen::Matrix3d kl = k;
    const double scale = 1.0 / static_cast<double>(1 << level);
    kl.row(0) *= scale;
    kl.row(1) *= scale;
    return kl;
}

/// The parameters of a previous init stay marked active only when the new init succeeds on
/// them: a failed init, or one on other parameters, clears their flag when this goes.
class ActiveFlagHandover
{
  public:
    explicit ActiveFlagHandover(ReconstructionParameters* previous) : m_previous(previous) {}
    ~ActiveFlagHandover()
    {
        if (m_previous && !m_kept)
            m_previous->setActive(false);
    }
    ActiveFlagHandover(const ActiveFlagHandover&) = delete;
    ActiveFlagHandover& operator=(const ActiveFlagHandover&) = delete;

    /// The new init succeeded on parameters: they are marked active.
    void succeeded(ReconstructionParameters* parameters)
    {
        m_kept = parameters == m_previous;
        parameters->setActive(true);
    }

  private:
    ReconstructionParameters* m_previous;
    bool m_kept = false;
};

} // namespace Quendrix
