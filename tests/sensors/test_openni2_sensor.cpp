// OpenNI2 sensor on the real runtime with the scripted driver: enumeration, models, formats,
// intrinsics, colour-camera controls and settings.

#include "logcapture.h"
#include "openni2testing.h"
#include "sensorformats.h"

#include "core/properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Quendrix;
using QxTest::makeSensor;
using QxTest::modes;
using QxTest::uniqueUri;
using QxTestDriver::DeviceScript;
using QxTestDriver::Mode;

namespace {

// Builds a device description for one camera. The URI comes from uniqueUri with the given
// vendor/product prefix, so the model can still be read from it while two scripts with the same
// prefix stay separate devices. Fields not set here keep the DeviceScript defaults, and a test
// changes them before the script is handed to makeSensor or addDevice.
DeviceScript script(const std::string& vendorProduct, const std::string& name = "Test camera")
{
    DeviceScript s;
    s.uri = uniqueUri(vendorProduct);
    s.name = name;
    return s;
}

} // namespace

// Four scripts are registered with five addDevice calls, because one of them is added twice under
// the same URI. Two of the four may come out of the enumeration: the one without a depth sensor
// and the one that cannot be opened are left out.
TEST(OpenNI2Enumerate, ListsEachUsableDeviceOnceAndEmptiesTheList)
{
    DeviceScript astra = script("2bc5/0401", "Astra");
    DeviceScript twice = script("1d27/0601");
    DeviceScript colorOnly = script("1d27/0602");
    colorOnly.depthSensor = false;
    DeviceScript broken = script("1d27/0603");
    broken.openable = false;
    for (const DeviceScript& s : {astra, twice, twice, colorOnly, broken})
        QxTestDriver::addDevice(s);

    std::vector<RGBDSensor*> out(1, nullptr); // not the caller's sensor: must vanish, not be deleted
    const int count = OpenNI2RGBDSensor::enumerate(out);
    QX_REQUIRE_TEST_DRIVER();
    // The count is compared with the list and not with a fixed 2, so other devices known to the
    // driver do not break the test.
    EXPECT_EQ(count, int(out.size()));

    // Counts sensors per URI. A device listed twice would show up here as 2, and a missing one as
    // 0.
    std::map<std::string, int> seen;
    for (RGBDSensor* sensor : out) {
        ASSERT_NE(sensor, nullptr);
        auto* ni = dynamic_cast<OpenNI2RGBDSensor*>(sensor);
        ASSERT_NE(ni, nullptr);
        ++seen[ni->uri()];
        EXPECT_FALSE(ni->isOpen());
    }
    EXPECT_EQ(seen[astra.uri], 1);
    EXPECT_EQ(seen[twice.uri], 1);
    EXPECT_EQ(seen.count(colorOnly.uri), 0u);
    EXPECT_EQ(seen.count(broken.uri), 0u);
    // Every device opened for the check was closed again.
    for (const DeviceScript& s : {astra, twice, colorOnly})
        EXPECT_EQ(QxTestDriver::status(s.uri).openCount, 0) << s.uri;

    // The caller owns the sensors that enumerate puts into the list and has to delete them.
    for (RGBDSensor* sensor : out)
        delete sensor;
}

// The model comes from the vendor and product ids alone, so no device has to exist. Both the
// "2bc5/0401@1/4" form and the Windows form with "vid_2bc5&pid_0401" must give the same number, in
// upper or lower case.
TEST(OpenNI2Model, RecognisedFromBothUriFormsIgnoringCase)
{
    struct Case
    {
        const char* uri;
        // Products 0401, 0402 and 0403 of vendor 2bc5 give 2, 3 and 4. Anything else gives 0,
        // including an empty URI. Model 1 cannot come from here, since it needs the device name
        // that is read at open.
        int model;
    };
    const Case cases[] = {
        {"2bc5/0401@1/4", 2},
        {"2BC5/0402@3/12", 3},
        {"2bc5/0403@2/9", 4},
        {"\\\\?\\usb#vid_2bc5&pid_0401&mi_00#7&1ff7e6b1&0&0000#{c3b5f022}", 2},
        {"\\\\?\\USB#VID_2BC5&PID_0402&MI_00#7&2a&0&0000", 3},
        {"\\\\?\\usb#vid_2bc5&pid_0403&mi_00#7&3b&0&0000", 4},
        {"045e/02ae@1/5", 0}, // a Kinect is only known by its name
        {"1d27/0601@1/6", 0},
        {"2bc5/0501@1/7", 0}, // another product of the vendor
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenNI2RGBDSensor::modelFromUri(c.uri), c.model) << c.uri;
}

// The model has two sources. Before open there is just the URI, which gives 0 for this camera;
// open reads the device's name and raises the model to 1. Code that depends on the model must
// therefore not cache it before open.
TEST(OpenNI2Model, KinectRecognisedByNameAtOpen)
{
    DeviceScript kinect = script("045e/02ae", "Kinect");
    kinect.vendor = "Microsoft";
    auto sensor = makeSensor(kinect);
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_EQ(sensor->model(), 0);
    ASSERT_TRUE(sensor->open());
    EXPECT_EQ(sensor->model(), 1);
    EXPECT_EQ(sensor->getName(), "Microsoft Kinect");
    EXPECT_EQ(sensor->getUuid(), kinect.uri);
}

TEST(OpenNI2Open, PreparesStreamsRegistrationAndSynchronisation)
{
    // Pairs a device with the stream synchronisation expected of it: off for the 1d27 camera, on
    // for the two 2bc5 models.
    struct Case
    {
        const char* vendorProduct;
        bool synchronised;
    };
    for (const Case& c : {Case{"1d27/0601", false}, Case{"2bc5/0401", true}, Case{"2bc5/0403", true}}) {
        SCOPED_TRACE(c.vendorProduct);
        DeviceScript s = script(c.vendorProduct);
        auto sensor = makeSensor(s);
        QX_REQUIRE_TEST_DRIVER();
        ASSERT_TRUE(sensor->open());
        EXPECT_TRUE(sensor->isOpen());
        EXPECT_TRUE(sensor->open()); // already open
        EXPECT_TRUE(sensor->hasColor());
        // A copy of the driver's state at this moment, which is why it is fetched again after
        // close.
        QxTestDriver::DeviceStatus st = QxTestDriver::status(s.uri);
        // Still 1 after two calls of open: the second call reports success without opening the
        // device again.
        EXPECT_EQ(st.openCount, 1);
        EXPECT_TRUE(st.depthStream);
        EXPECT_TRUE(st.colorStream);
        EXPECT_EQ(st.depthMirroring, 0);
        EXPECT_EQ(st.colorMirroring, 0);
        EXPECT_EQ(st.registration, 1);

        // The runtime groups the streams for synchronisation once both run.
        ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 640, 480, 30)));
        ASSERT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 640, 480, 30)));
        ASSERT_TRUE(sensor->start());
        EXPECT_EQ(QxTestDriver::status(s.uri).syncEnabled, c.synchronised);
        EXPECT_TRUE(sensor->stop());

        // After close the device must be released as well as both streams, so the driver's
        // counters are checked and not just the sensor's own isOpen.
        EXPECT_TRUE(sensor->close());
        st = QxTestDriver::status(s.uri);
        EXPECT_FALSE(sensor->isOpen());
        EXPECT_EQ(st.openCount, 0);
        EXPECT_FALSE(st.depthStream);
        EXPECT_FALSE(st.colorStream);
    }
}

// Each case breaks one thing in an otherwise working script. Whatever step open fails at, it must
// undo the steps before it: no open device and no stream may remain, and the sensor must report
// itself closed.
TEST(OpenNI2Open, FailuresCloseTheDeviceAndAreLogged)
{
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so a case can hold its
        // change to the script directly.
        void (*change)(DeviceScript&);
        // A part of the expected log text is enough, as with "depth stream", because the line is
        // searched for this fragment.
        const char* message;
        // Chooses the expected level: true for an error, false for a warning. The two stream
        // failures are warnings, while a device that cannot be opened or refuses registration is
        // an error.
        bool error;
    };
    const Case cases[] = {
        {"unopenable", [](DeviceScript& s) { s.openable = false; },
         "OpenNI: Couldn't find supported device. ", true},
        {"no depth stream", [](DeviceScript& s) { s.depthStreamCreatable = false; }, "depth stream", false},
        {"no colour stream", [](DeviceScript& s) { s.colorStreamCreatable = false; },
         "OpenNI: Cannot open color device. ", false},
        {"registration refused", [](DeviceScript& s) { s.acceptRegistration = false; },
         "OpenNI: Cannot set image registration mode. ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script for each round, so that the change of one case does not carry over into
        // the next.
        DeviceScript s = script("1d27/0601");
        c.change(s);
        auto sensor = makeSensor(s);
        QX_REQUIRE_TEST_DRIVER();
        QxTest::LogCapture log;
        EXPECT_FALSE(sensor->open());
        EXPECT_FALSE(sensor->isOpen());
        std::optional<QxTest::LoggedLine> line = log.find(c.message);
        // Must be an assertion that ends the test, because the optional is dereferenced right
        // after it.
        ASSERT_TRUE(line.has_value()) << log.all();
        EXPECT_EQ(line->level, c.error ? log4cxx::Level::ERROR_INT : log4cxx::Level::WARN_INT);
        QxTestDriver::DeviceStatus st = QxTestDriver::status(s.uri);
        EXPECT_EQ(st.openCount, 0);
        EXPECT_FALSE(st.depthStream);
        EXPECT_FALSE(st.colorStream);
        // A sensor whose open failed must refuse to start.
        EXPECT_FALSE(sensor->start());
    }
}

// The device offers the same modes in every case, and the model decides what is listed. Models 2
// and 3 lose 1280x1024 depth and 1280x960 colour, model 4 loses just the large depth mode, and the
// unknown model keeps both.
TEST(OpenNI2Formats, ListsFollowTheModelLimits)
{
    // Each mode is pixel format, width, height and rate. The 101 modes are listed first, then
    // those 100 modes that add something new: 640x480@30 and 1280x1024@30 exist in both and appear
    // once, and 320x240@60 comes last although the device names it before 1280x1024. The 102 mode
    // is dropped.
    const std::vector<Mode> depthModes{{101, 640, 480, 30},   {100, 640, 480, 30},   {100, 320, 240, 60},
                                       {101, 1280, 1024, 30}, {100, 1280, 1024, 30}, {102, 160, 120, 30}};
    // The 201 mode is in none of the expected lists: a pixel format the sensor does not use is
    // skipped even if its size is small enough.
    const std::vector<Mode> colorModes{{200, 640, 480, 30}, {200, 1280, 960, 15}, {201, 320, 240, 30}};
    // Expected lists as text of the form "type:widthxheight@rate", where 2 is the depth type and 0
    // is 24-bit colour.
    struct Case
    {
        const char* vendorProduct;
        std::vector<std::string> depth;
        std::vector<std::string> color;
    };
    const Case cases[] = {
        {"1d27/0601", {"2:640x480@30", "2:1280x1024@30", "2:320x240@60"}, {"0:640x480@30", "0:1280x960@15"}},
        {"2bc5/0401", {"2:640x480@30", "2:320x240@60"}, {"0:640x480@30"}},
        {"2bc5/0402", {"2:640x480@30", "2:320x240@60"}, {"0:640x480@30"}},
        {"2bc5/0403", {"2:640x480@30", "2:320x240@60"}, {"0:640x480@30", "0:1280x960@15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendorProduct);
        DeviceScript s = script(c.vendorProduct);
        s.depthModes = depthModes;
        s.colorModes = colorModes;
        auto sensor = makeSensor(s);
        QX_REQUIRE_TEST_DRIVER();

        std::vector<SensorFormat> depth, color;
        // A closed sensor has no mode list to read, so both calls report failure.
        EXPECT_FALSE(sensor->getDepthFormats(depth));
        EXPECT_FALSE(sensor->getColorFormats(color));
        ASSERT_TRUE(sensor->open());

        // Appended after what the caller had.
        depth.emplace_back(SensorFormat::Depth, 1, 1, 1);
        ASSERT_TRUE(sensor->getDepthFormats(depth));
        ASSERT_TRUE(sensor->getColorFormats(color));
        // The caller's own 1x1 entry must stay in front of what the sensor adds.
        std::vector<std::string> expectedDepth{"2:1x1@1"};
        expectedDepth.insert(expectedDepth.end(), c.depth.begin(), c.depth.end());
        EXPECT_EQ(modes(depth), expectedDepth);
        EXPECT_EQ(modes(color), c.color);
    }
}

// Pixel format 101 carries tenths of a millimetre and 100 whole millimetres. The caller asks for a
// size and a rate, and the sensor picks the finer of the device formats that match.
TEST(OpenNI2Formats, DepthPrefersTenthsOfMillimetresAndFallsBackToMillimetres)
{
    DeviceScript s = script("1d27/0601");
    // The 100 mode stands first on purpose: 640x480@30 must still select 101, so the choice cannot
    // come from the device's order. 320x240@60 exists just as 100 and makes the sensor fall back.
    s.depthModes = {{100, 640, 480, 30}, {101, 640, 480, 30}, {100, 320, 240, 60}};
    auto sensor = makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(sensor->open());
    // The width is -1 as long as no format has been selected, even though the device already has a
    // current mode of its own.
    EXPECT_EQ(sensor->getDepthWidth(), -1);

    QxTest::LogCapture log;
    ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 640, 480, 30)));
    EXPECT_EQ(QxTestDriver::status(s.uri).depthMode.pixelFormat, 101);
    // The 2 in this message is the SensorFormat type, not the device's pixel format 101.
    EXPECT_TRUE(log.contains("Selected depth sensor format: 640 x 480 30 fps 2 pixel format")) << log.all();

    ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 320, 240, 60)));
    QxTestDriver::DeviceStatus st = QxTestDriver::status(s.uri);
    EXPECT_EQ(st.depthMode.pixelFormat, 100);
    EXPECT_EQ(st.depthMode.width, 320);
    EXPECT_EQ(sensor->getDepthWidth(), 320);
    EXPECT_EQ(sensor->getDepthHeight(), 240);

    // Cleared so that the next check sees messages of the refused request alone.
    log.clear();
    EXPECT_FALSE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 320, 240, 30))); // rate not offered
    EXPECT_TRUE(log.hasError("OpenNI: Depth sensor does not support desired format"));
    EXPECT_FALSE(sensor->setDepthFormat(SensorFormat(SensorFormat::Color24, 640, 480, 30)));
    EXPECT_EQ(sensor->getDepthWidth(), 320); // the selection stays
    EXPECT_EQ(QxTestDriver::status(s.uri).depthMode.width, 320);
}

// Covers three refusals that differ in how they show: a closed sensor, a colour type the sensor
// does not handle, and a size the device does not offer.
TEST(OpenNI2Formats, ColourSelectionAndRefusals)
{
    DeviceScript s = script("1d27/0601");
    auto sensor = makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_FALSE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 640, 480, 30))); // not open
    ASSERT_TRUE(sensor->open());

    QxTest::LogCapture log;
    // 32-bit colour is never a colour format of this sensor: refused before the device is asked.
    EXPECT_FALSE(sensor->setColorFormat(SensorFormat(SensorFormat::Color32, 320, 240, 30)));
    EXPECT_TRUE(log.empty()) << log.all();
    // The driver still has its starting mode of 640 pixels, which shows that the refused request
    // did not reach the device.
    EXPECT_EQ(QxTestDriver::status(s.uri).colorMode.width, 640);

    ASSERT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 320, 240, 30)));
    EXPECT_EQ(QxTestDriver::status(s.uri).colorMode.width, 320);
    EXPECT_EQ(sensor->getColorWidth(), 320);
    EXPECT_EQ(sensor->getColorHeight(), 240);
    EXPECT_TRUE(log.contains("Selected color sensor format: 320 x 240 30 fps 0 pixel format")) << log.all();

    EXPECT_FALSE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 800, 600, 30)));
    // Unlike the 32-bit request, this one has a valid type and fails in the search through the
    // device's modes, so an error is logged.
    EXPECT_TRUE(log.hasError("OpenNI: Color sensor does not support desired format"));
}

// The requested modes are offered, so the search succeeds and the failure comes from the device
// when the mode is set. That is a different message from an unsupported format, and the sizes must
// stay at -1 because a refused mode does not become the selection.
TEST(OpenNI2Formats, DeviceRefusingTheModeIsReported)
{
    DeviceScript s = script("1d27/0601");
    s.acceptVideoModes = false;
    auto sensor = makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(sensor->open());
    QxTest::LogCapture log;
    EXPECT_FALSE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 640, 480, 30)));
    EXPECT_TRUE(log.hasError("OpenNI: Cannot set depth sensor format. ")) << log.all();
    EXPECT_FALSE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 640, 480, 30)));
    EXPECT_TRUE(log.hasError("OpenNI: Cannot set color sensor format. ")) << log.all();
    EXPECT_EQ(sensor->getDepthWidth(), -1);
    EXPECT_EQ(sensor->getColorWidth(), -1);
}

// The focal length is given per model for a width of 640 and shrinks with the format. Model 4 uses
// 581, so at 320 pixels it is 581 * 320 / 640 = 290.5; the unknown model uses 531 and gets 265.5.
// The centre is half the width and half the height.
TEST(OpenNI2Intrinsics, DefaultFocalLengthPerModelScaledToTheDepthFormat)
{
    struct Case
    {
        const char* vendorProduct;
        const char* name;
        int width, height;
        double fx, fy, cx, cy;
    };
    const Case cases[] = {
        {"1d27/0601", "Carmine", 320, 240, 265.5, 265.5, 160, 120},
        {"045e/02ae", "Kinect", 640, 480, 531, 531, 320, 240},
        {"2bc5/0401", "Astra", 640, 480, 521, 521, 320, 240},
        {"2bc5/0402", "Astra", 320, 240, 260.5, 260.5, 160, 120},
        {"2bc5/0403", "Astra", 320, 240, 290.5, 290.5, 160, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendorProduct);
        auto sensor = makeSensor(script(c.vendorProduct, c.name));
        QX_REQUIRE_TEST_DRIVER();
        ASSERT_TRUE(sensor->open());
        ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, c.width, c.height, 30)));
        Eigen::Matrix3d k = Eigen::Matrix3d::Zero();
        ASSERT_TRUE(sensor->getDepthIntrinsics(k));
        Eigen::Matrix3d expected;
        expected << c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1;
        EXPECT_TRUE(k.isApprox(expected)) << k;

        // The value 7 marks the matrices so that any write shows. The sensor has no colour
        // intrinsics and no depth-to-colour transform to give: both calls must return false and
        // leave the caller's matrix as it was.
        Eigen::Matrix3d untouched = Eigen::Matrix3d::Constant(7);
        EXPECT_FALSE(sensor->getColorIntrinsics(untouched));
        EXPECT_EQ(untouched, Eigen::Matrix3d::Constant(7));
        Eigen::Matrix4d transform = Eigen::Matrix4d::Constant(7);
        EXPECT_FALSE(sensor->getDepthToColorTransform(transform));
        EXPECT_EQ(transform, Eigen::Matrix4d::Constant(7));
    }
}

TEST(OpenNI2NoColor, OpensWithoutColourStream)
{
    DeviceScript s = script("1d27/0601");
    auto sensor = makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    // Set before open, since open is where the streams are created.
    sensor->setNoColor(true);
    ASSERT_TRUE(sensor->open());
    EXPECT_FALSE(sensor->hasColor());
    EXPECT_FALSE(QxTestDriver::status(s.uri).colorStream);
    // Without a colour stream the getters fall back to 0 and the setters report failure, instead
    // of reaching for a stream that does not exist.
    EXPECT_EQ(sensor->getGain(), 0);
    EXPECT_EQ(sensor->getExposure(), 0);
    EXPECT_FALSE(sensor->setGain(5));
    EXPECT_FALSE(sensor->supportsAutoWhiteBalance());
    std::vector<SensorFormat> color;
    // An open sensor without colour succeeds with an empty list, whereas a closed sensor returns
    // false. Callers can tell the two apart.
    EXPECT_TRUE(sensor->getColorFormats(color));
    EXPECT_TRUE(color.empty());
}

TEST(OpenNI2ColorControls, ReadAndWriteTheColourStream)
{
    DeviceScript s = script("1d27/0601");
    // The keys are the driver's property numbers: 100 is auto white balance, 101 auto exposure,
    // 102 exposure and 103 gain. Exposure and gain get different values so that a mix-up would
    // show.
    s.colorProperties = {{100, 1}, {101, 1}, {102, 40}, {103, 90}};
    auto sensor = makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    // While closed, writes fail and reads give 0, even though the script holds a gain of 90.
    EXPECT_FALSE(sensor->setExposure(10)); // closed
    EXPECT_EQ(sensor->getGain(), 0);
    ASSERT_TRUE(sensor->open());

    EXPECT_TRUE(sensor->supportsGain());
    EXPECT_TRUE(sensor->supportsExposure());
    EXPECT_EQ(sensor->getGain(), 90);
    EXPECT_EQ(sensor->getExposure(), 40);
    EXPECT_TRUE(sensor->setGain(120));
    EXPECT_TRUE(sensor->setExposure(55));
    EXPECT_EQ(QxTestDriver::status(s.uri).colorProperties[103], 120);
    EXPECT_EQ(sensor->getExposure(), 55);

    // The support probes toggle the mode and put the first value back.
    EXPECT_TRUE(sensor->supportsAutoWhiteBalance());
    EXPECT_TRUE(sensor->supportsAutoExposure());
    EXPECT_EQ(QxTestDriver::status(s.uri).colorProperties[100], 1);
    EXPECT_EQ(QxTestDriver::status(s.uri).colorProperties[101], 1);

    // The two automatic modes are independent: switching off auto exposure must leave auto white
    // balance on.
    EXPECT_TRUE(sensor->setAutoExposure(false));
    EXPECT_FALSE(sensor->getAutoExposure());
    EXPECT_TRUE(sensor->getAutoWhiteBalance());
    EXPECT_TRUE(sensor->setAutoWhiteBalance(false));
    EXPECT_FALSE(sensor->getAutoWhiteBalance());
    EXPECT_EQ(QxTestDriver::status(s.uri).colorProperties[100], 0);
}

// Three ways a camera can misbehave, followed by a camera that has no colour properties at all. A
// mode counts as supported just when a changed value can really be read back.
TEST(OpenNI2ColorControls, UnreliableOrMissingCameraSettings)
{
    DeviceScript ignoring = script("1d27/0601");
    ignoring.ignoredWrites = {100};
    ignoring.refusedWrites = {101};
    ignoring.unreadable = {102, 103};
    auto sensor = makeSensor(ignoring);
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(sensor->open());
    EXPECT_FALSE(sensor->supportsAutoWhiteBalance()); // accepted but not applied
    // The device accepts this write, so the sensor must compare the value afterwards to notice
    // that nothing changed.
    EXPECT_FALSE(sensor->setAutoWhiteBalance(false));
    EXPECT_FALSE(sensor->supportsAutoExposure()); // refused
    EXPECT_FALSE(sensor->setAutoExposure(false));
    EXPECT_EQ(sensor->getGain(), 100); // unreadable gain reads as 100
    EXPECT_EQ(sensor->getExposure(), 0);

    DeviceScript bare = script("1d27/0601");
    // With no properties the colour stream still opens, but no control is available.
    bare.colorProperties.clear();
    auto plain = makeSensor(bare);
    ASSERT_TRUE(plain->open());
    EXPECT_TRUE(plain->hasColor());
    EXPECT_FALSE(plain->supportsAutoWhiteBalance());
    EXPECT_FALSE(plain->supportsAutoExposure());
    EXPECT_FALSE(plain->setAutoExposure(true));
    EXPECT_FALSE(plain->getAutoWhiteBalance());
    EXPECT_FALSE(plain->setGain(3));
    // Here gain is 0, not 100: the fallback of 100 belongs to a gain that exists but cannot be
    // read, not to a missing one.
    EXPECT_EQ(plain->getGain(), 0);
    EXPECT_EQ(plain->getExposure(), 0);
}

// Settings travel through Properties under "Exposure", "AutoExposure" and "AutoWhiteBalance". Keys
// missing from the input must leave the camera's values alone, and the output must hold exactly
// these three.
TEST(OpenNI2Settings, ConfigureAndConfigurationUseTheThreeKeys)
{
    DeviceScript s = script("1d27/0601");
    auto sensor = makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(sensor->open());

    // Both calls have to accept a null pointer and simply return.
    sensor->configure(nullptr);
    sensor->configuration(nullptr);

    Properties only;
    only.setParam("AutoWhiteBalance", false);
    sensor->configure(&only);
    QxTestDriver::DeviceStatus st = QxTestDriver::status(s.uri);
    EXPECT_EQ(st.colorProperties[100], 0);
    // Auto exposure and exposure keep their starting values of 1 and 40, because the input named
    // white balance alone.
    EXPECT_EQ(st.colorProperties[101], 1);
    EXPECT_EQ(st.colorProperties[102], 40);

    Properties all;
    all.setParam("Exposure", 77);
    all.setParam("AutoExposure", false);
    all.setParam("AutoWhiteBalance", true);
    sensor->configure(&all);
    st = QxTestDriver::status(s.uri);
    EXPECT_EQ(st.colorProperties[102], 77);
    EXPECT_EQ(st.colorProperties[101], 0);
    EXPECT_EQ(st.colorProperties[100], 1);

    Properties out;
    sensor->configuration(&out);
    std::vector<std::string> names = out.paramNames();
    // Sorted so that the comparison does not depend on the order in which the names are returned.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"AutoExposure", "AutoWhiteBalance", "Exposure"}));
    // The starting values are the opposite of, or differ from, what is expected, so a param call
    // that writes nothing would be noticed.
    int exposure = 0;
    bool autoExposure = true, autoWhiteBalance = false;
    EXPECT_TRUE(out.param("Exposure", exposure));
    EXPECT_TRUE(out.param("AutoExposure", autoExposure));
    EXPECT_TRUE(out.param("AutoWhiteBalance", autoWhiteBalance));
    EXPECT_EQ(exposure, 77);
    EXPECT_FALSE(autoExposure);
    EXPECT_TRUE(autoWhiteBalance);
}

// Both queries work on a closed sensor by opening the device for the moment of the call, and must
// leave it closed. The name is the vendor and the device name joined by a space. If the device
// cannot be opened, both give an empty string.
TEST(OpenNI2Identity, UuidAndNameOpenTheDeviceBriefly)
{
    DeviceScript s = script("1d27/0601", "Carmine 1.09");
    s.vendor = "PrimeSense";
    auto sensor = makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_EQ(sensor->getUuid(), s.uri);
    EXPECT_EQ(sensor->getName(), "PrimeSense Carmine 1.09");
    EXPECT_EQ(QxTestDriver::status(s.uri).openCount, 0);
    EXPECT_FALSE(sensor->isOpen());

    DeviceScript broken = script("1d27/0601");
    broken.openable = false;
    auto missing = makeSensor(broken);
    EXPECT_EQ(missing->getUuid(), "");
    EXPECT_EQ(missing->getName(), "");
}

// The sensor is destroyed while its streams are running, without stop or close being called. The
// inner block ends its life early, so the driver can be asked afterwards whether device and depth
// stream were released.
TEST(OpenNI2Lifecycle, DestructionClosesTheDevice)
{
    DeviceScript s = script("2bc5/0401");
    {
        auto sensor = makeSensor(s);
        QX_REQUIRE_TEST_DRIVER();
        ASSERT_TRUE(sensor->open());
        ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 640, 480, 30)));
        ASSERT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, 640, 480, 30)));
        ASSERT_TRUE(sensor->start());
        // Confirms that the device really was open, so that the 0 after the block means something.
        EXPECT_EQ(QxTestDriver::status(s.uri).openCount, 1);
    }
    QxTestDriver::DeviceStatus st = QxTestDriver::status(s.uri);
    EXPECT_EQ(st.openCount, 0);
    EXPECT_FALSE(st.depthStream);

    // A closed sensor keeps its formats and opens again.
    auto sensor = makeSensor(script("1d27/0601"));
    ASSERT_TRUE(sensor->open());
    ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, 320, 240, 30)));
    EXPECT_TRUE(sensor->close());
    // The chosen width survives close, unlike the -1 of a sensor that never had a format.
    EXPECT_EQ(sensor->getDepthWidth(), 320);
    EXPECT_TRUE(sensor->open());
}
