#pragma once
// Frames for scans in the real main window (tests and bench/windowscan): the synthetic desk corner
// rendered in memory, or an image folder in box50's layout; written as a sequence file for the
// window to open, read back as its player delivers them, or turned into what a camera of the
// scripted OpenNI2 driver sends.

#include "../reconstruction/looptesting.h"

#include "app/mainwindow.h"
#include "core/datamodel.h"
#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "sensors/sequenceplayer.h"
#include "sensors/syntheticscene.h"

#include <QCoreApplication>

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QxWindowTest {

using Quendrix::MainWindow;
using QxLoopTest::ColorImage;
using QxLoopTest::DepthImage;

/// One sensor's frames in memory with the intrinsics they were taken with.
struct Frames
{
    int width = 0;
    int height = 0;
    Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
    std::vector<std::unique_ptr<DepthImage>> depth;
    std::vector<std::unique_ptr<ColorImage>> color;

    int count() const { return static_cast<int>(depth.size()); }
    std::vector<std::pair<const DepthImage*, const ColorImage*>> list() const
    {
        std::vector<std::pair<const DepthImage*, const ColorImage*>> frames;
        for (size_t i = 0; i < depth.size(); ++i)
            frames.emplace_back(depth[i].get(), color[i].get());
        return frames;
    }

    /// Frame i (modulo the count) as a camera sends it: depth in tenths of a millimetre, RGB.
    std::vector<std::uint16_t> depthValues(int i) const
    {
        const DepthImage& d = *depth[static_cast<size_t>(i % count())];
        return std::vector<std::uint16_t>(d.pixels(), d.pixels() + d.elementCount());
    }
    std::vector<std::uint8_t> colorValues(int i) const
    {
        const ColorImage& c = *color[static_cast<size_t>(i % count())];
        return std::vector<std::uint8_t>(c.pixels(), c.pixels() + c.elementCount());
    }

    /// Every colour pixel becomes rgb: the colour volume of a scan then holds that colour.
    void paint(const Eigen::Vector3i& rgb)
    {
        for (const std::unique_ptr<ColorImage>& image : color)
            for (std::int64_t i = 0; i < image->elementCount(); i += 3)
                for (int c = 0; c < 3; ++c)
                    image->pixels()[i + c] = static_cast<unsigned char>(rgb[c]);
    }
};

inline Eigen::Matrix4d translation(double x, double y, double z)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
    return m;
}

/// The desk corner seen through intrinsics k by a camera that slides 1.5 mm and turns 0.23
/// degrees per frame, starting at the volume's pose (centre `distance` mm ahead).
inline Frames deskFrames(int count, int width, int height, const Eigen::Matrix3d& k, double distance)
{
    Frames frames;
    Quendrix::Synthetic::Camera camera;
    camera.width = frames.width = width;
    camera.height = frames.height = height;
    camera.fx = k(0, 0);
    camera.fy = k(1, 1);
    camera.cx = k(0, 2);
    camera.cy = k(1, 2);
    frames.k = camera.K();
    const Quendrix::Synthetic::Scene scene = Quendrix::Synthetic::deskScene(500.0);
    for (int i = 0; i < count; ++i) {
        const Eigen::Matrix4d pose = Quendrix::Synthetic::rigidPose(Eigen::Vector3d(0.0, 0.004 * i, 0.0),
                                                                    Eigen::Vector3d(1.5 * i, 0.0, 0.0)) *
                                     translation(0.0, 0.0, distance);
        frames.depth.push_back(scene.renderDepth(camera, pose));
        frames.color.push_back(scene.renderColor(camera, pose));
    }
    return frames;
}

/// The same through intrinsics of a sequence camera (focal length 0.82 × width, the principal point
/// a little off the centre).
inline Frames deskFrames(int count, int width, int height, double distance)
{
    Eigen::Matrix3d k;
    k << 0.82 * width, 0.0, 0.5 * width - 0.3, 0.0, 0.82 * width, 0.5 * height + 0.6, 0.0, 0.0, 1.0;
    return deskFrames(count, width, height, k, distance);
}

/// The first `count` frames of an image folder in box50's layout ("intrinsics.K.txt",
/// "depth/depth_NNNN.png" in tenths of a millimetre, "color/color_NNNN.png"); none when one is
/// missing or unreadable.
inline Frames imageFolderFrames(const std::string& folder, int count)
{
    Frames frames;
    std::ifstream intrinsics(folder + "/intrinsics.K.txt");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            intrinsics >> frames.k(r, c);
    if (!intrinsics)
        return {};
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d.png", i);
        Quendrix::MemImage* depth = nullptr;
        Quendrix::MemImage* color = nullptr;
        if (!Quendrix::loadPNG(folder + "/depth/depth_" + name, &depth))
            return {};
        frames.depth.emplace_back(dynamic_cast<DepthImage*>(depth));
        if (!frames.depth.back()) {
            delete depth;
            return {};
        }
        if (!Quendrix::loadPNG(folder + "/color/color_" + name, &color))
            return {};
        frames.color.emplace_back(dynamic_cast<ColorImage*>(color));
        if (!frames.color.back()) {
            delete color;
            return {};
        }
    }
    if (frames.depth.empty())
        return {};
    frames.width = frames.depth.front()->width();
    frames.height = frames.depth.front()->height();
    return frames;
}

/// Writes the frames as a sequence file without poses.
inline bool writeFrames(const std::string& path, const Frames& frames)
{
    return QxLoopTest::writeSequence(
        path, frames.count(), frames.width, frames.height, frames.k, [&frames](int i) {
            auto depth = std::make_unique<DepthImage>(Quendrix::TypeCode::UnsignedShort, frames.width,
                                                      frames.height, 1, 1);
            auto color = std::make_unique<ColorImage>(Quendrix::TypeCode::UnsignedByte, frames.width,
                                                      frames.height, 1, 3);
            const DepthImage& d = *frames.depth[static_cast<size_t>(i)];
            const ColorImage& c = *frames.color[static_cast<size_t>(i)];
            std::copy(d.pixels(), d.pixels() + d.elementCount(), depth->pixels());
            std::copy(c.pixels(), c.pixels() + c.elementCount(), color->pixels());
            return std::make_pair(std::move(depth), std::move(color));
        });
}

/// The frames of a sequence file as its player delivers them (colour through the codec).
inline Frames readFrames(const std::string& path)
{
    Frames frames;
    Quendrix::SequencePlayer player;
    if (!player.open(path, false))
        return frames;
    frames.width = player.depthWidth(0);
    frames.height = player.depthHeight(0);
    player.depthIntrinsics(0, frames.k);
    for (int i = 0; i < player.frameCount(); ++i) {
        auto depth = std::make_unique<DepthImage>(Quendrix::TypeCode::UnsignedShort, frames.width,
                                                  frames.height, 1, 1);
        auto color = std::make_unique<ColorImage>(Quendrix::TypeCode::UnsignedByte, player.colorWidth(0),
                                                  player.colorHeight(0), 1, 3);
        if (!player.getFrame(i, 0, depth.get(), color.get(), nullptr))
            return {};
        frames.depth.push_back(std::move(depth));
        frames.color.push_back(std::move(color));
    }
    return frames;
}

/// The volume every scan of these tests fills: a cube of `size` mm, `distance` mm ahead.
inline void setVolume(MainWindow* window, int resolution, double size, double distance, bool color = true)
{
    Quendrix::ReconstructionParameters* parameters = window->dataModel()->parameters();
    parameters->setVolumeResolution(resolution, resolution, resolution);
    parameters->setVolumeSize(size, size, size);
    parameters->setVolumeTransformation(translation(0.0, 0.0, distance));
    parameters->setColorVolume(color);
}

/// The loop suites' poll with events processed between the looks.
inline bool waitFor(const std::function<bool()>& condition, double timeoutMs)
{
    bool first = true;
    return QxLoopTest::waitFor(
        [&] {
            if (!first)
                QCoreApplication::processEvents();
            first = false;
            return condition();
        },
        timeoutMs);
}

} // namespace QxWindowTest
