/*
 * Plays recordings that are kept as a folder with two text lists of PNG files, one for colour and
 * one for depth, as a source with a single sensor. Opening the folder parses both lists into
 * timestamped paths, pairs each depth entry with a colour entry by time and takes the length of
 * the depth list as the frame count; no PNG is read at that point. Reading a frame decodes the
 * files straight into the caller's images and rescales the depth in place. Lists and pairing are
 * kept in the player's source, so a frame can only be read after the folder was opened
 * successfully.
 */
#include "sensors/tumfolder.h"

#include "core/image.h"
#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/parallelthreads.h"
#include "core/regularfile.h"
#include "sensors/sequenceplayer.h"
#include "sensors/sequenceplayer_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>

namespace Quendrix {

namespace {

// Empty text is refused because std::stoll, which later converts these digits, throws when there
// is nothing to convert. Signs and leading blanks, which std::stoll would accept, are refused as
// well.
bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The list is cut at '\n' only, so a Windows line end leaves a '\r' that would become the last
// character of the image path.
void stripLineEnd(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

} // namespace

// The entry is written only after every check has passed; a rejected line leaves it as it was.
bool parseTumLine(const std::string& rawLine, const std::string& folder, bool keepTimeText, TumEntry& entry)
{
    std::string line = rawLine;
    stripLineEnd(line);
    if (line.empty() || line[0] == '#')
        return false;
    const std::size_t dot = line.find('.');
    const std::size_t blank = line.find(' ');
    // The first dot must come before the first blank, so that a dot in the file name is not taken
    // for the one in the timestamp: "12 a.png" has its blank at 2 and its dot at 4 and is
    // rejected. At least one character must follow the blank as the path.
    bool valid =
        dot != std::string::npos && blank != std::string::npos && dot < blank && blank + 1 < line.size();
    std::string seconds;
    std::string fraction;
    if (valid) {
        seconds = line.substr(0, dot);
        fraction = line.substr(dot + 1, blank - dot - 1);
        // Up to 12 digits of seconds keep the microseconds within 64 bits.
        valid = allDigits(seconds) && seconds.size() <= 12 && allDigits(fraction);
    }
    if (!valid) {
        LOG4CXX_WARN(getLogger(), "Could not parse line " << line);
        return false;
    }
    // The fraction is a decimal fraction of a second: pad or cut it to microseconds.
    fraction.resize(6, '0');
    // For "12.5 a.png" the fraction "5" was padded to "500000", which gives 12500000 microseconds.
    // The cut to six digits also keeps the second conversion in range, however long the listed
    // fraction is.
    entry.time = std::stoll(seconds) * 1000000 + std::stoll(fraction);
    entry.path = folder + "/" + line.substr(blank + 1);
    entry.timeText = keepTimeText ? line.substr(0, blank) : std::string();
    return true;
}

bool readTumList(const std::string& listPath, const std::string& folder, bool keepTimeText,
                 std::vector<TumEntry>& entries)
{
    entries.clear();
    const TextFile list = TextFile::read(listPath, Tum::MaxListBytes);
    switch (list.status) {
    case TextFile::Status::Read:
        break;
    case TextFile::Status::CannotOpen:
        LOG4CXX_ERROR(getLogger(), "Could not open the list " << listPath);
        return false;
    case TextFile::Status::ReadFailed:
        LOG4CXX_ERROR(getLogger(), "Could not read the list " << listPath);
        return false;
    case TextFile::Status::NotRegular:
    case TextFile::Status::TooLarge:
        LOG4CXX_ERROR(getLogger(), "The list " << listPath << " " << list.failure << ": not read");
        return false;
    }
    const std::string& text = list.text;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a line end makes find() return npos; the minimum turns that into the
        // text size, and the next start then lies past the end and stops the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        TumEntry entry;
        // Lines that do not parse are left out and the reading goes on; only a list without one
        // usable line fails.
        if (parseTumLine(text.substr(start, end - start), folder, keepTimeText, entry))
            entries.push_back(std::move(entry));
        start = end + 1;
    }
    if (entries.empty()) {
        LOG4CXX_ERROR(getLogger(), "The list " << listPath << " names no image");
        return false;
    }
    // Pairing indices and frame numbers are int, so a longer list could not be addressed.
    if (entries.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        LOG4CXX_ERROR(getLogger(), "The list " << listPath << " names too many images");
        entries.clear();
        return false;
    }
    return true;
}

std::vector<int> pairTumLists(const std::vector<TumEntry>& color, const std::vector<TumEntry>& depth)
{
    std::vector<int> pairing(depth.size(), -1);
    if (color.empty())
        return pairing;
    // The cursor carries over from one depth entry to the next, which makes the whole pairing a
    // single pass over both lists. It stops at the first colour entry that is farther away, so the
    // result is the nearest one only when both lists ascend in time.
    std::size_t c = 0;
    for (std::size_t d = 0; d < depth.size(); ++d) {
        const std::int64_t time = depth[d].time;
        std::int64_t best = std::llabs(color[c].time - time);
        // With colour times 0 and 40 and a depth time of 20 both distances are 20; "<=" moves the
        // cursor on to the second entry.
        while (c + 1 < color.size() && std::llabs(color[c + 1].time - time) <= best) {
            ++c;
            best = std::llabs(color[c].time - time);
        }
        if (best > Tum::PairingWarningDistance)
            LOG4CXX_WARN(getLogger(), "Distance larger than 15 ms");
        pairing[d] = static_cast<int>(c);
    }
    return pairing;
}

bool loadPNGFrame(const std::string& path, Image* image)
{
    if (!image || !image->dataMutable()) {
        LOG4CXX_ERROR(getLogger(), "No image to read " << path << " into");
        return false;
    }
    // Rows go straight into the caller's pixels, so the image must be exactly what the PNG gives.
    PngLayout found;
    // Called with the PNG's layout before any pixel is written. Returning null declines the file,
    // and the copy in "found" lets the messages below tell what the file contained.
    auto intoImage = [image, &found](const PngLayout& layout) -> void* {
        found = layout;
        if (layout.width != image->width() || layout.height != image->height() ||
            layout.channels != image->channels() || layout.bytesPerSample != image->elementSize() ||
            image->slices() != 1)
            return nullptr;
        return image->dataMutable();
    };
    std::string reason;
    switch (readPNG(path, false, intoImage, reason)) {
    case PngReadResult::Ok:
        return true;
    case PngReadResult::CannotOpen:
        LOG4CXX_ERROR(getLogger(), "Could not open PNG file " << path << ": " << reason);
        return false;
    case PngReadResult::NotRegularFile:
        LOG4CXX_ERROR(getLogger(), "File " << path << " is not a regular file: not read");
        return false;
    case PngReadResult::NotPng:
        LOG4CXX_ERROR(getLogger(), "File " << path << " is not a PNG file");
        return false;
    case PngReadResult::Refused:
        // Grey samples below 8 bits read as bytes; no frame image takes them.
        if (found.fileBitDepth != 8 && found.fileBitDepth != 16 && found.channels == 1) {
            LOG4CXX_ERROR(getLogger(), "Bit depth not supported yet");
            return false;
        }
        LOG4CXX_ERROR(getLogger(), "PNG file " << path << " (" << found.width << " x " << found.height << ", "
                                               << found.channels << " channels, " << 8 * found.bytesPerSample
                                               << " bits) does not fit the image (" << image->width() << " x "
                                               << image->height() << ", " << image->channels()
                                               << " channels, " << 8 * image->elementSize() << " bits)");
        return false;
    case PngReadResult::Corrupt:
        break;
    }
    LOG4CXX_ERROR(getLogger(), "Could not read PNG file " << path << ": " << reason);
    return false;
}

// The sensor is registered only after both lists were read, so a failed opening adds no sensor and
// leaves the kind and the frame count alone.
bool SequencePlayer::openTumFolder(const std::string& path)
{
    auto sensor = std::make_unique<Sensor>();
    sensor->depthWidth = Tum::Width;
    sensor->depthHeight = Tum::Height;
    sensor->colorWidth = Tum::Width;
    sensor->colorHeight = Tum::Height;
    sensor->depthIntrinsics << Tum::Fx, 0.0, Tum::Cx, 0.0, Tum::Fy, Tum::Cy, 0.0, 0.0, 1.0;

    Source& source = *m_source;
    if (!readTumList(path + "/rgb.txt", path, false, source.tumColor) ||
        !readTumList(path + "/depth.txt", path, true, source.tumDepth))
        return false;
    // Both lists are known to have entries here, so every depth entry gets a valid colour index
    // and never -1.
    source.tumPairing = pairTumLists(source.tumColor, source.tumDepth);
    source.kind = Source::TumFolder;
    m_sensors.push_back(std::move(sensor));
    m_sensorCount = 1;
    m_frameCount = static_cast<int>(source.tumDepth.size());
    return true;
}

// The frame number counts depth entries. Each image may be null and is then skipped; when the
// colour file fails, the depth image may already have been overwritten.
bool SequencePlayer::readTumFrame(int frame, Image* depth, Image* color, Image* mapping)
{
    const Source& source = *m_source;
    if (frame < 0 || frame >= static_cast<int>(source.tumDepth.size()) ||
        !fitsSensor(0, depth, color, mapping))
        return false;
    if (auto* depthImage = dynamic_cast<TypedImage<unsigned short>*>(depth)) {
        if (!loadPNGFrame(source.tumDepth[static_cast<std::size_t>(frame)].path, depthImage))
            return false;
        // Fifths of a millimetre become tenths.
        unsigned short* values = depthImage->pixels();
        // A raw value of 5000 is 1000 mm and becomes 10000. The largest value kept, 32500, becomes
        // 65000 and still fits 16 bits; larger ones become 0 instead of wrapping around.
        const std::int64_t count = depthImage->elementCount();
#pragma omp parallel for num_threads(parallelThreads(2))
        for (std::int64_t k = 0; k < count; ++k)
            values[k] = values[k] <= Tum::MaxDepthValue ? static_cast<unsigned short>(2 * values[k]) : 0;
    }
    if (auto* mappingImage = dynamic_cast<TypedImage<float>*>(mapping))
        mappingImage->fill(std::numeric_limits<float>::infinity());
    if (color) {
        const auto pair = static_cast<std::size_t>(source.tumPairing[static_cast<std::size_t>(frame)]);
        if (!loadPNGFrame(source.tumColor[pair].path, color))
            return false;
    }
    // Listeners ask which frame they were given, as for every other source.
    m_sensors.front()->lastFrameIndex = frame;
    return true;
}

} // namespace Quendrix
