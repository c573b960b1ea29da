#pragma once
// Analytic RGB-D scenes: planes, spheres and boxes with colour patterns, rendered by exact ray
// casting into 16-bit depth images (tenths of a millimetre, 0 = no measurement) and RGB images,
// from any camera matrix and pose. The synthetic sequences of the scan tool and the samples come
// from here, and the tests use it for frames whose truth is known.
//
// Frames: the scene is given in world millimetres. A pose maps world coordinates into the camera
// frame (x right, y down, z along the view), as the engines' poses map volume coordinates; with
// the world taken as the volume frame, an engine pose renders directly. Pixel (x, y) looks along
// ((x - cx) / fx, (y - cy) / fy, 1), integer pixel coordinates at pixel centres.

#include "core/typedimage.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Quendrix {
namespace Synthetic {

/// Surface colour: a 3-D checkerboard of two colours (0..255 per channel) with cells of
/// cellSize mm, or plain colorA when cellSize is 0.
struct Pattern
{
    Eigen::Vector3d colorA{200.0, 60.0, 40.0};
    Eigen::Vector3d colorB{40.0, 160.0, 220.0};
    double cellSize = 0.0;

    Eigen::Vector3d colorAt(const Eigen::Vector3d& p) const;
};

/// Infinite plane through point with the given normal (seen from both sides).
struct Plane
{
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
    Pattern pattern;
};

struct Sphere
{
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    double radius = 100.0;
    Pattern pattern;
};

/// Box of half sizes along its axes (the columns of axes, a rotation).
struct Box
{
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    Eigen::Vector3d halfSize{50.0, 50.0, 50.0};
    Eigen::Matrix3d axes = Eigen::Matrix3d::Identity();
    Pattern pattern;
};

struct Hit
{
    double t = std::numeric_limits<double>::infinity(); ///< ray parameter (unit direction: mm)
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    Eigen::Vector3d normal = Eigen::Vector3d::Zero(); ///< unit, facing the ray's origin
    Eigen::Vector3d color = Eigen::Vector3d::Zero();  ///< 0..255
};

struct Camera
{
    int width = 640;
    int height = 480;
    double fx = 525.0, fy = 525.0, cx = 319.5, cy = 239.5;

    Eigen::Matrix3d K() const;
    /// The same view at another resolution (intrinsics scaled about pixel centres).
    Camera resized(int newWidth, int newHeight) const;
};

/// Pose (world -> camera) of a camera at eye looking at target; up is the world direction that
/// appears upward in the image.
Eigen::Matrix4d lookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
                       const Eigen::Vector3d& up = Eigen::Vector3d(0.0, -1.0, 0.0));

/// Pose from a rotation vector (radians) and a translation, both applied world -> camera.
Eigen::Matrix4d rigidPose(const Eigen::Vector3d& rotation, const Eigen::Vector3d& translation);

class Scene
{
  public:
    std::vector<Plane> planes;
    std::vector<Sphere> spheres;
    std::vector<Box> boxes;
    /// Measurements farther than this (mm, along the optical axis) are dropped; 0 = no limit.
    double maxDepth = 0.0;
    /// Standard deviation of depth noise in mm (0 = exact); deterministic for a given seed.
    double depthNoise = 0.0;

    /// The nearest hit with t > tMin along the ray o + t d (d of unit length).
    bool intersect(const Eigen::Vector3d& o, const Eigen::Vector3d& d, double tMin, Hit& best) const;

    /// Renders depth (tenths of a millimetre along the optical axis, rounded) and colour (RGB,
    /// the surface pattern unshaded, black where nothing is hit); either output may be null and
    /// must otherwise have the camera's size (depth 1 channel, colour 3 channels). seed varies the
    /// depth noise between frames.
    void render(const Camera& camera, const Eigen::Matrix4d& pose, TypedImage<unsigned short>* depth,
                TypedImage<unsigned char>* color, std::uint32_t seed = 0) const;

    std::unique_ptr<TypedImage<unsigned short>> renderDepth(const Camera& camera, const Eigen::Matrix4d& pose,
                                                            std::uint32_t seed = 0) const;
    std::unique_ptr<TypedImage<unsigned char>> renderColor(const Camera& camera,
                                                           const Eigen::Matrix4d& pose) const;

    /// Exact depth (mm along the optical axis) seen by one pixel, NaN when nothing is hit.
    double depthAt(const Camera& camera, const Eigen::Matrix4d& pose, double x, double y) const;

    /// Distance from p to the nearest surface of the scene (unsigned, mm).
    double distanceTo(const Eigen::Vector3d& p) const;

    /// The colour of the surface point nearest to p (0..255), or -1s when the scene is empty.
    Eigen::Vector3d colorNear(const Eigen::Vector3d& p) const;
};

/// A desk corner for tracking and fusion, centred on the world origin and spanning about size mm:
/// a floor (y = +0.3 size, image-down is +y), a back wall (z = +0.35 size), a side wall
/// (x = -0.4 size), a box standing on the floor and a sphere, all with checker patterns. Seen from
/// a camera on the -z side looking along +z it constrains every motion.
Scene deskScene(double size = 1000.0);

} // namespace Synthetic
} // namespace Quendrix
