/*
 * Holds the working state of the scan settings and tells listeners when it changes. Most setters
 * reject bad scalar arguments first, then hand edit() a small function that compares and stores
 * under the mutex; its true or false result decides whether `changed` is emitted. Whole-record
 * copies go through fields(), which slices out the plain values under the lock, so neither the
 * mutex nor the connections are ever copied. Per-sensor data sits in parallel lists indexed by
 * sensor, and setNumberOfSensors() must run before values for a sensor can be stored. An all-zero
 * matrix or a size of 0 in those lists means not known yet.
 */
#include "core/reconstructionparameters.h"

#include <cmath>

namespace Quendrix {

Eigen::Matrix4d ReconstructionFields::defaultVolumeTransformation()
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // Row 2, column 3 is the z translation, so the default pose is unrotated and shifted 1000 mm
    // along z.
    m(2, 3) = 1000.0;
    return m;
}

ReconstructionParameters::ReconstructionParameters()
{
    setDefaults();
}

// The base is built from a finished copy, so the other record's lock is already released when this
// object's own mutex and signal are created.
ReconstructionParameters::ReconstructionParameters(const ReconstructionParameters& other)
    : ReconstructionFields(other.fields())
{
}

// Self-assignment returns early and emits nothing. Any other assignment emits even when the values
// are equal, and it takes over `active` and the sensor lists too.
ReconstructionParameters& ReconstructionParameters::operator=(const ReconstructionParameters& other)
{
    if (&other == this)
        return *this;
    // Copy out first so that the two locks are never held together.
    ReconstructionFields values = other.fields();
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        static_cast<ReconstructionFields&>(*this) = std::move(values);
    }
    changed();
    return *this;
}

ReconstructionParameters::~ReconstructionParameters() = default;

ReconstructionFields ReconstructionParameters::fields() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return static_cast<const ReconstructionFields&>(*this);
}

// Assigning a fresh base object resets the sensor count and all its lists in one step, so they
// stay in agreement. Only the base part is replaced, so existing connections survive and hear the
// emission.
void ReconstructionParameters::setDefaults()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        static_cast<ReconstructionFields&>(*this) = ReconstructionFields();
    }
    changed();
}

void ReconstructionParameters::setVolumeResolution(int x, int y, int z)
{
    if (x <= 0 || y <= 0 || z <= 0)
        return;
    const Eigen::Vector3i value(x, y, z);
    // Capturing by reference is fine here because edit() calls the function before it returns.
    edit([&](ReconstructionParameters& p) {
        if (p.volumeResolution == value)
            return false;
        p.volumeResolution = value;
        return true;
    });
}

void ReconstructionParameters::setVolumeSize(double x, double y, double z)
{
    // Written so that NaN is refused as well.
    if (!(x > 0.0 && y > 0.0 && z > 0.0))
        return;
    const Eigen::Vector3d value(x, y, z);
    edit([&](ReconstructionParameters& p) {
        if (p.volumeSize == value)
            return false;
        p.volumeSize = value;
        return true;
    });
}

// A matrix holding NaN never compares equal, so storing it again emits again.
void ReconstructionParameters::setVolumeTransformation(const Eigen::Matrix4d& transformation)
{
    edit([&](ReconstructionParameters& p) {
        if (p.m_volumeTransformation == transformation)
            return false;
        p.m_volumeTransformation = transformation;
        return true;
    });
}

Eigen::Matrix4d ReconstructionParameters::volumeTransformation() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_volumeTransformation;
}

void ReconstructionParameters::setColorVolume(bool enabled)
{
    edit([&](ReconstructionParameters& p) {
        // The test of `active` shares the lock with the write, so setActive() on another thread
        // cannot slip in between. A refusal is silent: no emission and no return value.
        if (p.active || p.colorVolume == enabled)
            return false;
        p.colorVolume = enabled;
        return true;
    });
}

void ReconstructionParameters::setActive(bool active)
{
    edit([&](ReconstructionParameters& p) {
        if (p.active == active)
            return false;
        p.active = active;
        return true;
    });
}

std::vector<int> ReconstructionParameters::icpIterations() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_icpIterations;
}

void ReconstructionParameters::setIcpIterations(const std::vector<int>& iterations)
{
    edit([&](ReconstructionParameters& p) {
        if (p.m_icpIterations == iterations)
            return false;
        p.m_icpIterations = iterations;
        return true;
    });
}

int ReconstructionParameters::numberOfSensors() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_numberOfSensors;
}

// Existing sensors keep their values: going from 2 to 3 leaves sensors 0 and 1 alone and appends
// sensor 2, while shrinking drops the highest indices. All eight lists must be resized here
// together, since validSensor() checks only the count before they are indexed.
void ReconstructionParameters::setNumberOfSensors(int count)
{
    if (count < 0)
        return;
    edit([&](ReconstructionParameters& p) {
        if (p.m_numberOfSensors == count)
            return false;
        const size_t n = static_cast<size_t>(count);
        p.m_numberOfSensors = count;
        p.m_depthWidths.resize(n, 0);
        p.m_depthHeights.resize(n, 0);
        p.m_colorWidths.resize(n, 0);
        p.m_colorHeights.resize(n, 0);
        p.m_depthIntrinsics.resize(n, Eigen::Matrix3d::Identity());
        p.m_colorIntrinsics.resize(n, Eigen::Matrix3d::Zero());
        p.m_depthToColorTransformations.resize(n, Eigen::Matrix4d::Zero());
        p.m_sensorTransformations.resize(n, Eigen::Matrix4d::Identity());
        return true;
    });
}

namespace {

template <class Matrix>
bool storeMatrix(ReconstructionParameters& params, std::vector<Matrix>& list, int sensor, const Matrix& value)
{
    // The list is a member of params, passed by reference and touched only inside edit(). The
    // range check calls numberOfSensors(), which locks again on the same thread, so the mutex has
    // to be recursive.
    return params.edit([&](ReconstructionParameters& p) {
        if (sensor < 0 || sensor >= p.numberOfSensors())
            return false;
        list[static_cast<size_t>(sensor)] = value;
        return true;
    });
}

// Zero tolerance makes this an exact test: a matrix with even one tiny nonzero entry counts as
// set.
template <class Matrix> bool isUnset(const Matrix& m)
{
    return m.isZero(0.0);
}

} // namespace

void ReconstructionParameters::setDepthIntrinsics(int sensor, const Eigen::Matrix3d& intrinsics)
{
    storeMatrix(*this, m_depthIntrinsics, sensor, intrinsics);
}

// Storing an all-zero matrix clears the entry, after which colorIntrinsics() may derive one again.
void ReconstructionParameters::setColorIntrinsics(int sensor, const Eigen::Matrix3d& intrinsics)
{
    storeMatrix(*this, m_colorIntrinsics, sensor, intrinsics);
}

void ReconstructionParameters::setDepthToColorTransformation(int sensor,
                                                             const Eigen::Matrix4d& transformation)
{
    storeMatrix(*this, m_depthToColorTransformations, sensor, transformation);
}

void ReconstructionParameters::setSensorTransformation(int sensor, const Eigen::Matrix4d& transformation)
{
    storeMatrix(*this, m_sensorTransformations, sensor, transformation);
}

bool ReconstructionParameters::depthIntrinsics(int sensor, Eigen::Matrix3d& intrinsics) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!validSensor(sensor) || isUnset(m_depthIntrinsics[static_cast<size_t>(sensor)]))
        return false;
    intrinsics = m_depthIntrinsics[static_cast<size_t>(sensor)];
    return true;
}

bool ReconstructionParameters::colorIntrinsics(int sensor, Eigen::Matrix3d& intrinsics) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!validSensor(sensor))
        return false;
    const size_t i = static_cast<size_t>(sensor);
    // A stored matrix wins outright, whatever the image sizes are.
    if (!isUnset(m_colorIntrinsics[i])) {
        intrinsics = m_colorIntrinsics[i];
        return true;
    }
    // With a known depth-to-colour transformation the colour camera is a different camera, so
    // its matrix cannot be derived from the depth one.
    if (!isUnset(m_depthToColorTransformations[i]))
        return false;
    const Eigen::Matrix3d& depth = m_depthIntrinsics[i];
    if (isUnset(depth))
        return false;
    // Held as double so that the ratios below are not cut to whole numbers.
    const double wd = m_depthWidths[i], hd = m_depthHeights[i];
    const double wc = m_colorWidths[i], hc = m_colorHeights[i];
    if (wd <= 0 || hd <= 0 || wc <= 0 || hc <= 0)
        return false;

    // One factor for both axes, so the colour image shows the depth camera's view scaled.
    const double s = std::min(wc / wd, hc / hd);
    // Depth 640x480 and colour 1280x1024 give ratios 2 and 2.13, so s is 2. Any skew in the depth
    // matrix is left out, as only the entries set below are nonzero.
    Eigen::Matrix3d k = Eigen::Matrix3d::Zero();
    k(0, 0) = depth(0, 0) * s;
    k(1, 1) = depth(1, 1) * s;
    // The principal point's offset from the image centre is scaled and applied to the colour
    // centre; adding 0.5 before truncating rounds non-negative results to the nearest pixel. With
    // those sizes, a depth cx of 319.5 gives -1 + 640 + 0.5 = 639.5, stored as 639, and a cy of
    // 239.5 gives 511.
    k(0, 2) = std::trunc((depth(0, 2) - wd / 2.0) * s + wc / 2.0 + 0.5);
    k(1, 2) = std::trunc((depth(1, 2) - hd / 2.0) * s + hc / 2.0 + 0.5);
    k(2, 2) = 1.0;
    intrinsics = k;
    return true;
}

bool ReconstructionParameters::depthToColorTransformation(int sensor, Eigen::Matrix4d& transformation) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!validSensor(sensor) || isUnset(m_depthToColorTransformations[static_cast<size_t>(sensor)]))
        return false;
    transformation = m_depthToColorTransformations[static_cast<size_t>(sensor)];
    return true;
}

bool ReconstructionParameters::sensorTransformation(int sensor, Eigen::Matrix4d& transformation) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (!validSensor(sensor) || isUnset(m_sensorTransformations[static_cast<size_t>(sensor)]))
        return false;
    transformation = m_sensorTransformations[static_cast<size_t>(sensor)];
    return true;
}

// Once set, a size cannot return to 0 through here; that takes removing the sensor or replacing
// the whole record.
void ReconstructionParameters::setSize(std::vector<int>& list, int sensor, int pixels)
{
    if (pixels <= 0)
        return;
    edit([&](ReconstructionParameters& p) {
        if (!p.validSensor(sensor) || list[static_cast<size_t>(sensor)] == pixels)
            return false;
        list[static_cast<size_t>(sensor)] = pixels;
        return true;
    });
}

// A result of 0 can also mean a valid sensor whose size has not been set.
int ReconstructionParameters::sizeAt(const std::vector<int>& list, int sensor) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return validSensor(sensor) ? list[static_cast<size_t>(sensor)] : 0;
}

// Width and height are separate edits, so a slot run after the first sees the new width beside the
// old height.
void ReconstructionParameters::setDepthWidth(int sensor, int pixels)
{
    setSize(m_depthWidths, sensor, pixels);
}

void ReconstructionParameters::setDepthHeight(int sensor, int pixels)
{
    setSize(m_depthHeights, sensor, pixels);
}

void ReconstructionParameters::setColorWidth(int sensor, int pixels)
{
    setSize(m_colorWidths, sensor, pixels);
}

void ReconstructionParameters::setColorHeight(int sensor, int pixels)
{
    setSize(m_colorHeights, sensor, pixels);
}

// Each size getter locks separately; to read a matching width and height while another thread
// writes, use snapshot() or hold lock() across both calls.
int ReconstructionParameters::depthWidth(int sensor) const
{
    return sizeAt(m_depthWidths, sensor);
}

int ReconstructionParameters::depthHeight(int sensor) const
{
    return sizeAt(m_depthHeights, sensor);
}

int ReconstructionParameters::colorWidth(int sensor) const
{
    return sizeAt(m_colorWidths, sensor);
}

int ReconstructionParameters::colorHeight(int sensor) const
{
    return sizeAt(m_colorHeights, sensor);
}

} // namespace Quendrix
