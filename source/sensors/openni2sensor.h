#pragma once
// Depth cameras reached through the OpenNI2 library: finding them, opening one by its device
// URI, its model, video modes, default intrinsics, colour-camera controls and the capture
// thread that hands frames to the listeners.
//
// Models: 0 other, 1 Kinect (frames mirrored), 2, 3 and 4 the cameras with USB ids 2bc5:0401,
// 0402 and 0403, which synchronise depth and colour themselves; model 4 sends a grey colour
// image instead of reading its colour stream.

#include "sensors/rgbdsensor.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Quendrix {

class OpenNI2ReaderTask;

class OpenNI2RGBDSensor : public RGBDSensor
{
  public:
    /// Starts the OpenNI2 library when this process has not done so yet; throws
    /// std::runtime_error("OpenNI initialization failed") when that fails.
    explicit OpenNI2RGBDSensor(const std::string& uri);
    ~OpenNI2RGBDSensor() override;

    /// Empties out (its entries are not deleted) and fills it with one new sensor per usable
    /// device with a depth sensor, each URI once; returns the number of entries. The caller
    /// owns the sensors. Throws like the constructor when the library cannot start.
    static int enumerate(std::vector<RGBDSensor*>& out);

    /// Model from the device URI alone (the Kinect name test needs an open device).
    static int modelFromUri(const std::string& uri);

    /// "Exposure", "AutoExposure", "AutoWhiteBalance".
    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

    bool open() override;
    bool close() override;
    bool start() override;
    bool stop() override;
    bool getDepthFormats(std::vector<SensorFormat>& formats) override;
    bool getColorFormats(std::vector<SensorFormat>& formats) override;
    bool setDepthFormat(const SensorFormat& format) override;
    bool setColorFormat(const SensorFormat& format) override;
    bool isOpen() override { return m_open; }
    bool hasColor() override;
    std::string getUuid() override;
    std::string getName() override;

    bool supportsAutoWhiteBalance() override;
    bool setAutoWhiteBalance(bool on) override;
    bool getAutoWhiteBalance() override;
    bool supportsAutoExposure() override;
    bool setAutoExposure(bool on) override;
    bool getAutoExposure() override;
    bool supportsGain() override { return true; }
    bool setGain(int gain) override;
    int getGain() override;
    bool supportsExposure() override { return true; }
    bool setExposure(int exposure) override;
    int getExposure() override;

    bool getDepthIntrinsics(Eigen::Matrix3d& intrinsics) override;

    int getDepthWidth() override { return m_depthFormat.width; }
    int getDepthHeight() override { return m_depthFormat.height; }
    int getColorWidth() override { return m_colorFormat.width; }
    int getColorHeight() override { return m_colorFormat.height; }

    /// Reads one frame synchronously; for a sensor that is not running. Without a colour
    /// stream only the depth buffer is written.
    bool grab(void* depthBuffer, void* colorBuffer) override;

    /// When set before open, the sensor behaves as if the camera had no colour camera.
    void setNoColor(bool noColor) { m_noColor = noColor; }
    bool noColor() const { return m_noColor; }
    int model() const { return m_model; }
    const std::string& uri() const { return m_uri; }

  private:
    struct Device;

    void computeDefaultIntrinsics();
    bool readsColor();
    /// Models 2, 3, 4.
    void runSynchronised();
    /// Models 0, 1.
    void runUnsynchronised();
    void joinCaptureThread();

    /// The capture loop, running on one of the process's OpenNI2 reader threads.
    std::shared_ptr<OpenNI2ReaderTask> m_capture;
    SensorFormat m_depthFormat{SensorFormat::Depth, -1, -1, 0.0};
    SensorFormat m_colorFormat{SensorFormat::Color24, -1, -1, 0.0};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_running{false};
    std::unique_ptr<Device> m_device;
    Eigen::Matrix3d m_depthIntrinsics = Eigen::Matrix3d::Identity();
    bool m_noColor = false;
    std::string m_uri;
    int m_model = 0;
};

} // namespace Quendrix
