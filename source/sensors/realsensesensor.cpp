/*
 * Runs a depth and colour camera through the device layer, from finding it to sending converted
 * frames. enumerate names each camera by two indices, open resolves them to a device, the format
 * setters pick a stream profile, and start launches run on its own thread until m_running is
 * cleared. setupProjection decides for each stream whether frames are undistorted here, and leaves
 * the intrinsics, flags and tables that run works with. The calls go in the order open, both
 * formats, start; close ends the thread before it drops the device and forgets the formats, but
 * keeps the session for another open.
 */
#include "sensors/realsensesensor.h"

#include "core/logging.h"
#include "sensors/realsensebackend.h"
#include "sensors/realsenseconversion.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace Quendrix {

namespace rs = RealSense;

namespace {

/// A slice of the wait for a sample, so that stop is noticed while a device is silent.
constexpr int SampleWaitSliceMs = 100;

// Keeps the low byte of each UTF-16 unit, so ASCII names come through unchanged.
std::string narrow(const std::u16string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char16_t c : text)
        result.push_back(char(c & 0xff));
    return result;
}

// enumerate and open both query with this template, so an implementation index found by one means
// the same to the other.
rs::ImplementationDesc captureTemplate()
{
    rs::ImplementationDesc t;
    t.group = rs::CaptureGroup;
    t.subgroup = rs::CaptureSubgroup;
    return t;
}

bool isColorFormat(std::uint32_t format)
{
    return format == rs::PixelRGB32 || format == rs::PixelRGB24;
}

// The frame rate is a lower bound: a request for 30 also accepts a profile whose minimum rate is
// 60. The kind of the format is not compared, so a 24-bit request can be met by a 32-bit profile;
// run looks at the pixel format of the delivered image instead.
bool matchesColor(const rs::StreamProfile& p, const SensorFormat& f)
{
    return p.width == f.width && p.height == f.height && double(p.minFrameRate) >= f.fps &&
           isColorFormat(p.pixelFormat);
}

bool matchesDepth(const rs::StreamProfile& p, const SensorFormat& f)
{
    return p.width == f.width && p.height == f.height && double(p.minFrameRate) >= f.fps &&
           p.pixelFormat == rs::PixelDepth16;
}

std::string intrinsicsText(const char* prefix, const rs::StreamCalibration& c)
{
    std::ostringstream text;
    // The classic locale keeps the decimal point and leaves out digit grouping, whatever the
    // global locale is.
    text.imbue(std::locale::classic());
    text << prefix << c.focalLength[0] << " " << c.focalLength[1] << " " << c.principalPoint[0] << " "
         << c.principalPoint[1];
    return text.str();
}

// OpenCV expects k1, k2, p1, p2, k3, so the third radial term goes behind the two tangential ones.
std::array<double, 5> distortionOf(const rs::StreamCalibration& c)
{
    return {c.radial[0], c.radial[1], c.tangential[0], c.tangential[1], c.radial[2]};
}

} // namespace

// Members are destroyed in reverse order, so the device goes before the capture object that made
// it, and that before the session. The map pairs are used only while the matching rectify flag is
// true.
struct PCSDKRGBDSensor::ImplData
{
    std::unique_ptr<rs::Session> session;
    std::unique_ptr<rs::Capture> capture;
    std::unique_ptr<rs::Device> device;
    std::string displayName = "Intel RealSense";
    std::string identifier;
    bool rectifyDepth = false;
    bool rectifyColor = false;
    cv::Mat depthMap1, depthMap2;
    cv::Mat colorMap1, colorMap2;
};

// Only a session is made here; the camera itself is looked up in open, so an identifier that fits
// no device is noticed there. Without a session the constructor throws, whereas a refused
// coordinate system is logged and the sensor stays usable.
PCSDKRGBDSensor::PCSDKRGBDSensor(const std::string& identifier, const std::string& name)
    : m_data(std::make_unique<ImplData>())
{
    m_data->identifier = identifier;
    if (!name.empty())
        m_data->displayName = name;
    m_data->session = rs::backend()->createSession();
    if (!m_data->session) {
        LOG4CXX_ERROR(getLogger(), "PXC initialization failed.");
        throw std::runtime_error("PXC initialization failed");
    }
    if (m_data->session->setCoordinateSystem(rs::SensorCoordinateSystem) != rs::Ok)
        LOG4CXX_WARN(getLogger(), "Could not set coordinate system");
}

PCSDKRGBDSensor::~PCSDKRGBDSensor()
{
    // Teardown runs from the user to the provider: capture thread, device, capture object,
    // session. close clears the flag and joins once more, which does nothing by then because the
    // thread pointer is already reset.
    m_running = false;
    joinCaptureThread();
    close();
    m_data->capture.reset();
    m_data->session.reset();
}

// The sensors are created with new and left to the caller to delete. Each one makes its own
// session in its constructor, so the session used for the search can end with this function.
int PCSDKRGBDSensor::enumerate(std::vector<RGBDSensor*>& out)
{
    std::unique_ptr<rs::Session> session = rs::backend()->createSession();
    if (!session)
        return 0;
    const rs::ImplementationDesc templ = captureTemplate();
    rs::ImplementationDesc desc;
    for (int i = 0; session->queryImplementation(templ, i, desc) >= 0; ++i) {
        std::unique_ptr<rs::Capture> capture = session->createCapture(desc);
        // A skipped implementation still uses up its index, which keeps i in step with the index
        // that open passes to queryImplementation.
        if (!capture)
            continue;
        rs::DeviceInfo info;
        for (int j = 0; capture->queryDeviceInfo(j, info) >= 0; ++j) {
            // Both bits must be set: a colour-only device has streams 1, and 1 & 3 is not 3. The
            // identifier joins the two indices, so "1 0" is the first device of the second
            // implementation.
            if ((info.streams & rs::BothStreams) == rs::BothStreams)
                out.push_back(
                    new PCSDKRGBDSensor(std::to_string(i) + " " + std::to_string(j), narrow(info.name)));
            // Cleared so that a field which the next query leaves unfilled does not carry over
            // from this device.
            info = rs::DeviceInfo();
        }
    }
    return int(out.size());
}

// Properties -------------------------------------------------------------------------------------

namespace {

struct PropertyKey
{
    const char* key;
    int id;
};

// Order of writing and of applying.
const PropertyKey PropertyKeys[] = {
    {"Exposure", rs::ColorExposure},
    {"Contrast", rs::ColorContrast},
    {"Brightness", rs::ColorBrightness},
    {"Hue", rs::ColorHue},
    {"Gain", rs::ColorGain},
    {"Gamma", rs::ColorGamma},
    {"Saturation", rs::ColorSaturation},
    {"Sharpness", rs::ColorSharpness},
    {"WhiteBalance", rs::ColorWhiteBalance},
};

} // namespace

// Does nothing before open. Keys that are absent leave the camera's setting alone, and refused
// values are not reported.
void PCSDKRGBDSensor::configure(const Properties* properties)
{
    if (!properties || !m_open)
        return;
    for (const PropertyKey& p : PropertyKeys) {
        int value = 0;
        if (properties->param(p.key, value))
            setColorProperty(p.id, value);
    }
    // The automatic modes follow the fixed values, so when a set holds both, the automatic choice
    // is the last one the camera receives.
    bool on = false;
    if (properties->param("AutoExposure", on))
        setAutoExposure(on);
    if (properties->param("AutoWhiteBalance", on))
        setAutoWhiteBalance(on);
}

// Reads the current values from the camera under the same keys that configure understands. Before
// open nothing is written, so the caller's properties stay as they were.
void PCSDKRGBDSensor::configuration(Properties* properties) const
{
    if (!properties || !m_open)
        return;
    // The queries ask the device and are not const.
    auto* self = const_cast<PCSDKRGBDSensor*>(this);
    for (const PropertyKey& p : PropertyKeys)
        properties->setParam(p.key, self->getColorProperty(p.id));
    properties->setParam("AutoExposure", self->getColorPropertyAuto(rs::ColorExposure) != 0);
    properties->setParam("AutoWhiteBalance", self->getColorPropertyAuto(rs::ColorWhiteBalance) == 1);
}

// The status of the query is ignored on purpose of the preset: a value the device leaves
// untouched, or a missing device, comes back as UnsupportedValue, and the callers compare with
// that.
float PCSDKRGBDSensor::queryProperty(int id)
{
    float value = rs::UnsupportedValue;
    if (m_data->device)
        m_data->device->queryProperty(id, value);
    return value;
}

// The fraction is cut off, not rounded; the preset 32767 survives the conversion exactly, which
// the support checks rely on.
int PCSDKRGBDSensor::getColorProperty(int id)
{
    return int(queryProperty(id));
}

void PCSDKRGBDSensor::setColorProperty(int id, int value)
{
    if (m_data->device)
        m_data->device->setProperty(id, float(value));
}

// A closed sensor and a property without automatic mode both read as 0, the same as switched off.
int PCSDKRGBDSensor::getColorPropertyAuto(int id)
{
    int on = 0;
    if (m_data->device)
        m_data->device->queryPropertyAuto(id, on);
    return on;
}

void PCSDKRGBDSensor::setColorPropertyAuto(int id, bool on)
{
    if (m_data->device)
        m_data->device->setPropertyAuto(id, on);
}

// Without a device the preset limits remain, so minimum is 32767 and isColorPropertySupported
// answers false.
ColorPropertyRange PCSDKRGBDSensor::getColorPropertyInfo(int id)
{
    rs::PropertyInfo info;
    if (m_data->device)
        m_data->device->queryPropertyInfo(id, info);
    ColorPropertyRange range;
    range.minimum = int(info.minimum);
    range.maximum = int(info.maximum);
    range.step = int(info.step);
    range.defaultValue = int(info.defaultValue);
    return range;
}

bool PCSDKRGBDSensor::isColorPropertySupported(int id)
{
    return getColorPropertyInfo(id).minimum != 32767;
}

void PCSDKRGBDSensor::resetColorProperties()
{
    if (m_data->device)
        m_data->device->resetProperties(rs::ColorStream);
}

// The result tells whether the camera accepted the switch itself; it stays false when the fixed
// value is written in its place.
bool PCSDKRGBDSensor::setAutoWhiteBalance(bool on)
{
    if (!m_data->device)
        return false;
    const bool accepted = m_data->device->setPropertyAuto(rs::ColorWhiteBalance, on) == rs::Ok;
    // A camera without automatic white balance still gets a neutral fixed one.
    if (!accepted && !on)
        m_data->device->setProperty(rs::ColorWhiteBalance, 5000.0f);
    return accepted;
}

bool PCSDKRGBDSensor::getAutoWhiteBalance()
{
    return getColorPropertyAuto(rs::ColorWhiteBalance) == 1;
}

bool PCSDKRGBDSensor::setAutoExposure(bool on)
{
    // The device pointer is tested first, so a closed sensor reports failure without a call.
    return m_data->device && m_data->device->setPropertyAuto(rs::ColorExposure, on) == rs::Ok;
}

bool PCSDKRGBDSensor::getAutoExposure()
{
    return getColorPropertyAuto(rs::ColorExposure) != 0;
}

bool PCSDKRGBDSensor::supportsGain()
{
    // Rests on queryProperty's preset, so a closed sensor also counts as having no gain.
    return getGain() != 32767;
}

int PCSDKRGBDSensor::getGain()
{
    return getColorProperty(rs::ColorGain);
}

bool PCSDKRGBDSensor::supportsExposure()
{
    return getExposure() != 32767;
}

bool PCSDKRGBDSensor::setExposure(int exposure)
{
    return m_data->device && m_data->device->setProperty(rs::ColorExposure, float(exposure)) == rs::Ok;
}

int PCSDKRGBDSensor::getExposure()
{
    return getColorProperty(rs::ColorExposure);
}

// Life cycle and formats -------------------------------------------------------------------------

std::string PCSDKRGBDSensor::getUuid()
{
    return m_data->identifier;
}

std::string PCSDKRGBDSensor::getName()
{
    return m_data->displayName;
}

// Opening an open sensor succeeds without touching the device. Each failure returns before m_open
// is set, so a later call starts again from the identifier.
bool PCSDKRGBDSensor::open()
{
    if (m_open)
        return true;
    int implementation = -1, deviceIndex = -1;
    std::istringstream in(m_data->identifier);
    in.imbue(std::locale::classic());
    // Takes the two indices written by enumerate; "1 0" gives implementation 1 and device 0. Text
    // without two numbers makes open fail.
    if (!(in >> implementation >> deviceIndex))
        return false;

    rs::ImplementationDesc desc;
    if (m_data->session->queryImplementation(captureTemplate(), implementation, desc) < 0)
        return false;
    // A capture object left from an earlier opening is replaced here; its device is already gone,
    // since close releases it.
    m_data->capture = m_data->session->createCapture(desc);
    if (!m_data->capture)
        return false;
    rs::DeviceInfo info;
    if (m_data->capture->queryDeviceInfo(deviceIndex, info) < 0)
        return false;
    m_data->displayName = narrow(info.name);
    m_data->device = m_data->capture->createDevice(deviceIndex);
    if (!m_data->device)
        return false;
    m_open = true;

    // The laser goes to its highest power, cut to a whole number. A maximum still at the preset
    // means the camera has no such control, and a refused write does not make open fail.
    rs::PropertyInfo laser;
    m_data->device->queryPropertyInfo(rs::LaserPower, laser);
    if (laser.maximum != rs::UnsupportedValue)
        m_data->device->setProperty(rs::LaserPower, float(int(laser.maximum)));
    return true;
}

bool PCSDKRGBDSensor::close()
{
    // The device must not vanish under a running capture thread.
    m_running = false;
    joinCaptureThread();
    m_open = false;
    m_data->device.reset();
    // Width -1 marks a format as unset: start refuses it and selectProfile lets it match anything.
    // After reopening, both formats have to be chosen again.
    m_depthFormat = SensorFormat(SensorFormat::Depth, -1, -1, 0.0);
    m_colorFormat = SensorFormat(SensorFormat::Color24, -1, -1, 0.0);
    return true;
}

bool PCSDKRGBDSensor::start()
{
    if (!m_open || m_running)
        return false;
    // Images of the unset size -1 cannot be made.
    if (m_depthFormat.width <= 0 || m_depthFormat.height <= 0 || m_colorFormat.width <= 0 ||
        m_colorFormat.height <= 0)
        return false;
    // Must come before the thread starts, because run copies the rectify flags once, ahead of its
    // loop.
    setupProjection();
    // Set before the thread exists; otherwise run could find the flag false and end at once.
    m_running = true;
    m_thread = std::make_unique<std::thread>(&PCSDKRGBDSensor::run, this);
    return true;
}

// Returns only after the thread has ended, which normally takes at most one wait slice plus the
// frame in work. The formats and the device stay, so start can follow directly.
bool PCSDKRGBDSensor::stop()
{
    if (!m_open || !m_running)
        return false;
    m_running = false;
    joinCaptureThread();
    return true;
}

// Expects m_running to be false already, or the join would not end. It must not run on the capture
// thread, which cannot join itself. Dropping the pointer makes further calls harmless, so stop,
// close and the destructor can follow each other.
void PCSDKRGBDSensor::joinCaptureThread()
{
    if (m_thread) {
        if (m_thread->joinable())
            m_thread->join();
        m_thread.reset();
    }
}

// Appends to the list without clearing it. The query index rises until the device reports anything
// but Ok, which marks the end of its profiles.
bool PCSDKRGBDSensor::getDepthFormats(std::vector<SensorFormat>& formats)
{
    if (!m_open || !m_data->device)
        return false;
    rs::ProfileSet set;
    for (int k = 0; m_data->device->queryStreamProfileSet(rs::DepthStream, k, set) == rs::Ok; ++k) {
        // The minimum rate becomes the format's rate, so a format from this list meets the rate
        // test in matchesDepth when it is handed back.
        formats.emplace_back(SensorFormat::Depth, set.depth.width, set.depth.height,
                             double(set.depth.minFrameRate));
        set = rs::ProfileSet();
    }
    return true;
}

bool PCSDKRGBDSensor::getColorFormats(std::vector<SensorFormat>& formats)
{
    if (!m_open || !m_data->device)
        return false;
    // Collected first and filtered afterwards, because the 24-bit twin of a 32-bit mode may come
    // later in the device's list.
    std::vector<SensorFormat> found;
    rs::ProfileSet set;
    for (int k = 0; m_data->device->queryStreamProfileSet(rs::ColorStream, k, set) == rs::Ok; ++k) {
        const rs::StreamProfile& p = set.color;
        if (isColorFormat(p.pixelFormat) && !(p.options & rs::UnlistedColorOption))
            found.emplace_back(p.pixelFormat == rs::PixelRGB32 ? SensorFormat::Color32
                                                               : SensorFormat::Color24,
                               p.width, p.height, double(p.minFrameRate));
        set = rs::ProfileSet();
    }
    // A mode offered with 24-bit pixels is not offered again with 32-bit ones.
    auto has24 = [&](const SensorFormat& f) {
        return std::any_of(found.begin(), found.end(), [&](const SensorFormat& g) {
            return g.kind == SensorFormat::Color24 && g.sameMode(f);
        });
    };
    for (const SensorFormat& f : found)
        if (f.kind == SensorFormat::Color24 || !has24(f))
            formats.push_back(f);
    return true;
}

bool PCSDKRGBDSensor::setDepthFormat(const SensorFormat& format)
{
    // Stored before the search, since selectProfile compares the profiles with the members; it
    // unsets this one again if no profile fits.
    m_depthFormat = format;
    return selectProfile(true);
}

bool PCSDKRGBDSensor::setColorFormat(const SensorFormat& format)
{
    m_colorFormat = format;
    return selectProfile(false);
}

// Takes the first combined profile that suits both formats. With depth at 640 x 480 and colour
// still unset, it only confirms that such a combination exists and sends nothing to the device;
// the later colour choice then sets both streams together. If nothing matches, only the format
// just changed is unset and the other choice remains.
bool PCSDKRGBDSensor::selectProfile(bool depthChanged)
{
    if (m_data->device) {
        rs::ProfileSet set;
        for (int k = 0; m_data->device->queryStreamProfileSet(rs::BothStreams, k, set) >= 0; ++k) {
            // The other stream matches anything while its format is unset.
            const bool colorOk =
                (depthChanged && m_colorFormat.width == -1) || matchesColor(set.color, m_colorFormat);
            const bool depthOk =
                (!depthChanged && m_depthFormat.width == -1) || matchesDepth(set.depth, m_depthFormat);
            if (colorOk && depthOk) {
                if (m_depthFormat.width == -1 || m_colorFormat.width == -1)
                    return true;
                if (m_data->device->setStreamProfileSet(set) < 0)
                    return false;
                // Intrinsics and tables belong to an image size, so they are renewed for the new
                // profile.
                setupProjection();
                return true;
            }
            // Cleared so that values from this profile cannot match in place of fields the next
            // query leaves unfilled.
            set = rs::ProfileSet();
        }
    }
    if (depthChanged)
        m_depthFormat = SensorFormat(SensorFormat::Depth, -1, -1, 0.0);
    else
        m_colorFormat = SensorFormat(SensorFormat::Color24, -1, -1, 0.0);
    return false;
}

// Hands out what setupProjection stored last: the calibration's matrix when depth is undistorted
// here, otherwise the one built from the device properties.
bool PCSDKRGBDSensor::getDepthIntrinsics(Eigen::Matrix3d& intrinsics)
{
    intrinsics = m_depthIntrinsics;
    return true;
}

bool PCSDKRGBDSensor::getColorIntrinsics(Eigen::Matrix3d& intrinsics)
{
    intrinsics = m_colorIntrinsics;
    return true;
}

bool PCSDKRGBDSensor::getDepthToColorTransform(Eigen::Matrix4d& transform)
{
    transform = m_depthToColor;
    return true;
}

bool PCSDKRGBDSensor::rectifiesDepth() const
{
    return m_data->rectifyDepth;
}

bool PCSDKRGBDSensor::rectifiesColor() const
{
    return m_data->rectifyColor;
}

// Calibration and capture ------------------------------------------------------------------------

void PCSDKRGBDSensor::setupProjection()
{
    // Begins with values from the device properties and an identity transform, then replaces them
    // as far as the calibration can be read. Any early return therefore keeps the property-based
    // intrinsics for the streams not yet handled.
    if (!m_data->device)
        return;
    auto intrinsics = [this](int fx, int fy, int cx, int cy) {
        Eigen::Matrix3d k;
        k << queryProperty(fx), 0, queryProperty(cx), 0, queryProperty(fy), queryProperty(cy), 0, 0, 1;
        return k;
    };
    m_depthIntrinsics = intrinsics(rs::DepthFocalLengthX, rs::DepthFocalLengthY, rs::DepthPrincipalPointX,
                                   rs::DepthPrincipalPointY);
    m_colorIntrinsics = intrinsics(rs::ColorFocalLengthX, rs::ColorFocalLengthY, rs::ColorPrincipalPointX,
                                   rs::ColorPrincipalPointY);
    m_depthToColor = Eigen::Matrix4d::Identity();

    std::unique_ptr<rs::Projection> projection = m_data->device->createProjection();
    if (!projection)
        return;
    auto flag = [this](int id) {
        // A camera that lacks the property returns 32767, which must not pass for a yes; it counts
        // as not rectified, so the undistortion is done here.
        const int value = int(queryProperty(id));
        return value != 32767 && value != 0;
    };
    const bool deviceRectifiesColor = flag(rs::ColorRectifiedByDevice);
    const bool deviceRectifiesDepth = flag(rs::DepthRectifiedByDevice);
    m_data->rectifyDepth = false;
    m_data->rectifyColor = false;

    // The pointer belongs to projection, which therefore has to stay alive until the last query
    // below.
    rs::Calibration* calibration = projection->queryCalibration();
    if (!calibration)
        return;

    rs::StreamCalibration params;
    rs::StreamTransform transform;
    // The transform is filled because the query demands it, but only the one of the colour stream
    // is used further down.
    const int depthStatus =
        calibration->queryStreamProjectionParameters(rs::CalibrationDepth, params, transform);
    if (!deviceRectifiesDepth && depthStatus == rs::Ok) {
        LOG4CXX_INFO(getLogger(), intrinsicsText("Depth intrinsices: ", params));
        Eigen::Matrix3d k;
        k << params.focalLength[0], 0, params.principalPoint[0], 0, params.focalLength[1],
            params.principalPoint[1], 0, 0, 1;
        // Tables need a size: without a depth format the stream stays as delivered.
        if (m_depthFormat.width > 0 && m_depthFormat.height > 0) {
            RealSenseConversion::buildUndistortMaps(k, distortionOf(params), m_depthFormat.width,
                                                    m_depthFormat.height, m_data->depthMap1,
                                                    m_data->depthMap2);
            // Replaced together with the tables and the flag, so that the matrix describes the
            // image run really produces.
            m_depthIntrinsics = k;
            m_data->rectifyDepth = true;
        }
    }

    // Cleared so that no depth values remain should the colour query fill only some fields.
    params = rs::StreamCalibration();
    transform = rs::StreamTransform();
    if (calibration->queryStreamProjectionParameters(rs::CalibrationColor, params, transform) != rs::Ok)
        return;
    LOG4CXX_INFO(getLogger(), intrinsicsText("Color intrinsices: ", params));
    if (!deviceRectifiesColor && m_colorFormat.width > 0 && m_colorFormat.height > 0) {
        // One focal length for both axes.
        const double f = std::max(params.focalLength[0], params.focalLength[1]);
        Eigen::Matrix3d k;
        // This matrix goes into the tables and into m_colorIntrinsics alike, so registration
        // projects onto the same image that undistortColor creates. Focal lengths of 615 and 618
        // give 618 on both axes.
        k << f, 0, params.principalPoint[0], 0, f, params.principalPoint[1], 0, 0, 1;
        RealSenseConversion::buildUndistortMaps(k, distortionOf(params), m_colorFormat.width,
                                                m_colorFormat.height, m_data->colorMap1, m_data->colorMap2);
        m_colorIntrinsics = k;
        m_data->rectifyColor = true;
    }
    // Filled even when the device rectifies colour itself, because run still registers by this
    // transform when depth alone is undistorted. The translation stays in millimetres, as
    // mappingByRegistration expects.
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            t(r, c) = transform.rotation[r][c];
        t(r, 3) = transform.translation[r];
    }
    m_depthToColor = t;
}

void PCSDKRGBDSensor::run()
{
    // Body of the capture thread. Sizes are read once and the three images are allocated once,
    // then overwritten by every sample, so all buffers fit these sizes for the whole run.
    const int dw = m_depthFormat.width, dh = m_depthFormat.height;
    const int cw = m_colorFormat.width, ch = m_colorFormat.height;
    TypedImage<unsigned short> depthImage(TypeCode::UnsignedShort, dw, dh, 1, 1);
    TypedImage<unsigned char> colorImage(TypeCode::UnsignedByte, cw, ch, 1, 3);
    TypedImage<float> mappingImage(TypeCode::Float, dw, dh, 1, 2);
    std::fill_n(depthImage.pixels(), std::size_t(dw) * std::size_t(dh), 0);
    colorImage.fill(0);
    std::vector<float> uv(std::size_t(dw) * std::size_t(dh) * 2);
    // The reference holds for the whole loop because close joins this thread before it releases
    // the device.
    rs::Device& device = *m_data->device;
    std::unique_ptr<rs::Projection> projection = device.createProjection();
    const bool rectifyDepth = m_data->rectifyDepth, rectifyColor = m_data->rectifyColor;

    while (m_running) {
        // Declared before syncPoint, so on each early way out the completion object is destroyed
        // before the images it belongs to.
        rs::Sample sample;
        std::unique_ptr<rs::SyncPoint> syncPoint;
        if (device.readStreamsAsync(rs::BothStreams, sample, syncPoint) < 0 || !syncPoint)
            continue;
        // Waited in slices rather than without a limit, so that stop ends a silent wait.
        int status = rs::Timeout;
        // The loop does its work in the condition. When stop clears m_running, status is still
        // Timeout or the last result; anything but Ok drops the sample below, and the outer loop
        // then ends.
        while (m_running && (status = syncPoint->synchronize(SampleWaitSliceMs)) == rs::Timeout) {
        }
        syncPoint.reset();
        if (status != rs::Ok || !sample.depth || !sample.color)
            continue;

        const rs::ImageInfo depthInfo = sample.depth->info();
        const rs::ImageInfo colorInfo = sample.color->info();
        // Images of other sizes than the chosen formats would be read or written out of bounds.
        if (depthInfo.width != dw || depthInfo.height != dh || depthInfo.pixelFormat != rs::PixelDepth16 ||
            colorInfo.width != cw || colorInfo.height != ch)
            continue;

        rs::ImageData data;
        if (sample.depth->acquireAccess(data) < 0 || !data.plane)
            continue;
        // Depth is converted before the mapping, since both mapping functions read depthImage in
        // tenths and treat 0 as no measurement.
        if (rectifyDepth)
            RealSenseConversion::undistortDepth(data.plane, data.pitch, dw, dh, m_data->depthMap1,
                                                m_data->depthMap2, depthImage.pixels());
        else
            RealSenseConversion::convertDepth(data.plane, data.pitch, dw, dh, depthImage.pixels());
        sample.depth->releaseAccess();

        // The device's UV map describes the images as delivered. Once either stream is undistorted
        // here, its positions no longer fit, so they are computed from the intrinsics and the
        // transform instead.
        if (!rectifyDepth && !rectifyColor) {
            if (!projection || projection->queryUVMap(*sample.depth, uv.data()) < 0)
                continue;
            RealSenseConversion::mappingFromUV(uv.data(), depthImage.pixels(), dw, dh, colorInfo.width,
                                               colorInfo.height, mappingImage.pixels());
        } else {
            RealSenseConversion::mappingByRegistration(depthImage.pixels(), dw, dh, m_depthIntrinsics,
                                                       m_depthToColor, m_colorIntrinsics, colorInfo.width,
                                                       colorInfo.height, mappingImage.pixels());
        }

        data = rs::ImageData();
        if (sample.color->acquireAccess(data) < 0 || !data.plane)
            continue;
        // Follows the delivered image rather than the chosen format. Zero marks a layout the
        // converters cannot read, and both calls are then left out.
        const int bytesPerPixel = colorInfo.pixelFormat == rs::PixelRGB24   ? 3
                                  : colorInfo.pixelFormat == rs::PixelRGB32 ? 4
                                                                            : 0;
        if (bytesPerPixel && rectifyColor)
            RealSenseConversion::undistortColor(data.plane, data.pitch, bytesPerPixel, cw, ch,
                                                m_data->colorMap1, m_data->colorMap2, colorImage.pixels());
        else if (bytesPerPixel)
            RealSenseConversion::convertColor(data.plane, data.pitch, bytesPerPixel, cw, ch,
                                              colorImage.pixels());
        sample.color->releaseAccess();
        // The camera images are given back before the frame is reported, so slow receivers do not
        // hold on to them.
        sample.releaseImages();

        // The frame only points to the images local to this function, and the next sample
        // overwrites their pixels.
        RGBDFrame frame;
        frame.sensor = FrameSender::live(this);
        frame.colorImage = &colorImage;
        frame.depthImage = &depthImage;
        frame.mappingImage = &mappingImage;
        notifyFrame(frame);
    }
}

} // namespace Quendrix
