#pragma once
// Folders in the TUM RGB-D layout: "rgb.txt" and "depth.txt" list timestamped colour and depth
// PNG files of one 640 x 480 sensor. Depth PNGs hold fifths of a millimetre.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quendrix {

class Image;

struct TumEntry
{
    /// Microseconds.
    std::int64_t time = 0;
    /// folder + "/" + the listed relative path.
    std::string path;
    /// The timestamp as listed; kept for depth entries only.
    std::string timeText;
};

namespace Tum {
constexpr int Width = 640;
constexpr int Height = 480;
constexpr double Fx = 535.4;
constexpr double Fy = 539.2;
constexpr double Cx = 320.1;
constexpr double Cy = 247.6;
/// A depth entry whose nearest colour entry is farther away than this is reported.
constexpr std::int64_t PairingWarningDistance = 150000;
/// Raw depth values above this are dropped; the others are doubled into tenths of a millimetre.
constexpr unsigned short MaxDepthValue = 32500;
/// Largest list read. A line takes about 45 bytes and the longest recordings of this layout list
/// a few thousand frames (some hundred kilobytes); 4 MB is over 90,000 frames, 50 minutes at
/// 30 Hz. The entries made from two lists of that size stay within some 400 MB even when every
/// line is as short as a line can be.
constexpr std::size_t MaxListBytes = std::size_t(4) << 20;
} // namespace Tum

/// Parses one list line "seconds.fraction path". Returns false for an empty or comment ("#")
/// line without a message, and for a line that does not parse with the warning
/// "Could not parse line " + line. The fraction is read as a decimal fraction of a second.
bool parseTumLine(const std::string& line, const std::string& folder, bool keepTimeText, TumEntry& entry);

/// Reads a whole list (Windows line ends accepted). False with a message when the file cannot
/// be read, is not a regular file or is larger than Tum::MaxListBytes (then it is not read at
/// all), or lists no entry.
bool readTumList(const std::string& listPath, const std::string& folder, bool keepTimeText,
                 std::vector<TumEntry>& entries);

/// For each depth entry the index of the colour entry nearest in time, searched with a cursor
/// that never moves back (on equal distances the later colour entry). Logs
/// "Distance larger than 15 ms" for a pair more than 150 ms apart. Needs at least one colour
/// entry; with none every pairing is -1.
std::vector<int> pairTumLists(const std::vector<TumEntry>& color, const std::vector<TumEntry>& depth);

/// Reads a PNG of 8 or 16 bits per sample (alpha dropped, 16-bit samples in host order) into
/// the pixels of the caller's image, which must already have the PNG's width, height, channel
/// count and sample width and one slice. Anything else fails with a message and leaves the
/// image's pixels unspecified only when the PNG data itself is corrupt.
bool loadPNGFrame(const std::string& path, Image* image);

} // namespace Quendrix
