#pragma once
// Pixel work and frame pairing of the OpenNI2 capture, free of the OpenNI2 library so that they
// can be checked on their own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Quendrix {
namespace OpenNI2Frames {

/// OpenNI2 pixel-format codes the capture understands.
enum PixelFormat {
    DepthMillimetres = 100,
    DepthTenthMillimetres = 101,
    ColorRGB888 = 200,
};

/// A millimetre value in tenths of a millimetre; values that do not fit 16 bits (over 6553 mm)
/// become 0, "no measurement", rather than a wrapped near value.
inline std::uint16_t millimetresToTenths(std::uint16_t millimetres)
{
    return millimetres > 6553 ? std::uint16_t(0) : std::uint16_t(millimetres * 10);
}

/// A frame as the library delivers it: rows of strideBytes bytes, dataSize bytes in all.
struct FrameView
{
    int pixelFormat = 0;
    const void* data = nullptr;
    std::size_t dataSize = 0;
    int width = 0;
    int height = 0;
    int strideBytes = 0;
};

/// Copies a depth frame of format 101 unchanged or of format 100 times ten into a tightly
/// packed width x height image. False, leaving out untouched, for any other format or for a
/// frame whose size differs from width x height or whose data is too short.
bool convertDepth(const FrameView& frame, std::uint16_t* out, int width, int height);

/// Copies an RGB888 frame into a tightly packed width x height x 3 image; false, leaving out
/// untouched, for any other format or a frame that does not match.
bool copyColor(const FrameView& frame, std::uint8_t* out, int width, int height);

/// Swaps, in every row, the pixel in column j with the one in column width - 1 - j; pixels of
/// bytesPerPixel bytes move whole. The middle column of an odd width stays.
void mirrorRows(void* data, int width, int height, int bytesPerPixel);

/// The two rings of the unsynchronised reader (the slots' bookkeeping; the reader keeps one
/// image per slot) and the rule that pairs depth and colour frames by device time.
class FramePairing
{
  public:
    static constexpr int RingSize = 10;
    /// Device times of a pair must lie closer than this, in microseconds.
    static constexpr std::uint64_t MaxPairDistance = 17000;

    struct Slot
    {
        bool valid = false;
        std::uint64_t deviceTime = 0;
        std::uint64_t hostTime = 0;
    };
    struct Pair
    {
        int depthSlot;
        int colorSlot;
    };

    /// The slot the next stored frame goes to.
    int depthWritePosition() const { return m_depthWrite; }
    int colorWritePosition() const { return m_colorWrite; }

    /// Marks the slot at the write position valid with these times and advances the position;
    /// returns the slot.
    int storeDepth(std::uint64_t deviceTime, std::uint64_t hostTime);
    int storeColor(std::uint64_t deviceTime, std::uint64_t hostTime);

    /// The newest valid depth frame that has a valid colour partner, with its newest partner
    /// (newest in the order of arrival). Both, and every frame on each side whose device time is
    /// not later than its own, become invalid. Nothing when no pair exists.
    std::optional<Pair> takePair();

    void invalidateDepth(int slot) { m_depth[std::size_t(slot)].valid = false; }
    const Slot& depthSlot(int slot) const { return m_depth[std::size_t(slot)]; }
    const Slot& colorSlot(int slot) const { return m_color[std::size_t(slot)]; }

  private:
    std::array<Slot, RingSize> m_depth{};
    std::array<Slot, RingSize> m_color{};
    int m_depthWrite = 0;
    int m_colorWrite = 0;
};

} // namespace OpenNI2Frames
} // namespace Quendrix
