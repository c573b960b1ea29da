#include "sensors/tumfolder.h"

#include "core/image.h"
#include "core/logging.h"
#include "sensors/sequenceplayer.h"
#include "sensors/sequenceplayer_internal.h"

#include <png.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace Quendrix {

namespace {

bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void stripLineEnd(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// ---------------------------------------------------------------- PNG frames

enum class PngResult { Ok, Corrupt, BitDepth, Mismatch };

struct PngFrameJob
{
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    Image* image = nullptr;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int channels = 0;
};

[[noreturn]] void pngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

constexpr bool hostIsLittleEndian()
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return false;
#else
    return true;
#endif
}

// libpng leaves this function by longjmp on errors, so nothing here has a destructor.
PngResult readPngFrame(PngFrameJob* job)
{
    if (setjmp(png_jmpbuf(job->png)))
        return PngResult::Corrupt;
    png_init_io(job->png, job->file);
    png_set_sig_bytes(job->png, 8);
    png_read_info(job->png, job->info);
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(job->png, job->info, &job->width, &job->height, &job->bitDepth, &colorType, &interlace, nullptr,
                 nullptr);
    if (job->bitDepth != 8 && job->bitDepth != 16)
        return PngResult::BitDepth;
    png_set_strip_alpha(job->png);
    png_set_packing(job->png);
    if (job->bitDepth == 16 && hostIsLittleEndian())
        png_set_swap(job->png);
    png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    job->channels = png_get_channels(job->png, job->info);

    // Rows go straight into the caller's pixels, so the image must be exactly the PNG's.
    Image* image = job->image;
    const int sampleBytes = job->bitDepth / 8;
    if (colorType == PNG_COLOR_TYPE_PALETTE || job->width != static_cast<png_uint_32>(image->width()) ||
        job->height != static_cast<png_uint_32>(image->height()) || job->channels != image->channels() ||
        sampleBytes != image->elementSize() || image->slices() != 1)
        return PngResult::Mismatch;
    const png_size_t rowBytes = png_get_rowbytes(job->png, job->info);
    if (rowBytes != static_cast<png_size_t>(job->width) * static_cast<png_size_t>(job->channels * sampleBytes))
        return PngResult::Mismatch;

    job->rows = static_cast<png_bytep*>(png_malloc(job->png, sizeof(png_bytep) * job->height));
    auto* pixels = static_cast<png_bytep>(image->dataMutable());
    for (png_uint_32 r = 0; r < job->height; ++r)
        job->rows[r] = pixels + static_cast<std::size_t>(r) * rowBytes;
    png_read_image(job->png, job->rows);
    png_read_end(job->png, nullptr);
    return PngResult::Ok;
}

}  // namespace

bool parseTumLine(const std::string& rawLine, const std::string& folder, bool keepTimeText, TumEntry& entry)
{
    std::string line = rawLine;
    stripLineEnd(line);
    if (line.empty() || line[0] == '#')
        return false;
    const std::size_t dot = line.find('.');
    const std::size_t blank = line.find(' ');
    bool valid = dot != std::string::npos && blank != std::string::npos && dot < blank && blank + 1 < line.size();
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
    entry.time = std::stoll(seconds) * 1000000 + std::stoll(fraction);
    entry.path = folder + "/" + line.substr(blank + 1);
    entry.timeText = keepTimeText ? line.substr(0, blank) : std::string();
    return true;
}

bool readTumList(const std::string& listPath, const std::string& folder, bool keepTimeText,
                 std::vector<TumEntry>& entries)
{
    entries.clear();
    std::ifstream in(listPath, std::ios::in | std::ios::binary);
    if (!in.is_open() || !in.good()) {
        LOG4CXX_ERROR(getLogger(), "Could not open the list " << listPath);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        TumEntry entry;
        if (parseTumLine(line, folder, keepTimeText, entry))
            entries.push_back(std::move(entry));
    }
    if (in.bad()) {
        LOG4CXX_ERROR(getLogger(), "Could not read the list " << listPath);
        entries.clear();
        return false;
    }
    if (entries.empty()) {
        LOG4CXX_ERROR(getLogger(), "The list " << listPath << " names no image");
        return false;
    }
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
    std::size_t c = 0;
    for (std::size_t d = 0; d < depth.size(); ++d) {
        const std::int64_t time = depth[d].time;
        std::int64_t best = std::llabs(color[c].time - time);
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
    // On Linux the UTF-8 path is the file system's byte string.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        LOG4CXX_ERROR(getLogger(), "Could not open PNG file " << path);
        return false;
    }
    unsigned char signature[8];
    if (std::fread(signature, 1, sizeof(signature), file) != sizeof(signature) ||
        png_sig_cmp(signature, 0, sizeof(signature)) != 0) {
        std::fclose(file);
        LOG4CXX_ERROR(getLogger(), "File " << path << " is not a PNG file");
        return false;
    }

    PngFrameJob job;
    job.file = file;
    job.image = image;
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (job.png)
        job.info = png_create_info_struct(job.png);
    PngResult result = PngResult::Corrupt;
    if (job.png && job.info)
        result = readPngFrame(&job);
    if (job.rows)
        png_free(job.png, job.rows);
    if (job.png)
        png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    std::fclose(file);

    switch (result) {
    case PngResult::Ok:
        return true;
    case PngResult::BitDepth:
        LOG4CXX_ERROR(getLogger(), "Bit depth not supported yet");
        return false;
    case PngResult::Mismatch:
        LOG4CXX_ERROR(getLogger(), "PNG file " << path << " (" << job.width << " x " << job.height << ", "
                                               << job.channels << " channels, " << job.bitDepth
                                               << " bits) does not fit the image (" << image->width() << " x "
                                               << image->height() << ", " << image->channels() << " channels, "
                                               << 8 * image->elementSize() << " bits)");
        return false;
    case PngResult::Corrupt:
        break;
    }
    LOG4CXX_ERROR(getLogger(), "Could not read PNG file " << path);
    return false;
}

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
    source.tumPairing = pairTumLists(source.tumColor, source.tumDepth);
    source.kind = Source::TumFolder;
    m_sensors.push_back(std::move(sensor));
    m_sensorCount = 1;
    m_frameCount = static_cast<int>(source.tumDepth.size());
    return true;
}

bool SequencePlayer::readTumFrame(int frame, Image* depth, Image* color, Image* mapping)
{
    const Source& source = *m_source;
    if (frame < 0 || frame >= static_cast<int>(source.tumDepth.size()) || !fitsSensor(0, depth, color, mapping))
        return false;
    if (auto* depthImage = dynamic_cast<TypedImage<unsigned short>*>(depth)) {
        if (!loadPNGFrame(source.tumDepth[static_cast<std::size_t>(frame)].path, depthImage))
            return false;
        // Fifths of a millimetre become tenths.
        unsigned short* values = depthImage->pixels();
        const std::int64_t count = depthImage->elementCount();
#pragma omp parallel for num_threads(2)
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

}  // namespace Quendrix
