/*
 * Feeds sensor frames to the reconstruction engine on a thread of its own and keeps the tracking
 * state of each sensor. A pass visits the sensors in turn, copies a waiting frame out of the
 * hand-over and, while a reconstruction runs, has the engine track and fuse it, or search for the
 * pose again once no sensor is tracked. Fully tracked frames become records of the tracked
 * sequence and, from sensor 0, keyframes of the relocaliser. The step mutex covers one sensor's
 * turn; control calls register as waiters before taking it. An engine must be set before start,
 * which raises the reconstructing flag last.
 */
#include "reconstruction/reconstructionloop.h"

#include "core/logging.h"
#include "core/parallelthreads.h"
#include "core/poses.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "reconstruction/ratemeter.h"
#include "reconstruction/reconstructioneffects.h"

#include <Eigen/LU>

#include <algorithm>

namespace Quendrix {

namespace {

constexpr double ReconstructionRateWindowMs = 1000.0;
/// The longest a stop waits for the loop to take the frames a finished playback left behind.
constexpr double DrainLimitMs = 60000.0;
constexpr double KeepTranslationMm = 5.0;
constexpr double KeepAngleDegrees = 1.0;
constexpr int KeepEveryNth = 10;

// An all-zero matrix means that a frame brings no pose. A real rigid transformation has a 1 in its
// last row and so cannot be mistaken for it.
bool hasAnyNonZero(const Eigen::Matrix4d& m)
{
    return (m.array() != 0.0).any();
}

/// Depth values above the limit (tenths of a millimetre) become 0.
void cutDepth(const TypedImage<unsigned short>& depth, TypedImage<unsigned short>& out, long limit)
{
    const int width = depth.width(), height = depth.height();
    const unsigned short* in = depth.pixels();
    // Written with the row offsets of depth, so out must already have the same width and height;
    // processFrame checks this.
    unsigned short* o = out.pixels();
#pragma omp parallel for num_threads(parallelThreads(2)) schedule(static)
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            const unsigned short d = in[row + static_cast<size_t>(x)];
            // The limit itself is kept: with 30000, a depth of 30000 stays and 30001 becomes 0.
            o[row + static_cast<size_t>(x)] = d <= limit ? d : 0;
        }
    }
}

} // namespace

// Movement counts only when both limits are reached: 6 mm with 0.5 degrees is not enough, 6 mm
// with 1 degree is. Independently of movement, frame numbers 0, 10, 20 and so on are kept, as is
// each frame of a playback.
bool keepTrackedFrame(bool keepNext, bool playback, double translationMm, double angleDegrees,
                      int frameNumber)
{
    return keepNext || playback || (translationMm >= KeepTranslationMm && angleDegrees >= KeepAngleDegrees) ||
           frameNumber % KeepEveryNth == 0;
}

// Tracking state of one sensor. The atomics are read by the state getters without the step lock;
// the pose is a whole matrix and needs the pose mutex instead.
struct ReconstructionLoop::SensorTrack
{
    std::atomic<bool> oneShotPending{true};
    std::atomic<bool> tracked{true};
    // Tracked frames in a row, capped at FullyTracked. A loss sets it to 0, and frames are fused
    // only while it stands at the cap.
    std::atomic<int> counter{FullyTracked};
    // A live sensor counts up from -1 after each processed frame; a played frame overwrites it
    // with its own index.
    std::atomic<int> frameNumber{-1};
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity(); ///< under the pose mutex
};

ReconstructionLoop::ReconstructionLoop(FrameHandover& handover, ReconstructionParameters* parameters,
                                       ReconstructionEffects* effects,
                                       std::unique_ptr<Relocalizer> relocalizer)
    : m_handover(handover), m_parameters(parameters), m_effects(effects),
      m_relocalizer(relocalizer ? std::move(relocalizer) : std::make_unique<Relocalizer>()),
      m_rate(std::make_unique<FrameRate>(ReconstructionRateWindowMs))
{
    // Tracks are held by pointer because their atomics could not be moved when the vector grows.
    m_tracks.resize(static_cast<size_t>(handover.sensorCount()));
    for (auto& track : m_tracks)
        track = std::make_unique<SensorTrack>();
    // Registered last, when the tracks exist.
    m_handover.setConsumer(this);
}

ReconstructionLoop::~ReconstructionLoop()
{
    // The thread uses the members, so it has to end before they are destroyed; destroying a
    // std::thread that is still joinable would also terminate the program.
    joinThread();
    m_handover.setConsumer(nullptr);
}

// --- Thread ------------------------------------------------------------------------------------

void ReconstructionLoop::startThread()
{
    // A second call does nothing. Assigning to a joinable std::thread would terminate the program.
    if (m_thread.joinable())
        return;
    // Set before the thread exists, or its loop could read false and end at once.
    m_threadRunning = true;
    m_thread = std::thread([this] {
        // Frames are looked for every millisecond; after a while without any, less often, so
        // that an idle window rests (the first frame then waits a few milliseconds at most).
        int idlePasses = 0;
        while (m_threadRunning.load()) {
            // After a pass with a frame the next one follows without sleeping, so that a backlog
            // is worked off at full speed.
            if (runPass()) {
                idlePasses = 0;
                continue;
            }
            // Capped, so the count cannot overflow however long the window idles.
            idlePasses = std::min(idlePasses + 1, IdlePassesBeforeRest);
            sleepMs(idlePasses < IdlePassesBeforeRest ? 1 : RestingPollMs);
        }
    });
}

void ReconstructionLoop::joinThread()
{
    // The flag is read between passes only, so the join waits until the current pass is through,
    // including its engine calls.
    m_threadRunning = false;
    if (m_thread.joinable())
        m_thread.join();
}

// A std::mutex promises no fairness: a busy loop that unlocks and relocks at once could keep a
// control call out for long. The loop therefore holds back until every registered waiter has got
// the lock.
void ReconstructionLoop::yieldToWaiters() const
{
    while (m_stepWaiters.load() > 0)
        std::this_thread::yield();
}

// Returns whether any frame was waiting, even one that was skipped or failed; the thread chooses
// its sleep by this.
bool ReconstructionLoop::runPass()
{
    bool anyFrame = false;
    // The lock is taken afresh for each sensor, so a control call waits for one sensor's turn, not
    // for the whole pass. The sensor count may change in between, which is why the loop ends at
    // the first number without a channel or track instead of reading a count beforehand.
    for (int s = 0;; ++s) {
        yieldToWaiters();
        std::lock_guard<std::mutex> step(m_stepMutex);
        SensorChannel* channel = m_handover.channel(s);
        SensorTrack* track = this->track(s);
        if (!channel || !track)
            break;
        if (!channel->newFrame.load())
            continue;
        anyFrame = true;
        // Read once per turn, so that the frame is treated alike throughout when stopAndWait
        // clears the flag meanwhile.
        const bool reconstructing = m_reconstructing.load();

        // One-shot: each sensor's first frame is processed; the first frame after all were
        // processed ends the reconstruction.
        bool skipped = false;
        // With two sensors, a second frame of sensor 0 is skipped while sensor 1 is still pending.
        // Once both have been processed, the next frame of either asks for the stop and is skipped
        // itself.
        if (reconstructing && m_oneShot.load()) {
            LOG4CXX_INFO(getLogger(), "Received frame from sensor " << s);
            if (!anyOneShotPending()) {
                requestStopOnce();
                skipped = true;
            } else {
                skipped = !track->oneShotPending.load();
            }
            if (skipped)
                LOG4CXX_INFO(getLogger(), "Skipping frame");
        }

        // Taken even without a reconstruction, so that the views show the latest frame.
        Eigen::Matrix4d framePose;
        int frameIndex = -1;
        if (!takeFrame(*channel, !reconstructing, framePose, frameIndex) || !reconstructing)
            continue;
        ++m_taken;
        SurfaceReconstruction* engine = m_engine.get();
        // Stays true for a skipped frame and without an engine, so these still count towards the
        // frame rate.
        bool processed = true;
        if (skipped)
            ++m_skipped;
        else if (engine)
            processed = processFrame(s, *channel, *engine, framePose, frameIndex);
        {
            // During a reconstruction a frame is complete only here, after the engine is done with
            // it; skipped and failed frames count too. Frames taken for the views alone were
            // already counted in takeFrame.
            std::lock_guard<std::mutex> lock(channel->frameMutex);
            ++channel->completedFrames;
        }
        if (!processed)
            continue; // an engine error drops the frame
        countFrameRate(s);
    }
    return anyFrame;
}

// Called with the step lock held. The frame mutex is held for the copying only, not during the
// engine's work.
bool ReconstructionLoop::takeFrame(SensorChannel& channel, bool forViews, Eigen::Matrix4d& framePose,
                                   int& frameIndex)
{
    std::lock_guard<std::mutex> lock(channel.frameMutex);
    // Looked at again under the lock, because the caller tested the flag without it.
    if (!channel.newFrame.load())
        return false;
    // An image missing on either side is passed over and the channel's image keeps its former
    // content.
    if (channel.depth && channel.inputDepth) {
        channel.depth->assign(*channel.inputDepth);
        channel.markWritten(ShownImage::Depth);
    }
    if (channel.color && channel.inputColor) {
        channel.color->assign(*channel.inputColor);
        channel.markWritten(ShownImage::Color);
    }
    if (channel.mapping && channel.inputMapping) {
        channel.mapping->assign(*channel.inputMapping);
        channel.markWritten(ShownImage::Mapping);
    }
    framePose = channel.incomingPose;
    frameIndex = channel.incomingFrameIndex;
    // Cleared after the copies and under the same lock, so the input images are given up only when
    // they are no longer read.
    channel.newFrame = false;
    if (forViews)
        ++channel.completedFrames;
    return true;
}

// False means an engine error and nothing else; a frame that merely lost tracking returns true and
// is counted in m_lost.
bool ReconstructionLoop::processFrame(int s, SensorChannel& channel, SurfaceReconstruction& engine,
                                      const Eigen::Matrix4d& framePose, int frameIndex)
{
    SensorTrack& track = *this->track(s);
    // A played frame is the sequence's frame of that index, whichever way the player runs; the
    // colour refinement reads it back by that number.
    if (frameIndex >= 0)
        track.frameNumber = frameIndex;

    TypedImage<unsigned short>* depth = channel.depth.get();
    if (depth && channel.depthCutOffEnabled.load() && channel.cutOffDepth) {
        TypedImage<unsigned short>* cut = channel.cutOffDepth.get();
        if (cut->width() != depth->width() || cut->height() != depth->height())
            cut->assign(*depth);
        // Tested again after the assign: should the sizes still differ, the frame goes on with its
        // uncut depth.
        if (cut->width() == depth->width() && cut->height() == depth->height()) {
            // The setting is in millimetres and the depth in tenths: 3000 becomes 30000.
            cutDepth(*depth, *cut, static_cast<long>(channel.depthCutOff.load()) * 10);
            depth = cut;
        }
    }
    TypedImage<unsigned char>* color = channel.color.get();
    // Only a sensor with a depth-to-colour transformation delivers mappings (as the live views and
    // the colour refinement read them). Otherwise the image maps no pixel, and an engine that
    // followed it would fuse no colour at all: the mesh would come out black.
    Eigen::Matrix4d depthToColor;
    TypedImage<float>* mapping =
        m_parameters->depthToColorTransformation(s, depthToColor) ? channel.mapping.get() : nullptr;

    // k and transformation live to the end of the method because the engine call and
    // storeTrackedFrame receive pointers to them; a null pointer says that the parameters have
    // none.
    Eigen::Matrix3d k;
    const Eigen::Matrix3d* depthK = m_parameters->depthIntrinsics(s, k) ? &k : nullptr;
    Eigen::Matrix4d transformation;
    const Eigen::Matrix4d* sensorT =
        m_parameters->sensorTransformation(s, transformation) ? &transformation : nullptr;

    // Only sensor 0 gets a scene image. It is kept between frames and made anew when the depth
    // size changes.
    TypedImage<unsigned char>* scene = nullptr;
    if (s == 0 && depth) {
        if (!m_scene || m_scene->width() != depth->width() || m_scene->height() != depth->height())
            m_scene.reset(TypedImage<unsigned char>::create(TypeCode::UnsignedByte, depth->width(),
                                                            depth->height(), 1, 3));
        scene = m_scene.get();
    }

    int result;
    // Relocalisation starts only when every sensor is lost, and only sensor 0 does it, as the
    // keyframes come from its frames. While another sensor is still tracked, a lost one keeps
    // trying from its own last pose in the branch below.
    if (!anySensorTracked()) {
        if (s != 0) {
            result = ReconstructionResult::NotTracked;
        } else {
            result = relocalise(engine, depth, color, depthK, mapping, scene, sensorT);
            if (result < 0) {
                failed();
                return false;
            }
            // A pose found again starts the count afresh. It becomes 1 below, and fusion waits
            // until further tracked frames have brought it to FullyTracked.
            track.counter = 0;
        }
    } else {
        Eigen::Matrix4d start;
        bool trackFrame = true;
        {
            std::lock_guard<std::mutex> lock(m_poseMutex);
            // A frame that carries its own pose is fused there without tracking.
            if (hasAnyNonZero(framePose)) {
                track.pose = framePose;
                trackFrame = false;
            }
            // Copied under the lock, as the engine reads it through a pointer after the lock is
            // gone.
            start = track.pose;
        }
        FrameInput frame;
        frame.depth = depth;
        frame.color = color;
        frame.depthK = depthK;
        frame.mapping = mapping;
        frame.pose = &start;
        frame.track = trackFrame;
        frame.scene = scene;
        // Decided by the count before this frame: the frame that lifts it to FullyTracked is not
        // fused yet, the next one is.
        frame.integrate = track.counter.load() >= FullyTracked;
        frame.sensorT = sensorT;
        frame.force = track.oneShotPending.load();
        result = engine.processFrame(frame);
        // Cleared whatever the result, so a one-shot does not wait for a sensor whose frame
        // failed.
        track.oneShotPending = false;
        if (result < 0) {
            failed();
            track.counter = 0;
            return false;
        }
    }

    const bool tracked = result == ReconstructionResult::Tracked;
    ++m_processed;
    // The pose is left as it was, so the next attempt starts from the last one that held.
    if (!tracked) {
        track.tracked = false;
        track.counter = 0;
        ++m_lost;
    } else {
        ++m_tracked;
        track.counter = std::min(track.counter.load() + 1, FullyTracked);
        track.tracked = true;
        const Eigen::Matrix4d pose = engine.getPose().cast<double>();
        {
            std::lock_guard<std::mutex> lock(m_poseMutex);
            track.pose = pose;
        }
        // Right after a start the count is already at the cap, so the first tracked frame passes
        // here too. After a loss, keyframes and records wait until the count is full again.
        if (track.counter.load() == FullyTracked) {
            {
                std::lock_guard<std::mutex> lock(m_poseMutex);
                m_lastTrackedPose = pose;
            }
            bool keyframe = false;
            if (s == 0 && m_relocalizer->isInitialised())
                m_relocalizer->addKeyframe(track.frameNumber.load(), depth, color, pose, &keyframe);
            storeTrackedFrame(s, pose, keyframe, depth, color, depthK, sensorT);
        }
    }
    // Raised only now, so that keyframe and stored record carry the same number.
    ++track.frameNumber;
    // A lost frame does not replace the scene shown, which stays at the last tracked one.
    if (tracked && scene && channel.scene) {
        std::lock_guard<std::mutex> lock(channel.frameMutex);
        channel.scene->assign(*scene);
        channel.markWritten(ShownImage::Scene);
    }
    if (m_effects)
        m_effects->showTrackingState(tracked);
    return true;
}

// Tries the candidate poses in turn and stops at the first result other than NotTracked, an engine
// error included, which the caller tells by its sign. The last tracked pose comes at the end of
// the list, so there is one attempt even without any keyframe.
int ReconstructionLoop::relocalise(SurfaceReconstruction& engine, const TypedImage<unsigned short>* depth,
                                   const TypedImage<unsigned char>* color, const Eigen::Matrix3d* depthK,
                                   const TypedImage<float>* mapping, TypedImage<unsigned char>* scene,
                                   const Eigen::Matrix4d* sensorT)
{
    std::vector<RelocalizationCandidate> candidates;
    if (m_relocalizer->isInitialised())
        m_relocalizer->findCandidates(depth, color, candidates, MaxCandidates);
    RelocalizationCandidate fallback;
    fallback.keyframeId = 0;
    // Exactly the minimum, so the fallback passes the score test in the loop below.
    fallback.score = MinCandidateScore;
    fallback.pose = lastTrackedPose();
    candidates.push_back(fallback);

    int result = ReconstructionResult::NotTracked;
    for (const RelocalizationCandidate& candidate : candidates) {
        if (candidate.score < MinCandidateScore)
            continue;
        engine.setPose(candidate.pose.cast<float>());
        result =
            engine.processFrame(depth, color, depthK, mapping, nullptr, false, scene, false, sensorT, false);
        if (result != ReconstructionResult::NotTracked)
            break;
    }
    return result;
}

// Builds the record of a fully tracked frame and stores it if keepTrackedFrame agrees. Runs within
// a sensor's turn, so the store cannot be exchanged meanwhile.
void ReconstructionLoop::storeTrackedFrame(int s, const Eigen::Matrix4d& pose, bool keyframe,
                                           const TypedImage<unsigned short>* depth,
                                           const TypedImage<unsigned char>* color,
                                           const Eigen::Matrix3d* depthK, const Eigen::Matrix4d* sensorT)
{
    TrackedFrame record;
    // Undoes the sensor's own transformation; without one the camera matrix is the pose itself.
    const Eigen::Matrix4d toSensor =
        sensorT ? Eigen::Matrix4d(sensorT->inverse()) : Eigen::Matrix4d::Identity();
    const Eigen::Matrix3d k = depthK ? *depthK : Eigen::Matrix3d::Identity();
    record.camera = toSensor * pose;
    // 3x3 intrinsics times the upper 3x4 part give a 3x4 matrix; without intrinsics these are
    // simply the first three rows of the camera matrix.
    record.projection = k * record.camera.topRows<3>();
    record.marked = keyframe;

    TrackedSequence* store = m_store.get();
    if (!store)
        return;
    // Both stay 0 when there is no earlier record to compare with. Movement then cannot qualify
    // the frame, and one of the other conditions has to.
    double translation = 0.0, angle = 0.0;
    TrackedFrame last;
    if (store->getFrameInfo(s, -1, last))
        poseDifference(last.camera, record.camera, translation, angle);
    const int number = track(s)->frameNumber.load();
    const bool playback = store->isPlayback();
    if (!keepTrackedFrame(m_keepNextFrame.load(), playback, translation, angle, number))
        return;
    // A played sequence already holds the images, so only the record is written under the frame's
    // number. A live frame is added with its images, which needs a recorder.
    const bool stored = playback ? store->setFrameInfo(s, number, record)
                                 : store->recorder() && store->addFrame(s, depth, color, record) >= 0;
    if (!stored) {
        LOG4CXX_INFO(getLogger(), "Could not add frame to tracked sequence");
        return;
    }
    // Cleared only after a successful store: if the first frame could not be written, the next one
    // is still forced in.
    m_keepNextFrame = false;
}

void ReconstructionLoop::countFrameRate(int s)
{
    double rate = -1.0;
    if (m_rate->frame(s == 0, rate) && m_effects)
        m_effects->showReconstructionRate(rate);
}

// Only asks for the stop. The reconstructing flag stays set until the window responds, so further
// frames may be processed until then.
void ReconstructionLoop::failed()
{
    ++m_failed;
    LOG4CXX_ERROR(getLogger(), "Error occurred during reconstruction. Aborting.");
    requestStopOnce();
}

void ReconstructionLoop::requestStopOnce()
{
    // The exchange tests and sets in one step, so several failures lead to a single request. start
    // and continueReconstruction arm it again.
    if (!m_stopRequested.exchange(true) && m_effects)
        m_effects->requestStop();
}

bool ReconstructionLoop::anySensorTracked() const
{
    return std::any_of(m_tracks.begin(), m_tracks.end(), [](const auto& t) { return t->tracked.load(); });
}

bool ReconstructionLoop::anyOneShotPending() const
{
    return std::any_of(m_tracks.begin(), m_tracks.end(),
                       [](const auto& t) { return t->oneShotPending.load(); });
}

bool ReconstructionLoop::framesWaiting() const
{
    for (int s = 0; s < m_handover.sensorCount(); ++s)
        if (SensorChannel* channel = m_handover.channel(s); channel && channel->newFrame.load())
            return true;
    return false;
}

// Null for an unknown sensor instead of an exception: runPass ends its loop by it and the getters
// return their defaults.
ReconstructionLoop::SensorTrack* ReconstructionLoop::track(int sensor) const
{
    if (sensor < 0 || sensor >= static_cast<int>(m_tracks.size()))
        return nullptr;
    return m_tracks[static_cast<size_t>(sensor)].get();
}

// --- Set-up and owned objects ------------------------------------------------------------------

void ReconstructionLoop::setSensorCount(int count)
{
    // Channels and tracks change under one lock, so no turn sees the two lists at different
    // lengths.
    std::unique_lock<std::mutex> step = lockStep();
    m_handover.setSensorCount(count);
    const size_t old = m_tracks.size();
    // The count is read back from the hand-over, so the tracks follow what it really holds.
    // Sensors that remain keep their state.
    m_tracks.resize(static_cast<size_t>(m_handover.sensorCount()));
    for (size_t i = old; i < m_tracks.size(); ++i)
        m_tracks[i] = std::make_unique<SensorTrack>();
}

bool ReconstructionLoop::allocateSensorImages(int sensor)
{
    std::unique_lock<std::mutex> step = lockStep();
    return m_handover.allocateSensorImages(sensor);
}

void ReconstructionLoop::setEngine(std::unique_ptr<SurfaceReconstruction> engine)
{
    // Declared outside the locked block, so the old engine is destroyed after the lock is released
    // and does not hold up the loop.
    std::unique_ptr<SurfaceReconstruction> old;
    {
        std::unique_lock<std::mutex> step = lockStep();
        old = std::move(m_engine);
        m_engine = std::move(engine);
    }
}

std::unique_ptr<SurfaceReconstruction> ReconstructionLoop::takeEngine()
{
    std::unique_lock<std::mutex> step = lockStep();
    return std::move(m_engine);
}

void ReconstructionLoop::setTrackedSequence(std::unique_ptr<TrackedSequence> store)
{
    // Destroyed after the lock is released, as in setEngine.
    std::unique_ptr<TrackedSequence> old;
    {
        std::unique_lock<std::mutex> step = lockStep();
        old = std::move(m_store);
        m_store = std::move(store);
    }
}

// --- Control -----------------------------------------------------------------------------------

std::unique_lock<std::mutex> ReconstructionLoop::lockStep()
{
    // Raised before blocking, because yieldToWaiters watches this count. It is lowered once the
    // mutex is owned, which from then on holds the loop back by itself.
    ++m_stepWaiters;
    std::unique_lock<std::mutex> lock(m_stepMutex);
    --m_stepWaiters;
    return lock;
}

// Prepares a new run and lets the loop begin. On false, for want of an engine or after a failed
// init, the reconstruction stays stopped.
bool ReconstructionLoop::start(bool oneShot)
{
    // The loop leaves the engine and the relocaliser alone from here on, so they are
    // initialised without the step lock (the engine's init signals the parameters' listeners).
    stopAndWait();
    SurfaceReconstruction* engine = m_engine.get();
    if (!engine)
        return false;
    // Sized by sensor 0, the one whose frames become keyframes.
    m_relocalizer->init(KeyframeThreshold, m_parameters->depthWidth(0), m_parameters->depthHeight(0),
                        m_parameters->colorWidth(0), m_parameters->colorHeight(0), RelocalizerBlurSigma);
    if (!engine->init(m_parameters)) {
        LOG4CXX_ERROR(getLogger(), "Couldn't create SurfaceReconstruction object. Check log for details.");
        return false;
    }
    std::unique_lock<std::mutex> step = lockStep();
    m_rate->reset();
    m_handover.resetVideoRate();
    const Eigen::Matrix4d volumePose = m_parameters->volumeTransformation();
    {
        std::lock_guard<std::mutex> lock(m_poseMutex);
        for (auto& track : m_tracks) {
            track->oneShotPending = true;
            track->frameNumber = -1;
            // Starting at the cap lets the very first frame be fused instead of waiting for a row
            // of tracked ones.
            track->counter = FullyTracked;
            track->tracked = true;
            track->pose = volumePose;
        }
    }
    // Forces the first fully tracked frame into the store, for which there is no movement to judge
    // by yet.
    m_keepNextFrame = true;
    m_relocalizer->reset();
    m_oneShot = oneShot;
    if (m_handover.isPlayback()) {
        // A played frame still waiting was shown before the start: the player rests on it or
        // past it, and the scan plays from there. Fused now, it would go in twice or ahead of
        // the scan's first frame; it goes to the views only.
        Eigen::Matrix4d pose;
        int index = -1;
        for (int s = 0; s < m_handover.sensorCount(); ++s)
            if (SensorChannel* channel = m_handover.channel(s))
                takeFrame(*channel, true, pose, index);
    }
    for (auto* counter : {&m_taken, &m_processed, &m_tracked, &m_lost, &m_skipped, &m_failed})
        *counter = 0;
    m_stopRequested = false;
    // Set last, when poses, counters and the relocaliser are ready for the first frame.
    m_reconstructing = true;
    return true;
}

// Resumes on the existing volume. All sensors are marked lost because the camera may have moved
// during the pause, so the next frame of sensor 0 goes through relocalise. Keyframes, frame
// numbers and counters carry on.
void ReconstructionLoop::continueReconstruction()
{
    std::unique_lock<std::mutex> step = lockStep();
    for (auto& track : m_tracks) {
        track->counter = 0;
        track->tracked = false;
    }
    m_stopRequested = false;
    m_reconstructing = true;
}

void ReconstructionLoop::stopAndWait(bool drainPending)
{
    if (drainPending) {
        Timer waited;
        // Waits while the flag is still set, as frames taken later would reach the views only. It
        // gives up when the thread is not running, since nobody would take the frames then.
        while (m_reconstructing.load() && m_threadRunning.load() && framesWaiting() &&
               waited.elapsed() < DrainLimitMs)
            sleepMs(1);
    }
    // Cleared before the lock is requested, so each turn that begins afterwards leaves the engine
    // alone.
    m_reconstructing = false;
    m_oneShot = false;
    // Taken only to wait for the turn in progress. On return the loop no longer uses the engine.
    std::unique_lock<std::mutex> step = lockStep();
}

void ReconstructionLoop::finish()
{
    std::unique_lock<std::mutex> step = lockStep();
    for (auto& track : m_tracks)
        track->frameNumber = -1;
    m_relocalizer->reset();
}

void ReconstructionLoop::resetReconstruction()
{
    // Volume and keyframes are cleared together, because the keyframes' poses refer to the model
    // being discarded.
    std::unique_lock<std::mutex> step = lockStep();
    if (m_engine)
        m_engine->resetVolume();
    if (m_relocalizer->isInitialised())
        m_relocalizer->reset();
}

// --- State -------------------------------------------------------------------------------------

int ReconstructionLoop::sensorCount() const
{
    return static_cast<int>(m_tracks.size());
}

// An unknown sensor counts as tracked.
bool ReconstructionLoop::isTracked(int sensor) const
{
    const SensorTrack* t = track(sensor);
    return !t || t->tracked.load();
}

// -1 stands for an unknown sensor, as 0 already means a lost one.
int ReconstructionLoop::trackedCounter(int sensor) const
{
    const SensorTrack* t = track(sensor);
    return t ? t->counter.load() : -1;
}

int ReconstructionLoop::frameNumber(int sensor) const
{
    const SensorTrack* t = track(sensor);
    return t ? t->frameNumber.load() : -1;
}

Eigen::Matrix4d ReconstructionLoop::sensorPose(int sensor) const
{
    const SensorTrack* t = track(sensor);
    std::lock_guard<std::mutex> lock(m_poseMutex);
    // eval turns the identity expression into a real matrix, so that both branches have a common
    // type.
    return t ? t->pose : Eigen::Matrix4d::Identity().eval();
}

Eigen::Matrix4d ReconstructionLoop::lastTrackedPose() const
{
    std::lock_guard<std::mutex> lock(m_poseMutex);
    return m_lastTrackedPose;
}

// Leaves pose untouched when it returns false.
bool ReconstructionLoop::enginePose(Eigen::Matrix4f& pose) const
{
    if (!m_reconstructing.load() || !m_engine)
        return false;
    pose = m_engine->getPose();
    return true;
}

double ReconstructionLoop::reconstructionFps() const
{
    return m_rate->rate();
}

// Each counter is read by itself without the step lock, so during a run the values may belong to
// slightly different moments.
ReconstructionLoop::Counters ReconstructionLoop::counters() const
{
    Counters c;
    c.taken = m_taken.load();
    c.processed = m_processed.load();
    c.tracked = m_tracked.load();
    c.lost = m_lost.load();
    c.skipped = m_skipped.load();
    c.failed = m_failed.load();
    return c;
}

} // namespace Quendrix
