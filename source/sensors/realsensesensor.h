#pragma once
// RealSense depth cameras through the device layer of realsensebackend.h: enumeration, opening
// by "implementation device" identifier, combined colour and depth profiles as formats, the
// colour camera's properties, the calibration with undistortion and the capture thread that
// sends RGB colour, depth in tenths of a millimetre and the colour position of each depth pixel.

#include "sensors/rgbdsensor.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Quendrix {

/// Range of a colour property; all 32767 except step 0 when the camera reports nothing.
struct ColorPropertyRange
{
    int minimum = 32767;
    int maximum = 32767;
    int step = 0;
    int defaultValue = 32767;
};

class PCSDKRGBDSensor : public RGBDSensor
{
  public:
    /// identifier: implementation index and device index separated by one blank. An empty name
    /// becomes "Intel RealSense". Throws std::runtime_error("PXC initialization failed") when
    /// the device layer has no session.
    PCSDKRGBDSensor(const std::string& identifier, const std::string& name);
    ~PCSDKRGBDSensor() override;

    /// Appends one new sensor per capture device with both colour and depth and returns the
    /// number of entries in the list afterwards (the list is not emptied first); 0 at once
    /// without a session. The caller owns the sensors.
    static int enumerate(std::vector<RGBDSensor*>& out);

    /// Colour properties under "Exposure", "Contrast", "Brightness", "Hue", "Gain", "Gamma",
    /// "Saturation", "Sharpness", "WhiteBalance", "AutoExposure", "AutoWhiteBalance"; only while
    /// open.
    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;

    bool open() override;
    bool close() override;
    /// Also false until both formats are chosen.
    bool start() override;
    bool stop() override;
    bool getDepthFormats(std::vector<SensorFormat>& formats) override;
    bool getColorFormats(std::vector<SensorFormat>& formats) override;
    bool setDepthFormat(const SensorFormat& format) override;
    bool setColorFormat(const SensorFormat& format) override;
    bool isOpen() override { return m_open; }
    bool hasColor() override { return true; }
    std::string getUuid() override;
    std::string getName() override;

    bool supportsAutoWhiteBalance() override { return true; }
    bool setAutoWhiteBalance(bool on) override;
    bool getAutoWhiteBalance() override;
    bool supportsAutoExposure() override { return true; }
    bool setAutoExposure(bool on) override;
    bool getAutoExposure() override;
    bool supportsGain() override;
    int getGain() override;
    bool supportsExposure() override;
    bool setExposure(int exposure) override;
    int getExposure() override;

    bool getDepthIntrinsics(Eigen::Matrix3d& intrinsics) override;
    bool getColorIntrinsics(Eigen::Matrix3d& intrinsics) override;
    bool getDepthToColorTransform(Eigen::Matrix4d& transform) override;

    int getDepthWidth() override { return m_depthFormat.width; }
    int getDepthHeight() override { return m_depthFormat.height; }
    int getColorWidth() override { return m_colorFormat.width; }
    int getColorHeight() override { return m_colorFormat.height; }

    bool grab(void*, void*) override { return false; }

    // Colour properties by device property id (settings panel); 32767 reads as unsupported.
    int getColorProperty(int id);
    void setColorProperty(int id, int value);
    int getColorPropertyAuto(int id);
    void setColorPropertyAuto(int id, bool on);
    ColorPropertyRange getColorPropertyInfo(int id);
    bool isColorPropertySupported(int id);
    void resetColorProperties();

    /// Reads both cameras' intrinsics and the calibration and builds the undistortion tables
    /// of the streams the device does not rectify itself.
    void setupProjection();
    /// Whether the sensor undistorts that stream itself (set by setupProjection).
    bool rectifiesDepth() const;
    bool rectifiesColor() const;

  private:
    struct ImplData;

    void run();
    void joinCaptureThread();
    /// Chooses the first combined profile set matching both formats; see setDepthFormat.
    bool selectProfile(bool depthChanged);
    float queryProperty(int id);

    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_running{false};
    std::unique_ptr<ImplData> m_data;
    Eigen::Matrix3d m_depthIntrinsics = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d m_colorIntrinsics = Eigen::Matrix3d::Zero();
    Eigen::Matrix4d m_depthToColor = Eigen::Matrix4d::Identity();
    SensorFormat m_depthFormat{SensorFormat::Depth, -1, -1, 0.0};
    SensorFormat m_colorFormat{SensorFormat::Color24, -1, -1, 0.0};
};

} // namespace Quendrix
