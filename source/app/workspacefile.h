#pragma once
// The ".tvw" workspace: the input (a sequence or live sensors by identifier), their calibration,
// formats, orientation and depth cut-off, the marker configuration, the reconstruction volume
// and the view, as an XML property file named "Workspace".
//
// The main window fills a Workspace from its set-up and saves it, or loads one and applies it.
// Loading checks the whole file before anything is applied: a file that is no property file,
// names a sequence that does not exist, holds more than MaxSensors sensor groups, or lists live
// sensors without a valid index and an identifier of their own each, is refused as a whole.
// Single values that do not read completely (or are not finite), and a volume outside
// VolumeLimits (the volume panel's ranges), are skipped with a warning (the first few named).

#include "sensors/rgbdsensor.h"

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quendrix {

class MarkerConfiguration;
class Properties;
class ReconstructionParameters;

class Workspace
{
  public:
    /// One "Sensor" group of "SensorConfiguration".
    struct Sensor
    {
        /// Sensor index; absent when unreadable (such a group applies nothing).
        std::optional<int> index;
        /// Device identifier of a live sensor; empty for none.
        std::string uuid;
        std::optional<Eigen::Matrix4d> transformation;
        std::optional<Eigen::Matrix3d> depthCalibration;
        std::optional<Eigen::Matrix3d> colorCalibration;
        std::optional<Eigen::Matrix4d> depthToColorTransformation;
        /// Remembered formats (kind Depth and Color24).
        std::optional<SensorFormat> depthFormat;
        std::optional<SensorFormat> colorFormat;
        std::optional<int> orientation;
        /// Cut-off in the stored unit (spin box value x 10); present means enabled.
        std::optional<int> depthCutOff;
        /// The sensor's own settings ("Config"); null when the group has none.
        std::shared_ptr<const Properties> config;
    };

    struct Volume
    {
        std::optional<Eigen::Matrix4d> transformation;
        std::optional<Eigen::Vector3i> resolution;
        std::optional<Eigen::Vector3d> size;
        std::optional<bool> color;
    };

    struct View
    {
        std::optional<Eigen::Matrix4d> pointCloudTransformation;
        std::optional<int> playbackPosition;
        std::optional<int> startDelay;
        /// Present means a timed reconstruction.
        std::optional<int> duration;
    };

    Workspace();
    ~Workspace();
    Workspace(Workspace&&) noexcept;
    Workspace& operator=(Workspace&&) noexcept;

    /// A sequence is the input ("Sequence" group).
    bool sequence = false;
    /// Saving: the sequence file in use (absolute or relative to the working folder, as opening
    /// it takes the name); it is stored relative to the folder the workspace really lies in (the
    /// workspace file and its folders with their symbolic links resolved), and the group says so
    /// ("filenameBase" "realFolder"), which readers that do not know the key pass over. Loaded:
    /// the canonical path of the file, empty when the group names none (then the input is left
    /// as it is). A name so marked is looked up in the real folder only; a name without the mark,
    /// written by an earlier version, in the folder as given first (these versions wrote it
    /// relative to that), then in the real folder.
    std::string sequenceFile;
    Volume volume;
    std::vector<Sensor> sensors;
    View view;

    /// Keeps the markers for saving; an empty configuration writes no group.
    void setMarkerConfiguration(const MarkerConfiguration& markers);
    /// Configures the markers from the loaded group; false (nothing changed) without one.
    bool applyMarkerConfiguration(MarkerConfiguration& markers) const;
    bool hasMarkerConfiguration() const { return m_markers != nullptr; }

    /// The volume, and one group per sensor of the parameters (index, and the matrices that are
    /// set), replacing the sensor list.
    void takeParameters(const ReconstructionParameters& parameters);
    /// Transformation, resolution and size while no reconstruction is active; the colour flag
    /// through its setter (which refuses it during one).
    void applyVolume(ReconstructionParameters& parameters) const;
    /// The groups by sensor index for a set-up of `count` sensors: only when the workspace has
    /// exactly that many groups (otherwise empty); null where no group has the index.
    std::vector<const Sensor*> sensorsByIndex(int count) const;
    /// The matrices of sensorsByIndex(the parameters' sensor count) into the parameters.
    void applyCalibration(ReconstructionParameters& parameters) const;

    /// The device identifiers of a live workspace, identifier i being the one of the group with
    /// index i. Empty without sensor groups, with a sequence, or when the groups are not valid
    /// (load refuses such files).
    std::vector<std::string> wantedSensorIds() const;

    /// Largest workspace file read. A workspace holds some parameters per sensor and per marker:
    /// a few kilobytes, under a megabyte even with a thousand markers and a dozen sensors.
    static constexpr std::size_t MaxFileBytes = std::size_t(16) << 20;
    /// Most sensor groups a workspace may hold: a set-up has one per sensor, and a sequence
    /// description names at most 64. A file of more is refused before its sensors are read.
    static constexpr std::size_t MaxSensors = 4096;

    /// Writes beside the target and renames over it, so a failed save leaves the old file.
    bool save(const std::string& path) const;
    /// Reads and checks a workspace; false, with `workspace` unchanged, for a refused file. Only
    /// a regular file of at most MaxFileBytes is read: anything else is refused at once, and so
    /// is a file that does not fit in memory.
    static bool load(const std::string& path, Workspace& workspace);

  private:
    /// load, which may run out of memory.
    static bool read(const std::string& path, Workspace& workspace);

    std::shared_ptr<const Properties> m_markers;
};

/// A text from a file as a log line shows it: its first maxBytes bytes (whole UTF-8 characters),
/// and "..." when there is more. A file may hold a value or an identifier of megabytes.
std::string logExcerpt(const std::string& text, std::size_t maxBytes = 64);

} // namespace Quendrix
