/*
 * Plays a folder of images as if it were a camera. open lists and sorts the colour, depth and pose
 * files and decodes the first image of each kind to fix the sizes; from then on frames are either
 * pulled one at a time with grab or pushed to listeners by run on the capture thread. Both ways
 * share m_frameIndex, load through loadColor and loadDepth, and scale the depth values before
 * handing them on. start needs a successful open. The path lists have no lock, so they change only
 * while no capture thread exists: open refuses if there is one, and close joins it first.
 */
#include "sensors/imagefoldersensor.h"

#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/parallelthreads.h"
#include "core/regularfile.h"
#include "core/timer.h"
#include "sensors/sequencestream.h"

#include <Eigen/LU>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <functional>
#include <istream>
#include <limits>
#include <locale>
#include <system_error>

namespace fs = std::filesystem;

namespace Quendrix {

namespace {

// Works on a copy, so the paths kept in the lists retain their own case. The cast to unsigned char
// is needed because tolower is undefined for negative values, which bytes of non-ASCII names can
// be.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool endsWith(const std::string& text, const char* ending)
{
    const size_t n = std::strlen(ending);
    // The length test has to come first: for a text shorter than the ending, size() - n would wrap
    // around to a huge position.
    return text.size() >= n && text.compare(text.size() - n, n, ending) == 0;
}

// grab takes a matrix of zeros to mean that this calibration was not given. Every element is
// tested, so the storage order does not matter.
bool isZeroMatrix(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (std::abs(values[i]) > 1e-12)
            return false;
    return true;
}

/// Regular files of a subfolder; nothing when it is missing, not a folder or cannot be listed.
std::vector<std::string> listFiles(const std::string& folder, const char* subfolder)
{
    std::vector<std::string> files;
    // The error_code overloads report a missing or unreadable folder through ec instead of
    // throwing, so an absent subfolder simply gives an empty list.
    std::error_code ec;
    const fs::path dir = fs::u8path(folder) / subfolder;
    if (!fs::is_directory(dir, ec))
        return files;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return files;
    // The order of directory entries is unspecified, which is why open sorts the lists. If
    // advancing fails, the files found so far are returned.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            files.push_back(it->path().u8string());
    }
    return files;
}

/// Parses the file at path as a stream when it is a regular file (a FIFO or device in its place is
/// never waited on); false when there is none.
bool parseFile(const std::string& path, const std::function<bool(std::istream&)>& parse)
{
    // When the file is not open, parse is never called, so the caller's output keeps its value.
    RegularFile file(path);
    if (!file.isOpen())
        return false;
    // Reads through the file's own stream, which keeps owning it.
    __gnu_cxx::stdio_filebuf<char> buffer(file.stream(), std::ios::in);
    std::istream in(&buffer);
    return parse(in);
}

/// One unsigned 64-bit decimal after optional white space; the rest of the file is ignored.
bool readTimestampFile(const std::string& path, std::uint64_t& value)
{
    return parseFile(path, [&value](std::istream& in) {
        char c = 0;
        // Leaves the first character that is not white space in c. An empty or blank file ends
        // with the stream in a failed state and is rejected below, as is a sign or a letter.
        while (in.get(c) && std::isspace(static_cast<unsigned char>(c))) {
        }
        if (!in || !std::isdigit(static_cast<unsigned char>(c)))
            return false;
        std::uint64_t result = 0;
        do {
            const unsigned digit = static_cast<unsigned>(c - '0');
            // Tests for overflow before multiplying. With result 1844674407370955161, digit 5 is
            // accepted and gives exactly the 64-bit maximum, while digit 6 lowers the limit to
            // 1844674407370955160 and is refused.
            if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return false;
            result = result * 10 + digit;
        } while (in.get(c) && std::isdigit(static_cast<unsigned char>(c)));
        value = result;
        return true;
    });
}

/// 16 numbers, row by row; false unless all 16 were read.
bool readPoseFile(const std::string& path, Eigen::Matrix4d& pose)
{
    return parseFile(path, [&pose](std::istream& in) {
        // The classic locale fixes the decimal point as '.', whatever global locale the program
        // has set.
        in.imbue(std::locale::classic());
        // Parsed into a local matrix so that a short or malformed file leaves pose untouched; grab
        // relies on this to keep its zeros.
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (!(in >> m(r, c)))
                    return false;
        pose = m;
        return true;
    });
}

} // namespace

// Only stores the arguments; the folder is not looked at before open.
FileSensor::FileSensor(const std::string& folder, const Eigen::Matrix3d& depthIntrinsics,
                       const Eigen::Matrix3d& colorIntrinsics, const Eigen::Matrix4d& depthToColorTransform,
                       int depthScale)
    : m_folder(folder), m_colorIntrinsics(colorIntrinsics), m_depthIntrinsics(depthIntrinsics),
      m_depthScale(depthScale), m_depthToColor(depthToColorTransform)
{
}

FileSensor::~FileSensor()
{
    // Join even when not open: a thread object must never be destroyed while joinable.
    m_running = false;
    joinCaptureThread();
    close();
}

// Does not ask the thread to end: m_running has to be false already, otherwise the join lasts
// until playback ends by itself. Must not run on the capture thread, since a thread cannot join
// itself. Resetting the pointer is what lets open proceed again.
void FileSensor::joinCaptureThread()
{
    if (m_thread) {
        if (m_thread->joinable())
            m_thread->join();
        m_thread.reset();
    }
}

bool FileSensor::open()
{
    // The capture thread reads the lists without a lock.
    if (m_thread)
        return false;

    // Cleared before scanning, so a failed open reports sizes of zero and not those of an earlier
    // folder.
    m_colorWidth = m_colorHeight = m_depthWidth = m_depthHeight = 0;
    m_colorPaths.clear();
    m_depthPaths.clear();
    m_frameIndex = 0;
    m_open = false;

    std::vector<std::string> colors, colorTimes, depths, depthTimes, poses;
    for (const std::string& path : listFiles(m_folder, "color")) {
        const std::string lower = lowerCase(path);
        if (endsWith(lower, ".png") || endsWith(lower, ".jpg"))
            colors.push_back(path);
        else if (endsWith(lower, ".txt"))
            colorTimes.push_back(path);
    }
    for (const std::string& path : listFiles(m_folder, "depth")) {
        const std::string lower = lowerCase(path);
        if (endsWith(lower, ".png"))
            depths.push_back(path);
        else if (endsWith(lower, ".txt"))
            depthTimes.push_back(path);
    }
    for (const std::string& path : listFiles(m_folder, "pose"))
        if (endsWith(lowerCase(path), ".txt"))
            poses.push_back(path);

    // Timestamps belong to images by position alone. With 10 images and 9 timestamp files nothing
    // tells which one is absent, so the whole list is dropped and grab reports 0.
    if (colorTimes.size() != colors.size())
        colorTimes.clear();
    if (depthTimes.size() != depths.size())
        depthTimes.clear();
    // Sorting is what pairs the lists: entry k of each must belong to the same frame. The order is
    // by bytes, so "10.png" comes before "9.png".
    for (auto* list : {&colors, &colorTimes, &depths, &depthTimes, &poses})
        std::sort(list->begin(), list->end());

    m_colorPaths = std::move(colors);
    m_colorTimestampPaths = std::move(colorTimes);
    m_depthPaths = std::move(depths);
    m_depthTimestampPaths = std::move(depthTimes);
    m_posePaths = std::move(poses);

    // Poses are matched against the depth images before the lists are cut to equal length.
    if (m_posePaths.size() != m_depthPaths.size())
        m_posePaths.clear();
    if (m_depthPaths.empty())
        return false;
    // Cuts both image lists to the shorter one: 12 colour and 10 depth images give 10 frames.
    // Timestamp and pose lists may stay longer, which does no harm because their first entries
    // still match and the frame index is bounded by the image lists.
    if (m_colorPaths.size() > m_depthPaths.size())
        m_colorPaths.resize(m_depthPaths.size());
    if (m_depthPaths.size() > m_colorPaths.size())
        m_depthPaths.resize(m_colorPaths.size());
    if (m_colorPaths.empty())
        return false;

    int width = 0, height = 0;
    ImageFormat format = ImageFormat::Unknown;
    MemImage* depth = nullptr;
    RegularFile depthFile(m_depthPaths.front());
    // No expected size is passed, since this image sets it. Only width and height are taken from
    // it; pixel type and channels are checked when loadDepth loads a frame.
    if (!admittedSize(depthFile, width, height, format) || !loadPNG(depthFile, &depth))
        return false;
    m_depthWidth = depth->width();
    m_depthHeight = depth->height();
    delete depth;

    TypedImage<unsigned char>* color = nullptr;
    RegularFile colorFile(m_colorPaths.front());
    // The format found in the header, not the file name's ending, is handed to the decoder.
    if (!admittedSize(colorFile, width, height, format) ||
        !loadImageQt(colorFile, format, width, height, &color) || !color)
        return false;
    m_colorWidth = color->width();
    m_colorHeight = color->height();
    delete color;

    m_open = true;
    return true;
}

// May be called in any state and more than once. The image sizes keep their last values until the
// next open.
bool FileSensor::close()
{
    // The capture thread must not outlive the lists it reads.
    m_running = false;
    joinCaptureThread();
    m_colorPaths.clear();
    m_depthPaths.clear();
    m_colorTimestampPaths.clear();
    m_depthTimestampPaths.clear();
    m_posePaths.clear();
    m_frameIndex = 0;
    m_open = false;
    return true;
}

// Playback begins at the current frame index and does not rewind, so it resumes after a stop.
bool FileSensor::start()
{
    if (!m_open || m_running)
        return false;
    // A thread that ended by itself is still to be joined.
    joinCaptureThread();
    // Set before the thread is created, because run tests it first and would otherwise return at
    // once.
    m_running = true;
    m_thread = std::make_unique<std::thread>(&FileSensor::run, this);
    return true;
}

// Waits for the frame in progress and at most one slice of the pause. The lists and the frame
// index are kept.
bool FileSensor::stop()
{
    if (!m_open || !m_running)
        return false;
    m_running = false;
    joinCaptureThread();
    return true;
}

bool FileSensor::getDepthFormats(std::vector<SensorFormat>&)
{
    return false;
}
bool FileSensor::getColorFormats(std::vector<SensorFormat>&)
{
    return false;
}
bool FileSensor::setDepthFormat(const SensorFormat&)
{
    return false;
}
bool FileSensor::setColorFormat(const SensorFormat&)
{
    return false;
}

bool FileSensor::getDepthIntrinsics(Eigen::Matrix3d& intrinsics)
{
    intrinsics = m_depthIntrinsics;
    return true;
}

bool FileSensor::admittedSize(RegularFile& file, int& width, int& height, ImageFormat& format,
                              int expectedWidth, int expectedHeight)
{
    const std::string& path = file.path();
    if (file.status() == RegularFile::Status::NotRegular) {
        LOG4CXX_WARN(getLogger(), "Image " << path << " is not a regular file: not read");
        return false;
    }
    if (!file.isOpen()) {
        LOG4CXX_WARN(getLogger(), "Could not open image "
                                      << path << ": "
                                      << std::error_code(file.error(), std::generic_category()).message());
        return false;
    }
    // When filled, refusal is the middle of a sentence: it is logged between the path and ": not
    // read".
    std::string refusal;
    if (!readImageSize(file, width, height, &format, &refusal)) {
        if (!refusal.empty())
            LOG4CXX_WARN(getLogger(), "Image " << path << " " << refusal << ": not read");
        else // Other formats may state one size and decode another: they are not read at all.
            LOG4CXX_WARN(getLogger(),
                         "Could not read the image size of "
                             << path << (format == ImageFormat::Unknown ? ": no PNG or JPEG image" : ""));
        return false;
    }
    // Checked on the header's numbers, before the decoder has to provide memory for the pixels.
    const int largest = TrellovanFilePlugin::MaxImageSize;
    if (width > largest || height > largest) {
        LOG4CXX_WARN(getLogger(), "Image " << path << " is " << width << " x " << height
                                           << " pixels, more than " << largest << " on a side: not read");
        return false;
    }
    // An expected width of 0, the default, turns this check off. Otherwise both sides must match:
    // 640 x 400 is refused after a first image of 640 x 480.
    if (expectedWidth > 0 && (width != expectedWidth || height != expectedHeight)) {
        LOG4CXX_WARN(getLogger(), "Image " << path << " is " << width << " x " << height
                                           << " pixels, not the " << expectedWidth << " x " << expectedHeight
                                           << " of the first image: not read");
        return false;
    }
    return true;
}

// The caller must have checked k against the list and owns the returned image. Null means that the
// frame cannot be used.
TypedImage<unsigned char>* FileSensor::loadColor(int k) const
{
    RegularFile file(m_colorPaths[static_cast<size_t>(k)]);
    int width = 0, height = 0;
    ImageFormat format = ImageFormat::Unknown;
    if (!admittedSize(file, width, height, format, m_colorWidth, m_colorHeight))
        return nullptr;
    TypedImage<unsigned char>* color = nullptr;
    if (!loadImageQt(file, format, width, height, &color) || !color)
        return nullptr;
    // The decoded image is checked as well as the header: grab copies all of its bytes into a
    // buffer the caller can only have sized from the dimensions found by open.
    if (color->channels() != 3 || color->slices() != 1 || color->width() != m_colorWidth ||
        color->height() != m_colorHeight) {
        delete color;
        return nullptr;
    }
    return color;
}

TypedImage<unsigned short>* FileSensor::loadDepth(int k) const
{
    // The file measured is the file decoded, whatever happens to the name in between.
    RegularFile file(m_depthPaths[static_cast<size_t>(k)]);
    int width = 0, height = 0;
    ImageFormat format = ImageFormat::Unknown;
    if (!admittedSize(file, width, height, format, m_depthWidth, m_depthHeight))
        return nullptr;
    MemImage* loaded = nullptr;
    if (!loadPNG(file, &loaded) || !loaded)
        return nullptr;
    // The loader returns the base type. A PNG whose pixels are not 16-bit gives null here and is
    // refused; it is then deleted through loaded, because depth no longer points to it.
    auto* depth = dynamic_cast<TypedImage<unsigned short>*>(loaded);
    if (!depth || depth->channels() != 1 || depth->slices() != 1 || depth->width() != m_depthWidth ||
        depth->height() != m_depthHeight) {
        delete loaded;
        return nullptr;
    }
    return depth;
}

bool FileSensor::grab(void* depthBuffer, void* colorBuffer)
{
    return grab(depthBuffer, colorBuffer, nullptr, nullptr, nullptr, nullptr);
}

// On failure the frame index stays, so the next call tries the same frame again, and the image and
// mapping buffers are untouched because they are written only after both images have loaded.
bool FileSensor::grab(void* depthBuffer, void* colorBuffer, float* mappingBuffer,
                      std::uint64_t* depthTimestamp, std::uint64_t* colorTimestamp, Eigen::Matrix4d* pose)
{
    // Read once, so images, timestamps and pose all come from one frame even if setFrameIndex is
    // called meanwhile. That setter checks nothing, hence the test for negative values.
    const int k = m_frameIndex;
    if (k < 0 || k >= static_cast<int>(m_colorPaths.size()))
        return false;
    if (depthTimestamp)
        *depthTimestamp = 0;
    if (colorTimestamp)
        *colorTimestamp = 0;

    std::unique_ptr<TypedImage<unsigned char>> color;
    // An image without a buffer is not loaded, and its timestamp then stays 0 even when one was
    // asked for.
    if (colorBuffer) {
        color.reset(loadColor(k));
        if (!color)
            return false;
        if (colorTimestamp && k < static_cast<int>(m_colorTimestampPaths.size()) &&
            !readTimestampFile(m_colorTimestampPaths[static_cast<size_t>(k)], *colorTimestamp))
            *colorTimestamp = 0;
    }

    std::unique_ptr<TypedImage<unsigned short>> depth;
    if (depthBuffer) {
        depth.reset(loadDepth(k));
        if (!depth)
            return false;
        if (depthTimestamp && k < static_cast<int>(m_depthTimestampPaths.size()) &&
            !readTimestampFile(m_depthTimestampPaths[static_cast<size_t>(k)], *depthTimestamp))
            *depthTimestamp = 0;
    }

    if (pose) {
        // Zeroed first, because readPoseFile leaves the matrix alone when it fails.
        pose->setZero();
        if (k < static_cast<int>(m_posePaths.size()))
            readPoseFile(m_posePaths[static_cast<size_t>(k)], *pose);
    }

    if (depth && m_depthScale != 100.0)
        applyDepthScale(*depth);

    // Comes after the scaling, so the mapping is computed from the same depth values the caller
    // receives. It also needs a depth buffer, as depth is loaded only for one.
    if (mappingBuffer && depth && !isZeroMatrix(m_depthIntrinsics.data(), 9) &&
        !isZeroMatrix(m_colorIntrinsics.data(), 9) && !isZeroMatrix(m_depthToColor.data(), 16))
        computeMapping(*depth, mappingBuffer);

    if (color)
        std::memcpy(colorBuffer, color->pixels(), static_cast<size_t>(color->byteSize()));
    if (depth)
        std::memcpy(depthBuffer, depth->pixels(), static_cast<size_t>(depth->byteSize()));

    m_frameIndex = k + 1;
    return true;
}

// Takes its own index and leaves the frame index where it is.
bool FileSensor::readTimestamp(int index, std::uint64_t& timestamp) const
{
    if (index < 0 || index >= static_cast<int>(m_depthTimestampPaths.size()))
        return false;
    return readTimestampFile(m_depthTimestampPaths[static_cast<size_t>(index)], timestamp);
}

// Scales in place, dropping fractions: at 50 percent 1001 becomes 500. At 200 percent 40000 would
// be 80000 and is held at 65535; clamping comes before the cast because converting an out-of-range
// double is undefined.
void FileSensor::applyDepthScale(TypedImage<unsigned short>& depth) const
{
    unsigned short* pixels = depth.pixels();
    const std::int64_t count = depth.elementCount();
    const double scale = m_depthScale;
#pragma omp parallel for num_threads(parallelThreads(2))
    for (std::int64_t i = 0; i < count; ++i) {
        const double v = std::trunc(pixels[i] * scale / 100.0);
        pixels[i] = static_cast<unsigned short>(std::min(65535.0, std::max(0.0, v)));
    }
}

// Lifts each depth pixel to a 3D point, moves it into the colour camera and projects it there.
// With focal length 500 and centre column 320, column 420 at z = 1000 gives x = (420 - 320) / 500
// * 1000 = 200; with an identity transform and equal colour intrinsics it projects back to (500 *
// 200 + 320 * 1000) / 1000 = 420.
void FileSensor::computeMapping(const TypedImage<unsigned short>& depth, float* mapping) const
{
    const int width = depth.width();
    const int height = depth.height();
    const Eigen::Matrix3d depthInverse = m_depthIntrinsics.inverse();
    const Eigen::Matrix3d rotation = m_depthToColor.topLeftCorner<3, 3>();
    const Eigen::Vector3d translation = m_depthToColor.topRightCorner<3, 1>();
    const Eigen::Matrix3d& kc = m_colorIntrinsics;
    const double maxU = m_colorWidth - 1;
    const double maxW = m_colorHeight - 1;
    const float none = std::numeric_limits<float>::infinity();
    const double edgeTolerance = 1e-6;
    const unsigned short* values = depth.pixels();

#pragma omp parallel for num_threads(parallelThreads(2))
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            const size_t index = static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j);
            float* out = mapping + 2 * index;
            // Written before any test, so each continue below leaves the pixel marked as having no
            // colour position.
            out[0] = out[1] = none;
            const unsigned short v = values[index];
            if (v == 0)
                continue;
            // Brings the stored value to the unit of the translation, which is added to the point
            // below.
            const double z = v / 10.0;
            const Eigen::Vector3d x = z * (depthInverse * Eigen::Vector3d(j, i, 1.0));
            const Eigen::Vector3d p = kc * (rotation * x + translation);
            // Border pixels land a rounding error outside the image: accept and clamp those.
            const double u = p(0) / p(2);
            // Written as a negated range test so that NaN, which a zero p(2) can produce, is
            // rejected too.
            if (!(u >= -edgeTolerance && u <= maxU + edgeTolerance))
                continue;
            const double w = p(1) / p(2);
            if (!(w >= -edgeTolerance && w <= maxW + edgeTolerance))
                continue;
            // Removes the tolerance again: -0.0000001 becomes 0, so a stored column or row never
            // lies outside the image.
            out[0] = static_cast<float>(std::min(maxU, std::max(0.0, u)));
            out[1] = static_cast<float>(std::min(maxW, std::max(0.0, w)));
        }
    }
}

// Body of the capture thread. It ends when m_running is cleared, when the index leaves the list or
// at the first frame that does not load; a broken image is not skipped.
void FileSensor::run()
{
    while (m_running) {
        const int k = m_frameIndex;
        if (k < 0 || k >= static_cast<int>(m_colorPaths.size()))
            return;
        std::unique_ptr<TypedImage<unsigned char>> color(loadColor(k));
        std::unique_ptr<TypedImage<unsigned short>> depth(color ? loadDepth(k) : nullptr);
        if (!color || !depth)
            return;

        Eigen::Matrix4d pose;
        // pose is uninitialised unless the read succeeds, so it is passed on only when hasPose is
        // true.
        const bool hasPose = k < static_cast<int>(m_posePaths.size()) &&
                             readPoseFile(m_posePaths[static_cast<size_t>(k)], pose);

        if (m_depthScale != 100.0)
            applyDepthScale(*depth);

        RGBDFrame frame;
        frame.sensor = FrameSender::live(this);
        // The frame only borrows the images and the pose. They are gone after this pass of the
        // loop, so the pointers must not be used later.
        frame.colorImage = color.get();
        frame.depthImage = depth.get();
        frame.pose = hasPose ? &pose : nullptr;
        notifyFrame(frame);

        // Frees the images before the pause instead of holding them through it.
        color.reset();
        depth.reset();
        m_frameIndex = k + 1;
        // 100 ms between frames, in slices so that stop does not wait for the whole pause.
        for (int slice = 0; slice < 10 && m_running; ++slice)
            sleepMs(10);
    }
}

} // namespace Quendrix
