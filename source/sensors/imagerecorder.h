#pragma once
// Records the frames of one sensor into a sequence file on a thread of its own. Producers hand
// frames over with addFrame, which copies them into a bounded queue and returns at once.

#include <Eigen/Core>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace Quendrix {

class DataFile;
class TrellovanFilePlugin;
template <typename T> class TypedImage;

class ImageRecorder : public QThread
{
  public:
    /// Stream version of the files this recorder writes.
    static constexpr int Version = 4;
    static constexpr int DefaultCapacity = 100;

    /// Nothing is written to disk until open.
    explicit ImageRecorder(const std::string& fileName);
    /// Stops the thread (writing what is queued) and finishes the file when that was not done.
    ~ImageRecorder() override;

    /// Creates the file and writes the stream header; matrices are passed only when set.
    bool open(int depthWidth, int depthHeight, int colorWidth, int colorHeight,
              const Eigen::Matrix3d* depthIntrinsics, const Eigen::Matrix3d* colorIntrinsics,
              const Eigen::Matrix4d* depthToColor);
    /// Starts the writer thread.
    void startWriter();
    /// Queues copies of both images. The frame's number (0, 1, ... for accepted frames, equal to
    /// its index in the file), or -1 when the queue is full, stop has begun, the recorder failed
    /// or a copy could not be made.
    int addFrame(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                 std::uint64_t depthTimestamp, std::uint64_t colorTimestamp);
    /// Refuses further frames, lets the thread write every accepted one and waits for it to end.
    void stop();
    /// Writes the frame table and closes the file; harmless when already done. Call after stop.
    bool finish();

    /// True once the file could not be opened or a frame could not be written: the recording
    /// is incomplete and further frames are refused.
    bool hasFailed() const { return m_failed.load(); }
    /// Frames the writer thread has written.
    int framesWritten() const { return m_framesWritten.load(); }

  protected:
    void run() override;

  private:
    /// Writes queued frames while running is set or frames remain; stops at the first failure.
    void writeQueued();

    struct Entry
    {
        std::unique_ptr<TypedImage<unsigned short>> depth;
        std::unique_ptr<TypedImage<unsigned char>> color;
        std::uint64_t depthTimestamp = 0;
        std::uint64_t colorTimestamp = 0;
    };

    std::unique_ptr<DataFile> m_dataFile;
    std::unique_ptr<TrellovanFilePlugin> m_plugin;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_framesWritten{0};
    std::mutex m_queueLock;
    // Signalled for each queued frame; the writer also wakes every 10 ms to look at running.
    std::condition_variable m_queueSignal;
    std::deque<Entry> m_queue;
    int m_capacity = DefaultCapacity;
    int m_nextFrameNumber = 0;
    // Both are changed under the queue lock, so no frame is accepted after stop has begun or
    // after a failure.
    bool m_stopping = false;
    bool m_started = false;
    std::atomic<bool> m_failed{false};
};

} // namespace Quendrix
