#pragma once
// A live sensor whose frames a test hands out: it opens, starts and stops without a device and
// delivers whatever frame it is given to its listeners on the calling thread (a test thread
// plays the capture thread).

#include "sensors/rgbdsensor.h"

#include <string>
#include <vector>

namespace QxTest {

class ScriptedSensor : public Quendrix::RGBDSensor
{
  public:
    explicit ScriptedSensor(int depthWidth = 64, int depthHeight = 48, int colorWidth = 64,
                            int colorHeight = 48)
        : m_depthWidth(depthWidth), m_depthHeight(depthHeight), m_colorWidth(colorWidth),
          m_colorHeight(colorHeight)
    {
    }

    bool open() override { return m_open = true; }
    bool close() override
    {
        m_open = m_running = false;
        return true;
    }
    bool start() override { return m_running = m_open; }
    bool stop() override
    {
        m_running = false;
        return true;
    }
    bool getDepthFormats(std::vector<Quendrix::SensorFormat>& formats) override
    {
        formats.emplace_back(Quendrix::SensorFormat::Depth, m_depthWidth, m_depthHeight, 30.0);
        return m_open;
    }
    bool getColorFormats(std::vector<Quendrix::SensorFormat>& formats) override
    {
        formats.emplace_back(Quendrix::SensorFormat::Color24, m_colorWidth, m_colorHeight, 30.0);
        return m_open;
    }
    bool setDepthFormat(const Quendrix::SensorFormat&) override { return m_open; }
    bool setColorFormat(const Quendrix::SensorFormat&) override { return m_open; }
    bool isOpen() override { return m_open; }
    bool hasColor() override { return m_colorWidth > 0; }
    std::string getName() override { return "Scripted sensor"; }
    int getDepthWidth() override { return m_depthWidth; }
    int getDepthHeight() override { return m_depthHeight; }
    int getColorWidth() override { return m_colorWidth; }
    int getColorHeight() override { return m_colorHeight; }
    bool grab(void*, void*) override { return false; }

    bool isRunning() const { return m_running; }

    /// Hands the frame to every listener as this sensor's frame.
    void deliver(Quendrix::RGBDFrame frame)
    {
        frame.sensor = Quendrix::FrameSender::live(this);
        notifyFrame(frame);
    }
    void deliverError(int attempt) { notifyFrameError(attempt); }

  private:
    int m_depthWidth, m_depthHeight, m_colorWidth, m_colorHeight;
    bool m_open = false;
    bool m_running = false;
};

} // namespace QxTest
