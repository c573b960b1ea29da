#pragma once
// Multi-sensor sequence descriptions (".tvms"): an XML property file naming one source per
// sensor, sequence files ("format" not 0: <index>.tvs) or image folders ("format" 0: <index>)
// beside the description, with each sensor's pose and calibration.

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quendrix {

class Properties;

struct SequenceSensorDescription
{
    /// Names the source.
    int index = 0;
    /// The sensor's pose in the common frame.
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    /// Percent; image folders only.
    int depthScale = 100;
    Eigen::Matrix3d depthIntrinsics = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d colorIntrinsics = Eigen::Matrix3d::Zero();
    Eigen::Matrix4d depthToColor = Eigen::Matrix4d::Zero();
};

struct SequenceDescription
{
    /// 0: image folders; any other value: sequence files.
    int format = 0;
    /// In file order; "Sensor" trees without "index" are left out.
    std::vector<SequenceSensorDescription> sensors;

    bool usesImageFolders() const { return format == 0; }
};

/// Most sensors a description may name: each one opens its own source and images.
constexpr int MaxSequenceSensors = 64;

/// Most pixels, depth and colour over all sensors, a description may ask for: a rig of
/// MaxSequenceSensors sensors with 1280 x 720 depth and 1920 x 1080 colour. Each source alone
/// may be valid and their sum still take more memory than any machine has.
constexpr std::int64_t MaxSequencePixels = std::int64_t(MaxSequenceSensors) * (1280 * 720 + 1920 * 1080);

/// Largest description read. It holds a few keys and three matrices per sensor, about 1.5 KB, for
/// at most MaxSequenceSensors sensors: some 100 KB; 4 MB is forty times that.
constexpr std::size_t MaxSequenceDescriptionBytes = std::size_t(4) << 20;

/// Reads the description's keys; false with a message for an "index" that is not an integer, and
/// for a description naming more than MaxSequenceSensors sensors.
/// Depth intrinsics come from "depthK", or, when that is absent, from the recorder's "K" unless
/// it is all zero.
bool readSequenceDescription(const Properties& tree, SequenceDescription& description);

/// The source of a sensor: the description's folder joined with the index, plus ".tvs" for
/// sequence files.
std::string sequenceSourcePath(const std::string& descriptionPath, int format, int index);

/// Frames of sensors whose depth timestamps lie within this many units of the earliest frame
/// still waiting are played in the same row.
constexpr std::uint64_t SynchronisationWindow = 15000;

/// Groups the frames of the sensors into rows by their depth timestamps (each list in the
/// sensor's frame order). The result has one list per sensor with the sensor's frame index for
/// each row, -1 where the row holds no frame of it.
std::vector<std::vector<int>>
synchronisationTable(const std::vector<std::vector<std::uint64_t>>& depthTimestamps);

/// The user setting "useSequenceTimestamps" (default on).
bool useSequenceTimestamps();

} // namespace Quendrix
