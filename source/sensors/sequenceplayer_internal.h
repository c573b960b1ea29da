#pragma once
// Per-sensor data and sources of SequencePlayer, shared by its source files.

#include "core/datafile.h"
#include "core/typedimage.h"
#include "sensors/imagefoldersensor.h"
#include "sensors/sequenceplayer.h"
#include "sensors/sequencestream.h"
#include "sensors/tumfolder.h"

#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <vector>

namespace Quendrix {

struct SequencePlayer::Sensor
{
    int depthWidth = 0;
    int depthHeight = 0;
    int colorWidth = 0;
    int colorHeight = 0;
    Eigen::Matrix3d depthIntrinsics = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d colorIntrinsics = Eigen::Matrix3d::Zero();
    Eigen::Matrix4d depthToColor = Eigen::Matrix4d::Zero();
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    /// Frames of this sensor are read into these during playback.
    std::unique_ptr<TypedImage<unsigned char>> colorImage;
    std::unique_ptr<TypedImage<unsigned short>> depthImage;
    /// Only when the depth-to-colour transform is set.
    std::unique_ptr<TypedImage<float>> mappingImage;
    std::atomic<int> lastFrameIndex{-1};
};

/// Exactly one kind of source is in use while the player is open.
struct SequencePlayer::Source
{
    enum Kind { None, SequenceFile, Players, FileSensors, TumFolder };
    Kind kind = None;

    // Single sequence file.
    std::unique_ptr<DataFile> dataFile;
    std::unique_ptr<TrellovanFilePlugin> plugin;

    // Description: one nested player or one image-folder sensor per sensor.
    std::vector<std::unique_ptr<SequencePlayer>> players;
    std::vector<std::unique_ptr<FileSensor>> fileSensors;
    /// Whether each image-folder sensor computes a mapping (all three matrices it got are set).
    std::vector<bool> fileSensorMaps;
    /// Per sensor the sensor's own frame index of each row, -1 where the row has none; empty
    /// when the sensors play by frame index.
    std::vector<std::vector<int>> synchronisation;

    // TUM folder.
    std::vector<TumEntry> tumColor;
    std::vector<TumEntry> tumDepth;
    /// For each depth entry the index of its colour entry.
    std::vector<int> tumPairing;

    ~Source()
    {
        if (dataFile) {
            if (plugin)
                dataFile->endReadBlock();
            dataFile->close();
        }
    }
};

/// True when every element has a magnitude of at most 1e-12.
template <typename Matrix> bool isUnset(const Matrix& m)
{
    return m.cwiseAbs().maxCoeff() <= 1e-12;
}

/// Every element exactly zero.
template <typename Matrix> bool isExactlyZero(const Matrix& m)
{
    return (m.array() == 0.0).all();
}

} // namespace Quendrix
