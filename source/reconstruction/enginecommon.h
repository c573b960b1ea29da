#pragma once
// What both reconstruction engines share on the host: the checks of init's parameters and of a
// frame step's inputs (the same refusal gives the same result code and message on either engine),
// the camera matrices of the pyramid, the colour lookup of a frame and the hand-over of the
// parameters' active flag between two inits.

#include "core/image.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "reconstruction/surfacereconstruction.h"

#include "common/reconstructionformulas.h"

#include <Eigen/Core>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <string>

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
    return k.allFinite() && k(0, 0) != 0.0 && k(1, 1) != 0.0 && k(2, 0) == 0.0 && k(2, 1) == 0.0 &&
           k(2, 2) == 1.0;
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

/// Whether a depth image of w x h pixels has a pyramid of that many levels whose coarsest level
/// still has the neighbourhoods the maps need.
inline bool pyramidFits(int w, int h, int levels)
{
    return w > 0 && h > 0 && (w >> (levels - 1)) >= 4 && (h >> (levels - 1)) >= 4;
}

inline std::string pyramidMessage(int levels)
{
    return "SurfaceReconstruction: depth image too small for " + std::to_string(levels) + " pyramid levels";
}

/// Why init refuses the parameters (a message to log), or empty when an engine with levels
/// pyramid levels can use them.
inline std::string unusableParameters(const ReconstructionParameters& p, int levels)
{
    const Eigen::Vector3i r = p.volumeResolution;
    if ((r.array() <= 0).any() || !p.volumeSize.allFinite() || (p.volumeSize.array() <= 0.0).any() ||
        !Image::isValidSize(r.x(), r.y(), r.z(), 3))
        return "SurfaceReconstruction: invalid volume resolution or size";
    if (p.numberOfSensors() <= 0 || p.depthWidth(0) <= 0 || p.depthHeight(0) <= 0)
        return "SurfaceReconstruction: the first sensor has no depth image size";
    if (!pyramidFits(p.depthWidth(0), p.depthHeight(0), levels))
        return pyramidMessage(levels);
    Eigen::Matrix3d k;
    if (!p.depthIntrinsics(0, k) || !usableIntrinsics(k))
        return "SurfaceReconstruction: the first sensor has no usable depth intrinsics";
    return std::string();
}

/// The outcome of checking a frame step's inputs: a result code (Tracked when usable) and the
/// message both engines log for it.
struct FrameCheck
{
    int code = ReconstructionResult::Tracked;
    const char* message = "";
    bool usable() const { return code == ReconstructionResult::Tracked; }
};

/// The checks every frame step makes before it uses or changes anything: the engine's state, the
/// images' formats, the intrinsics, the pose hint and the sensor transformation.
inline FrameCheck checkFrameInputs(bool initialised, bool colorVolume,
                                   const TypedImage<unsigned short>* depth,
                                   const TypedImage<unsigned char>* color, const Eigen::Matrix3d* depthK,
                                   const Eigen::Matrix4d* pose, const Eigen::Matrix4d* sensorT)
{
    FrameCheck c;
    auto refuse = [&c](int code, const char* message) {
        c.code = code;
        c.message = message;
        return c;
    };
    if (!initialised)
        return refuse(ReconstructionResult::NotInitialised, "SurfaceReconstruction: not initialised");
    if (!depth)
        return refuse(ReconstructionResult::NotInitialised, "SurfaceReconstruction: no depth image");
    if (colorVolume && !color)
        return refuse(ReconstructionResult::NotInitialised,
                      "SurfaceReconstruction: no colour image for the colour volume");
    if (depth->slices() != 1 || depth->channels() != 1)
        return refuse(ReconstructionResult::WrongImage,
                      "SurfaceReconstruction: the depth image needs one channel and one slice");
    if (color && (color->slices() != 1 || color->channels() != 3))
        return refuse(ReconstructionResult::WrongImage,
                      "SurfaceReconstruction: the colour image needs three channels and one slice");
    if (depthK && !usableIntrinsics(*depthK))
        return refuse(ReconstructionResult::DepthStageFailed,
                      "SurfaceReconstruction: unusable depth intrinsics");
    if ((pose && !pose->allFinite()) || (sensorT && (!sensorT->allFinite() || sensorT->determinant() == 0.0)))
        return refuse(ReconstructionResult::DepthStageFailed,
                      "SurfaceReconstruction: unusable pose or sensor transformation");
    return c;
}

/// The message of a mapping image that cannot be used (wrong size or format).
constexpr const char* kMappingRefused = "SurfaceReconstruction: Couldn't update image mapping";

/// Whether a mapping image fits a depth image of w x h pixels: two channels, one slice, that size.
inline bool mappingFits(const TypedImage<float>& mapping, int w, int h)
{
    return mapping.width() == w && mapping.height() == h && mapping.channels() == 2 && mapping.slices() == 1;
}

inline QxRigid toRigid(const Eigen::Matrix4f& m)
{
    QxRigid r;
    r.r0 = qxVec3(m(0, 0), m(0, 1), m(0, 2));
    r.r1 = qxVec3(m(1, 0), m(1, 1), m(1, 2));
    r.r2 = qxVec3(m(2, 0), m(2, 1), m(2, 2));
    r.t = qxVec3(m(0, 3), m(1, 3), m(2, 3));
    return r;
}

inline QxIntrinsics toIntrinsics(const Eigen::Matrix3f& k)
{
    QxIntrinsics i;
    i.fx = k(0, 0);
    i.fy = k(1, 1);
    i.cx = k(0, 2);
    i.cy = k(1, 2);
    return i;
}

inline QxInverseIntrinsics toInverseIntrinsics(const Eigen::Matrix3f& inverse)
{
    QxInverseIntrinsics i;
    i.ifx = inverse(0, 0);
    i.ify = inverse(1, 1);
    i.icx = inverse(0, 2);
    i.icy = inverse(1, 2);
    return i;
}

inline QxMat3 toMat3(const Eigen::Matrix3f& m)
{
    QxMat3 r;
    r.c0 = qxVec3(m(0, 0), m(1, 0), m(2, 0));
    r.c1 = qxVec3(m(0, 1), m(1, 1), m(2, 1));
    r.c2 = qxVec3(m(0, 2), m(1, 2), m(2, 2));
    return r;
}

/// The colour lookup of a frame of sensor 0 (level-0 inverse depth camera given): the colour camera
/// counts when the sensor has usable colour intrinsics and a finite depth-to-colour transformation.
inline QxColorLookup colorLookupOf(const ReconstructionParameters& p, const Eigen::Matrix3f& depthInverse,
                                   bool hasMapping)
{
    QxColorLookup l = {};
    l.hasMapping = hasMapping ? 1 : 0;
    l.depthInverse = toInverseIntrinsics(depthInverse);
    Eigen::Matrix4d depthToColor;
    Eigen::Matrix3d colorK;
    const bool projection = p.depthToColorTransformation(0, depthToColor) && p.colorIntrinsics(0, colorK) &&
                            usableIntrinsics(colorK) && depthToColor.allFinite();
    l.hasProjection = projection ? 1 : 0;
    if (projection) {
        l.color = toIntrinsics(colorK.cast<float>());
        l.depthToColor = toRigid(depthToColor.cast<float>());
    }
    return l;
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
