#pragma once
// The live views' end of the frame's road: it shows the hand-over's channel images in the form's
// display. Each shown image (depth, colour, display colour, mapping, model picture) is wrapped in a
// SharedImage that borrows the channel's host image, so no frame is copied on its way to the
// texture; the channel's revision counters say which textures lack a write. The periodic update
// (updateGUI) brings the textures up to date under each channel's frame lock, hands the uniforms
// to the depth-view programs and the point-cloud view, and repaints only when something changed
// (LiveViewRefresh).
//
// GUI thread only. Textures are made, updated and deleted with the display's context current:
// the update makes it current itself, the window does so before the channels are resized or
// dropped (a wrapper goes with the host image it borrows).

#include "app/liveview.h"
#include "core/data.h"
#include "reconstruction/framehandover.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace Quendrix {

class DisplayWidgetTrellovan;
class ReconstructionLoop;
class ReconstructionParameters;
class SharedImage;

class LiveViewPresenter final : private DataListener
{
  public:
    /// The hand-over and the loop must outlive the presenter.
    LiveViewPresenter(DisplayWidgetTrellovan& display, FrameHandover& handover,
                      const ReconstructionLoop& loop, ReconstructionParameters& parameters);
    /// Deletes the wrappers: their textures need the display's context current (release).
    ~LiveViewPresenter();
    LiveViewPresenter(const LiveViewPresenter&) = delete;
    LiveViewPresenter& operator=(const LiveViewPresenter&) = delete;

    /// The wrapper of a sensor's shown image, made on first use; null while the channel has none.
    SharedImage* image(int sensor, ShownImage which);
    /// The texture of the image lacks a write of the channel's image, or does not exist yet.
    bool uploadPending(int sensor, ShownImage which);

    /// The sensor's images into its colour and depth views: grey pictures and no depth until its
    /// first frame arrives.
    void showSensor(int sensor);
    /// Sensor 0's model picture into the auxiliary view, starting from the background.
    void showModel();

    /// One pass of the periodic update for the application state; sensor0Synced runs once sensor
    /// 0's textures are up to date and tells whether it changed what the views show (the
    /// measuring line's label). May throw a GL error.
    void update(int applicationState, const std::function<bool()>& sensor0Synced);

    /// Deletes every wrapper with its texture (the display's context current).
    void release();

    /// What the views showed after the last pass; counts the passes.
    const LiveViewRefresh& refresh() const { return m_refresh; }

  private:
    struct Wrapped
    {
        MemImage* host = nullptr;
        /// The host as the listener hears of it (compared only, once it is going).
        Data* identity = nullptr;
        std::unique_ptr<SharedImage> image;
        /// The channel's revision the texture was last marked for.
        unsigned revision = 0;
    };
    using SensorImages = std::array<Wrapped, ShownImageCount>;

    Wrapped* wrapped(int sensor, ShownImage which);
    void drop(Wrapped& wrapped);
    /// The channel's writes since the last look mark the memory copies as newer (frame lock held).
    void takeRevisions(int sensor, SensorChannel& channel);
    /// A borrowed host image goes: its wrapper goes with it, and so leaves the views.
    void dataDeleted(Data* data) override;

    DisplayWidgetTrellovan& m_display;
    FrameHandover& m_handover;
    const ReconstructionLoop& m_loop;
    ReconstructionParameters& m_parameters;
    std::vector<SensorImages> m_images;
    LiveViewRefresh m_refresh;
};

} // namespace Quendrix
