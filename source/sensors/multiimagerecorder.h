#pragma once
// Records the frames of several sensors into one recording folder on a thread of its own:
// either one sequence file per sensor ("0.tvs", "1.tvs", ...) or, in the image-folder form, one
// folder per sensor with numbered PNG images and timestamp files; both with the description
// "sequence.tvms". Capture threads hand frames over with addFrame into one bounded queue.

#include <Eigen/Core>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Quendrix {

class DataFile;
class ReconstructionParameters;
class TrellovanFilePlugin;
template <typename T> class TypedImage;

class MultiImageRecorder : public QThread
{
  public:
    /// Stream version of the per-sensor sequence files.
    static constexpr int Version = 5;
    /// zlib level of the PNG files of the image-folder form.
    static constexpr int PngCompression = 3;

    /// Where a recording into folder keeps its description, and sensor k's sequence file in the
    /// sequence-file form.
    static std::string descriptionPath(const std::string& folder);
    static std::string sequencePath(const std::string& folder, int sensor);

    /// Nothing is written to disk until open; capacity is the most frames the queue holds.
    MultiImageRecorder(const std::string& folder, int capacity);
    /// Stops the thread (writing what is queued) and finishes the files.
    ~MultiImageRecorder() override;

    /// Selects the image-folder form; only before open.
    void setImageFolderForm(bool on);
    bool imageFolderForm() const { return m_imageFolderForm; }

    /// Writes the per-sensor file headers (or folders and matrix files) and "sequence.tvms"
    /// for the sensors of the parameters.
    bool open(const ReconstructionParameters* parameters);
    /// Starts the writer thread; for in-memory recording call it after the last frame.
    void startWriter();
    /// Queues copies of both images for the sensor. The frame's number for that sensor (0, 1,
    /// ...), or -1 when the sensor is not one of a successful open, the queue is full, stop has
    /// begun, the recorder failed or a copy could not be made.
    int addFrame(int sensor, const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                 std::uint64_t depthTimestamp, std::uint64_t colorTimestamp);
    /// Refuses further frames, lets every accepted frame be written and waits for the thread.
    void stop();
    /// Finishes every sequence file (after stop, which it calls itself when needed); false when
    /// one could not be finished. Harmless when done already.
    bool close();

    /// True once the files could not be created or a frame or file could not be written: the
    /// recording is incomplete and further frames are refused.
    bool hasFailed() const { return m_failed.load(); }
    /// Frames taken into the queue, all sensors together.
    int framesAccepted() const { return m_framesAccepted.load(); }
    /// Sensors of the successful open; 0 before.
    int sensorCount() const { return m_sensorCount.load(); }

  protected:
    void run() override;

  private:
    struct Entry
    {
        int sensor = 0;
        std::unique_ptr<TypedImage<unsigned short>> depth;
        std::unique_ptr<TypedImage<unsigned char>> color;
        std::uint64_t depthTimestamp = 0;
        std::uint64_t colorTimestamp = 0;
    };

    /// Writes queued frames while running is set or frames remain; stops at the first failure.
    void writeQueued();
    bool writeEntry(const Entry& entry);
    bool writeImageFolderFrame(const Entry& entry, int number);
    /// Drops the sequence files begun by a failed open.
    void discardFiles();

    std::vector<std::unique_ptr<DataFile>> m_dataFiles;
    std::vector<std::unique_ptr<TrellovanFilePlugin>> m_plugins;
    std::string m_folder;
    std::atomic<int> m_sensorCount{0};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_framesAccepted{0};
    QMutex m_queueLock;
    QSemaphore m_queueSemaphore;
    std::deque<Entry> m_queue;
    int m_capacity;
    std::vector<int> m_nextFrameNumbers;
    bool m_imageFolderForm = false;

    bool m_opened = false;
    bool m_started = false;
    // Changed under the queue lock, so no frame is accepted after stop has begun or a failure.
    bool m_stopping = false;
    std::atomic<bool> m_failed{false};
    /// Frames written per sensor; the writer's own.
    std::vector<int> m_framesWritten;
};

} // namespace Quendrix
