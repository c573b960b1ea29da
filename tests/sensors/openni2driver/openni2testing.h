#pragma once
// Helpers shared by the tests that run OpenNI2 sensors on the scripted driver.

#include "sensors/openni2sensor.h"
#include "testdriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QxTest {

/// A URI no other test of this process uses; the runtime keeps every device it was told of.
inline std::string uniqueUri(const std::string& vendorProduct)
{
    static int counter = 0;
    return vendorProduct + "@7/" + std::to_string(++counter);
}

/// Lists the device and returns a sensor for it (which starts the runtime when needed).
inline std::unique_ptr<Quendrix::OpenNI2RGBDSensor> makeSensor(const QxTestDriver::DeviceScript& script)
{
    QxTestDriver::addDevice(script);
    auto sensor = std::make_unique<Quendrix::OpenNI2RGBDSensor>(script.uri);
    return sensor;
}

/// Fails the test with a hint when the runtime did not pick the scripted driver up.
#define QX_REQUIRE_TEST_DRIVER()                                                                             \
    ASSERT_TRUE(QxTestDriver::loadedByRuntime())                                                             \
        << "the OpenNI2 runtime did not load the test driver; run through ctest or with LD_LIBRARY_PATH="    \
        << QX_OPENNI2_TEST_FOLDER

/// What a listener saw: frames (with copies of their images) and failed attempts, in order.
class RecordingListener : public Quendrix::RGBDListener
{
  public:
    struct Event
    {
        bool error = false;
        int attempt = -1;
        Quendrix::FrameSender sender;
        bool hasColor = false;
        bool hasMapping = false;
        bool hasPose = false;
        std::vector<unsigned short> depth;
        std::vector<unsigned char> color;
        int depthWidth = 0, depthHeight = 0, colorWidth = 0, colorHeight = 0;
        std::uint64_t depthTimestamp = 0, colorTimestamp = 0;
    };

    void onNewFrame(const Quendrix::RGBDFrame* frame) override
    {
        Event e;
        e.sender = frame->sensor;
        e.hasMapping = frame->mappingImage != nullptr;
        e.hasPose = frame->pose != nullptr;
        if (frame->depthImage) {
            const auto* d = frame->depthImage;
            e.depthWidth = d->width();
            e.depthHeight = d->height();
            e.depth.assign(d->pixels(), d->pixels() + std::size_t(d->width()) * std::size_t(d->height()));
        }
        if (frame->colorImage) {
            const auto* c = frame->colorImage;
            e.hasColor = true;
            e.colorWidth = c->width();
            e.colorHeight = c->height();
            e.color.assign(c->pixels(), c->pixels() + std::size_t(c->width()) * std::size_t(c->height()) * 3);
        }
        e.depthTimestamp = frame->depthTimestamp;
        e.colorTimestamp = frame->colorTimestamp;
        add(std::move(e));
    }

    void onFrameError(int attempt) override
    {
        Event e;
        e.error = true;
        e.attempt = attempt;
        add(std::move(e));
    }

    /// Waits (without a time limit worth measuring) until n events of the kind arrived.
    bool waitFor(int frames, int errors = 0)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return countLocked(false) >= frames && countLocked(true) >= errors;
        });
    }

    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<Event> frames()
    {
        std::vector<Event> result;
        for (Event& e : events())
            if (!e.error)
                result.push_back(std::move(e));
        return result;
    }

  private:
    void add(Event e)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(e));
        }
        m_changed.notify_all();
    }
    int countLocked(bool errors) const
    {
        int n = 0;
        for (const Event& e : m_events)
            n += e.error == errors ? 1 : 0;
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

} // namespace QxTest
