/*
 * Takes frames from live sensors or a sequence player and copies them into per-sensor channels,
 * where a flag announces them to the consumer. onNewFrame finds the channel, offers the frame to
 * the calibration capture, filters the depth if wanted, stores the images under the channel's
 * frameMutex and then passes the frame to the recorders. Sources, recorders, captures and frame
 * errors each have a mutex of their own; where the recorder and frame mutexes are both needed, the
 * recorder's comes first. setSensorCount and then allocateSensorImages must run before frames are
 * accepted.
 */
#include "reconstruction/framehandover.h"

#include "core/logging.h"
#include "core/parallelthreads.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "reconstruction/ratemeter.h"
#include "reconstruction/reconstructioneffects.h"
#include "sensors/imagerecorder.h"
#include "sensors/multiimagerecorder.h"
#include "sensors/sequenceplayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Quendrix {

namespace {

constexpr double VideoRateWindowMs = 500.0;

// Declared without a body, so a pixel type that has no specialisation below fails the build
// instead of getting a wrong type code.
template <typename T> constexpr int typeCodeOf();
template <> constexpr int typeCodeOf<unsigned char>()
{
    return TypeCode::UnsignedByte;
}
template <> constexpr int typeCodeOf<unsigned short>()
{
    return TypeCode::UnsignedShort;
}
template <> constexpr int typeCodeOf<float>()
{
    return TypeCode::Float;
}

/// Fills a slot with an image of the given size: the existing image is resized (the views keep
/// what they wrapped), a missing one made. Throws std::bad_alloc when that fails.
template <typename T>
TypedImage<T>& provideImage(std::unique_ptr<TypedImage<T>>& slot, int width, int height, int channels)
{
    // resize is given only the size, so a slot keeps its channel count for life and a request for
    // another one is refused.
    if (slot) {
        if (slot->channels() != channels || !slot->resize(width, height, 1))
            throw std::bad_alloc();
    } else {
        slot = std::make_unique<TypedImage<T>>(typeCodeOf<T>(), width, height, 1, channels);
    }
    // An image object can exist without pixels, so both paths are checked here.
    if (!slot->pixels())
        throw std::bad_alloc();
    return *slot;
}

// The slot must already hold an image with pixels, which provideImage guarantees.
template <typename T> void fillWith(std::unique_ptr<TypedImage<T>>& slot, T value)
{
    std::fill_n(slot->pixels(), static_cast<size_t>(slot->elementCount()), value);
}

/// Row r of R rows: (1 - x) · 55 + x · 95 with x = r / (R - 1), truncated, in every channel.
void fillBackground(TypedImage<unsigned char>& image)
{
    // With three rows x is 0, 0.5 and 1, giving the greys 55, 75 and 95. A single row takes x = 0,
    // which avoids dividing by zero. All channels share one value, so a row can be set bytewise.
    const int rows = image.height();
    const size_t rowBytes = static_cast<size_t>(image.width()) * static_cast<size_t>(image.channels());
    for (int r = 0; r < rows; ++r) {
        const double x = rows > 1 ? static_cast<double>(r) / (rows - 1) : 0.0;
        const auto grey = static_cast<unsigned char>((1.0 - x) * 55.0 + x * 95.0);
        std::memset(image.pixels() + static_cast<size_t>(r) * rowBytes, grey, rowBytes);
    }
}

// Null means either that there was no image or that cloning failed; captureForCalibration tells
// the two apart by looking at the source pointer.
template <typename T> std::unique_ptr<TypedImage<T>> cloneOf(const TypedImage<T>* image)
{
    if (!image)
        return nullptr;
    return std::unique_ptr<TypedImage<T>>(dynamic_cast<TypedImage<T>*>(image->clone()));
}

} // namespace

// effects may be null, as each use tests it; parameters is used untested and must outlive this
// object.
FrameHandover::FrameHandover(ReconstructionParameters* parameters, ReconstructionEffects* effects)
    : m_parameters(parameters), m_effects(effects),
      m_videoRate(std::make_unique<FrameRate>(VideoRateWindowMs))
{
}

FrameHandover::~FrameHandover() = default;

// A negative count becomes 0. Channels that remain keep their address and images, surplus ones are
// destroyed, and new ones have no images until allocateSensorImages runs. The list has no lock of
// its own, so the count may change only while no frame is being delivered.
void FrameHandover::setSensorCount(int count)
{
    count = std::max(0, count);
    const size_t old = m_channels.size();
    m_channels.resize(static_cast<size_t>(count));
    for (size_t i = old; i < m_channels.size(); ++i)
        m_channels[i] = std::make_unique<SensorChannel>();
}

bool FrameHandover::allocateSensorImages(int sensor)
{
    SensorChannel* channel = this->channel(sensor);
    if (!channel)
        return false;
    // A sensor without a format yet (or without colour) still gets images, one pixel in size.
    const int depthWidth = std::max(1, m_parameters->depthWidth(sensor));
    const int depthHeight = std::max(1, m_parameters->depthHeight(sensor));
    const int colorWidth = std::max(1, m_parameters->colorWidth(sensor));
    const int colorHeight = std::max(1, m_parameters->colorHeight(sensor));
    const float noColor = std::numeric_limits<float>::infinity();
    try {
        // Held over all slots, because resizing and refilling must not overlap with onNewFrame
        // copying into the same images. If a later slot fails, the earlier ones keep their new
        // size and false is returned.
        std::lock_guard<std::mutex> lock(channel->frameMutex);
        SensorChannel& c = *channel;
        provideImage<unsigned char>(c.color, colorWidth, colorHeight, 3);
        provideImage<unsigned char>(c.displayColor, colorWidth, colorHeight, 3);
        provideImage<float>(c.mapping, depthWidth, depthHeight, 2);
        provideImage<unsigned short>(c.depth, depthWidth, depthHeight, 1);
        provideImage<unsigned short>(c.cutOffDepth, depthWidth, depthHeight, 1);
        provideImage<unsigned char>(c.scene, depthWidth, depthHeight, 3);
        fillBackground(provideImage<unsigned char>(c.background, depthWidth, depthHeight, 3));
        provideImage<unsigned short>(c.inputDepth, depthWidth, depthHeight, 1);
        provideImage<unsigned char>(c.inputColor, colorWidth, colorHeight, 3);
        provideImage<float>(c.inputMapping, depthWidth, depthHeight, 2);
        // Nothing is shown from uninitialised memory; a mapping without entries maps no pixel.
        for (auto* slot : {&c.inputDepth, &c.depth, &c.cutOffDepth})
            fillWith<unsigned short>(*slot, 0);
        for (auto* slot : {&c.inputColor, &c.color, &c.displayColor, &c.scene})
            fillWith<unsigned char>(*slot, 0);
        for (auto* slot : {&c.inputMapping, &c.mapping})
            fillWith<float>(*slot, noColor);
        for (int image = 0; image < ShownImageCount; ++image)
            c.markWritten(static_cast<ShownImage>(image));
        // A frame not yet taken is discarded, since its images have just been cleared.
        c.newFrame = false;
        c.incomingPose.setZero();
    } catch (const std::exception&) {
        LOG4CXX_ERROR(getLogger(), "Couldn't allocate memory for images");
        return false;
    }
    return true;
}

// Sensors and player change under one lock, so sensorIndex sees a matching pair. A sensor's
// position in the list is its channel index. Only the pointers are kept, so the objects must stay
// alive until they are replaced here.
void FrameHandover::setSources(const std::vector<RGBDSensor*>& sensors, SequencePlayer* player)
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    m_sensors = sensors;
    m_player = player;
}

SequencePlayer* FrameHandover::player() const
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    return m_player;
}

void FrameHandover::setLowResolutionColor(bool on)
{
    m_lowResolutionColor = on;
}

void FrameHandover::resetFrameErrors()
{
    std::lock_guard<std::mutex> lock(m_frameErrorMutex);
    m_lastAttempt = 0;
    m_errorRun = 0;
}

SensorChannel* FrameHandover::channel(int sensor)
{
    if (sensor < 0 || sensor >= sensorCount())
        return nullptr;
    return m_channels[static_cast<size_t>(sensor)].get();
}

// An unknown sensor gives a lock that owns no mutex. std::mutex is not recursive: while holding
// the lock, a thread must not call methods that take it again for this sensor, such as
// showBackgroundAsScene. Nor may it attach or detach recorders, because handToRecorders takes the
// recorder mutex first and could then wait for this one.
std::unique_lock<std::mutex> FrameHandover::lockFrame(int sensor)
{
    SensorChannel* c = channel(sensor);
    return c ? std::unique_lock<std::mutex>(c->frameMutex) : std::unique_lock<std::mutex>();
}

void FrameHandover::setDepthCutOff(int sensor, bool enabled, int millimetres)
{
    if (SensorChannel* c = channel(sensor)) {
        // The distance is stored before the switch; the other order would briefly enable the
        // cut-off with the old distance.
        c->depthCutOff = millimetres;
        c->depthCutOffEnabled = enabled;
    }
}

void FrameHandover::showBackgroundAsScene(int sensor)
{
    SensorChannel* c = channel(sensor);
    if (!c || !c->scene || !c->background)
        return;
    std::lock_guard<std::mutex> lock(c->frameMutex);
    c->scene->assign(*c->background);
    // Marked while the lock is held, so the new content and its mark appear together.
    c->markWritten(ShownImage::Scene);
}

// The channel keeps ownership, and the result is null until allocateSensorImages has filled the
// slot. No lock is taken here, although other methods write these images under frameMutex.
MemImage* SensorChannel::shownImage(ShownImage image) const
{
    switch (image) {
    case ShownImage::Depth:
        return depth.get();
    case ShownImage::Color:
        return color.get();
    case ShownImage::DisplayColor:
        return displayColor.get();
    case ShownImage::Mapping:
        return mapping.get();
    case ShownImage::Scene:
        return scene.get();
    }
    return nullptr;
}

// With a player set, only frames without a device count, and they carry their own index; live
// frames are ignored. Without one, the device is looked up in the sensor list. The player is
// returned from the same locked section, so the caller works with the one that decided the index.
// An index without a channel becomes -1.
int FrameHandover::sensorIndex(const RGBDFrame& frame, SequencePlayer*& player) const
{
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    player = m_player;
    int index = -1;
    if (m_player) {
        if (!frame.sensor.device)
            index = frame.sensor.index;
    } else if (frame.sensor.device) {
        const auto found = std::find(m_sensors.begin(), m_sensors.end(), frame.sensor.device);
        if (found != m_sensors.end())
            index = static_cast<int>(found - m_sensors.begin());
    }
    return index >= 0 && index < sensorCount() ? index : -1;
}

void FrameHandover::onNewFrame(const RGBDFrame* frame)
{
    if (!frame)
        return;
    SequencePlayer* player = nullptr;
    const int sensor = sensorIndex(*frame, player);
    if (sensor < 0)
        return;
    SensorChannel& channel = *m_channels[static_cast<size_t>(sensor)];
    // Loaded once, so that the filter and wait decisions of this call concern the same consumer,
    // which may be null.
    FrameConsumer* consumer = m_consumer.load();

    // Played-back frames are numbered by the sequence: the index goes with the frame, as a
    // looping player turns back.
    const int frameIndex = player ? player->lastFrameIndex(sensor) : -1;

    // Comes before the depth test, so frames with colour only are captured too.
    if (m_calibrationCaptureActive.load())
        captureForCalibration(sensor, *frame);

    if (!frame->depthImage || !channel.inputDepth)
        return;
    if (m_effects)
        m_effects->hideBusyDialog();

    std::unique_ptr<TypedImage<unsigned short>> filtered;
    // Filtering is done before the lock, which is then held only for copying. If the image cannot
    // be created, the unfiltered depth is used.
    if (consumer && consumer->wantsPrefilteredDepth()) {
        const TypedImage<unsigned short>& depth = *frame->depthImage;
        filtered.reset(
            TypedImage<unsigned short>::create(TypeCode::UnsignedShort, depth.width(), depth.height(), 1, 1));
        if (filtered)
            prefilterDepth(depth, *filtered);
    }

    // A played frame waits until the loop took the previous one, so none is lost.
    if (player)
        while (channel.newFrame.load() && consumer && consumer->isTakingFrames())
            sleepMs(2);

    {
        std::lock_guard<std::mutex> lock(channel.frameMutex);
        // A live frame does not wait, so it overwrites one that was not taken; that loss is
        // counted only while recording.
        if (channel.newFrame.load() && m_recording.load())
            ++m_droppedRecordingFrames;
        channel.inputDepth->assign(filtered ? *filtered : *frame->depthImage);
        // Without colour or mapping in the frame, the channel keeps the images of an earlier one.
        if (frame->colorImage && channel.inputColor)
            channel.inputColor->assign(*frame->colorImage);
        if (frame->mappingImage && channel.inputMapping)
            channel.inputMapping->assign(*frame->mappingImage);
        // An all-zero matrix stands for "no pose"; a real pose has 1 in its last element, so the
        // two cannot be confused.
        if (frame->pose)
            channel.incomingPose = *frame->pose;
        else
            channel.incomingPose.setZero();
        channel.incomingFrameIndex = frameIndex;
        // Raised last, when images, pose and index all belong to the new frame.
        channel.newFrame = true;
    }

    // Must follow the release of frameMutex, which handToRecorders may lock again. The recorders
    // get the frame's own depth, not the filtered one.
    if (m_recording.load())
        handToRecorders(sensor, channel, *frame);
    countVideoFrame(sensor);
}

void FrameHandover::captureForCalibration(int sensor, const RGBDFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_calibrationMutex);
    // Tested again under the lock, as the capture may have been switched off since onNewFrame
    // looked.
    if (!m_calibrationCaptureActive.load())
        return;
    m_calibrationCaptures.resize(static_cast<size_t>(std::max(0, m_parameters->numberOfSensors())));
    if (sensor >= static_cast<int>(m_calibrationCaptures.size()))
        return;
    CalibrationCapture capture;
    // Cloned because the captures are kept after this call returns.
    capture.color = cloneOf(frame.colorImage);
    capture.depth = cloneOf(frame.depthImage);
    if ((frame.colorImage && !capture.color) || (frame.depthImage && !capture.depth)) {
        LOG4CXX_WARN(getLogger(), "Calibration capture: out of memory, frame left out");
        return;
    }
    m_calibrationCaptures[static_cast<size_t>(sensor)].push_back(std::move(capture));
}

void FrameHandover::handToRecorders(int sensor, SensorChannel& channel, const RGBDFrame& frame)
{
    int result = 0;
    bool inMemory = false;
    bool requestEnd = false;
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(m_recorderMutex);
        // The recorders may have been detached since onNewFrame read the flag. The mutex stays
        // locked during addFrame, so detachRecorders returns only when no frame is being added and
        // the recorders can then be destroyed.
        if (!m_recorder && !m_multiRecorder)
            return;
        // Without colour the recorder gets the sensor's last processed colour image.
        const TypedImage<unsigned char>* color = frame.colorImage;
        // Declared outside the branch so that the lock on the channel's colour image lasts until
        // addFrame has returned.
        std::unique_lock<std::mutex> frameLock;
        if (!color) {
            frameLock = std::unique_lock<std::mutex>(channel.frameMutex);
            color = channel.color.get();
        }
        if (m_recorder)
            result =
                m_recorder->addFrame(frame.depthImage, color, frame.depthTimestamp, frame.colorTimestamp);
        if (m_multiRecorder)
            result = m_multiRecorder->addFrame(sensor, frame.depthImage, color, frame.depthTimestamp,
                                               frame.colorTimestamp);
        // A recorder that failed refuses every frame: no frame is dropped, the recording
        // control ends the recording.
        failed = (m_recorder && m_recorder->hasFailed()) || (m_multiRecorder && m_multiRecorder->hasFailed());
        inMemory = m_recordingInMemory;
        // The member flag limits this to one request per recording, however many frames are
        // refused after the memory is full.
        if (result == -1 && !failed && inMemory && !m_endOfRecordingRequested)
            requestEnd = m_endOfRecordingRequested = true;
    }
    if (result != -1 || failed)
        return;
    // Done after the recorder mutex is released, so the handler may detach the recorders without a
    // deadlock. A full memory recording is asked to end; otherwise a refused frame just counts as
    // dropped.
    if (inMemory) {
        if (requestEnd && m_effects)
            m_effects->requestEndRecording();
    } else {
        LOG4CXX_INFO(getLogger(), "Dropped frame due to buffer overflow");
        ++m_droppedRecordingFrames;
    }
}

void FrameHandover::countVideoFrame(int sensor)
{
    double rate = -1.0;
    if (m_videoRate->frame(sensor == 0, rate) && m_effects)
        m_effects->showVideoRate(rate);
}

double FrameHandover::videoFps() const
{
    return m_videoRate->rate();
}

void FrameHandover::resetVideoRate()
{
    m_videoRate->reset();
}

// Counts errors whose attempt numbers follow one another. After a reset, attempts 1, 2, 3 raise
// the run to 1, 2, 3; a jump to 7 sets it to 0 and 8 makes it 1. At FrameErrorRun a lower
// resolution is requested and counting restarts, so a further request needs another full run.
// Nothing is requested once low resolution is on.
void FrameHandover::onFrameError(int attempt)
{
    bool request = false;
    {
        std::lock_guard<std::mutex> lock(m_frameErrorMutex);
        if (attempt == m_lastAttempt + 1)
            ++m_errorRun;
        else
            m_errorRun = 0;
        m_lastAttempt = attempt;
        if (m_errorRun >= FrameErrorRun && !m_lowResolutionColor.load()) {
            request = true;
            m_errorRun = 0;
        }
    }
    // Called without the mutex, so the handler may call resetFrameErrors.
    if (request && m_effects)
        m_effects->requestLowResolution();
}

void FrameHandover::attachRecorders(ImageRecorder* recorder, MultiImageRecorder* multiRecorder, bool inMemory)
{
    std::lock_guard<std::mutex> lock(m_recorderMutex);
    m_recorder = recorder;
    m_multiRecorder = multiRecorder;
    m_recordingInMemory = inMemory;
    m_endOfRecordingRequested = false;
    // Set after the pointers, because onNewFrame reads this flag without the mutex.
    m_recording = recorder || multiRecorder;
}

void FrameHandover::detachRecorders()
{
    std::lock_guard<std::mutex> lock(m_recorderMutex);
    m_recorder = nullptr;
    m_multiRecorder = nullptr;
    m_recording = false;
}

void FrameHandover::setCalibrationCaptureActive(bool active)
{
    // Waits for a capture in progress, so once false is set no further one is added.
    std::lock_guard<std::mutex> lock(m_calibrationMutex);
    m_calibrationCaptureActive = active;
}

std::vector<std::vector<CalibrationCapture>> FrameHandover::takeCalibrationCaptures()
{
    std::lock_guard<std::mutex> lock(m_calibrationMutex);
    std::vector<std::vector<CalibrationCapture>> captures = std::move(m_calibrationCaptures);
    // A moved-from vector has no specified content, so it is emptied explicitly.
    m_calibrationCaptures.clear();
    // Gives each sensor an entry, even an empty one, so the caller can index by sensor.
    captures.resize(static_cast<size_t>(std::max(0, m_parameters->numberOfSensors())));
    return captures;
}

// Edge-preserving smoothing over 5 x 5 pixels: neighbours count less the further away they lie and
// the more their depth differs. At the same position, a difference of rangeSigma weighs exp(-0.5),
// about 0.61, and ten times that exp(-50), practically nothing, so depth steps stay sharp. Both
// sigmas must be nonzero. Input and output must be different images, since neighbours are read
// while results are written. On a size mismatch or missing pixels the output stays unchanged.
void FrameHandover::prefilterDepth(const TypedImage<unsigned short>& input,
                                   TypedImage<unsigned short>& output, float spatialSigma, float rangeSigma)
{
    constexpr int Radius = 2;
    const int width = input.width(), height = input.height();
    if (output.width() != width || output.height() != height || !input.pixels() || !output.pixels())
        return;
    const unsigned short* in = input.pixels();
    unsigned short* out = output.pixels();
    const float spatial = 1.0f / (spatialSigma * spatialSigma);
    const float range = 1.0f / (rangeSigma * rangeSigma);
#pragma omp parallel for num_threads(parallelThreads()) schedule(dynamic, 1)
    // Rows can run in parallel because each writes only its own output pixels and reads only the
    // input.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
            const float d = in[at];
            // Zero stays zero, so smoothing never invents a depth where the input has none.
            if (d == 0.0f) {
                out[at] = 0;
                continue;
            }
            float weights = 0.0f, sum = 0.0f;
            for (int dy = -Radius; dy <= Radius; ++dy) {
                const int yy = y + dy;
                if (yy < 0 || yy >= height)
                    continue;
                for (int dx = -Radius; dx <= Radius; ++dx) {
                    const int xx = x + dx;
                    // Neighbours outside the image are left out, so a corner averages 9 pixels
                    // instead of 25; dividing by the summed weights makes up for it.
                    if (xx < 0 || xx >= width)
                        continue;
                    const float q =
                        in[static_cast<size_t>(yy) * static_cast<size_t>(width) + static_cast<size_t>(xx)];
                    const float w = std::exp(-0.5f * (static_cast<float>(dx * dx + dy * dy) * spatial +
                                                      (q - d) * (q - d) * range));
                    weights += w;
                    sum += w * q;
                }
            }
            // The centre pixel always contributes weight 1, so the divisor cannot be zero. The
            // mean is truncated to whole depth units.
            out[at] = static_cast<unsigned short>(sum / weights);
        }
}

} // namespace Quendrix
