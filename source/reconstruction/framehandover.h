#pragma once
// The road of a frame from the sensors into the reconstruction: the main window's RGBDListener.
//
// Capture threads (one per live sensor) and the sequence player's thread call onNewFrame. It
// copies the frame into the sensor's input images under the sensor's frame lock and raises the
// sensor's new-frame flag; the frame consumer (the reconstruction loop) takes the frame from
// there into the processing images. Around the copy: the hand-off to the recorders, calibration
// captures, the video frame rate and the depth pre-filter of one-shot acquisition.
//
// The channels hold host images only; the live views wrap them for OpenGL on the GUI thread and
// learn from the revision counters which of them changed.
//
// Threads and locks
// - Set-up (setSensorCount, allocateSensorImages, setSources) runs on the GUI thread while no
//   sensor or player delivers frames. With a loop attached, size and allocate through the loop,
//   which also holds its step lock. A channel's images live until the channel goes; the live
//   views' wrappers, and their textures, go with them.
// - A channel's frameMutex guards its input images, its new-frame flag and its incoming pose, and
//   the processing images depth, color, mapping and scene and the revisions while the loop writes
//   them or the GUI reads them (texture uploads, point-cloud hand-over). It is never held together
//   with another channel's.
// - The recorder lock guards the recorders: after detachRecorders returns no frame reaches them.
//   The calibration lock guards the capture lists.
// - Effects go through ReconstructionEffects, which the window implements with queued calls.

#include "core/typedimage.h"
#include "sensors/rgbdsensor.h"

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Quendrix {

class FrameRate;
class ImageRecorder;
class MultiImageRecorder;
class ReconstructionEffects;
class ReconstructionParameters;
class SequencePlayer;

/// The channel images the live views show.
enum class ShownImage { Depth, Color, DisplayColor, Mapping, Scene };
constexpr int ShownImageCount = 5;

/// One sensor's images and hand-over state. Depth images hold tenths of a millimetre.
struct SensorChannel
{
    std::mutex frameMutex;
    /// A frame waits in the input images (written under frameMutex, read without it to poll).
    std::atomic<bool> newFrame{false};
    /// The pose carried by the waiting frame; all zeros when it carried none. Under frameMutex.
    Eigen::Matrix4d incomingPose = Eigen::Matrix4d::Zero();
    /// The sequence's own index of the waiting frame when a player delivered it, else -1.
    /// Under frameMutex.
    int incomingFrameIndex = -1;

    // Written by onNewFrame.
    std::unique_ptr<TypedImage<unsigned short>> inputDepth; ///< depth size
    std::unique_ptr<TypedImage<unsigned char>> inputColor;  ///< RGB, colour size
    std::unique_ptr<TypedImage<float>> inputMapping; ///< 2 channels, depth size (+infinity = no colour)

    // Written by the reconstruction loop, shown by the views. Made by allocateSensorImages and kept
    // (resized in place) until the channel goes.
    std::unique_ptr<TypedImage<unsigned short>> depth;
    std::unique_ptr<TypedImage<unsigned char>> color;
    std::unique_ptr<TypedImage<float>> mapping;
    std::unique_ptr<TypedImage<unsigned short>> cutOffDepth; ///< the depth the engine got (loop thread only)
    std::unique_ptr<TypedImage<unsigned char>> displayColor; ///< colour size, kept for the views
    std::unique_ptr<TypedImage<unsigned char>> scene;        ///< RGB rendering of the model, depth size
    std::unique_ptr<TypedImage<unsigned char>> background;   ///< RGB vertical grey ramp, depth size

    /// Writes of each shown image so far, counted by every writer under frameMutex: the views
    /// upload an image again only when its count moved.
    std::array<unsigned, ShownImageCount> revisions{};
    void markWritten(ShownImage image) { ++revisions[static_cast<size_t>(image)]; }
    unsigned revision(ShownImage image) const { return revisions[static_cast<size_t>(image)]; }
    /// The host image behind a shown image; null before the images are made.
    MemImage* shownImage(ShownImage image) const;

    /// Frames whose images the views may show (the loop counts one under frameMutex once it
    /// took a frame, and during a scan once it finished the frame with its model picture).
    std::atomic<unsigned> completedFrames{0};

    /// Depth cut-off in millimetres, applied by the loop when enabled. Set by the GUI.
    std::atomic<bool> depthCutOffEnabled{false};
    std::atomic<int> depthCutOff{0};
};

/// What the hand-over asks of the one that takes its frames (the reconstruction loop). Any thread.
class FrameConsumer
{
  public:
    /// Depth is pre-filtered on arrival (one-shot acquisition).
    virtual bool wantsPrefilteredDepth() const = 0;
    /// Frames are being taken: a played frame waits until the previous one was taken.
    virtual bool isTakingFrames() const = 0;

  protected:
    ~FrameConsumer() = default;
};

/// A frame collected while calibration capture is active; colour is null when the frame had none.
struct CalibrationCapture
{
    std::unique_ptr<TypedImage<unsigned char>> color;
    std::unique_ptr<TypedImage<unsigned short>> depth;
};

class FrameHandover final : public RGBDListener
{
  public:
    static constexpr float PrefilterSpatialSigma = 4.0f; ///< pixels
    static constexpr float PrefilterRangeSigma = 300.0f; ///< tenths of a millimetre (30 mm)
    /// Consecutive read failures after which low-resolution colour is requested.
    static constexpr int FrameErrorRun = 15;

    /// parameters give the sensors' image sizes; effects may be null.
    FrameHandover(ReconstructionParameters* parameters, ReconstructionEffects* effects);
    ~FrameHandover();
    FrameHandover(const FrameHandover&) = delete;
    FrameHandover& operator=(const FrameHandover&) = delete;

    // --- Set-up (GUI thread, while nothing delivers frames) --------------------------------------

    /// Sizes the per-sensor state; channels that stay keep their images, new ones have none yet.
    void setSensorCount(int count);
    int sensorCount() const { return static_cast<int>(m_channels.size()); }
    /// (Re)creates sensor i's images with its sizes in the parameters (a size of 0 gives 1 pixel),
    /// reusing existing buffers: inputs zeroed (mapping +infinity), the background a grey ramp
    /// 55 -> 95 from the top row to the bottom one. False after logging "Couldn't allocate
    /// memory for images" when memory runs out: the window then reports it and closes.
    bool allocateSensorImages(int sensor);
    /// The open live sensors in sensor-index order, and the sequence player when one is open
    /// (then a frame's sender index is its sensor index). Not owned.
    void setSources(const std::vector<RGBDSensor*>& sensors, SequencePlayer* player);
    SequencePlayer* player() const;
    bool isPlayback() const { return player() != nullptr; }
    /// The application was started with low-resolution colour: read failures ask for nothing.
    void setLowResolutionColor(bool on);
    /// Starts counting read failures afresh (the sensor start-up does it).
    void resetFrameErrors();

    /// Sensor i's state, or null for an index out of range.
    SensorChannel* channel(int sensor);
    /// Sensor i's frame lock; an empty lock for an index out of range.
    std::unique_lock<std::mutex> lockFrame(int sensor);
    /// The depth cut-off of a sensor (millimetres); ignored for an index out of range.
    void setDepthCutOff(int sensor, bool enabled, int millimetres);
    /// The sensor's model picture shows the background again, until its next tracked frame.
    void showBackgroundAsScene(int sensor);

    /// The consumer whose flags the hand-over reads; null detaches. Set while nothing delivers.
    void setConsumer(FrameConsumer* consumer) { m_consumer = consumer; }

    // --- RGBDListener (capture and player threads) ------------------------------------------------

    void onNewFrame(const RGBDFrame* frame) override;
    void onFrameError(int attempt) override;

    // --- Recording (GUI thread) -------------------------------------------------------------------

    /// From now on every frame is also handed to these recorders (either may be null, not owned);
    /// inMemory: a full queue ends the recording instead of dropping the frame.
    void attachRecorders(ImageRecorder* recorder, MultiImageRecorder* multiRecorder, bool inMemory);
    /// After return no frame reaches the recorders any more; they may be stopped and deleted.
    void detachRecorders();
    bool isRecording() const { return m_recording.load(); }
    /// Frames lost while recording: replaced before the loop took them, or refused by a full queue.
    int droppedRecordingFrames() const { return m_droppedRecordingFrames.load(); }
    void resetDroppedRecordingFrames() { m_droppedRecordingFrames = 0; }

    // --- Calibration captures (GUI thread) --------------------------------------------------------

    /// While active every frame's colour and depth are cloned into the sensor's capture list.
    void setCalibrationCaptureActive(bool active);
    bool isCalibrationCaptureActive() const { return m_calibrationCaptureActive.load(); }
    /// Takes the capture lists out (one per sensor of the parameters), leaving them empty.
    std::vector<std::vector<CalibrationCapture>> takeCalibrationCaptures();

    // --- Video frame rate -------------------------------------------------------------------------

    /// Frames per second of sensor 0's delivery; -1 until measured.
    double videoFps() const;
    /// Not measured, stopwatch stopped (the start of a reconstruction does it).
    void resetVideoRate();

    /// Bilateral filter of a depth image over a 5 × 5 window clipped to the image (zero-depth
    /// neighbours take part); pixels without depth stay 0; results truncated. output must have
    /// input's size.
    static void prefilterDepth(const TypedImage<unsigned short>& input, TypedImage<unsigned short>& output,
                               float spatialSigma = PrefilterSpatialSigma,
                               float rangeSigma = PrefilterRangeSigma);

  private:
    /// The sender's sensor index, or -1 when it is not one of the sources.
    int sensorIndex(const RGBDFrame& frame, SequencePlayer*& player) const;
    void captureForCalibration(int sensor, const RGBDFrame& frame);
    void handToRecorders(int sensor, SensorChannel& channel, const RGBDFrame& frame);
    void countVideoFrame(int sensor);

    ReconstructionParameters* m_parameters;
    ReconstructionEffects* m_effects;
    std::atomic<FrameConsumer*> m_consumer{nullptr};
    std::vector<std::unique_ptr<SensorChannel>> m_channels;

    mutable std::mutex m_sourcesMutex;
    std::vector<RGBDSensor*> m_sensors;
    SequencePlayer* m_player = nullptr;

    std::mutex m_recorderMutex;
    ImageRecorder* m_recorder = nullptr;
    MultiImageRecorder* m_multiRecorder = nullptr;
    bool m_recordingInMemory = false;
    bool m_endOfRecordingRequested = false;
    std::atomic<bool> m_recording{false};
    std::atomic<int> m_droppedRecordingFrames{0};

    std::mutex m_calibrationMutex;
    std::atomic<bool> m_calibrationCaptureActive{false};
    std::vector<std::vector<CalibrationCapture>> m_calibrationCaptures;

    std::mutex m_frameErrorMutex;
    int m_lastAttempt = 0;
    int m_errorRun = 0;
    std::atomic<bool> m_lowResolutionColor{false};

    std::unique_ptr<FrameRate> m_videoRate;
};

} // namespace Quendrix
