/*
 * Takes depth and colour frames from callers, queues copies and writes them to disk in order of
 * arrival on one thread. open prepares each sensor's output and the description, addFrame puts a
 * copy into the bounded queue and releases one semaphore permit, and writeQueued takes a permit
 * and a frame at a time and passes it to the sensor's plugin or to the PNG writer. The queue lock
 * guards the queue, the frame numbers and the stopping flag. Writing has to end before the files
 * are finished, so close and the destructor call stop first.
 */
#include "sensors/multiimagerecorder.h"

#include "core/datafile.h"
#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/properties.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "sensors/sequencestream.h"

#include <QMutexLocker>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

namespace fs = std::filesystem;

namespace Quendrix {

namespace {

/// Frame number as a decimal of at least four digits.
std::string frameNumber(int n)
{
    // Room for any 32-bit int with sign and terminator; 7 gives "0007" and 12345 gives "12345".
    char text[16];
    std::snprintf(text, sizeof text, "%04d", n);
    return text;
}

bool writeTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << text;
    // Closing flushes the buffer, so a full disk may show in fail() only after it.
    out.close();
    return !out.fail();
}

/// Eigen's default text form: rows on lines, coefficients right-aligned, 6 significant digits.
template <typename Matrix> std::string matrixText(const Matrix& matrix)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << matrix;
    return out.str();
}

bool makeFolder(const std::string& path)
{
    // create_directories returns false for a folder that already exists, so success is judged by
    // what is there afterwards.
    std::error_code ec;
    fs::create_directories(fs::u8path(path), ec);
    return fs::is_directory(fs::u8path(path), ec);
}

} // namespace

std::string MultiImageRecorder::descriptionPath(const std::string& folder)
{
    return folder + "/sequence.tvms";
}

std::string MultiImageRecorder::sequencePath(const std::string& folder, int sensor)
{
    return folder + "/" + std::to_string(sensor) + ".tvs";
}

MultiImageRecorder::MultiImageRecorder(const std::string& folder, int capacity)
    : m_folder(folder), m_capacity(capacity)
{
}

MultiImageRecorder::~MultiImageRecorder()
{
    // The thread has to end while the queue and the plugins still exist: members are destroyed
    // before the QThread base.
    stop();
    close();
}

void MultiImageRecorder::setImageFolderForm(bool on)
{
    // Fixed once opened, because each written frame relies on the outputs that open prepared for
    // this form.
    if (!m_opened)
        m_imageFolderForm = on;
}

bool MultiImageRecorder::open(const ReconstructionParameters* parameters)
{
    if (!parameters || m_opened || !m_dataFiles.empty() || !m_plugins.empty() || m_started)
        return false;

    // One consistent view even when an editor changes the parameters meanwhile.
    const ReconstructionParameters p = parameters->snapshot();
    const int sensors = p.numberOfSensors();

    Properties description("Sequence");
    description.setParam("format", m_imageFolderForm ? 0 : 1);
    bool ok = true;
    for (int i = 0; i < sensors && ok; ++i) {
        Eigen::Matrix3d depthK = Eigen::Matrix3d::Zero();
        Eigen::Matrix3d colorK = Eigen::Matrix3d::Zero();
        Eigen::Matrix4d depthToColor = Eigen::Matrix4d::Zero();
        Eigen::Matrix4d transformation = Eigen::Matrix4d::Zero();
        const bool hasDepthK = p.depthIntrinsics(i, depthK);
        const bool hasColorK = p.colorIntrinsics(i, colorK);
        const bool hasDepthToColor = p.depthToColorTransformation(i, depthToColor);
        p.sensorTransformation(i, transformation);

        Properties* sensor = description.addSubProperties("Sensor");
        sensor->setParam("index", i);
        sensor->setParam("T", transformation);
        sensor->setParam("K", depthK);

        const std::string base = m_folder + "/" + std::to_string(i);
        if (m_imageFolderForm) {
            if (!makeFolder(base)) {
                ok = false;
                break;
            }
            // The matrix files are a convenience: one that cannot be written is skipped.
            writeTextFile(base + "/sensorK.txt", matrixText(depthK));
            writeTextFile(base + "/sensorT.txt", matrixText(transformation));
            continue;
        }

        // Both stay local until every step has succeeded and then enter the two vectors together,
        // so that index i means the same sensor in each.
        auto dataFile = std::make_unique<DataFile>(sequencePath(m_folder, i));
        auto plugin = std::make_unique<TrellovanFilePlugin>(Version);
        if (!dataFile->open(DataFile::Write)) {
            ok = false;
            break;
        }
        if (!dataFile->beginBlock(plugin.get())) {
            dataFile->close();
            ok = false;
            break;
        }
        if (!plugin->beginWrite(p.depthWidth(i), p.depthHeight(i), p.colorWidth(i), p.colorHeight(i),
                                hasDepthK ? &depthK : nullptr, hasColorK ? &colorK : nullptr,
                                hasDepthToColor ? &depthToColor : nullptr)) {
            // This sensor is not in the vectors yet, so discardFiles would not reach it; it is
            // undone here.
            dataFile->endBlock();
            dataFile->close();
            ok = false;
            break;
        }
        m_dataFiles.push_back(std::move(dataFile));
        m_plugins.push_back(std::move(plugin));
    }

    // Without its description the recording cannot be played: that fails the opening too.
    if (ok && !description.saveToFile(descriptionPath(m_folder))) {
        LOG4CXX_ERROR(getLogger(), "Cannot write sequence description " << descriptionPath(m_folder));
        ok = false;
    }
    if (!ok) {
        discardFiles();
        m_failed = true;
        return false;
    }

    // The count and the vectors it bounds change under one lock. Until then the count is 0 and
    // addFrame refuses every sensor number.
    QMutexLocker lock(&m_queueLock);
    m_nextFrameNumbers.assign(static_cast<size_t>(sensors), 0);
    m_framesWritten.assign(static_cast<size_t>(sensors), 0);
    m_sensorCount = sensors;
    m_opened = true;
    return true;
}

void MultiImageRecorder::discardFiles()
{
    for (auto& dataFile : m_dataFiles) {
        dataFile->endBlock();
        dataFile->close();
    }
    m_plugins.clear();
    m_dataFiles.clear();
}

void MultiImageRecorder::startWriter()
{
    if (m_started)
        return;
    m_started = true;
    // Set before the thread starts, since writeQueued would otherwise find it false and end on an
    // empty queue.
    m_running = true;
    start(QThread::InheritPriority);
}

int MultiImageRecorder::addFrame(int sensor, const TypedImage<unsigned short>* depth,
                                 const TypedImage<unsigned char>* color, std::uint64_t depthTimestamp,
                                 std::uint64_t colorTimestamp)
{
    if (!depth || !color)
        return -1;
    QMutexLocker lock(&m_queueLock);
    // A full queue drops the new frame instead of making the caller wait for the disk: with
    // capacity 2 and two frames waiting, a third gets -1 and uses up no frame number.
    if (sensor < 0 || sensor >= m_sensorCount || m_stopping || m_failed ||
        static_cast<int>(m_queue.size()) >= m_capacity)
        return -1;

    Entry entry;
    entry.sensor = sensor;
    entry.depth.reset(static_cast<TypedImage<unsigned short>*>(depth->clone()));
    entry.color.reset(static_cast<TypedImage<unsigned char>*>(color->clone()));
    if (!entry.depth || !entry.color) {
        lock.unlock();
        LOG4CXX_INFO(getLogger(), "Out of memory");
        return -1;
    }
    entry.depthTimestamp = depthTimestamp;
    entry.colorTimestamp = colorTimestamp;
    m_queue.push_back(std::move(entry));
    // Released under the lock: once stop has taken the lock, every queued frame has its permit.
    m_queueSemaphore.release();
    ++m_framesAccepted;
    // Counted per sensor: accepted frames for sensors 0, 1, 0 return 0, 0, 1.
    return m_nextFrameNumbers[static_cast<size_t>(sensor)]++;
}

void MultiImageRecorder::stop()
{
    {
        // Taking the lock waits for an addFrame in progress; after this block the queue can only
        // shrink.
        QMutexLocker lock(&m_queueLock);
        m_stopping = true;
    }
    // Cleared after m_stopping. In the other order the writer could see an empty queue and end
    // just before a last frame is accepted.
    m_running = false;
    if (m_started) {
        if (!wait())
            LOG4CXX_ERROR(getLogger(), "Wait for thread failed");
    } else if (m_opened) {
        // The writer never ran: the frames already accepted are written here.
        writeQueued();
    }
}

bool MultiImageRecorder::close()
{
    stop();
    bool ok = true;
    for (size_t i = 0; i < m_plugins.size(); ++i) {
        // Each call stands to the left of its &&, so a failed step does not keep the later ones
        // from running.
        bool finished = m_plugins[i]->endWrite();
        finished = m_dataFiles[i]->endBlock() >= 0 && finished;
        finished = m_dataFiles[i]->close() && finished;
        ok = ok && finished;
    }
    // With the vectors empty, a second close finds nothing to finish and returns true.
    m_plugins.clear();
    m_dataFiles.clear();
    if (!ok)
        m_failed = true;
    return ok;
}

void MultiImageRecorder::run()
{
    LOG4CXX_INFO(getLogger(), "Image recorder thread started");
    if (!m_opened)
        return;
    writeQueued();
    LOG4CXX_INFO(getLogger(), "Image recorder thread terminated");
}

void MultiImageRecorder::writeQueued()
{
    while (m_running.load() || m_queueSemaphore.available() > 0) {
        // The wait is limited to 10 ms so that a cleared m_running is noticed even when no frame
        // arrives.
        if (!m_queueSemaphore.tryAcquire(1, 10))
            continue;
        Entry entry;
        {
            // The permit guarantees a frame at the front. Only its removal is locked; the slow
            // write happens outside, so addFrame is not held up by it.
            QMutexLocker lock(&m_queueLock);
            entry = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!writeEntry(entry)) {
            LOG4CXX_ERROR(getLogger(), "Error adding frame");
            QMutexLocker lock(&m_queueLock);
            // The recording is broken: refuse further frames and drop those that wait.
            m_failed = true;
            m_queue.clear();
            // The permits of the dropped frames go with them; a permit left over would make a
            // later pass read the front of an empty queue.
            m_queueSemaphore.tryAcquire(m_queueSemaphore.available());
            break;
        }
        // Raised only after the write, so during it the count is the frame's own number. The queue
        // keeps the order of arrival, so this equals the number addFrame returned.
        ++m_framesWritten[static_cast<size_t>(entry.sensor)];
    }
}

bool MultiImageRecorder::writeEntry(const Entry& entry)
{
    const size_t sensor = static_cast<size_t>(entry.sensor);
    if (m_imageFolderForm)
        return writeImageFolderFrame(entry, m_framesWritten[sensor]);
    return m_plugins[sensor]->writeFrame(entry.depth.get(), entry.color.get(), entry.depthTimestamp,
                                         entry.colorTimestamp);
}

bool MultiImageRecorder::writeImageFolderFrame(const Entry& entry, int number)
{
    const std::string base = m_folder + "/" + std::to_string(entry.sensor);
    const std::string n = frameNumber(number);

    // Folder failures show up as failed image writes.
    makeFolder(base + "/color");
    const bool colorWritten = savePNG(base + "/color/color_" + n + ".png", entry.color.get(), PngCompression);
    // A timestamp of 0 gets no file, and a timestamp file that cannot be written does not fail the
    // frame; only the two images decide that.
    if (colorWritten && entry.colorTimestamp != 0)
        writeTextFile(base + "/color/timestamp_" + n + ".txt", std::to_string(entry.colorTimestamp) + "\n");

    makeFolder(base + "/depth");
    const bool depthWritten = savePNG(base + "/depth/depth_" + n + ".png", entry.depth.get(), PngCompression);
    if (depthWritten && entry.depthTimestamp != 0)
        writeTextFile(base + "/depth/timestamp_" + n + ".txt", std::to_string(entry.depthTimestamp) + "\n");

    return colorWritten && depthWritten;
}

} // namespace Quendrix
