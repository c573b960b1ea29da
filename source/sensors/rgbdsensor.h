#pragma once
// One interface for every source of depth and colour frames, the frame record it hands to its
// listeners and the video-mode record.
//
// Depth images are one-channel unsigned 16-bit in tenths of a millimetre (0 = no measurement);
// colour images are three-channel R, G, B bytes. Intrinsics are (fx 0 cx; 0 fy cy; 0 0 1) in
// pixels of their image; the depth-to-colour transform is rigid, translation in millimetres.

#include "core/properties.h"
#include "core/typedimage.h"

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

namespace Quendrix {

class Image;
class RGBDSensor;

/// A video mode. Width and height are -1 and fps 0 while none is selected.
struct SensorFormat
{
    enum Kind {
        Color24 = 0, ///< colour delivered with 24-bit pixels
        Color32 = 1, ///< colour delivered with 32-bit pixels
        Depth = 2,   ///< 16-bit depth
    };

    std::int32_t kind = Depth;
    std::int32_t width = -1;
    std::int32_t height = -1;
    double fps = 0.0;

    SensorFormat() = default;
    SensorFormat(std::int32_t kind, std::int32_t width, std::int32_t height, double fps)
        : kind(kind), width(width), height(height), fps(fps)
    {
    }

    bool isDepth() const { return kind == Depth; }
    bool isColor() const { return kind == Color24 || kind == Color32; }
    /// Same width, height and rate; the pixel format does not matter.
    bool sameMode(const SensorFormat& other) const
    {
        return width == other.width && height == other.height && fps == other.fps;
    }
};

/// Who sent a frame: the live sensor itself, or the index of the sensor within a played
/// sequence (then there is no sensor object).
struct FrameSender
{
    RGBDSensor* device = nullptr;
    int index = -1;

    static FrameSender live(RGBDSensor* sensor)
    {
        FrameSender s;
        s.device = sensor;
        return s;
    }
    static FrameSender playback(int sensorIndex)
    {
        FrameSender s;
        s.index = sensorIndex;
        return s;
    }
    bool isPlayback() const { return device == nullptr && index >= 0; }
};

/// One frame. The record, its images and its pose belong to the sender and are valid only
/// during the listener call; a listener that keeps anything copies it.
struct RGBDFrame
{
    FrameSender sensor;
    /// R, G, B; null when the source delivers no colour.
    const TypedImage<unsigned char>* colorImage = nullptr;
    /// Tenths of a millimetre; never null in a delivered frame.
    const TypedImage<unsigned short>* depthImage = nullptr;
    /// No source fills it.
    const Image* auxImage = nullptr;
    /// Two channels at depth size: the colour-image column and row of each depth pixel,
    /// +infinity in both where there is none. May be null.
    const TypedImage<float>* mappingImage = nullptr;
    /// Camera pose when the source knows it.
    const Eigen::Matrix4d* pose = nullptr;
    /// 0 when the source has no time.
    std::uint64_t colorTimestamp = 0;
    std::uint64_t depthTimestamp = 0;
};

/// Receives the frames of one or more sensors. Calls arrive on the sender's capture thread (or
/// the player's thread); a listener serving several sensors guards its own state.
class RGBDListener
{
  public:
    virtual void onNewFrame(const RGBDFrame* frame) = 0;
    /// Capture attempt number `attempt` (counted from 0 when the capture thread starts) got no
    /// data from the device.
    virtual void onFrameError(int attempt) = 0;

  protected:
    ~RGBDListener() = default;
};

/// A camera or another frame source. Lifecycle: closed -> open (formats are chosen here) ->
/// running (capture thread delivers frames) -> open -> closed.
class RGBDSensor : public Configurable
{
  public:
    RGBDSensor() = default;
    RGBDSensor(const RGBDSensor&) = delete;
    RGBDSensor& operator=(const RGBDSensor&) = delete;

    void configure(const Properties* properties) override;
    void configuration(Properties* properties) const override;
    /// Listeners are not deleted.
    virtual ~RGBDSensor();

    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    /// Append the offered modes to the caller's list (not cleared); false when not open.
    virtual bool getDepthFormats(std::vector<SensorFormat>& formats) = 0;
    virtual bool getColorFormats(std::vector<SensorFormat>& formats) = 0;
    virtual bool setDepthFormat(const SensorFormat& format) = 0;
    virtual bool setColorFormat(const SensorFormat& format) = 0;
    virtual bool isOpen() = 0;
    virtual bool hasColor() = 0;
    /// Identifies the device or folder again in a later run; empty by default.
    virtual std::string getUuid();
    virtual std::string getName();

    // Colour-camera controls; the defaults offer none and change nothing.
    virtual bool supportsAutoWhiteBalance();
    virtual bool setAutoWhiteBalance(bool on);
    virtual bool getAutoWhiteBalance();
    virtual bool supportsAutoExposure();
    virtual bool setAutoExposure(bool on);
    virtual bool getAutoExposure();
    virtual bool supportsGain();
    virtual bool setGain(int gain);
    virtual int getGain();
    virtual bool supportsExposure();
    virtual bool setExposure(int exposure);
    virtual int getExposure();

    /// False and the matrix untouched when the sensor has none.
    virtual bool getDepthIntrinsics(Eigen::Matrix3d& intrinsics);
    virtual bool getColorIntrinsics(Eigen::Matrix3d& intrinsics);
    virtual bool getDepthToColorTransform(Eigen::Matrix4d& transform);

    /// Sizes of the selected formats; -1 before one is selected.
    virtual int getDepthWidth() = 0;
    virtual int getDepthHeight() = 0;
    virtual int getColorWidth() = 0;
    virtual int getColorHeight() = 0;
    /// Reads one frame synchronously into buffers of the selected sizes (depth: unsigned 16-bit
    /// values; colour: R, G, B bytes).
    virtual bool grab(void* depthBuffer, void* colorBuffer) = 0;

    /// Appends the listener unless it is already registered. Register before start: the
    /// capture thread reads the list without a lock.
    void addListener(RGBDListener* listener);
    const std::vector<RGBDListener*>& listeners() const { return m_listeners; }

  protected:
    /// Hands a frame to every listener in registration order.
    void notifyFrame(const RGBDFrame& frame) const;
    void notifyFrameError(int attempt) const;

  private:
    std::vector<RGBDListener*> m_listeners;
};

} // namespace Quendrix
