/*
 * Copies camera frames whose rows may be padded into tightly packed images, mirrors packed images
 * in place and pairs depth with colour frames by device time. The copying functions check format
 * and size before the first write. FramePairing holds only flags and times: its user fills the
 * image belonging to the write position, then stores the times, and takePair chooses a pair and
 * retires the slots it makes obsolete.
 */
#include "sensors/openni2frames.h"

#include "core/parallelthreads.h"

#include <algorithm>
#include <cstring>

namespace Quendrix {
namespace OpenNI2Frames {

namespace {

bool fits(const FrameView& frame, int width, int height, int bytesPerPixel)
{
    if (!frame.data || width <= 0 || height <= 0 || frame.width != width || frame.height != height)
        return false;
    const std::size_t row = std::size_t(width) * std::size_t(bytesPerPixel);
    // A negative stride is refused before the cast, which would turn it into a huge value.
    if (frame.strideBytes < 0 || std::size_t(frame.strideBytes) < row)
        return false;
    // The last row needs no padding: width 4 at 2 bytes, stride 10 and height 3 need 10 * 2 + 8 =
    // 28 bytes, not 30.
    return frame.dataSize >= std::size_t(frame.strideBytes) * std::size_t(height - 1) + row;
}

} // namespace

bool convertDepth(const FrameView& frame, std::uint16_t* out, int width, int height)
{
    if (frame.pixelFormat != DepthTenthMillimetres && frame.pixelFormat != DepthMillimetres)
        return false;
    if (!out || !fits(frame, width, height, 2))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(frame.data);
    const std::size_t row = std::size_t(width) * 2;
    if (frame.pixelFormat == DepthTenthMillimetres) {
        for (int y = 0; y < height; ++y)
            std::memcpy(out + std::size_t(y) * std::size_t(width),
                        bytes + std::size_t(y) * std::size_t(frame.strideBytes), row);
        return true;
    }
    const bool packed = std::size_t(frame.strideBytes) == row;
    // Without padding the image is one run of pixels for a single loop; otherwise each row is
    // found through the stride. The pixel count is widened before multiplying so that it cannot
    // overflow int.
    if (packed) {
        const auto* in = static_cast<const std::uint16_t*>(frame.data);
        const long long count = (long long)width * height;
#pragma omp parallel for num_threads(parallelThreads(2))
        for (long long i = 0; i < count; ++i)
            out[i] = millimetresToTenths(in[i]);
    } else {
#pragma omp parallel for num_threads(parallelThreads(2))
        for (int y = 0; y < height; ++y) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(
                bytes + std::size_t(y) * std::size_t(frame.strideBytes));
            std::uint16_t* o = out + std::size_t(y) * std::size_t(width);
            for (int x = 0; x < width; ++x)
                o[x] = millimetresToTenths(in[x]);
        }
    }
    return true;
}

bool copyColor(const FrameView& frame, std::uint8_t* out, int width, int height)
{
    if (frame.pixelFormat != ColorRGB888 || !out || !fits(frame, width, height, 3))
        return false;
    const auto* bytes = static_cast<const std::uint8_t*>(frame.data);
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memcpy(out + std::size_t(y) * row, bytes + std::size_t(y) * std::size_t(frame.strideBytes), row);
    return true;
}

void mirrorRows(void* data, int width, int height, int bytesPerPixel)
{
    if (!data || width <= 1 || height <= 0 || bytesPerPixel <= 0)
        return;
    auto* bytes = static_cast<std::uint8_t*>(data);
    const std::size_t row = std::size_t(width) * std::size_t(bytesPerPixel);
#pragma omp parallel for num_threads(parallelThreads(2))
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = bytes + std::size_t(y) * row;
        // Each swap places two pixels, so half the width is enough and the full width would undo
        // the work. Width 5 swaps columns 0 with 4 and 1 with 3.
        for (int j = 0; j < width / 2; ++j)
            std::swap_ranges(line + std::size_t(j) * std::size_t(bytesPerPixel),
                             line + std::size_t(j + 1) * std::size_t(bytesPerPixel),
                             line + std::size_t(width - 1 - j) * std::size_t(bytesPerPixel));
    }
}

int FramePairing::storeDepth(std::uint64_t deviceTime, std::uint64_t hostTime)
{
    const int slot = m_depthWrite;
    m_depth[std::size_t(slot)] = Slot{true, deviceTime, hostTime};
    // After slot 9 the position returns to 0, and the oldest slot is overwritten even if it is
    // still valid.
    m_depthWrite = (m_depthWrite + 1) % RingSize;
    return slot;
}

int FramePairing::storeColor(std::uint64_t deviceTime, std::uint64_t hostTime)
{
    const int slot = m_colorWrite;
    m_color[std::size_t(slot)] = Slot{true, deviceTime, hostTime};
    m_colorWrite = (m_colorWrite + 1) % RingSize;
    return slot;
}

std::optional<FramePairing::Pair> FramePairing::takePair()
{
    // Newest first: the slot before the write position, then backwards around the ring.
    for (int i = 1; i <= RingSize; ++i) {
        // Adding RingSize keeps the left side from going negative: with the write position at 0, i
        // = 1 gives slot 9, the last one stored.
        const int d = (m_depthWrite - i + RingSize) % RingSize;
        const Slot& depth = m_depth[std::size_t(d)];
        if (!depth.valid)
            continue;
        for (int k = 1; k <= RingSize; ++k) {
            const int c = (m_colorWrite - k + RingSize) % RingSize;
            const Slot& color = m_color[std::size_t(c)];
            if (!color.valid)
                continue;
            // The smaller time is subtracted from the larger because an unsigned difference would
            // wrap. The limit itself is refused: 100000 pairs with 116999 but not with 117000.
            const std::uint64_t distance = depth.deviceTime > color.deviceTime
                                               ? depth.deviceTime - color.deviceTime
                                               : color.deviceTime - depth.deviceTime;
            if (distance >= MaxPairDistance)
                continue;
            const std::uint64_t depthTime = depth.deviceTime;
            const std::uint64_t colorTime = color.deviceTime;
            // Retired by device time, not by ring position: of depth frames at 100, 200 and 300, a
            // pair using 200 leaves only 300 valid.
            for (Slot& s : m_depth)
                if (s.deviceTime <= depthTime)
                    s.valid = false;
            for (Slot& s : m_color)
                if (s.deviceTime <= colorTime)
                    s.valid = false;
            // Only the flags were cleared, so the caller can still read the times of both slots.
            return Pair{d, c};
        }
    }
    return std::nullopt;
}

} // namespace OpenNI2Frames
} // namespace Quendrix
