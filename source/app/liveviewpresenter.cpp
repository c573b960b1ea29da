/*
 * Keeps one cached texture wrapper for a sensor's shown image and brings the wrappers up to date
 * in passes. A wrapper is made in wrapped, which also registers the presenter as a listener of the
 * host image. In a pass, update compares the channel's revision counters with those last taken,
 * marks stale memory copies and syncs them under the frame lock; the uniforms follow outside it. A
 * wrapper ends through drop while its host lives, or through dataDeleted while the host is going.
 * showSensor fills the images with start content and leaves the upload to a later pass.
 */
#include "app/liveviewpresenter.h"

#include "core/logging.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "gl/glpointcloudview.h"
#include "gl/sharedimage.h"
#include "gl/sharedimageset.h"
#include "reconstruction/reconstructionloop.h"
#include "views/displaywidgettrellovan.h"
#include "views/imageview2d.h"

#include <algorithm>
#include <mutex>

namespace Quendrix {

LiveViewPresenter::LiveViewPresenter(DisplayWidgetTrellovan& display, FrameHandover& handover,
                                     const ReconstructionLoop& loop, ReconstructionParameters& parameters)
    : m_display(display), m_handover(handover), m_loop(loop), m_parameters(parameters)
{
}

LiveViewPresenter::~LiveViewPresenter()
{
    // Also takes the presenter off the hosts' listener lists; a host deleted later would otherwise
    // call a listener that is gone.
    release();
}

// --- Wrappers ------------------------------------------------------------------------------------

LiveViewPresenter::Wrapped* LiveViewPresenter::wrapped(int sensor, ShownImage which)
{
    SensorChannel* channel = m_handover.channel(sensor);
    MemImage* host = channel ? channel->shownImage(which) : nullptr;
    if (!host)
        return nullptr;
    // Grows to the highest sensor asked for: sensor 2 on an empty list gives three entries. Growth
    // moves the entries, so a Wrapped pointer holds only until a higher sensor is asked for; the
    // SharedImage is on the heap and stays where it is.
    if (m_images.size() <= static_cast<size_t>(sensor))
        m_images.resize(static_cast<size_t>(sensor) + 1);
    Wrapped& w = m_images[static_cast<size_t>(sensor)][static_cast<size_t>(which)];
    // A channel that now has another image for this slot gets a new wrapper; an unchanged host
    // keeps its texture.
    if (w.host != host) {
        drop(w);
        // Borrowed: the memory copy is the channel's image itself, the texture is the wrapper's.
        w.image = std::make_unique<SharedImage>(host, false);
        w.host = host;
        w.identity = host;
        host->addListener(this);
    }
    return &w;
}

SharedImage* LiveViewPresenter::image(int sensor, ShownImage which)
{
    Wrapped* w = wrapped(sensor, which);
    return w ? w->image.get() : nullptr;
}

bool LiveViewPresenter::uploadPending(int sensor, ShownImage which)
{
    SensorChannel* channel = m_handover.channel(sensor);
    MemImage* host = channel ? channel->shownImage(which) : nullptr;
    if (!host)
        return false;
    if (m_images.size() <= static_cast<size_t>(sensor))
        return true;
    const Wrapped& w = m_images[static_cast<size_t>(sensor)][static_cast<size_t>(which)];
    if (w.host != host || !w.image->glImageRaw())
        return true;
    // The counters and the modified flags are read under the lock because the loop writes the
    // images under it. The mutex is not recursive, so a caller must not hold it already.
    std::lock_guard<std::mutex> lock(channel->frameMutex);
    return channel->revision(which) != w.revision ||
           w.image->isModified(SharedImage::LocationMemory, SharedImage::LocationGl);
}

void LiveViewPresenter::drop(Wrapped& w)
{
    // Deleting a texture needs the context; an entry without one, or never used, is dropped
    // without touching it.
    if (w.image && w.image->glImageRaw())
        m_display.makeCurrent();
    // Must come before the host is forgotten, or the host would go on reporting to this presenter.
    if (w.host)
        w.host->removeListener(this);
    w.host = nullptr;
    w.identity = nullptr;
    w.image.reset();
}

void LiveViewPresenter::release()
{
    for (SensorImages& sensor : m_images)
        for (Wrapped& w : sensor)
            drop(w);
    m_images.clear();
}

void LiveViewPresenter::dataDeleted(Data* data)
{
    for (SensorImages& sensor : m_images)
        for (Wrapped& w : sensor) {
            // Clearing the host below also makes the next wrapped call build a new wrapper, even
            // if a new image lands at the same address.
            if (!w.host || w.identity != data)
                continue;
            // The host is on its way out: nothing to unregister from, and the wrapper forgets it
            // before it goes (taking its texture and leaving the views' image sets).
            w.host = nullptr;
            w.identity = nullptr;
            w.image->dataDeleted(data);
            if (w.image->glImageRaw())
                m_display.makeCurrent();
            w.image.reset();
        }
}

// Indexes m_images unchecked, so image must have been called for this sensor first, as update
// does. Counters are compared for inequality: a move from 5 to 8 marks the image once, and the
// three writes cost one upload.
void LiveViewPresenter::takeRevisions(int sensor, SensorChannel& channel)
{
    for (int i = 0; i < ShownImageCount; ++i) {
        Wrapped& w = m_images[static_cast<size_t>(sensor)][static_cast<size_t>(i)];
        const unsigned revision = channel.revision(static_cast<ShownImage>(i));
        if (!w.image || revision == w.revision)
            continue;
        w.image->setMemModified();
        w.revision = revision;
    }
}

// --- Views ---------------------------------------------------------------------------------------

void LiveViewPresenter::showSensor(int sensor)
{
    SensorChannel* channel = m_handover.channel(sensor);
    if (!channel || !channel->color || !channel->displayColor || !channel->depth)
        return;
    if (ImageView2D* view = m_display.colorView(sensor)) {
        SharedImageSet* set = view->imageSet();
        set->clear();
        set->add(image(sensor, ShownImage::Color));
        set->add(image(sensor, ShownImage::DisplayColor));
        Selection selection = set->selection();
        selection.first = -1;
        selection.last = -2;
        set->setSelection(selection);
    }
    if (ImageView2D* view = m_display.depthView(sensor))
        view->imageSet()->setImages(image(sensor, ShownImage::Depth));
    // Grey pictures and no depth until the first frame arrives.
    std::lock_guard<std::mutex> lock(channel->frameMutex);
    channel->color->fill(74);
    channel->markWritten(ShownImage::Color);
    channel->displayColor->fill(74);
    channel->markWritten(ShownImage::DisplayColor);
    // Both depth images are cleared, the cut-off one where it exists, so that neither keeps old
    // depth.
    for (TypedImage<unsigned short>* depth : {channel->depth.get(), channel->cutOffDepth.get()})
        if (depth)
            std::fill_n(depth->pixels(), depth->elementCount(), static_cast<unsigned short>(0));
    channel->markWritten(ShownImage::Depth);
    if (channel->mapping) {
        channel->mapping->fill(0.0f);
        channel->markWritten(ShownImage::Mapping);
    }
}

void LiveViewPresenter::showModel()
{
    ImageView2D* aux = m_display.auxiliaryView();
    SensorChannel* channel = m_handover.channel(0);
    if (!aux || !channel || !channel->scene)
        return;
    m_display.makeCurrent();
    m_handover.showBackgroundAsScene(0);
    aux->imageSet()->setImages(image(0, ShownImage::Scene));
}

// --- Periodic update -----------------------------------------------------------------------------

void LiveViewPresenter::update(int applicationState, const std::function<bool()>& sensor0Synced)
{
    m_display.makeCurrent();

    LiveViewState state;
    state.reconstructing = m_loop.isReconstructing();
    state.hasEnginePose = m_loop.enginePose(state.enginePose);
    state.applicationState = applicationState;
    const int sensors = m_parameters.numberOfSensors();
    // Repainted only when there is something new to show (LiveViewRefresh).
    m_refresh.beginPass(state.applicationState, sensors);
    // The state is reused from sensor to sensor: reconstructing, pose and application state are
    // read once for the pass, the cut-off and tracking are overwritten for each sensor.
    for (int i = 0; i < sensors; ++i) {
        SensorChannel* channel = m_handover.channel(i);
        if (!channel || !channel->color || !channel->depth)
            continue;
        state.depthCutOffEnabled = channel->depthCutOffEnabled.load();
        state.depthCutOffMm = channel->depthCutOff.load();
        SharedImage* images[ShownImageCount];
        for (int which = 0; which < ShownImageCount; ++which)
            images[which] = image(i, static_cast<ShownImage>(which));
        {
            // The loop writes the images between frame steps under the same lock.
            std::lock_guard<std::mutex> lock(channel->frameMutex);
            // Leaving here releases the lock and skips the rest for this sensor: textures, the
            // callback, uniforms and point cloud.
            if (!m_refresh.refreshSensor(i, state, channel->completedFrames.load()))
                continue;
            takeRevisions(i, *channel);
            for (SharedImage* image : images) {
                if (!image)
                    continue;
                // Asked before syncGl, which brings the texture up to date and so removes the
                // difference looked for here.
                if (!image->glImageRaw() ||
                    image->isModified(SharedImage::LocationMemory, SharedImage::LocationGl))
                    m_refresh.markChanged();
                image->syncGl();
            }
        }
        // Runs after the frame lock is released, so the callback may take it itself, for instance
        // through uploadPending.
        if (i == 0 && sensor0Synced && sensor0Synced())
            m_refresh.markChanged();

        // Filled in after refreshSensor, which therefore saw the default or the previous sensor's
        // value.
        state.tracked = m_loop.isTracked(i);
        // In the condition below showUniforms has to stay the left operand: with a new frame, the
        // other order would skip it and leave old values for the next comparison.
        const LiveViewUniforms u = liveViewUniforms(m_parameters, i, state);
        // The programs keep their uniforms: handed over again only when they change.
        const bool newUniforms = m_refresh.showUniforms(i, u) || m_refresh.hasNewFrame(i);
        if (GlProgram* program = m_display.depthMapProgram(i)) {
            if (newUniforms)
                applyDepthMapUniforms(*program, u);
        } else {
            LOG4CXX_INFO(getLogger(), "Missing depth vis program #" << i);
        }

        GlPointCloudView* cloud = m_display.pointCloudGlView();
        if (u.feedPointCloud && cloud) {
            // Its copy of the frame is taken again only for a new one.
            if (m_refresh.hasNewFrame(i)) {
                // The lock is taken a second time, so the cloud may get a newer frame than the
                // textures just synced, but its images cannot change during the call.
                std::lock_guard<std::mutex> lock(channel->frameMutex);
                cloud->setFrame(channel->depth.get(), channel->color.get(),
                                u.useMapping && channel->mapping ? channel->mapping.get() : nullptr, u.K,
                                u.sensorTransform, i);
            }
            if (newUniforms)
                applyPointCloudUniforms(*cloud, u, i);
        }
    }
    // However many sensors changed, a pass asks for one repaint at most.
    if (m_refresh.endPass())
        m_display.update();
}

} // namespace Quendrix
