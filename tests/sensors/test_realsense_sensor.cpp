// RealSense sensor on a scripted device layer: enumeration, opening, formats, colour properties,
// settings, projection set-up and the capture thread; and the null layer that finds nothing.

#include "fakerealsense.h"
#include "logcapture.h"
#include "sensorformats.h"

#include "core/properties.h"
#include "sensors/realsensebackend.h"
#include "sensors/realsensesensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace Quendrix;
using namespace QxTest;
namespace rs = Quendrix::RealSense;

namespace {

// Expected in both mapping coordinates of a depth pixel that has no colour partner. Infinity
// equals itself, so EXPECT_EQ works on it, which it would not with NaN.
const float Inf = std::numeric_limits<float>::infinity();

/// Installs a scripted layer for the life of the fixture; one implementation with one camera.
class RealSenseTest : public ::testing::Test
{
  protected:
    // Must stay the first member: world and camera below are initialised from it, and members are
    // built in order of declaration.
    ScopedFakeRealSense fake;

    /// A small camera: depth 4 x 3 at 30, colour 3 x 2 at 30 (24 and 32 bit).
    void smallCamera()
    {
        // Both colour modes are paired with this one depth mode, so choosing 24 or 32 bit colour
        // never changes the depth side.
        const rs::StreamProfile depth = profile(4, 3, rs::PixelDepth16, 30);
        camera->combinedProfiles = {combined(profile(3, 2, rs::PixelRGB32, 30), depth),
                                    combined(profile(3, 2, rs::PixelRGB24, 30), depth)};
        // The focal lengths and the depth and colour values differ from each other, so a mix-up of
        // x with y or of depth with colour shows in the matrices.
        camera->properties = {{rs::DepthFocalLengthX, 10},   {rs::DepthFocalLengthY, 11},
                              {rs::DepthPrincipalPointX, 2}, {rs::DepthPrincipalPointY, 1},
                              {rs::ColorFocalLengthX, 20},   {rs::ColorFocalLengthY, 21},
                              {rs::ColorPrincipalPointX, 1}, {rs::ColorPrincipalPointY, 0.5f}};
    }

    // Uses EXPECT rather than ASSERT because the function returns a value. If opening fails, the
    // test is marked as failed but goes on with the unopened sensor.
    std::unique_ptr<PCSDKRGBDSensor> openSensor()
    {
        auto sensor = std::make_unique<PCSDKRGBDSensor>("0 0", "");
        EXPECT_TRUE(sensor->open());
        return sensor;
    }

    // Gives an open sensor with both formats chosen, ready to start. The depth format only gets
    // stored; the colour format that follows completes the pair and makes the sensor apply a
    // profile. Tests may still change calibration and properties afterwards, because these are
    // read later, during the projection set-up.
    std::unique_ptr<PCSDKRGBDSensor> readySensor()
    {
        smallCamera();
        auto sensor = openSensor();
        EXPECT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 4, 3, 30)));
        EXPECT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 3, 2, 30)));
        return sensor;
    }

    std::shared_ptr<FakeWorld> world = fake.world;
    std::shared_ptr<FakeCamera> camera = fake.camera;
};

// Packs the values row by row without padding, so the pitch is exactly two bytes per pixel. The
// caller must pass width * height values; the count is not checked here.
FakeImageSpec depthImage(const std::vector<std::uint16_t>& values, int width, int height)
{
    FakeImageSpec s;
    s.width = width;
    s.height = height;
    s.format = rs::PixelDepth16;
    s.pitch = width * 2;
    s.bytes.resize(values.size() * 2);
    std::memcpy(s.bytes.data(), values.data(), s.bytes.size());
    return s;
}

/// B, G, R(, X) bytes from R, G, B triples.
FakeImageSpec colorImage(const std::vector<std::uint8_t>& rgb, int width, int height, bool thirtyTwoBit)
{
    // The triple 1, 2, 3 becomes the bytes 3, 2, 1, and in 32-bit form 3, 2, 1, 0xEE. The filler
    // is not zero, so a conversion that takes the fourth byte for a colour gives visibly wrong
    // pixels.
    FakeImageSpec s;
    s.width = width;
    s.height = height;
    s.format = thirtyTwoBit ? rs::PixelRGB32 : rs::PixelRGB24;
    const int bpp = thirtyTwoBit ? 4 : 3;
    s.pitch = width * bpp;
    // The bound i + 2 stops before an incomplete last triple, so no read goes past the end.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        s.bytes.push_back(rgb[i + 2]);
        s.bytes.push_back(rgb[i + 1]);
        s.bytes.push_back(rgb[i]);
        if (thirtyTwoBit)
            s.bytes.push_back(0xEE);
    }
    return s;
}

/// Keeps copies of the frames it gets.
class FrameCollector : public RGBDListener
{
  public:
    // The timestamps start at 1 and the pose flag at true, the opposite of what the tests expect,
    // so a field the callback failed to fill cannot pass by chance.
    struct Copy
    {
        FrameSender sender;
        std::vector<unsigned short> depth;
        std::vector<unsigned char> color;
        std::vector<float> mapping;
        std::uint64_t depthTimestamp = 1, colorTimestamp = 1;
        bool pose = true;
    };
    // Runs on the capture thread while the test thread waits. The pixels are copied here, so the
    // test can look at them after the callback has returned and further frames have come in. A
    // depth image is required; colour and mapping may be null and then leave their vectors empty.
    void onNewFrame(const RGBDFrame* frame) override
    {
        Copy c;
        c.sender = frame->sensor;
        const auto* d = frame->depthImage;
        // Depth has one value per pixel, colour three and the mapping two. The cast to size_t
        // comes before the multiplication, so the product is not formed in int.
        c.depth.assign(d->pixels(), d->pixels() + std::size_t(d->width()) * std::size_t(d->height()));
        if (frame->colorImage) {
            const auto* col = frame->colorImage;
            c.color.assign(col->pixels(),
                           col->pixels() + std::size_t(col->width()) * std::size_t(col->height()) * 3);
        }
        if (frame->mappingImage) {
            const auto* m = frame->mappingImage;
            c.mapping.assign(m->pixels(),
                             m->pixels() + std::size_t(m->width()) * std::size_t(m->height()) * 2);
        }
        c.depthTimestamp = frame->depthTimestamp;
        c.colorTimestamp = frame->colorTimestamp;
        c.pose = frame->pose != nullptr;
        {
            // The copy is finished before the lock is taken, so the lock covers only the move into
            // the list. It is released before notify_all, so a woken waiter does not run straight
            // into a held mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.push_back(std::move(c));
        }
        m_changed.notify_all();
    }
    // Counts without taking the mutex, which is why errors is atomic.
    void onFrameError(int) override { ++errors; }

    // Returns true once at least n frames have arrived, or false after 20 seconds, so a missing
    // frame fails a test instead of hanging it. The predicate is checked before sleeping, so
    // frames that came in before the call count too, and a spurious wake-up does no harm.
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_frames.size() >= n; });
    }
    // Hands out a copy made under the lock, so the caller can loop over it even if more frames
    // arrive.
    std::vector<Copy> frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::atomic<int> errors{0};

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Copy> m_frames;
};

} // namespace

// Null layer ---------------------------------------------------------------------------------------

TEST(RealSenseNullBackend, FindsNothingAndCannotMakeSensors)
{
    // This test does not use the fixture, so no scripted layer is installed and the null layer
    // answers.
    rs::setBackend(nullptr);
    // The entry already in the list must survive: enumeration appends and does not clear, even
    // when it finds nothing.
    std::vector<RGBDSensor*> list(1, nullptr);
    EXPECT_EQ(PCSDKRGBDSensor::enumerate(list), 0);
    EXPECT_EQ(list.size(), 1u);

    // Has to exist before the sensor is constructed, since the message is logged during
    // construction.
    QxTest::LogCapture log;
    try {
        PCSDKRGBDSensor sensor("0 0", "");
        ADD_FAILURE() << "constructed without a session";
    } catch (const std::runtime_error& e) {
        // The exception text has no full stop, while the logged message has one; both are matched
        // as they are.
        EXPECT_STREQ(e.what(), "PXC initialization failed");
    }
    EXPECT_TRUE(log.hasError("PXC initialization failed.")) << log.all();
}

// Enumeration and opening ---------------------------------------------------------------------------

TEST_F(RealSenseTest, EnumerateAppendsDevicesWithColourAndDepth)
{
    camera->name = u"Cam\u0141"; // narrowed to the low byte: 'A'
    // A device that is left out still uses up its number. This camera is second and gets skipped,
    // so the one after it is listed as "0 2" and not "0 1".
    auto colorOnlyCamera = std::make_shared<FakeCamera>();
    colorOnlyCamera->streams = 1;
    auto third = std::make_shared<FakeCamera>();
    third->name = u"Third";
    third->streams = 7;
    world->implementations[0].cameras.push_back(colorOnlyCamera);
    world->implementations[0].cameras.push_back(third);
    // An implementation that cannot create a capture contributes no devices but keeps its place in
    // the count, so the next one's camera is "2 0".
    FakeImplementation broken;
    broken.captureCreatable = false;
    broken.cameras.push_back(std::make_shared<FakeCamera>());
    world->implementations.push_back(broken);
    FakeImplementation other;
    other.cameras.push_back(std::make_shared<FakeCamera>());
    other.cameras.back()->name = u"";
    world->implementations.push_back(other);

    std::vector<RGBDSensor*> list(1, nullptr);
    // Three devices are added, yet the result is 4: it equals the length of the list, including
    // the null entry that was there before.
    EXPECT_EQ(PCSDKRGBDSensor::enumerate(list), 4);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], nullptr);
    std::vector<std::pair<std::string, std::string>> found;
    for (std::size_t i = 1; i < list.size(); ++i)
        found.emplace_back(list[i]->getUuid(), list[i]->getName());
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"0 0", "CamA"}, {"0 2", "Third"}, {"2 0", "Intel RealSense"}}));
    // Each sensor has its own session with the coordinate system set; the listing session not.
    EXPECT_EQ(world->sessions, 4);
    EXPECT_EQ(world->coordinateSystems, std::vector<std::uint32_t>(3, 0x200));
    // The caller owns the listed sensors and must delete them. Deleting the null first entry does
    // nothing.
    for (RGBDSensor* s : list)
        delete s;
}

TEST_F(RealSenseTest, RefusedCoordinateSystemIsOnlyAWarning)
{
    // Set before the sensor is built, because the coordinate system is requested in the
    // constructor; the warning is already in the log before open is called.
    world->coordinateStatus = rs::Failed;
    QxTest::LogCapture log;
    PCSDKRGBDSensor sensor("0 0", "Named");
    EXPECT_TRUE(log.contains("Could not set coordinate system"));
    EXPECT_EQ(sensor.getName(), "Named");
    EXPECT_TRUE(sensor.open());
    EXPECT_EQ(sensor.getName(), "Camera"); // the device's own name once open
}

TEST_F(RealSenseTest, OpenNeedsAReadableIdentifierOfAnExistingDevice)
{
    // An identifier is two numbers, the implementation and the device within it. Text, a missing
    // second number, indices past the end and a negative index are all accepted by the constructor
    // and only make open fail.
    for (const char* id : {"abc", "1", "", "0 x", "0 5", "9 0", "-1 0"}) {
        PCSDKRGBDSensor sensor(id, "");
        EXPECT_FALSE(sensor.open()) << id;
        EXPECT_FALSE(sensor.isOpen()) << id;
    }
    PCSDKRGBDSensor sensor("0 0", "");
    EXPECT_TRUE(sensor.open());
    // Opening a sensor that is already open succeeds again.
    EXPECT_TRUE(sensor.open());
    EXPECT_TRUE(sensor.isOpen());
    EXPECT_TRUE(camera->propertyWrites.empty()); // no laser-power property: nothing set
}

TEST_F(RealSenseTest, OpenSetsLaserPowerToItsMaximum)
{
    rs::PropertyInfo laser;
    laser.minimum = 0;
    laser.maximum = 16.7f;
    camera->infos[rs::LaserPower] = laser;
    camera->properties[rs::LaserPower] = 1;
    auto sensor = openSensor();
    ASSERT_EQ(camera->propertyWrites.size(), 1u);
    // The maximum 16.7 is cut to a whole number before it is written, giving 16 and not 17, so the
    // written value does not exceed the device's limit.
    EXPECT_EQ(camera->propertyWrites[0], std::make_pair(int(rs::LaserPower), 16.0f));
}

// Formats ------------------------------------------------------------------------------------------

TEST_F(RealSenseTest, FormatListsFilterTheProfiles)
{
    camera->depthProfiles = {depthOnly(profile(640, 480, rs::PixelDepth16, 30)),
                             depthOnly(profile(320, 240, rs::PixelDepth16, 60))};
    camera->colorProfiles = {
        colorOnly(profile(640, 480, rs::PixelRGB32, 30)), // also offered with 24 bit: dropped
        colorOnly(profile(640, 480, rs::PixelRGB24, 30)),
        colorOnly(profile(1280, 720, rs::PixelRGB32, 30)), // 32 bit only: kept
        colorOnly(profile(960, 540, rs::PixelRGB24, 30, rs::UnlistedColorOption)),
        colorOnly(profile(320, 240, 0x00010004, 30)), // another pixel format
        colorOnly(profile(640, 480, rs::PixelRGB32, 60)),
    };
    // Without an open device there is nothing to ask, so both lists are refused.
    PCSDKRGBDSensor closed("0 0", "");
    std::vector<SensorFormat> depth, color;
    EXPECT_FALSE(closed.getDepthFormats(depth));
    EXPECT_FALSE(closed.getColorFormats(color));

    auto sensor = openSensor();
    // Put in beforehand to show that the formats are appended: it is still the first entry
    // afterwards.
    depth.emplace_back(SensorFormat::Depth, 1, 1, 1);
    ASSERT_TRUE(sensor->getDepthFormats(depth));
    ASSERT_TRUE(sensor->getColorFormats(color));
    // Each string reads type:width x height@rate, with type 0 for 24-bit colour, 1 for 32-bit
    // colour and 2 for depth.
    EXPECT_EQ(modes(depth), (std::vector<std::string>{"2:1x1@1", "2:640x480@30", "2:320x240@60"}));
    // A 32-bit mode is dropped only if a 24-bit one has the same size and the same rate. So
    // 640x480 at 30 appears once, as type 0, while the 32-bit 640x480 at 60 stays because the
    // 24-bit mode runs at 30.
    EXPECT_EQ(modes(color), (std::vector<std::string>{"0:640x480@30", "1:1280x720@30", "1:640x480@60"}));
}

TEST_F(RealSenseTest, FormatSelectionChoosesACombinedProfile)
{
    const rs::StreamProfile depthVga = profile(640, 480, rs::PixelDepth16, 30);
    // The first pair matches neither VGA format and must be passed over. The other two share the
    // depth mode and differ in colour format and rate, so the colour request decides between them.
    camera->combinedProfiles = {
        combined(profile(1280, 720, rs::PixelRGB24, 30), profile(320, 240, rs::PixelDepth16, 60)),
        combined(profile(640, 480, rs::PixelRGB32, 30), depthVga),
        combined(profile(640, 480, rs::PixelRGB24, 60), depthVga)};
    auto sensor = openSensor();

    // Depth alone: found, but nothing is applied before the colour format.
    EXPECT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 640, 480, 30)));
    EXPECT_TRUE(camera->appliedProfiles.empty());
    EXPECT_EQ(sensor->getDepthWidth(), 640);

    // A mode no profile offers is forgotten again.
    EXPECT_FALSE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 800, 600, 30)));
    EXPECT_EQ(sensor->getColorWidth(), -1);

    // The profile's rate must reach the requested one; the first match is applied.
    ASSERT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 640, 480, 45)));
    ASSERT_EQ(camera->appliedProfiles.size(), 1u);
    EXPECT_EQ(camera->appliedProfiles[0].color.minFrameRate, 60);

    // Size and rate are not enough: the 24-bit profile at 60 would satisfy a rate of 30, but the
    // pixel format must match too, so the 32-bit profile is applied.
    ASSERT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color32, 640, 480, 30)));
    ASSERT_EQ(camera->appliedProfiles.size(), 2u);
    EXPECT_EQ(camera->appliedProfiles[1].color.pixelFormat, rs::PixelRGB32);

    // 320 x 240 depth exists only together with 1280 x 720 colour. Both streams have to come from
    // one combined profile, so the stored colour format rules it out.
    EXPECT_FALSE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 320, 240, 30))); // colour 640 x 480
    EXPECT_EQ(sensor->getDepthWidth(), -1);
    EXPECT_EQ(sensor->getDepthHeight(), -1);

    // A refused profile keeps the stored format.
    camera->refuseProfileSet = true;
    EXPECT_FALSE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 640, 480, 30)));
    EXPECT_EQ(sensor->getDepthWidth(), 640);

    // Closing forgets both formats.
    EXPECT_TRUE(sensor->close());
    EXPECT_EQ(sensor->getDepthWidth(), -1);
    EXPECT_EQ(sensor->getColorWidth(), -1);
}

// Properties and settings -------------------------------------------------------------------------

TEST_F(RealSenseTest, ColourPropertiesReportUnsupportedAs32767)
{
    // Fractions are cut towards zero when read: -5.9 gives -5 and 12.9 gives 12. The range limits
    // behave alike, with -64.5 becoming -64 and 64.9 becoming 64.
    camera->properties = {{rs::ColorExposure, -5.9f}, {rs::ColorBrightness, 12.9f}};
    rs::PropertyInfo brightness;
    brightness.minimum = -64.5f;
    brightness.maximum = 64.9f;
    brightness.step = 1;
    brightness.defaultValue = 0;
    camera->infos[rs::ColorBrightness] = brightness;
    auto sensor = openSensor();

    EXPECT_EQ(sensor->getColorProperty(rs::ColorBrightness), 12);
    EXPECT_EQ(sensor->getColorProperty(rs::ColorHue), 32767);
    const ColorPropertyRange range = sensor->getColorPropertyInfo(rs::ColorBrightness);
    EXPECT_EQ(range.minimum, -64);
    EXPECT_EQ(range.maximum, 64);
    EXPECT_EQ(range.step, 1);
    EXPECT_EQ(range.defaultValue, 0);
    const ColorPropertyRange none = sensor->getColorPropertyInfo(rs::ColorHue);
    EXPECT_EQ(none.minimum, 32767);
    EXPECT_EQ(none.maximum, 32767);
    // An unsupported property has step 0, unlike the other three fields, which hold 32767.
    EXPECT_EQ(none.step, 0);
    EXPECT_EQ(none.defaultValue, 32767);
    EXPECT_TRUE(sensor->isColorPropertySupported(rs::ColorBrightness));
    EXPECT_FALSE(sensor->isColorPropertySupported(rs::ColorHue));

    EXPECT_EQ(sensor->getExposure(), -5);
    EXPECT_TRUE(sensor->supportsExposure());
    // Exposure exists on this camera, so the write succeeds and reads back. Gain does not, so its
    // setter returns false and its getter gives 32767.
    EXPECT_TRUE(sensor->setExposure(33));
    EXPECT_EQ(sensor->getExposure(), 33);
    EXPECT_EQ(sensor->getGain(), 32767);
    EXPECT_FALSE(sensor->supportsGain());
    EXPECT_FALSE(sensor->setGain(3));
    // Both automatic modes are reported as supported although this camera has no white balance
    // property, so the answer does not depend on the property being there.
    EXPECT_TRUE(sensor->supportsAutoWhiteBalance());
    EXPECT_TRUE(sensor->supportsAutoExposure());

    sensor->setColorProperty(rs::ColorBrightness, 20);
    EXPECT_EQ(sensor->getColorProperty(rs::ColorBrightness), 20);
    sensor->resetColorProperties();
    // Exactly one reset is sent, for the colour stream as a whole; the properties are not written
    // back one by one.
    EXPECT_EQ(camera->resets, std::vector<int>{rs::ColorStream});
}

TEST_F(RealSenseTest, AutomaticModes)
{
    camera->properties[rs::ColorWhiteBalance] = 4000;
    // Exposure gets mode 2 and white balance mode 1 because the two are judged differently: for
    // exposure 2 counts as on, for white balance it does not.
    camera->autoModes = {{rs::ColorExposure, 2}, {rs::ColorWhiteBalance, 1}};
    auto sensor = openSensor();
    EXPECT_TRUE(sensor->getAutoExposure()); // any non-zero mode
    EXPECT_TRUE(sensor->getAutoWhiteBalance());
    camera->autoModes[rs::ColorWhiteBalance] = 2;
    EXPECT_FALSE(sensor->getAutoWhiteBalance()); // only mode 1

    // Switching off is stored as mode 0 and switching on as mode 1. The named method and the
    // general one act on the same mode.
    EXPECT_TRUE(sensor->setAutoExposure(false));
    EXPECT_EQ(sensor->getColorPropertyAuto(rs::ColorExposure), 0);
    sensor->setColorPropertyAuto(rs::ColorExposure, true);
    EXPECT_EQ(camera->autoModes[rs::ColorExposure], 1);

    // A camera refusing the automatic mode gets a fixed white balance when it is switched off.
    camera->refusedAuto = {rs::ColorWhiteBalance, rs::ColorExposure};
    EXPECT_FALSE(sensor->setAutoWhiteBalance(true));
    EXPECT_EQ(camera->properties[rs::ColorWhiteBalance], 4000);
    // The call reports failure because the mode was refused, but it has still replaced 4000 by the
    // fixed 5000. The refused attempt to switch on, just before, left 4000 alone.
    EXPECT_FALSE(sensor->setAutoWhiteBalance(false));
    EXPECT_EQ(camera->properties[rs::ColorWhiteBalance], 5000);
    EXPECT_FALSE(sensor->setAutoExposure(true));
}

TEST_F(RealSenseTest, ConfigurationWritesEveryKey)
{
    // Each property holds ten times its id, so a value tells which property it was read from:
    // Contrast 30 comes from id 3. Id 10, the gain, is left out on purpose to get the unsupported
    // value.
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8})
        camera->properties[id] = float(id * 10);
    camera->autoModes = {{rs::ColorExposure, 1}, {rs::ColorWhiteBalance, 0}};

    PCSDKRGBDSensor closed("0 0", "");
    Properties nothing;
    // A sensor that is not open writes no keys at all, not even ones with the unsupported value.
    closed.configuration(&nothing);
    EXPECT_TRUE(nothing.paramNames().empty());

    auto sensor = openSensor();
    // A null target is accepted and ignored.
    sensor->configuration(nullptr);
    Properties out;
    sensor->configuration(&out);
    const std::map<std::string, int> expected{{"Exposure", 10},   {"Contrast", 30},  {"Brightness", 20},
                                              {"Hue", 50},        {"Gain", 32767},   {"Gamma", 60},
                                              {"Saturation", 40}, {"Sharpness", 80}, {"WhiteBalance", 70}};
    for (const auto& [key, value] : expected) {
        int got = 0;
        EXPECT_TRUE(out.param(key, got)) << key;
        EXPECT_EQ(got, value) << key;
    }
    bool autoExposure = false, autoWhiteBalance = true;
    EXPECT_TRUE(out.param("AutoExposure", autoExposure));
    EXPECT_TRUE(out.param("AutoWhiteBalance", autoWhiteBalance));
    EXPECT_TRUE(autoExposure);
    EXPECT_FALSE(autoWhiteBalance);
    // Nine numeric keys and two automatic ones, so an extra key would be noticed. Gain is written
    // even though it is unsupported.
    EXPECT_EQ(out.paramNames().size(), 11u);
}

TEST_F(RealSenseTest, ConfigureAppliesOnlyThePresentKeys)
{
    // Here id 10 is included, so all nine numeric keys have a property that can be written.
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 10})
        camera->properties[id] = 0;
    camera->autoModes = {{rs::ColorExposure, 1}, {rs::ColorWhiteBalance, 1}};

    Properties onlyAuto;
    onlyAuto.setParam("AutoExposure", false);
    PCSDKRGBDSensor closed("0 0", "");
    closed.configure(&onlyAuto); // not open: nothing
    EXPECT_EQ(camera->autoModes[rs::ColorExposure], 1);

    auto sensor = openSensor();
    sensor->configure(nullptr);
    sensor->configure(&onlyAuto);
    EXPECT_EQ(camera->autoModes[rs::ColorExposure], 0);
    EXPECT_EQ(camera->autoModes[rs::ColorWhiteBalance], 1);
    // Keys that are absent cause no write, so a partial set of settings does not put other
    // properties back to a default.
    EXPECT_TRUE(camera->propertyWrites.empty());

    Properties all;
    // Listed in the order in which the sensor is expected to write them, with rising values from
    // 100.
    const char* keys[] = {"Exposure", "Contrast",   "Brightness", "Hue",         "Gain",
                          "Gamma",    "Saturation", "Sharpness",  "WhiteBalance"};
    for (int i = 0; i < 9; ++i)
        all.setParam(keys[i], 100 + i);
    all.setParam("AutoWhiteBalance", false);
    sensor->configure(&all);
    std::vector<int> ids;
    for (const auto& [id, value] : camera->propertyWrites) {
        ids.push_back(id);
        // The id has just been added, so size() - 1 is the position of this write: the first must
        // carry 100 and the ninth 108.
        EXPECT_EQ(value, float(100 + int(ids.size()) - 1));
    }
    // Position i belongs to keys[i]: the third key, Brightness, goes to id 2. The camera accepts
    // the manual mode, so the fixed white balance of 5000 is not used and there is no tenth write.
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 2, 5, 10, 6, 4, 8, 7}));
    EXPECT_EQ(camera->autoModes[rs::ColorWhiteBalance], 0);
}

// Projection set-up -----------------------------------------------------------------------------------

TEST_F(RealSenseTest, ProjectionSetupWithoutProjectionUsesDeviceIntrinsics)
{
    auto sensor = readySensor();
    // Taken away after the sensor is ready but before the set-up, which is the step that asks for
    // it.
    camera->projection = false;
    sensor->setupProjection();
    Eigen::Matrix3d kd, kc;
    // Starts as zero, so the identity expected below must really have been written by the call.
    Eigen::Matrix4d t = Eigen::Matrix4d::Zero();
    ASSERT_TRUE(sensor->getDepthIntrinsics(kd));
    ASSERT_TRUE(sensor->getColorIntrinsics(kc));
    ASSERT_TRUE(sensor->getDepthToColorTransform(t));
    Eigen::Matrix3d expectedDepth, expectedColor;
    // Filled row by row: focal length x, 0, principal point x; then 0, focal length y, principal
    // point y; then 0, 0, 1. The numbers are those of smallCamera.
    expectedDepth << 10, 0, 2, 0, 11, 1, 0, 0, 1;
    expectedColor << 20, 0, 1, 0, 21, 0.5, 0, 0, 1;
    EXPECT_EQ(kd, expectedDepth);
    EXPECT_EQ(kc, expectedColor);
    EXPECT_EQ(t, Eigen::Matrix4d::Identity());
    EXPECT_FALSE(sensor->rectifiesDepth());
    EXPECT_FALSE(sensor->rectifiesColor());
}

TEST_F(RealSenseTest, ProjectionSetupReadsTheCalibration)
{
    auto sensor = readySensor();
    // The arguments are focal length x and y, then principal point x and y.
    camera->depthCalibration = calibration(300, 301, 160, 120);
    camera->colorCalibration = calibration(600, 610, 320, 240);
    camera->colorTransform.translation[0] = 25;
    camera->colorTransform.translation[2] = -1;
    camera->colorTransform.rotation[0][1] = 0.5f;
    QxTest::LogCapture log;
    sensor->setupProjection();

    EXPECT_TRUE(sensor->rectifiesDepth());
    EXPECT_TRUE(sensor->rectifiesColor());
    // The log shows the calibration as read, so colour appears as 600 610 although the matrix
    // below uses 610 twice. The spelling has to match the logged text.
    EXPECT_TRUE(log.contains("Depth intrinsices: 300 301 160 120")) << log.all();
    EXPECT_TRUE(log.contains("Color intrinsices: 600 610 320 240")) << log.all();
    Eigen::Matrix3d kd, kc;
    Eigen::Matrix4d t;
    sensor->getDepthIntrinsics(kd);
    sensor->getColorIntrinsics(kc);
    sensor->getDepthToColorTransform(t);
    Eigen::Matrix3d expectedDepth, expectedColor;
    // Depth keeps its two different focal lengths, 300 and 301; only colour is made equal.
    expectedDepth << 300, 0, 160, 0, 301, 120, 0, 0, 1;
    expectedColor << 610, 0, 320, 0, 610, 240, 0, 0, 1; // the larger focal length for both
    EXPECT_EQ(kd, expectedDepth);
    EXPECT_EQ(kc, expectedColor);
    Eigen::Matrix4d expectedTransform = Eigen::Matrix4d::Identity();
    // rotation[0][1] goes to row 0, column 1, so the rotation is not transposed. The translation
    // fills the last column with its numbers unchanged.
    expectedTransform(0, 1) = 0.5;
    expectedTransform(0, 3) = 25;
    expectedTransform(2, 3) = -1;
    EXPECT_EQ(t, expectedTransform);
}

TEST_F(RealSenseTest, ProjectionSetupLeavesStreamsTheDeviceRectifies)
{
    auto sensor = readySensor();
    camera->depthCalibration = calibration(300, 301, 160, 120);
    camera->colorCalibration = calibration(600, 610, 320, 240);
    // The device says it delivers rectified depth, so the depth calibration is not used: focal
    // length x is the device's 10 and not 300.
    camera->properties[rs::DepthRectifiedByDevice] = 1;
    camera->properties[rs::ColorRectifiedByDevice] = 32767; // unsupported counts as not rectified
    QxTest::LogCapture log;
    sensor->setupProjection();
    EXPECT_FALSE(sensor->rectifiesDepth());
    EXPECT_TRUE(sensor->rectifiesColor());
    EXPECT_FALSE(log.contains("Depth intrinsices: "));
    Eigen::Matrix3d kd;
    sensor->getDepthIntrinsics(kd);
    EXPECT_EQ(kd(0, 0), 10);

    // Without the colour calibration the transform stays the identity.
    camera->colorCalibration.reset();
    // Not zero, so an identity result shows that the transform was really left out. The repeated
    // set-up also has to undo the colour rectification of the first one.
    camera->colorTransform.translation[0] = 25;
    sensor->setupProjection();
    Eigen::Matrix4d t;
    sensor->getDepthToColorTransform(t);
    EXPECT_EQ(t, Eigen::Matrix4d::Identity());
    EXPECT_FALSE(sensor->rectifiesColor());
}

// Capture --------------------------------------------------------------------------------------------

TEST_F(RealSenseTest, StartAndStopFollowTheSensorState)
{
    smallCamera();
    auto sensor = openSensor();
    EXPECT_FALSE(sensor->start()); // no formats yet
    EXPECT_FALSE(sensor->stop());
    ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 4, 3, 30)));
    ASSERT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 3, 2, 30)));
    ASSERT_TRUE(sensor->start());
    EXPECT_FALSE(sensor->start());
    // No frame has been pushed, so the capture thread has nothing to work on; stop must still
    // return.
    EXPECT_TRUE(sensor->stop()); // while the device is silent
    EXPECT_FALSE(sensor->stop());
    // A stopped sensor keeps its formats and can be started again without choosing them anew.
    ASSERT_TRUE(sensor->start());
    sensor.reset(); // destroyed while running and silent

    PCSDKRGBDSensor closed("0 0", "");
    EXPECT_FALSE(closed.start());
    EXPECT_FALSE(closed.stop());
    EXPECT_FALSE(closed.grab(nullptr, nullptr));
}

TEST_F(RealSenseTest, FramesFromTheUvMap)
{
    auto sensor = readySensor();
    FrameCollector listener;
    // The listener is declared after the sensor and so is destroyed first; capture therefore has
    // to be stopped before the test ends.
    sensor->addListener(&listener);
    ASSERT_TRUE(sensor->start());

    const std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    FakeFrame frame;
    // Raw depth is multiplied by 10, so 1234 becomes 12340. 7000 would give 70000, which does not
    // fit in 16 bits, and comes out as 0, the value for no depth.
    frame.depth = depthImage({1234, 0, 7000, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 3);
    frame.color = colorImage(rgb, 3, 2, false);
    // Two floats per depth pixel, so pixel i starts at index 2 * i. The common value 0.5 lands on
    // colour position (1.5, 1), as 0.5 is scaled by the colour size of 3 x 2.
    frame.uv.assign(4 * 3 * 2, 0.5f);
    frame.uv[0] = 1; // (1, 1): one past the last colour pixel
    frame.uv[1] = 1;
    frame.uv[6] = 2.0f / 3; // (2/3, 1/2) -> (2, 1), the last pixel
    frame.uv[7] = 0.5f;
    // Only the first coordinate of pixel 4 is NaN, which is enough to leave the pixel without a
    // partner.
    frame.uv[8] = std::numeric_limits<float>::quiet_NaN();
    camera->push(frame);
    ASSERT_TRUE(listener.waitFor(1));

    // A 32-bit colour frame converts the same way.
    frame.color = colorImage(rgb, 3, 2, true);
    camera->push(frame);
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_TRUE(sensor->stop());

    for (const FrameCollector::Copy& f : listener.frames()) {
        EXPECT_EQ(f.sender.device, sensor.get());
        EXPECT_EQ(f.depth, (std::vector<unsigned short>{12340, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
        EXPECT_EQ(f.color, rgb);
        ASSERT_EQ(f.mapping.size(), 24u);
        EXPECT_EQ(f.mapping[0], Inf); // (1, 1)
        // Pixel 1 has a usable map entry of (0.5, 0.5), but its depth is 0, and that alone rules
        // out a partner.
        EXPECT_EQ(f.mapping[2], Inf); // no depth
        EXPECT_FLOAT_EQ(f.mapping[6], 2);
        EXPECT_FLOAT_EQ(f.mapping[7], 1);
        EXPECT_EQ(f.mapping[8], Inf); // NaN
        EXPECT_FLOAT_EQ(f.mapping[10], 1.5f);
        EXPECT_FLOAT_EQ(f.mapping[11], 1);
        EXPECT_EQ(f.depthTimestamp, 0u);
        EXPECT_EQ(f.colorTimestamp, 0u);
        EXPECT_FALSE(f.pose);
    }
}

TEST_F(RealSenseTest, FramesWithOwnRegistrationAndUndistortion)
{
    auto sensor = readySensor();
    // Distortion-free calibration: undistortion keeps every pixel; both cameras alike.
    camera->depthCalibration = calibration(10, 10, 1.5f, 1);
    // With equal focal lengths and no offset between the cameras the depth cancels out, and only
    // the principal points matter: x - 1.5 + 1 = x - 0.5 and y - 1 + 0.5 = y - 0.5.
    camera->colorCalibration = calibration(10, 10, 1, 0.5f);
    FrameCollector listener;
    sensor->addListener(&listener);
    ASSERT_TRUE(sensor->start());
    // The test does not call setupProjection, yet both flags are set: start has read the
    // calibration itself.
    ASSERT_TRUE(sensor->rectifiesDepth());
    ASSERT_TRUE(sensor->rectifiesColor());

    const std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (bool thirtyTwoBit : {false, true}) {
        // The uv map is left empty, so the mapping has to be computed from the calibration.
        FakeFrame frame;
        frame.depth = depthImage(std::vector<std::uint16_t>(12, 1000), 4, 3);
        // A depth pixel takes two bytes, so bytes 2 and 3 together are pixel 1.
        frame.depth.bytes[2] = 0; // pixel 1: no depth
        frame.depth.bytes[3] = 0;
        frame.color = colorImage(rgb, 3, 2, thirtyTwoBit);
        camera->push(frame);
    }
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_TRUE(sensor->stop());

    for (const FrameCollector::Copy& f : listener.frames()) {
        EXPECT_EQ(f.depth[0], 10000);
        EXPECT_EQ(f.depth[1], 0);
        EXPECT_EQ(f.color, rgb);
        // Depth pixel (x, y) lands on colour (x - 0.5, y - 0.5); the colour image is 3 x 2.
        EXPECT_EQ(f.mapping[0], Inf);            // (-0.5, -0.5)
        EXPECT_EQ(f.mapping[2], Inf);            // no depth
        // Pixel (1, 1) has index 1 * 4 + 1 = 5 in an image 4 wide, and its mapping pair starts at
        // twice that.
        EXPECT_FLOAT_EQ(f.mapping[2 * 5], 0.5f); // (1, 1)
        EXPECT_FLOAT_EQ(f.mapping[2 * 5 + 1], 0.5f);
        EXPECT_EQ(f.mapping[2 * 7], Inf); // (3, 1) -> 2.5 > 3 - 1
    }
}

TEST_F(RealSenseTest, UnusableSamplesAreSkippedSilently)
{
    auto sensor = readySensor();
    FrameCollector listener;
    sensor->addListener(&listener);
    ASSERT_TRUE(sensor->start());

    // Serves as the pattern for the bad frames, each of which gets a single defect, so each cause
    // of skipping is tested by itself.
    FakeFrame good;
    good.depth = depthImage(std::vector<std::uint16_t>(12, 5), 4, 3);
    good.color = colorImage(std::vector<std::uint8_t>(18, 9), 3, 2, false);
    good.uv.assign(24, 0.0f);

    FakeFrame failedSync = good;
    failedSync.failSync = true;
    FakeFrame noAccess = good;
    noAccess.depth.refuseAccess = true;
    FakeFrame colorNoAccess = good;
    colorNoAccess.color.refuseAccess = true;
    FakeFrame wrongSize = good;
    // A valid image in itself, but 3 x 2 where the chosen depth format is 4 x 3.
    wrongSize.depth = depthImage(std::vector<std::uint16_t>(6, 5), 3, 2);
    FakeFrame noUv = good;
    // This camera has no calibration to compute a mapping from, so a frame without a uv map cannot
    // be used.
    noUv.uv.clear();
    for (const FakeFrame& f : {failedSync, noAccess, colorNoAccess, wrongSize, noUv})
        camera->push(f);
    // Changed after the copies were made, so the bad frames carry 5 and this one 6. The expected
    // 60 below thus proves which frame got through.
    good.depth = depthImage(std::vector<std::uint16_t>(12, 6), 4, 3);
    camera->push(good);

    // The usable frame is pushed last, so by the time it arrives the five before it have been
    // dealt with and the count of one is final.
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_TRUE(sensor->stop());
    std::vector<FrameCollector::Copy> frames = listener.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].depth[0], 60);
    // Skipped samples are not reported to listeners as frame errors either.
    EXPECT_EQ(listener.errors, 0);
}
