#pragma once
// Writes small single-sensor sequence files (".tvs", stream version 4) for suites that play them.
// Header-only; the suite links the sensors library.

#include "core/datafile.h"
#include "core/typedimage.h"
#include "sensors/sequenceplayer.h"
#include "sensors/sequencestream.h"

#include <Eigen/Core>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace QxTest {

/// Fills frame f's depth (tenths of a millimetre) and colour (RGB) images.
using FrameFiller = std::function<void(int f, Quendrix::TypedImage<unsigned short>& depth,
                                       Quendrix::TypedImage<unsigned char>& color)>;

/// Every depth pixel of frame f holds depthBase + f, every colour byte f; so a delivered frame
/// tells its index.
inline FrameFiller numberedFrames(unsigned short depthBase = 1000)
{
    return [depthBase](int f, Quendrix::TypedImage<unsigned short>& depth,
                       Quendrix::TypedImage<unsigned char>& color) {
        std::fill_n(depth.pixels(), depth.elementCount(), static_cast<unsigned short>(depthBase + f));
        color.fill(static_cast<unsigned char>(f));
    };
}

/// Writes `frames` frames of width × height (depth and colour alike); intrinsics may be null.
/// False when anything could not be written.
inline bool writeSequenceFile(const std::string& path, int frames, int width, int height,
                              const Eigen::Matrix3d* intrinsics, const FrameFiller& fill)
{
    Quendrix::DataFile file(path);
    if (!file.open(Quendrix::DataFile::Write))
        return false;
    Quendrix::TrellovanFilePlugin plugin(4);
    bool ok = file.beginBlock(&plugin) &&
              plugin.beginWrite(width, height, width, height, intrinsics, intrinsics, nullptr);
    Quendrix::TypedImage<unsigned short> depth(Quendrix::TypeCode::UnsignedShort, width, height, 1, 1);
    Quendrix::TypedImage<unsigned char> color(Quendrix::TypeCode::UnsignedByte, width, height, 1, 3);
    for (int f = 0; ok && f < frames; ++f) {
        fill(f, depth, color);
        ok = plugin.writeFrame(&depth, &color, 0, 0);
    }
    ok = plugin.endWrite() && ok;
    ok = file.endBlock() >= 0 && ok;
    return file.close() && ok;
}

/// The first depth value of every frame of every sensor of a recording (a ".tvs" file or a
/// multi-sensor description) as its player reads them, by sensor; empty when it does not open.
inline std::vector<std::vector<int>> recordedFirstDepths(const std::string& path)
{
    Quendrix::SequencePlayer player;
    std::vector<std::vector<int>> frames;
    if (!player.open(path, false))
        return frames;
    frames.resize(static_cast<size_t>(player.sensorCount()));
    for (int s = 0; s < player.sensorCount(); ++s) {
        Quendrix::TypedImage<unsigned short> depth(Quendrix::TypeCode::UnsignedShort, player.depthWidth(s),
                                                   player.depthHeight(s), 1, 1);
        Quendrix::TypedImage<unsigned char> color(Quendrix::TypeCode::UnsignedByte, player.colorWidth(s),
                                                  player.colorHeight(s), 1, 3);
        for (int f = 0; f < player.frameCount(); ++f)
            if (player.getFrame(f, s, &depth, &color, nullptr, nullptr, nullptr, nullptr, true))
                frames[static_cast<size_t>(s)].push_back(depth.pixels()[0]);
    }
    return frames;
}

} // namespace QxTest
