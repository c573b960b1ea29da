#pragma once
// The real main window with live cameras: devices of the scripted OpenNI2 driver (the suite is
// registered with qx_openni2_tests SCRIPTED) and recording engines. The devices a test plugs are
// unplugged once its windows are gone.

#include "windowtesting.h"

#include "openni2testing.h"

#include "core/modaldialog.h"
#include "gl/sharedimage.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/reconstructionloop.h"

#include <QDialog>
#include <QListWidget>
#include <QProgressDialog>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace QxTest {

class CameraWindowTest : public WindowTest
{
  protected:
    CameraWindowTest() : m_seams(allDeviceSeams(engines.factory())) {}

    // WindowTest's TearDown deleted the windows, and with them the sensors.
    ~CameraWindowTest() override
    {
        for (const std::string& uri : m_uris)
            QxTestDriver::removeDevice(uri);
    }

    /// Lists the device, under a fresh URI when the script names none, and returns its URI.
    std::string plug(QxTestDriver::DeviceScript script = {})
    {
        if (script.uri.empty())
            script.uri = uniqueUri("2bc5/0401");
        QxTestDriver::addDevice(script);
        m_uris.push_back(script.uri);
        return script.uri;
    }

    /// A shown window that finds, chooses and starts its cameras 80 ms after construction.
    Quendrix::MainWindow* liveWindow(bool nocolor = false)
    {
        Quendrix::MainWindow* window = makeWindow(std::string(), false, nocolor);
        window->show();
        return window;
    }

    /// A live window whose cameras (all of them chosen when there are several) were found,
    /// opened and started: state 1.
    Quendrix::MainWindow* startedWindow()
    {
        Quendrix::ScopedModalDialogHook chooseAll([](QDialog& dialog) {
            if (auto* list = dialog.findChild<QListWidget*>(QStringLiteral("listWidgetSensors")))
                list->selectAll();
            dialog.accept();
            return int(QDialog::Accepted);
        });
        Quendrix::MainWindow* window = liveWindow();
        EXPECT_TRUE(reaches(window, 1)) << "the cameras were not started";
        return window;
    }

    /// Waits until the window is in the state with its busy dialog closed.
    static bool reaches(Quendrix::MainWindow* window, int state)
    {
        return waitUntil(
            [&] { return window->dataModel()->state() == state && !window->busyDialog()->isVisible(); });
    }

    /// The window's index of the camera's sensor; -1 when it has none.
    static int sensorOf(const Quendrix::MainWindow* window, const std::string& uri)
    {
        const std::vector<Quendrix::RGBDSensor*>& sensors = window->selectedSensors();
        for (size_t i = 0; i < sensors.size(); ++i)
            if (sensors[i]->getUuid() == uri)
                return int(i);
        return -1;
    }

    /// Sends one frame from the camera without waiting: the depth as the window is to see it,
    /// in tenths of a millimetre (sent in the unit of the camera's depth mode), and RGB; values
    /// beyond the given ones are 0. Any thread.
    bool push(const std::string& uri, std::vector<std::uint16_t> depth, const std::vector<std::uint8_t>& rgb)
    {
        constexpr int Millimetres = 100;
        if (QxTestDriver::status(uri).depthMode.pixelFormat == Millimetres)
            for (std::uint16_t& value : depth)
                value = std::uint16_t(value / 10);
        const std::uint64_t timestamp = ++m_timestamp;
        return QxTestDriver::pushDepth(uri, timestamp, depth) && QxTestDriver::pushColor(uri, timestamp, rgb);
    }

    /// Sends a frame as push does and waits until the window's loop took it, and while a
    /// reconstruction runs until it went through the engine (so that no frame replaces another).
    bool deliver(Quendrix::MainWindow* window, const std::string& uri,
                 const std::vector<std::uint16_t>& depth, const std::vector<std::uint8_t>& rgb)
    {
        const int sensor = sensorOf(window, uri);
        Quendrix::FrameHandover* handover = window->frameHandover();
        Quendrix::SensorChannel* channel = sensor >= 0 ? handover->channel(sensor) : nullptr;
        if (!channel)
            return false;
        Quendrix::ReconstructionLoop* loop = window->reconstructionLoop();
        const bool reconstructing = loop->isReconstructing();
        const Quendrix::ReconstructionLoop::Counters before = loop->counters();
        if (!push(uri, depth, rgb))
            return false;
        return waitUntil([&] {
            {
                const auto lock = handover->lockFrame(sensor);
                const Quendrix::TypedImage<unsigned short>* shown = channel->depth.get();
                if (!shown || std::size_t(shown->elementCount()) < depth.size() || channel->newFrame.load() ||
                    !std::equal(depth.begin(), depth.end(), shown->pixels()))
                    return false;
            }
            const Quendrix::ReconstructionLoop::Counters now = loop->counters();
            return !reconstructing || now.processed + now.failed + now.skipped >
                                          before.processed + before.failed + before.skipped;
        });
    }

  private:
    Quendrix::ScopedOpenClSeams m_seams;
    std::vector<std::string> m_uris;
    std::atomic<std::uint64_t> m_timestamp{0};
};

} // namespace QxTest
