/*
 * Casts one ray per pixel against analytic planes, spheres and boxes and turns the nearest hit
 * into depth and colour. A pose maps world to camera, so rendering first inverts it to get the eye
 * and the ray directions, lets the intersection routine search in world space, then maps the hit
 * point forward again to read its depth. The image-returning methods allocate an image and hand it
 * to the common renderer. The distance and colour queries need no camera and measure from a point
 * straight to the surfaces. Rendering does not modify the scene, so its threads share it without
 * locks.
 */
#include "sensors/syntheticscene.h"

#include "core/image.h"
#include "core/parallelthreads.h"
#include "core/typedimage.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace Quendrix {
namespace Synthetic {

namespace {

// Overwrites the stored hit unconditionally, so callers must have checked that t is nearer than
// best.t.
void take(Hit& best, double t, const Eigen::Vector3d& p, const Eigen::Vector3d& n, const Pattern& pattern)
{
    best.t = t;
    best.point = p;
    best.normal = n;
    best.color = pattern.colorAt(p);
}

/// Deterministic standard normal value per pixel and seed (sum of four hashed uniforms).
double gaussian(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // The seed + 1 keeps pixel (0, 0) with seed 0 from starting at state 0, where the shifts below
    // would stay for good.
    std::uint32_t state = x * 73856093u ^ y * 19349663u ^ (seed + 1u) * 83492791u;
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sum += static_cast<double>(state) / 4294967296.0;
    }
    // Four uniforms have mean 2, so the result is centred on 0 and cannot leave about -3.46..3.46;
    // noise is therefore bounded at 3.46 standard deviations.
    return (sum - 2.0) * std::sqrt(3.0); // variance of 4 uniforms is 1/3
}

} // namespace

Eigen::Vector3d Pattern::colorAt(const Eigen::Vector3d& p) const
{
    // Written as a negated comparison so that a NaN cell size also gives the plain colour.
    if (!(cellSize > 0.0))
        return colorA;
    // floor instead of truncation keeps the cells on both sides of 0 distinct. With cells of 50,
    // the point (-10, 60, 0) gives -1 + 1 + 0 = 0, which is even and so colorA.
    const long long k = static_cast<long long>(std::floor(p.x() / cellSize)) +
                        static_cast<long long>(std::floor(p.y() / cellSize)) +
                        static_cast<long long>(std::floor(p.z() / cellSize));
    return (k & 1) ? colorB : colorA;
}

Eigen::Matrix3d Camera::K() const
{
    Eigen::Matrix3d k;
    k << fx, 0.0, cx, 0.0, fy, cy, 0.0, 0.0, 1.0;
    return k;
}

Camera Camera::resized(int newWidth, int newHeight) const
{
    Camera c = *this;
    const double sx = static_cast<double>(newWidth) / width, sy = static_cast<double>(newHeight) / height;
    c.width = newWidth;
    c.height = newHeight;
    c.fx = fx * sx;
    c.fy = fy * sy;
    // Pixel centres are at integers, so the image's edge is at -0.5; the half pixel is added
    // before scaling and removed after. Halving a width of 640 moves cx from 319.5 to 320 * 0.5 -
    // 0.5 = 159.5, still the middle.
    c.cx = (cx + 0.5) * sx - 0.5;
    c.cy = (cy + 0.5) * sy - 0.5;
    return c;
}

// Builds the camera axes in world coordinates and uses them as the rows of the rotation. The eye
// must differ from the target and up must not be parallel to the view, otherwise a cross product
// or direction vanishes and no rotation results.
Eigen::Matrix4d lookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target, const Eigen::Vector3d& up)
{
    const Eigen::Vector3d z = (target - eye).normalized();
    const Eigen::Vector3d x = (-up).cross(z).normalized(); // image y points down, along -up
    const Eigen::Vector3d y = z.cross(x);
    Eigen::Matrix3d r;
    r.row(0) = x.transpose();
    r.row(1) = y.transpose();
    r.row(2) = z.transpose();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = r;
    // Chosen so that the eye itself maps to the camera origin: r * eye - r * eye = 0.
    pose.topRightCorner<3, 1>() = -r * eye;
    return pose;
}

Eigen::Matrix4d rigidPose(const Eigen::Vector3d& rotation, const Eigen::Vector3d& translation)
{
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    const double angle = rotation.norm();
    // A zero vector has no axis to divide out; the rotation then stays the identity.
    if (angle > 0.0)
        pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, rotation / angle).toRotationMatrix();
    pose.topRightCorner<3, 1>() = translation;
    return pose;
}

bool Scene::intersect(const Eigen::Vector3d& o, const Eigen::Vector3d& d, double tMin, Hit& best) const
{
    // Starts from an infinite t, which lets the first valid hit win and makes a miss recognisable
    // at the end. All three loops compare against this one record, so on equal t the earlier shape
    // stays.
    best = Hit();
    for (const Plane& plane : planes) {
        const Eigen::Vector3d n = plane.normal.normalized();
        const double den = n.dot(d);
        // The ray runs parallel to the plane, and dividing by den would give a meaningless or
        // infinite t.
        if (std::abs(den) < 1e-12)
            continue;
        const double t = n.dot(plane.point - o) / den;
        if (t > tMin && t < best.t)
            take(best, t, o + t * d, den < 0.0 ? n : Eigen::Vector3d(-n), plane.pattern);
    }
    for (const Sphere& sphere : spheres) {
        const Eigen::Vector3d oc = o - sphere.centre;
        // With d of unit length the sphere equation reduces to t * t + 2 * b * t + c = 0. From (0,
        // 0, -300) along +z towards a radius of 100 at the origin, b = -300 and c = 80000, so disc
        // = 10000 and t is 200 or 400.
        const double b = oc.dot(d);
        const double c = oc.squaredNorm() - sphere.radius * sphere.radius;
        const double disc = b * b - c;
        if (disc < 0.0)
            continue;
        const double root = std::sqrt(disc);
        // The nearer root comes first; the farther one counts only when the nearer is not beyond
        // tMin, as for an origin inside the sphere.
        for (double t : {-b - root, -b + root}) {
            if (t > tMin && t < best.t) {
                const Eigen::Vector3d p = o + t * d;
                Eigen::Vector3d n = (p - sphere.centre) / sphere.radius;
                if (n.dot(d) > 0.0)
                    n = -n;
                take(best, t, p, n, sphere.pattern);
                break;
            }
        }
    }
    for (const Box& box : boxes) {
        // Slab test in the box's own frame.
        const Eigen::Vector3d lo = box.axes.transpose() * (o - box.centre);
        // The transpose undoes the rotation. Lengths are kept, so t means the same here as along
        // the world ray.
        const Eigen::Vector3d ld = box.axes.transpose() * d;
        double tNear = -std::numeric_limits<double>::infinity(),
               tFar = std::numeric_limits<double>::infinity();
        int nearAxis = 0, farAxis = 0;
        bool miss = false;
        for (int a = 0; a < 3 && !miss; ++a) {
            // A ray parallel to this pair of faces never crosses them: it misses when it starts
            // outside them, otherwise they put no limit on t.
            if (std::abs(ld(a)) < 1e-15) {
                miss = std::abs(lo(a)) > box.halfSize(a);
                continue;
            }
            double t1 = (-box.halfSize(a) - lo(a)) / ld(a), t2 = (box.halfSize(a) - lo(a)) / ld(a);
            if (t1 > t2)
                std::swap(t1, t2);
            // The ray is inside the box only while it is between all three pairs of faces, so the
            // latest entry and the earliest exit count, each with the axis that supplies the
            // normal.
            if (t1 > tNear) {
                tNear = t1;
                nearAxis = a;
            }
            if (t2 < tFar) {
                tFar = t2;
                farAxis = a;
            }
        }
        if (miss || tNear > tFar)
            continue;
        // Uses the exit face when the entry is not beyond tMin, as when the ray starts inside the
        // box. For a box wholly behind the origin the exit fails too and the next test drops it.
        const double t = tNear > tMin ? tNear : tFar;
        const int axis = tNear > tMin ? nearAxis : farAxis;
        if (!(t > tMin) || t >= best.t)
            continue;
        Eigen::Vector3d n = box.axes.col(axis);
        if (n.dot(d) > 0.0)
            n = -n;
        take(best, t, o + t * d, n, box.pattern);
    }
    return std::isfinite(best.t);
}

void Scene::render(const Camera& camera, const Eigen::Matrix4d& pose, TypedImage<unsigned short>* depth,
                   TypedImage<unsigned char>* color, std::uint32_t seed) const
{
    // A rotation's inverse is its transpose, so the eye is the world point which the pose sends to
    // 0.
    const Eigen::Matrix3d rt = pose.topLeftCorner<3, 3>().transpose();
    const Eigen::Vector3d eye = -rt * pose.topRightCorner<3, 1>();
    unsigned short* dp = depth ? depth->pixels() : nullptr;
    unsigned char* cp = color ? color->pixels() : nullptr;
    // Each pixel writes only its own elements, and its noise depends only on x, y and seed, so the
    // result does not change with the number of threads.
    const int w = camera.width, h = camera.height;
#pragma omp parallel for num_threads(parallelThreads()) schedule(dynamic, 8)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Eigen::Vector3d ray((x - camera.cx) / camera.fx, (y - camera.cy) / camera.fy, 1.0);
            const Eigen::Vector3d dir = (rt * ray).normalized();
            Hit hit;
            double z = 0.0;
            bool found = intersect(eye, dir, 1e-6, hit);
            if (found) {
                // Depth is the z coordinate in the camera frame, not hit.t, which is longer for
                // pixels away from the optical axis.
                z = (pose.topLeftCorner<3, 3>() * hit.point + pose.topRightCorner<3, 1>()).z();
                if (depthNoise > 0.0)
                    z += depthNoise *
                         gaussian(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed);
                // Tested after the noise, so noise can push a pixel over the limit. Colour uses
                // the same flag and turns black there as well.
                found = z > 0.0 && (maxDepth <= 0.0 || z <= maxDepth);
            }
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            if (dp) {
                // Tenths of a millimetre: z = 1234.56 becomes 12346. Beyond 6553.5 mm the value no
                // longer fits 16 bits and is stored as 0 instead of wrapping, while the pixel
                // keeps its colour.
                const double raw = std::round(z * 10.0);
                dp[i] = found && raw <= 65535.0 ? static_cast<unsigned short>(raw) : 0;
            }
            if (cp)
                for (int c = 0; c < 3; ++c)
                    cp[3 * i + static_cast<size_t>(c)] =
                        found ? static_cast<unsigned char>(std::clamp(std::round(hit.color(c)), 0.0, 255.0))
                              : 0;
        }
}

std::unique_ptr<TypedImage<unsigned short>>
Scene::renderDepth(const Camera& camera, const Eigen::Matrix4d& pose, std::uint32_t seed) const
{
    std::unique_ptr<TypedImage<unsigned short>> depth(
        new TypedImage<unsigned short>(TypeCode::UnsignedShort, camera.width, camera.height, 1, 1));
    render(camera, pose, depth.get(), nullptr, seed);
    return depth;
}

std::unique_ptr<TypedImage<unsigned char>> Scene::renderColor(const Camera& camera,
                                                              const Eigen::Matrix4d& pose) const
{
    std::unique_ptr<TypedImage<unsigned char>> color(
        new TypedImage<unsigned char>(TypeCode::UnsignedByte, camera.width, camera.height, 1, 3));
    render(camera, pose, nullptr, color.get());
    return color;
}

// Follows the same ray as render but accepts fractional pixels and applies no noise, depth limit
// or rounding.
double Scene::depthAt(const Camera& camera, const Eigen::Matrix4d& pose, double x, double y) const
{
    const Eigen::Matrix3d rt = pose.topLeftCorner<3, 3>().transpose();
    const Eigen::Vector3d eye = -rt * pose.topRightCorner<3, 1>();
    const Eigen::Vector3d dir =
        (rt * Eigen::Vector3d((x - camera.cx) / camera.fx, (y - camera.cy) / camera.fy, 1.0)).normalized();
    Hit hit;
    if (!intersect(eye, dir, 1e-6, hit))
        return std::numeric_limits<double>::quiet_NaN();
    return (pose.topLeftCorner<3, 3>() * hit.point + pose.topRightCorner<3, 1>()).z();
}

// An empty scene gives infinity.
double Scene::distanceTo(const Eigen::Vector3d& p) const
{
    double best = std::numeric_limits<double>::infinity();
    for (const Plane& plane : planes)
        best = std::min(best, std::abs(plane.normal.normalized().dot(p - plane.point)));
    for (const Sphere& sphere : spheres)
        best = std::min(best, std::abs((p - sphere.centre).norm() - sphere.radius));
    for (const Box& box : boxes) {
        // Each component says how far p lies beyond the face on that axis, negative when within.
        // For half sizes of 50, a local point (80, 90, 0) gives (30, 40, -50) and distance 50;
        // (20, 0, 0) gives (-30, -50, -50) and distance 30 to the nearest face.
        const Eigen::Vector3d q = (box.axes.transpose() * (p - box.centre)).cwiseAbs() - box.halfSize;
        const double outside = q.cwiseMax(0.0).norm();
        const double inside = std::min(q.maxCoeff(), 0.0);
        best = std::min(best, std::abs(outside + inside));
    }
    return best;
}

Eigen::Vector3d Scene::colorNear(const Eigen::Vector3d& p) const
{
    double best = std::numeric_limits<double>::infinity();
    Eigen::Vector3d color = Eigen::Vector3d::Constant(-1.0);
    auto consider = [&](double dist, const Pattern& pattern) {
        // The strict comparison leaves ties to the shape considered first. The pattern is
        // evaluated at p itself, not at its projection onto the surface.
        if (dist < best) {
            best = dist;
            color = pattern.colorAt(p);
        }
    };
    for (const Plane& plane : planes)
        consider(std::abs(plane.normal.normalized().dot(p - plane.point)), plane.pattern);
    for (const Sphere& sphere : spheres)
        consider(std::abs((p - sphere.centre).norm() - sphere.radius), sphere.pattern);
    for (const Box& box : boxes) {
        const Eigen::Vector3d q = (box.axes.transpose() * (p - box.centre)).cwiseAbs() - box.halfSize;
        consider(std::abs(q.cwiseMax(0.0).norm() + std::min(q.maxCoeff(), 0.0)), box.pattern);
    }
    return color;
}

Scene deskScene(double size)
{
    Scene scene;
    // Cell sizes scale with the scene, so the number of checks across it is the same for every
    // size.
    Pattern floorPattern{{180.0, 170.0, 150.0}, {90.0, 80.0, 70.0}, 0.1 * size};
    Pattern wallPattern{{220.0, 220.0, 230.0}, {120.0, 140.0, 200.0}, 0.12 * size};
    Pattern boxPattern{{200.0, 60.0, 40.0}, {240.0, 200.0, 60.0}, 0.05 * size};
    Pattern spherePattern{{40.0, 160.0, 80.0}, {20.0, 60.0, 200.0}, 0.04 * size};
    scene.planes.push_back(
        {Eigen::Vector3d(0.0, 0.3 * size, 0.0), Eigen::Vector3d(0.0, -1.0, 0.0), floorPattern});
    scene.planes.push_back(
        {Eigen::Vector3d(0.0, 0.0, 0.35 * size), Eigen::Vector3d(0.0, 0.0, -1.0), wallPattern});
    scene.planes.push_back(
        {Eigen::Vector3d(-0.4 * size, 0.0, 0.0), Eigen::Vector3d(1.0, 0.0, 0.0), wallPattern});
    Box box;
    box.halfSize = Eigen::Vector3d(0.1, 0.12, 0.08) * size;
    // Puts the lower face on the floor, as y points down: for size 1000 the centre is at 300 - 120
    // = 180 and the face at 300. The turn about the y axis below does not lift it.
    box.centre = Eigen::Vector3d(-0.12 * size, 0.3 * size - box.halfSize.y(), 0.05 * size);
    box.axes = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()).toRotationMatrix();
    box.pattern = boxPattern;
    scene.boxes.push_back(box);
    scene.spheres.push_back({Eigen::Vector3d(0.17 * size, 0.12 * size, 0.0), 0.11 * size, spherePattern});
    return scene;
}

} // namespace Synthetic
} // namespace Quendrix
