#pragma once
// The real main window with live cameras: devices of the scripted OpenNI2 driver (the suite is
// registered with qx_openni2_tests SCRIPTED) and recording engines. The devices a test plugs are
// unplugged once its windows are gone.

#include "windowtesting.h"

#include "openni2testing.h"

#include <QProgressDialog>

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

    /// Waits until the window is in the state with its busy dialog closed.
    static bool reaches(Quendrix::MainWindow* window, int state)
    {
        return waitUntil(
            [&] { return window->dataModel()->state() == state && !window->busyDialog()->isVisible(); });
    }

  private:
    Quendrix::ScopedOpenClSeams m_seams;
    std::vector<std::string> m_uris;
};

} // namespace QxTest
