#pragma once
// The reconstruction thread and the state it works on. It runs for the whole life of the main
// window: it takes the latest frame of every sensor out of the FrameHandover and, while a
// reconstruction runs, cuts the depth, drives the engine's frame step, counts consecutive
// tracked frames per sensor (a frame is fused only when its sensor's counter stood at five),
// relocalises when no sensor is tracked, offers key frames to the relocaliser, keeps tracked
// frames in the tracked-sequence store and reports the status light and the frame rate.
//
// Ownership: the loop owns the engine, the relocaliser and the tracked-sequence store, so that
// replacing or deleting them always waits for the frame step in progress. The hand-over it
// attaches to (as its frame consumer) must outlive it.
//
// Threads and locks
// - The step lock is held around each sensor's turn of a pass (taking the frame out and the frame
//   step). The GUI thread clears `reconstructing` (stopAndWait) or takes lockStep() before it
//   touches the engine, the store or the volumes; setEngine, takeEngine, setTrackedSequence,
//   resetReconstruction, setSensorCount and allocateSensorImages take it themselves. Never hold
//   it while waiting for a sensor or the player to stop: they may wait for the loop.
// - The flags (reconstructing, one-shot, keep-next, per-sensor tracked, one-shot pending) and
//   counters are atomics written by the GUI thread at a start and read once per frame.
// - Effects go through ReconstructionEffects (queued calls in the window).
//
// The window's use: construction → startThread; sensor set-up → setSensorCount and
// allocateSensorImages; engine created or replaced → setEngine / takeEngine; a start →
// setTrackedSequence, then start; the live views → enginePose, isTracked and the hand-over's
// channels under their frame locks; a stop → stopAndWait (draining after a finished playback),
// then the store and the volumes; continue → continueReconstruction; finish → finish and a new
// engine; closing → joinThread before anything the thread reads is deleted.

#include "reconstruction/framehandover.h"
#include "reconstruction/relocalizer.h"
#include "reconstruction/surfacereconstruction.h"
#include "reconstruction/trackedsequence.h"

#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Quendrix {

class FrameRate;
class ReconstructionEffects;
class ReconstructionParameters;

/// Whether a fully tracked frame goes into the tracked-sequence store: always when asked to keep
/// the next one or during playback; otherwise when the camera moved at least 5 mm and turned at
/// least 1 degree since the last kept frame (both), or on every tenth frame number.
bool keepTrackedFrame(bool keepNext, bool playback, double translationMm, double angleDegrees,
                      int frameNumber);

class ReconstructionLoop final : public FrameConsumer
{
  public:
    static constexpr int FullyTracked = 5;           ///< consecutive tracked frames before fusing
    static constexpr int IdlePassesBeforeRest = 200; ///< passes without a frame before the thread rests
    static constexpr int RestingPollMs = 5;          ///< its look for frames while it rests
    static constexpr int MaxCandidates = 4;          ///< relocalisation candidates asked for
    static constexpr double MinCandidateScore = 0.5;
    static constexpr double KeyframeThreshold = 0.2;
    static constexpr double RelocalizerBlurSigma = 2.5;

    /// Frames of a reconstruction, all sensors together (reset at every start).
    struct Counters
    {
        int taken = 0;     ///< taken out of the hand-over while reconstructing
        int processed = 0; ///< went through the engine with a result of 0 or 1
        int tracked = 0;   ///< result 0
        int lost = 0;      ///< result 1
        int skipped = 0;   ///< one-shot frames not processed
        int failed = 0;    ///< negative results
    };

    /// Attaches itself to the hand-over; effects may be null; a relocaliser may be given (tests),
    /// otherwise a new one is made.
    ReconstructionLoop(FrameHandover& handover, ReconstructionParameters* parameters,
                       ReconstructionEffects* effects, std::unique_ptr<Relocalizer> relocalizer = nullptr);
    /// Joins the thread and detaches from the hand-over.
    ~ReconstructionLoop();
    ReconstructionLoop(const ReconstructionLoop&) = delete;
    ReconstructionLoop& operator=(const ReconstructionLoop&) = delete;

    // --- The thread ----------------------------------------------------------------------------

    /// Sets the running flag and starts the thread (nothing when it runs).
    void startThread();
    /// Clears the running flag and joins the thread.
    void joinThread();
    bool isThreadRunning() const { return m_threadRunning.load(); }
    /// One pass over the sensors, as the thread runs it: true when some sensor had a new frame.
    /// Tests may drive the loop with it instead of the thread.
    bool runPass();

    // --- Set-up (GUI thread, while nothing delivers frames) -------------------------------------

    /// Sizes the per-sensor state here and in the hand-over.
    void setSensorCount(int count);
    /// FrameHandover::allocateSensorImages under the step lock.
    bool allocateSensorImages(int sensor);

    // --- Owned objects (GUI thread) -------------------------------------------------------------

    /// Replaces the engine (the old one is deleted).
    void setEngine(std::unique_ptr<SurfaceReconstruction> engine);
    /// Hands the engine out (for release and deletion); the loop has none afterwards.
    std::unique_ptr<SurfaceReconstruction> takeEngine();
    /// GUI thread, or with the step lock held.
    SurfaceReconstruction* engine() const { return m_engine.get(); }
    /// Replaces the tracked-sequence store (the old one is deleted); null removes it.
    void setTrackedSequence(std::unique_ptr<TrackedSequence> store);
    /// GUI thread, or with the step lock held.
    TrackedSequence* trackedSequence() const { return m_store.get(); }
    Relocalizer& relocalizer() { return *m_relocalizer; }

    // --- Control (GUI thread) -------------------------------------------------------------------

    /// Prepares and starts a reconstruction: initialises the relocaliser for sensor 0's sizes
    /// and the engine with the parameters, resets the rates, every sensor to tracked with
    /// counter 5, frame number -1 and the volume pose, keeps the next frame, empties the
    /// relocaliser and sets `reconstructing`. During playback a frame still waiting in the
    /// hand-over goes to the views only: the scan fuses the frames played after its start. False
    /// without an engine or when the engine does not initialise (logged; the window shows the
    /// error box).
    bool start(bool oneShot);
    /// Resumes a finished reconstruction on the same engine and volume: every sensor lost, so the
    /// first frames relocalise against the volume.
    void continueReconstruction();
    /// Clears `reconstructing` and one-shot and waits for the frame step in progress. With
    /// drainPending (a playback that has delivered its last frame) the frames still waiting in
    /// the hand-over are processed first.
    void stopAndWait(bool drainPending = false);
    /// Back to capturing: frame numbers unset, relocaliser emptied.
    void finish();
    /// Empty volume and relocaliser (the engine's resetVolume), between frame steps.
    void resetReconstruction();
    /// The step lock; while it is held no frame step runs. Waits for the step in progress.
    std::unique_lock<std::mutex> lockStep();
    /// The next fully tracked frame goes into the store regardless of motion.
    void setKeepNextFrame(bool keep) { m_keepNextFrame = keep; }
    bool keepNextFrame() const { return m_keepNextFrame.load(); }

    // --- State (any thread) ---------------------------------------------------------------------

    bool isReconstructing() const { return m_reconstructing.load(); }
    bool isOneShotAcquisition() const { return m_oneShot.load(); }

    // --- FrameConsumer (capture and player threads) ----------------------------------------------

    /// One-shot acquisition pre-filters the depth on arrival.
    bool wantsPrefilteredDepth() const override { return isOneShotAcquisition(); }
    /// While the thread runs, a played frame waits until the previous one was taken.
    bool isTakingFrames() const override { return isThreadRunning(); }

    int sensorCount() const;
    /// The sensor's last processed frame was tracked (true for an index out of range).
    bool isTracked(int sensor) const;
    /// Consecutive tracked frames of the sensor, 0 to 5 (-1 out of range).
    int trackedCounter(int sensor) const;
    /// Number of the sensor's next processed frame; -1 = unset (also out of range). A played
    /// frame takes the sequence's index of that frame instead.
    int frameNumber(int sensor) const;
    /// The engine pose after the sensor's last tracked frame.
    Eigen::Matrix4d sensorPose(int sensor) const;
    /// The engine pose after the last frame whose counter reached 5; kept across reconstructions.
    Eigen::Matrix4d lastTrackedPose() const;
    /// The engine's pose while reconstructing with an engine (what the live views follow).
    bool enginePose(Eigen::Matrix4f& pose) const;
    /// Frames per second of sensor 0's processing; -1 until measured.
    double reconstructionFps() const;
    Counters counters() const;

  private:
    struct SensorTrack;

    /// Copies the sensor's waiting frame into the processing images and clears its flag, under
    /// its frame lock; false when none waits. forViews: no frame step follows, so the frame counts
    /// as completed at once.
    bool takeFrame(SensorChannel& channel, bool forViews, Eigen::Matrix4d& framePose, int& frameIndex);
    /// Depth cut-off, frame step and its bookkeeping for a frame taken while reconstructing; the
    /// step lock is held. False when the engine failed (the frame is dropped).
    bool processFrame(int sensor, SensorChannel& channel, SurfaceReconstruction& engine,
                      const Eigen::Matrix4d& framePose, int frameIndex);
    /// Relocalisation of sensor 0's frame; the result of the last try, 1 when nothing was tried.
    int relocalise(SurfaceReconstruction& engine, const TypedImage<unsigned short>* depth,
                   const TypedImage<unsigned char>* color, const Eigen::Matrix3d* depthK,
                   const TypedImage<float>* mapping, TypedImage<unsigned char>* scene,
                   const Eigen::Matrix4d* sensorT);
    /// The fully tracked frame's record into the store.
    void storeTrackedFrame(int sensor, const Eigen::Matrix4d& pose, bool keyframe,
                           const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                           const Eigen::Matrix3d* depthK, const Eigen::Matrix4d* sensorT);
    void countFrameRate(int sensor);
    void failed();
    void requestStopOnce();
    bool anySensorTracked() const;
    bool anyOneShotPending() const;
    bool framesWaiting() const;
    SensorTrack* track(int sensor) const;
    /// Waits while the GUI thread asks for the step lock, so that it gets it between two turns.
    void yieldToWaiters() const;

    FrameHandover& m_handover;
    ReconstructionParameters* m_parameters;
    ReconstructionEffects* m_effects;

    std::mutex m_stepMutex;
    std::atomic<int> m_stepWaiters{0};

    // Replaced only under the step lock.
    std::unique_ptr<SurfaceReconstruction> m_engine;
    std::unique_ptr<TrackedSequence> m_store;
    std::unique_ptr<Relocalizer> m_relocalizer;
    /// The engine renders sensor 0's scene here; it is copied into the channel under its lock.
    std::unique_ptr<TypedImage<unsigned char>> m_scene;

    std::atomic<bool> m_threadRunning{false};
    std::thread m_thread;

    std::atomic<bool> m_reconstructing{false};
    std::atomic<bool> m_oneShot{false};
    std::atomic<bool> m_keepNextFrame{false};
    std::atomic<bool> m_stopRequested{false};

    std::vector<std::unique_ptr<SensorTrack>> m_tracks;
    mutable std::mutex m_poseMutex; ///< sensor poses and lastTrackedPose
    Eigen::Matrix4d m_lastTrackedPose = Eigen::Matrix4d::Identity();

    std::atomic<int> m_taken{0}, m_processed{0}, m_tracked{0}, m_lost{0}, m_skipped{0}, m_failed{0};
    std::unique_ptr<FrameRate> m_rate;
};

} // namespace Quendrix
