#pragma once
// The device layer behind the RealSense sensor: sessions, capture objects, devices with stream
// profiles and properties, samples of colour and depth images, projections and calibrations.
//
// The platform runtime of these cameras is not available everywhere, so the sensor talks only
// to this layer. A backend is installed process-wide; the default one is the null backend,
// which has no session: enumeration finds nothing and sensors cannot be constructed.
//
// Status codes: 0 (Ok) success, negative values failure; Timeout marks a wait that ran out.

#include <cstdint>
#include <memory>
#include <string>

namespace Quendrix {
namespace RealSense {

enum Status : int {
    Ok = 0,
    Failed = -1,
    Timeout = -2,
};

/// Stream masks of profile queries, sample reads and property resets.
enum StreamMask : int {
    ColorStream = 1,
    DepthStream = 2,
    BothStreams = 3,
};

/// Stream numbers of calibration queries.
enum CalibrationStream : int {
    CalibrationColor = 1,
    CalibrationDepth = 2,
};

enum PixelFormat : std::uint32_t {
    PixelRGB32 = 0x00010002,   ///< bytes B, G, R and one ignored byte
    PixelRGB24 = 0x00010003,   ///< bytes B, G, R
    PixelDepth16 = 0x00020000, ///< unsigned 16-bit millimetres
};

/// Colour profiles carrying this option are not offered as formats.
constexpr std::uint32_t UnlistedColorOption = 0x00010000;
/// Coordinate system set on every sensor's own session.
constexpr std::uint32_t SensorCoordinateSystem = 0x200;
/// Category of the implementations that offer video capture.
constexpr int CaptureGroup = 4;
constexpr int CaptureSubgroup = 2;

/// Preset into property queries; a value still equal to it means the camera lacks the property.
constexpr float UnsupportedValue = 32767.0f;

/// Device property ids.
enum PropertyId : int {
    ColorExposure = 1,
    ColorBrightness = 2,
    ColorContrast = 3,
    ColorSaturation = 4,
    ColorHue = 5,
    ColorGamma = 6,
    ColorWhiteBalance = 7,
    ColorSharpness = 8,
    ColorGain = 10,
    ColorFocalLengthX = 1006,
    ColorFocalLengthY = 1007,
    ColorPrincipalPointX = 1008,
    ColorPrincipalPointY = 1009,
    DepthFocalLengthX = 2006,
    DepthFocalLengthY = 2007,
    DepthPrincipalPointX = 2008,
    DepthPrincipalPointY = 2009,
    LaserPower = 0x10000,
    ColorRectifiedByDevice = 0x20008,
    DepthRectifiedByDevice = 0x20009,
};

struct ImplementationDesc
{
    int group = 0;
    int subgroup = 0;
    /// Backend-specific handle of a found implementation; 0 in a query template.
    int handle = 0;
};

struct DeviceInfo
{
    std::u16string name;
    /// Bit 0 colour, bit 1 depth.
    int streams = 0;
};

struct StreamProfile
{
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = 0;
    float minFrameRate = 0;
    float maxFrameRate = 0;
    std::uint32_t options = 0;
};

/// A combined choice of colour and depth stream; queries for one stream fill only its part.
struct ProfileSet
{
    StreamProfile color;
    StreamProfile depth;
};

struct PropertyInfo
{
    float minimum = UnsupportedValue;
    float maximum = UnsupportedValue;
    float step = 0;
    float defaultValue = UnsupportedValue;
};

struct ImageInfo
{
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = 0;
};

/// Read access to an image: the first plane and its row pitch in bytes; valid until the access
/// is released.
struct ImageData
{
    int pitch = 0;
    const std::uint8_t* plane = nullptr;
};

/// Projection parameters of one stream as the calibration reports them.
struct StreamCalibration
{
    float focalLength[2] = {0, 0};
    float principalPoint[2] = {0, 0};
    float radial[3] = {0, 0, 0};  ///< k1, k2, k3
    float tangential[2] = {0, 0}; ///< p1, p2
};

/// Where the stream's camera lies: translation (millimetres), then rotation row by row.
struct StreamTransform
{
    float translation[3] = {0, 0, 0};
    float rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

class Image
{
  public:
    virtual ~Image() = default;
    virtual ImageInfo info() const = 0;
    virtual int acquireAccess(ImageData& data) = 0;
    virtual void releaseAccess() = 0;
};

/// One read of both streams; either image may be missing.
struct Sample
{
    std::unique_ptr<Image> color;
    std::unique_ptr<Image> depth;
    void releaseImages()
    {
        color.reset();
        depth.reset();
    }
};

/// Completion of an asynchronous read. timeoutMs < 0 waits without a limit.
class SyncPoint
{
  public:
    virtual ~SyncPoint() = default;
    virtual int synchronize(int timeoutMs) = 0;
};

class Calibration
{
  public:
    virtual ~Calibration() = default;
    virtual int queryStreamProjectionParameters(int stream, StreamCalibration& calibration,
                                                StreamTransform& transform) = 0;
};

class Projection
{
  public:
    virtual ~Projection() = default;
    /// For each pixel of the depth image the colour position normalised to [0, 1], as pairs
    /// (u, v); uv holds width x height pairs.
    virtual int queryUVMap(Image& depth, float* uv) = 0;
    /// The calibration behind the projection, owned by it; null when there is none.
    virtual Calibration* queryCalibration() = 0;
};

class Device
{
  public:
    virtual ~Device() = default;
    virtual int queryStreamProfileSet(int streamMask, int index, ProfileSet& profiles) = 0;
    virtual int setStreamProfileSet(const ProfileSet& profiles) = 0;
    virtual std::unique_ptr<Projection> createProjection() = 0;
    /// Leaves value as it was when the property is not supported.
    virtual int queryProperty(int id, float& value) = 0;
    virtual int queryPropertyInfo(int id, PropertyInfo& info) = 0;
    virtual int setProperty(int id, float value) = 0;
    /// 0 off, 1 on; left as it was when unsupported.
    virtual int queryPropertyAuto(int id, int& on) = 0;
    virtual int setPropertyAuto(int id, bool on) = 0;
    virtual void resetProperties(int streamMask) = 0;
    virtual int readStreamsAsync(int streamMask, Sample& sample, std::unique_ptr<SyncPoint>& syncPoint) = 0;
};

class Capture
{
  public:
    virtual ~Capture() = default;
    virtual int queryDeviceInfo(int index, DeviceInfo& info) = 0;
    virtual std::unique_ptr<Device> createDevice(int index) = 0;
};

class Session
{
  public:
    virtual ~Session() = default;
    /// The index-th implementation matching the template's group and subgroup.
    virtual int queryImplementation(const ImplementationDesc& templ, int index,
                                    ImplementationDesc& found) = 0;
    virtual std::unique_ptr<Capture> createCapture(const ImplementationDesc& implementation) = 0;
    virtual int setCoordinateSystem(std::uint32_t system) = 0;
};

class Backend
{
  public:
    virtual ~Backend() = default;
    /// Null when the runtime is missing.
    virtual std::unique_ptr<Session> createSession() = 0;
};

/// No runtime: no session.
class NullBackend : public Backend
{
  public:
    std::unique_ptr<Session> createSession() override { return nullptr; }
};

/// The installed backend (the null backend until another is installed).
std::shared_ptr<Backend> backend();
/// Installs a backend; null reinstalls the null backend. Sessions made earlier keep theirs.
void setBackend(std::shared_ptr<Backend> backend);

} // namespace RealSense
} // namespace Quendrix
