/*
 * Passes recorded frames from producers to a sequence file. addFrame queues copies under
 * m_queueLock, and writeQueued takes them out in order and writes them with the lock released, so
 * producers do not wait for the disk. The calls go open, startWriter, stop, finish. An object
 * makes one recording: m_stopping and m_started are never cleared.
 */
#include "sensors/imagerecorder.h"

#include "core/datafile.h"
#include "core/logging.h"
#include "core/typedimage.h"
#include "sensors/sequencestream.h"

#include <chrono>

namespace Quendrix {

ImageRecorder::ImageRecorder(const std::string& fileName) : m_dataFile(std::make_unique<DataFile>(fileName))
{
}

// The order matters: the writer must have ended before the file it uses is closed.
ImageRecorder::~ImageRecorder()
{
    stop();
    finish();
}

bool ImageRecorder::open(int depthWidth, int depthHeight, int colorWidth, int colorHeight,
                         const Eigen::Matrix3d* depthIntrinsics, const Eigen::Matrix3d* colorIntrinsics,
                         const Eigen::Matrix4d* depthToColor)
{
    if (m_plugin)
        return false;
    bool ok = m_dataFile->open(DataFile::Write);
    if (ok) {
        // Held locally until the header is written, so a set m_plugin means that a stream is
        // ready; run, stop and finish rely on that. The failure branches undo just the steps that
        // had succeeded.
        auto plugin = std::make_unique<TrellovanFilePlugin>(Version);
        if (!m_dataFile->beginBlock(plugin.get())) {
            m_dataFile->close();
            ok = false;
        } else if (!plugin->beginWrite(depthWidth, depthHeight, colorWidth, colorHeight, depthIntrinsics,
                                       colorIntrinsics, depthToColor)) {
            m_dataFile->endBlock();
            m_dataFile->close();
            ok = false;
        } else {
            m_plugin = std::move(plugin);
        }
    }

    std::unique_lock<std::mutex> lock(m_queueLock);
    // Frames accepted now could never be written.
    if (!ok)
        m_failed = true;
    else
        m_nextFrameNumber = 0;
    return ok;
}

void ImageRecorder::startWriter()
{
    if (m_started)
        return;
    m_framesWritten = 0;
    {
        // The frame numbers keep counting: frames queued before the start keep theirs.
        std::unique_lock<std::mutex> lock(m_queueLock);
        m_capacity = DefaultCapacity;
    }
    m_started = true;
    // Set before the thread starts, since writeQueued takes an empty queue with m_running false as
    // the end.
    m_running = true;
    start(QThread::InheritPriority);
}

int ImageRecorder::addFrame(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                            std::uint64_t depthTimestamp, std::uint64_t colorTimestamp)
{
    if (!depth || !color)
        return -1;
    std::unique_lock<std::mutex> lock(m_queueLock);
    // A full queue refuses the frame instead of making the producer wait.
    if (m_stopping || m_failed || static_cast<int>(m_queue.size()) >= m_capacity)
        return -1;

    Entry entry;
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
    // Numbered under the same lock as the push, so numbers follow queue order. A refused frame or
    // failed copy uses up no number.
    const int number = m_nextFrameNumber++;
    lock.unlock();
    m_queueSignal.notify_one();
    return number;
}

void ImageRecorder::stop()
{
    {
        std::unique_lock<std::mutex> lock(m_queueLock);
        // Must precede clearing m_running: the other way round, a frame could be accepted after
        // the writer had seen an empty queue and left.
        m_stopping = true;
    }
    m_running = false;
    m_queueSignal.notify_all();
    if (m_started) {
        if (!wait())
            LOG4CXX_ERROR(getLogger(), "Wait for thread failed");
    } else if (m_plugin) {
        // The writer never ran: the frames already accepted are written here.
        writeQueued();
    }
}

// Returns false when no stream was opened.
bool ImageRecorder::finish()
{
    if (isRunning())
        stop();
    bool ok = false;
    if (m_plugin) {
        ok = m_plugin->endWrite();
        // The call stands before "&& ok" so that the block is ended, and the file closed below,
        // even after an earlier step failed.
        ok = m_dataFile->endBlock() >= 0 && ok;
        ok = m_dataFile->close() && ok;
    }
    return ok;
}

void ImageRecorder::run()
{
    LOG4CXX_INFO(getLogger(), "Image recorder thread started");
    if (!m_plugin)
        return;
    writeQueued();
    LOG4CXX_INFO(getLogger(), "Image recorder thread terminated");
}

void ImageRecorder::writeQueued()
{
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            if (m_queue.empty()) {
                // Frames are accepted only before stop begins, under this lock, so an empty
                // queue after running was cleared stays empty.
                if (!m_running.load())
                    break;
                // Releases the lock while waiting, so addFrame can get in.
                m_queueSignal.wait_for(lock, std::chrono::milliseconds(10));
                continue;
            }
            entry = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!m_plugin->writeFrame(entry.depth.get(), entry.color.get(), entry.depthTimestamp,
                                  entry.colorTimestamp)) {
            LOG4CXX_ERROR(getLogger(), "Error adding frame");
            std::unique_lock<std::mutex> lock(m_queueLock);
            // The recording is broken: refuse further frames and drop those that wait.
            m_failed = true;
            m_queue.clear();
            break;
        }
        // Counts only frames whose write succeeded.
        ++m_framesWritten;
    }
}

} // namespace Quendrix
