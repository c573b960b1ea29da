/*
 * Opens a recording that one property file describes and that is spread over a separate source per
 * sensor, and serves its frames. openDescription parses the file, opens an image folder or a
 * nested player for each sensor, checks the total image size and only then fills m_sensors, so
 * sources and sensors share one index. With two or more sensors, synchroniseSources can build a
 * table of rows, which readDescriptionFrame uses to turn a playback position into each sensor's
 * own frame number.
 */
#include "sensors/sequencedescription.h"

#include "core/logging.h"
#include "core/paths.h"
#include "core/properties.h"
#include "sensors/sequenceplayer.h"
#include "sensors/sequenceplayer_internal.h"

#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace Quendrix {

namespace {

/// A matrix key: the default when absent or not fully readable.
template <typename Matrix>
Matrix matrixParam(const Properties& tree, const std::string& key, const Matrix& fallback,
                   bool* present = nullptr)
{
    // Reading the key as text first separates an absent key, which falls back silently, from one
    // that is present but does not parse, which is logged with its text.
    std::string text;
    const bool exists = tree.param(key, text);
    if (present)
        *present = exists;
    if (!exists)
        return fallback;
    Matrix value = fallback;
    if (!tree.param(key, value)) {
        LOG4CXX_WARN(getLogger(), "Invalid matrix \"" << key << "\" in sequence description: " << text);
        return fallback;
    }
    return value;
}

// Reads a decimal number and tolerates white space after it: "7 " gives 7, while "7a" stops at the
// letter and is refused. The output is written only on success.
bool parseInt(const std::string& text, int& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    while (end && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n'))
        ++end;
    // The int limits are tested besides ERANGE because long is wider than int on some platforms,
    // where 3000000000 parses without an error.
    if (end == begin || *end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

bool readSequenceDescription(const Properties& tree, SequenceDescription& description)
{
    description = SequenceDescription();
    tree.param("format", description.format);

    const Properties::List* sensors = tree.subPropertiesList("Sensor");
    // A tree without sensors still reads successfully; openDescription is the one that rejects the
    // empty list.
    if (!sensors)
        return true;
    for (const Properties* node : *sensors) {
        std::string indexText;
        // A node without an index is merely skipped, whereas an index that fails to parse rejects
        // the whole description.
        if (!node->param("index", indexText))
            continue;
        SequenceSensorDescription sensor;
        if (!parseInt(indexText, sensor.index)) {
            LOG4CXX_ERROR(getLogger(), "Invalid sensor index in sequence description: " << indexText);
            return false;
        }
        sensor.transform = matrixParam<Eigen::Matrix4d>(*node, "T", Eigen::Matrix4d::Identity());
        node->param("scale", sensor.depthScale);
        bool hasDepthK = false;
        sensor.depthIntrinsics =
            matrixParam<Eigen::Matrix3d>(*node, "depthK", Eigen::Matrix3d::Zero(), &hasDepthK);
        // K is consulted only when depthK is absent. A depthK that is present but unreadable also
        // blocks K, since the flag tells only that the key exists.
        if (!hasDepthK) {
            // Recordings of this product name the depth intrinsics "K".
            const Eigen::Matrix3d k = matrixParam<Eigen::Matrix3d>(*node, "K", Eigen::Matrix3d::Zero());
            if (!isUnset(k))
                sensor.depthIntrinsics = k;
        }
        sensor.colorIntrinsics = matrixParam<Eigen::Matrix3d>(*node, "colorK", Eigen::Matrix3d::Zero());
        // Zero marks a missing matrix here, as no rigid transform is all zero; identity would pass
        // for a real calibration.
        sensor.depthToColor = matrixParam<Eigen::Matrix4d>(*node, "depthToColorT", Eigen::Matrix4d::Zero());
        description.sensors.push_back(sensor);
        // The test follows the push, so exactly MaxSequenceSensors entries pass and one more
        // fails, before any source has been opened.
        if (description.sensors.size() > static_cast<std::size_t>(MaxSequenceSensors)) {
            LOG4CXX_ERROR(getLogger(),
                          "The sequence description names more than " << MaxSequenceSensors << " sensors");
            return false;
        }
    }
    return true;
}

// The name comes from the sensor's index key, not from its place in the list: index 2 means the
// folder 2 beside the description in format 0 and the file 2.tvs in other formats.
std::string sequenceSourcePath(const std::string& descriptionPath, int format, int index)
{
    std::string name = std::to_string(index);
    if (format != 0)
        name += ".tvs";
    return (std::filesystem::path(descriptionPath).parent_path() / name).string();
}

// Merges the frame times of all sensors into common rows; table[s][row] is the frame of sensor s
// or -1. With a window of 10, the times 0, 30, 60 and 4, 61 give the rows (0, 0), (1, -1) and (2,
// 1): 61 is too far from 30 but close enough to 60.
std::vector<std::vector<int>>
synchronisationTable(const std::vector<std::vector<std::uint64_t>>& depthTimestamps)
{
    const std::size_t sensors = depthTimestamps.size();
    std::vector<std::vector<int>> table(sensors);
    std::vector<std::size_t> next(sensors, 0);
    for (;;) {
        // The sensor whose next frame is the earliest; the lower index on equal times.
        std::size_t first = sensors;
        for (std::size_t s = 0; s < sensors; ++s) {
            if (next[s] >= depthTimestamps[s].size())
                continue;
            if (first == sensors || depthTimestamps[s][next[s]] < depthTimestamps[first][next[first]])
                first = s;
        }
        // No sensor has a frame left. The loop gets here because each earlier pass consumed at
        // least the frame of the sensor picked as first.
        if (first == sensors)
            break;
        const std::uint64_t earliest = depthTimestamps[first][next[first]];
        for (std::size_t s = 0; s < sensors; ++s) {
            // The unsigned difference cannot wrap, because earliest is the smallest of the pending
            // times. The test for first lets that sensor join whatever the window is.
            const bool joins = next[s] < depthTimestamps[s].size() &&
                               (s == first || depthTimestamps[s][next[s]] - earliest < SynchronisationWindow);
            if (joins) {
                table[s].push_back(static_cast<int>(next[s]));
                ++next[s];
            } else {
                // The placeholder keeps all sensors' lists equally long, which is why
                // synchroniseSources may take the row count from the first one.
                table[s].push_back(-1);
            }
        }
    }
    return table;
}

bool useSequenceTimestamps()
{
    QSettings settings(QString::fromUtf8(kOrganizationName), QString::fromUtf8(kApplicationName));
    return settings.value(QStringLiteral("useSequenceTimestamps"), true).toBool();
}

// The members m_sensors, m_sensorCount and m_frameCount change only after every source is open and
// the size limit is met, so a false return leaves them as they were.
bool SequencePlayer::openDescription(const std::string& path)
{
    std::unique_ptr<Properties> tree(Properties::loadFromFile(path, MaxSequenceDescriptionBytes));
    if (!tree) {
        LOG4CXX_ERROR(getLogger(), "Could not load the sequence description " << path);
        return false;
    }
    SequenceDescription description;
    if (!readSequenceDescription(*tree, description))
        return false;
    if (description.sensors.empty()) {
        LOG4CXX_ERROR(getLogger(), "The sequence description names no sensor: " << path);
        return false;
    }

    Source& source = *m_source;
    for (const SequenceSensorDescription& d : description.sensors) {
        const std::string sourcePath = sequenceSourcePath(path, description.format, d.index);
        if (description.usesImageFolders()) {
            auto sensor = std::make_unique<FileSensor>(sourcePath, d.depthIntrinsics, d.colorIntrinsics,
                                                       d.depthToColor, d.depthScale);
            if (!sensor->open()) {
                LOG4CXX_ERROR(getLogger(), "Could not open the image folder " << sourcePath);
                source.fileSensors.clear();
                return false;
            }
            source.fileSensors.push_back(std::move(sensor));
            // Colour positions for depth pixels need both intrinsics and the transform between the
            // cameras; the flag remembers per folder whether all three were given, for
            // readDescriptionFrame.
            source.fileSensorMaps.push_back(!isUnset(d.depthIntrinsics) && !isUnset(d.colorIntrinsics) &&
                                            !isUnset(d.depthToColor));
        } else {
            // Each sequence file gets a player of its own, of which only sensor 0 is used from
            // here on.
            auto player = std::make_unique<SequencePlayer>();
            if (!player->openSource(sourcePath, false, false)) {
                LOG4CXX_ERROR(getLogger(), "Could not open the sequence file " << sourcePath);
                source.players.clear();
                return false;
            }
            source.players.push_back(std::move(player));
        }
    }

    // The images of all sensors are created after this; their sizes come from the sources.
    std::int64_t pixels = 0;
    for (std::size_t s = 0; s < description.sensors.size(); ++s) {
        // Both factors are widened before multiplying, since 50000 by 50000 is 2500000000 and
        // would overflow a 32-bit int.
        const auto area = [](int width, int height) { return std::int64_t(width) * std::int64_t(height); };
        if (description.usesImageFolders()) {
            FileSensor& folder = *source.fileSensors[s];
            pixels += area(folder.getDepthWidth(), folder.getDepthHeight()) +
                      area(folder.getColorWidth(), folder.getColorHeight());
        } else {
            const SequencePlayer& player = *source.players[s];
            pixels += area(player.depthWidth(0), player.depthHeight(0)) +
                      area(player.colorWidth(0), player.colorHeight(0));
        }
    }
    if (pixels > MaxSequencePixels) {
        LOG4CXX_ERROR(getLogger(), "The sequence description " << path << " asks for " << pixels
                                                               << " pixels over all sensors, more than "
                                                               << MaxSequencePixels);
        source.fileSensors.clear();
        source.players.clear();
        return false;
    }

    // Starting from the largest int lets the minimum settle on the shortest source: 300 and 280
    // frames give 280. The list is not empty here, so the start value does not survive.
    int frames = std::numeric_limits<int>::max();
    for (std::size_t s = 0; s < description.sensors.size(); ++s) {
        const SequenceSensorDescription& d = description.sensors[s];
        auto sensor = std::make_unique<Sensor>();
        sensor->transform = d.transform;
        sensor->depthIntrinsics = d.depthIntrinsics;
        sensor->colorIntrinsics = d.colorIntrinsics;
        sensor->depthToColor = d.depthToColor;
        if (description.usesImageFolders()) {
            FileSensor& folder = *source.fileSensors[s];
            sensor->depthWidth = folder.getDepthWidth();
            sensor->depthHeight = folder.getDepthHeight();
            sensor->colorWidth = folder.getColorWidth();
            sensor->colorHeight = folder.getColorHeight();
            // The description's matrices were assigned first, so they remain as the fallback: a
            // sensor without its own calibration returns false and leaves the matrix untouched.
            folder.getDepthIntrinsics(sensor->depthIntrinsics);
            folder.getDepthToColorTransform(sensor->depthToColor);
            frames = std::min(frames, folder.frameCount());
        } else {
            SequencePlayer& player = *source.players[s];
            sensor->depthWidth = player.depthWidth(0);
            sensor->depthHeight = player.depthHeight(0);
            sensor->colorWidth = player.colorWidth(0);
            sensor->colorHeight = player.colorHeight(0);
            player.depthIntrinsics(0, sensor->depthIntrinsics);
            player.depthToColorTransform(0, sensor->depthToColor);
            frames = std::min(frames, player.frameCount());
        }
        m_sensors.push_back(std::move(sensor));
    }
    source.kind = description.usesImageFolders() ? Source::FileSensors : Source::Players;
    m_sensorCount = static_cast<int>(m_sensors.size());
    m_frameCount = frames;

    // This must come last, because synchroniseSources relies on source.kind and m_sensors and
    // replaces the frame count set just above.
    if (m_sensors.size() >= 2 && useSequenceTimestamps())
        synchroniseSources();
    return true;
}

void SequencePlayer::synchroniseSources()
{
    Source& source = *m_source;
    const std::size_t sensors = m_sensors.size();
    std::vector<std::vector<std::uint64_t>> timestamps(sensors);
    for (std::size_t s = 0; s < sensors; ++s) {
        const bool folder = source.kind == Source::FileSensors;
        const int frames = folder ? source.fileSensors[s]->frameCount() : source.players[s]->frameCount();
        timestamps[s].reserve(static_cast<std::size_t>(std::max(frames, 0)));
        for (int k = 0; k < frames; ++k) {
            std::uint64_t time = 0;
            // Every frame of every sensor is visited once for its time alone; a nested player is
            // given null images and a null pose.
            const bool read = folder ? source.fileSensors[s]->readTimestamp(k, time)
                                     : source.players[s]->getFrame(k, 0, nullptr, nullptr, nullptr, &time,
                                                                   nullptr, nullptr, false);
            if (!read) {
                LOG4CXX_INFO(getLogger(), "Sequence sensor " << s << " has no timestamp for frame " << k
                                                             << "; the sensors play by frame index");
                // Leaving before the table is assigned keeps playback by frame index, with the
                // length of the shortest source.
                return;
            }
            timestamps[s].push_back(time);
        }
    }
    source.synchronisation = synchronisationTable(timestamps);
    // The row count can exceed the shortest source: the sources of 3 and 2 frames in the example
    // at synchronisationTable give 3 rows.
    m_frameCount =
        source.synchronisation.empty() ? 0 : static_cast<int>(source.synchronisation.front().size());
}

bool SequencePlayer::readDescriptionFrame(int frame, int sensor, Image* depth, Image* color, Image* mapping,
                                          std::uint64_t* depthTimestamp, std::uint64_t* colorTimestamp,
                                          Eigen::Matrix4d* pose, bool unsynchronised)
{
    Source& source = *m_source;
    Sensor* target = sensorAt(sensor);
    if (!target)
        return false;
    const auto s = static_cast<std::size_t>(sensor);
    // With unsynchronised set, or without a table, the frame is taken as the source's own number.
    if (!unsynchronised && s < source.synchronisation.size()) {
        const std::vector<int>& rows = source.synchronisation[s];
        // A position outside the table passes through unchanged. The table has at least as many
        // rows as any source has frames, so the folder range check further down still refuses it.
        if (frame >= 0 && frame < static_cast<int>(rows.size())) {
            if (rows[static_cast<std::size_t>(frame)] < 0) {
                // This sensor has no frame in that row. Resetting the index sets the case apart
                // from the other failures, which leave lastFrameIndex alone.
                target->lastFrameIndex = -1;
                return false;
            }
            frame = rows[static_cast<std::size_t>(frame)];
        }
    }

    if (source.kind == Source::Players) {
        if (!source.players[s]->getFrame(frame, 0, depth, color, mapping, depthTimestamp, colorTimestamp,
                                         pose, false))
            return false;
        // After the table lookup this is the sensor's own frame number, not the playback row.
        target->lastFrameIndex = frame;
        return true;
    }

    FileSensor& folder = *source.fileSensors[s];
    // The sensor reads on from where it stands: a frame outside the folder would be another one.
    if (frame < 0 || frame >= folder.frameCount() || !fitsSensor(sensor, depth, color, mapping))
        return false;
    // A mapping image that is null or not of float type yields null here and is then left
    // unwritten.
    auto* mappingImage = dynamic_cast<TypedImage<float>*>(mapping);
    // Without a depth image or the full calibration there are no colour positions to give, so the
    // image is preset to the mark for none and keeps no values from an earlier frame.
    if (mappingImage && !(source.fileSensorMaps[s] && depth))
        mappingImage->fill(std::numeric_limits<float>::infinity());
    folder.setFrameIndex(frame);
    // The buffers go in as bare pointers without sizes, so the fitsSensor check has to come before
    // this call.
    if (!folder.grab(depth ? depth->dataMutable() : nullptr, color ? color->dataMutable() : nullptr,
                     mappingImage ? mappingImage->pixels() : nullptr, depthTimestamp, colorTimestamp, pose))
        return false;
    target->lastFrameIndex = frame;
    return true;
}

} // namespace Quendrix
