#pragma once
// The shared settings of a scan: volume, tracking, integration, texturing and per-sensor
// camera data, with one change signal for all editors.

#include <Eigen/Core>
#include <boost/signals2/signal.hpp>
#include <mutex>
#include <vector>

namespace Quendrix {

/// The plain values of the reconstruction parameters (copyable, no signal, no lock).
/// Lengths in millimetres, angles in degrees, image sizes in pixels.
class ReconstructionFields
{
  public:
    Eigen::Vector3i volumeResolution{256, 256, 256};
    Eigen::Vector3d volumeSize{1000.0, 1000.0, 1000.0};
    bool colorVolume = true;
    int bilateralFilterSize = 3;
    int icpLevels = 3;
    int icpMinMatches = 200;
    double icpDistanceThreshold = 100.0;
    double icpAngleThreshold = 20.0;
    double icpUpdateThreshold = 0.1;
    bool icpUseCurvature = false;
    double icpCurvatureThreshold = 0.001;
    double icpPointThreshold = 0.8;
    double icpSvdThreshold = 1.5;
    double icpRotationThreshold = 45.0;
    double icpTranslationThreshold = 200.0;
    int maxWeight = 128;
    double minTruncation = 15.0;
    double maxTruncation = 15.0;
    bool movementBasedUpdate = true;
    double truncationFactor = 0.5;
    bool texturingSkipSimilarFrames = false;
    double texturingRotationThreshold = 5.0;
    double texturingTranslationThreshold = 0.0;
    int texturingSkip = 0;
    double texturingDepthMatchThreshold = 10.0;
    int texturingErosionRadius = 2;
    bool showColor = true;
    bool active = false;

  protected:
    static Eigen::Matrix4d defaultVolumeTransformation();

    // Kept behind accessors: the per-sensor lists must always hold m_numberOfSensors entries.
    Eigen::Matrix4d m_volumeTransformation = defaultVolumeTransformation();
    std::vector<int> m_icpIterations{8, 4, 3};
    std::vector<int> m_depthWidths;
    std::vector<int> m_depthHeights;
    std::vector<int> m_colorWidths;
    std::vector<int> m_colorHeights;
    std::vector<Eigen::Matrix3d> m_depthIntrinsics;
    std::vector<Eigen::Matrix3d> m_colorIntrinsics;
    std::vector<Eigen::Matrix4d> m_depthToColorTransformations;
    std::vector<Eigen::Matrix4d> m_sensorTransformations;
    int m_numberOfSensors = 0;
};

/// Shared by the GUI thread (editors) and the reconstruction thread (engine).
///
/// Locking: every write happens under the record's recursive mutex. The setters take it
/// themselves and emit `changed` after releasing it, so slots may call back into the record
/// from any thread without deadlock. Code that writes the public fields directly does the
/// same through edit(), or holds lock() while writing and emits `changed` after letting go.
/// Another thread reads a consistent set of values through snapshot() (the engine takes one
/// per frame) or while holding lock(); the getters lock on their own.
class ReconstructionParameters : public ReconstructionFields
{
  public:
    using Signal = boost::signals2::signal<void()>;

    ReconstructionParameters();
    /// Copies the values under the other record's lock; the copy has no connections.
    ReconstructionParameters(const ReconstructionParameters& other);
    /// Takes the other record's values (read under its lock) and emits `changed` once.
    ReconstructionParameters& operator=(const ReconstructionParameters& other);
    ~ReconstructionParameters();

    /// Emitted synchronously on the writing thread after every change.
    Signal changed;

    /// A consistent copy of all values, without connections.
    ReconstructionParameters snapshot() const { return ReconstructionParameters(*this); }

    std::unique_lock<std::recursive_mutex> lock() const
    {
        return std::unique_lock<std::recursive_mutex>(m_mutex);
    }

    /// Runs edit(*this) under the lock and emits `changed` afterwards when it returned true.
    template <class Edit> bool edit(Edit&& editor)
    {
        bool modified;
        {
            std::lock_guard<std::recursive_mutex> guard(m_mutex);
            modified = editor(*this);
        }
        if (modified)
            changed();
        return modified;
    }

    /// Every field to its default, no sensors, not active; emits once.
    void setDefaults();

    void setVolumeResolution(int x, int y, int z);
    void setVolumeSize(double x, double y, double z);
    void setVolumeTransformation(const Eigen::Matrix4d& transformation);
    Eigen::Matrix4d volumeTransformation() const;
    /// Refused while a reconstruction is active.
    void setColorVolume(bool enabled);
    /// Marks a reconstruction running on these parameters; emits only on a change.
    void setActive(bool active);

    /// Tracking iterations per pyramid level, finest first.
    std::vector<int> icpIterations() const;
    void setIcpIterations(const std::vector<int>& iterations);

    int numberOfSensors() const;
    /// Resizes every per-sensor list: new sensors get sizes 0, identity depth intrinsics and
    /// sensor transformation, and no colour intrinsics or depth-to-colour transformation.
    /// A negative count is ignored.
    void setNumberOfSensors(int count);

    // Per-sensor matrices: ignored for an index out of range, otherwise stored and emitted even
    // when unchanged.
    void setDepthIntrinsics(int sensor, const Eigen::Matrix3d& intrinsics);
    void setColorIntrinsics(int sensor, const Eigen::Matrix3d& intrinsics);
    void setDepthToColorTransformation(int sensor, const Eigen::Matrix4d& transformation);
    void setSensorTransformation(int sensor, const Eigen::Matrix4d& transformation);

    // Getters: false (output untouched) for an index out of range or an all-zero (unset) matrix.
    bool depthIntrinsics(int sensor, Eigen::Matrix3d& intrinsics) const;
    /// The stored colour matrix, or one derived from the depth matrix scaled to the colour image
    /// when neither a colour matrix nor a depth-to-colour transformation is known and all four
    /// image sizes are positive.
    bool colorIntrinsics(int sensor, Eigen::Matrix3d& intrinsics) const;
    bool depthToColorTransformation(int sensor, Eigen::Matrix4d& transformation) const;
    bool sensorTransformation(int sensor, Eigen::Matrix4d& transformation) const;

    // Image sizes: setters ignore an index out of range and sizes <= 0 and emit only on change;
    // getters return 0 for an index out of range.
    void setDepthWidth(int sensor, int pixels);
    void setDepthHeight(int sensor, int pixels);
    void setColorWidth(int sensor, int pixels);
    void setColorHeight(int sensor, int pixels);
    int depthWidth(int sensor) const;
    int depthHeight(int sensor) const;
    int colorWidth(int sensor) const;
    int colorHeight(int sensor) const;

  private:
    ReconstructionFields fields() const;
    bool validSensor(int sensor) const { return sensor >= 0 && sensor < m_numberOfSensors; }
    void setSize(std::vector<int>& list, int sensor, int pixels);
    int sizeAt(const std::vector<int>& list, int sensor) const;

    mutable std::recursive_mutex m_mutex;
};

} // namespace Quendrix
