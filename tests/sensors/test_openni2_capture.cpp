// OpenNI2 capture on the real runtime with the scripted driver: both readers, frame conversion,
// mirroring, pairing, failed attempts, start and stop, and the synchronous read.

#include "logcapture.h"
#include "openni2testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Quendrix;
using QxTest::RecordingListener;
using QxTest::uniqueUri;
using QxTestDriver::DeviceScript;
using QxTestDriver::Mode;

namespace {

// Depth is 4 x 2 and colour 3 x 2, small enough to write whole frames by hand: 8 depth values and
// 18 colour bytes. The widths differ, so mixing up the two sizes shows.
constexpr int DW = 4, DH = 2, CW = 3, CH = 2;

// Describes a camera for the scripted driver. The vendor and product in the address decide which
// behaviour the tests expect, for example frames without timestamps for 2bc5/0401 and pairing by
// time for 1d27/0601.
DeviceScript smallDevice(const std::string& vendorProduct, const std::string& name = "Test camera")
{
    DeviceScript s;
    s.uri = uniqueUri(vendorProduct);
    s.name = name;
    // Both depth formats have the same size and rate. With 101 on offer the pushed values reach
    // the listener unchanged; tests that want the conversion by ten leave only 100 in the list.
    s.depthModes = {{101, DW, DH, 30}, {100, DW, DH, 30}};
    s.colorModes = {{200, CW, CH, 30}};
    return s;
}

// Gives the host time in microseconds since the epoch, for bracketing the timestamps that the
// unsynchronised reader puts on its frames.
std::uint64_t wallClockMicroseconds()
{
    using namespace std::chrono;
    return std::uint64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// Makes one depth frame of rising values, so depthValues(20) holds 20 to 27. The start value
// identifies the frame and the steps reveal pixels in the wrong place.
std::vector<std::uint16_t> depthValues(std::uint16_t first)
{
    std::vector<std::uint16_t> v(DW * DH);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::uint16_t(first + i);
    return v;
}

// Makes one tightly packed colour frame of 3 * 2 * 3 = 18 rising bytes; colorBytes(200) ends at
// 217 and stays within a byte.
std::vector<std::uint8_t> colorBytes(std::uint8_t first)
{
    std::vector<std::uint8_t> v(CW * CH * 3);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::uint8_t(first + i);
    return v;
}

// Keeps the script next to the sensor because the tests push frames and ask for the status by its
// address, even after the sensor is gone. Declare the listener before this object, so that the
// sensor is destroyed first and cannot call a dead listener.
struct Running
{
    DeviceScript script;
    std::unique_ptr<OpenNI2RGBDSensor> sensor;
};

/// Opens the device with the small formats, registers the listener and starts the capture.
Running startSensor(const DeviceScript& script, RecordingListener& listener, bool noColor = false)
{
    Running r{script, QxTest::makeSensor(script)};
    r.sensor->setNoColor(noColor);
    r.sensor->addListener(&listener);
    // Were the listener called twice for each frame, the exact frame counts in the tests would
    // fail.
    r.sensor->addListener(&listener); // registered once
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(r.sensor->open());
    EXPECT_TRUE(r.sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, DW, DH, 30)));
    if (!noColor) {
        EXPECT_TRUE(r.sensor->setColorFormat(SensorFormat(SensorFormat::Color24, CW, CH, 30)));
    }
    EXPECT_TRUE(r.sensor->start());
    return r;
}

/// Waits until the log holds the text (the capture thread logs on its own time).
bool waitForLog(const QxTest::LogCapture& log, const std::string& text)
{
    // Looks up to 2000 times with 10 ms between, so it gives up after at least 20 seconds and
    // returns at once when the text is there.
    for (int i = 0; i < 2000; ++i) {
        if (log.contains(text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(OpenNI2SynchronisedReader, DeliversEachPairWithoutTimestamps)
{
    for (const char* product : {"2bc5/0401", "2bc5/0402"}) {
        SCOPED_TRACE(product);
        RecordingListener listener;
        Running r = startSensor(smallDevice(product), listener);
        QX_REQUIRE_TEST_DRIVER();
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(
                QxTestDriver::pushDepth(r.script.uri, 1000 + k, depthValues(std::uint16_t(100 * k + 1))));
            ASSERT_TRUE(QxTestDriver::pushColor(r.script.uri, 1000 + k, colorBytes(std::uint8_t(50 * k))));
            // The next pair is pushed only after this one has arrived, so the order and the
            // pairing do not depend on how fast the reader runs.
            ASSERT_TRUE(listener.waitFor(k + 1));
        }
        EXPECT_TRUE(r.sensor->stop());

        // The capture has been stopped, so no frame can be added while the list is examined.
        std::vector<RecordingListener::Event> frames = listener.frames();
        ASSERT_EQ(frames.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const RecordingListener::Event& f = frames[std::size_t(k)];
            EXPECT_EQ(f.sender.device, r.sensor.get());
            EXPECT_EQ(f.depth, depthValues(std::uint16_t(100 * k + 1)));
            ASSERT_TRUE(f.hasColor);
            EXPECT_EQ(f.colorWidth, CW);
            EXPECT_EQ(f.color, colorBytes(std::uint8_t(50 * k)));
            // The driver was given the times 1000 and 1001, but this reader passes on zero for
            // both images.
            EXPECT_EQ(f.depthTimestamp, 0u);
            EXPECT_EQ(f.colorTimestamp, 0u);
            EXPECT_FALSE(f.hasMapping);
            EXPECT_FALSE(f.hasPose);
        }
    }
}

TEST(OpenNI2SynchronisedReader, MillimetresBecomeTenthsAndTooFarBecomesNoMeasurement)
{
    DeviceScript s = smallDevice("2bc5/0401");
    // With format 101 removed, the sensor has to take the one whose values need converting; the
    // status check below confirms it.
    s.depthModes = {{100, DW, DH, 30}};
    RecordingListener listener;
    Running r = startSensor(s, listener);
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_EQ(QxTestDriver::status(s.uri).depthMode.pixelFormat, 100);
    ASSERT_TRUE(QxTestDriver::pushDepth(s.uri, 1, {1234, 0, 6553, 6554, 65535, 1, 2, 3}));
    ASSERT_TRUE(QxTestDriver::pushColor(s.uri, 1, colorBytes(0)));
    ASSERT_TRUE(listener.waitFor(1));
    // Values are multiplied by ten and must fit in 16 bits: 6553 becomes 65530, while 6554 would
    // give 65540 and becomes 0, as does 65535. An input of 0 stays 0.
    EXPECT_EQ(listener.frames()[0].depth, (std::vector<unsigned short>{12340, 0, 65530, 0, 0, 10, 20, 30}));
}

TEST(OpenNI2SynchronisedReader, ModelFourSendsGreyColourOfDepthSize)
{
    RecordingListener listener;
    Running r = startSensor(smallDevice("2bc5/0403"), listener);
    QX_REQUIRE_TEST_DRIVER();
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 10 + k, depthValues(7)));
        // The outcome is not checked, since the frame expected below does not depend on the pushed
        // colours.
        QxTestDriver::pushColor(r.script.uri, 10 + k, colorBytes(1));
        ASSERT_TRUE(listener.waitFor(k + 1));
    }
    for (const RecordingListener::Event& f : listener.frames()) {
        ASSERT_TRUE(f.hasColor);
        EXPECT_EQ(f.colorWidth, DW);
        EXPECT_EQ(f.colorHeight, DH);
        // Every byte is 128, and there are 4 * 2 * 3 = 24 of them: the colour image takes its size
        // from depth and not from the colour format of 3 x 2.
        EXPECT_EQ(f.color, std::vector<unsigned char>(DW * DH * 3, 128));
    }
}

TEST(OpenNI2SynchronisedReader, NoColorSendsDepthOnly)
{
    for (const char* product : {"2bc5/0401", "2bc5/0402"}) {
        SCOPED_TRACE(product);
        RecordingListener listener;
        Running r = startSensor(smallDevice(product), listener, true);
        QX_REQUIRE_TEST_DRIVER();
        // No colour frame is pushed at all, so a reader that still waited for one would never
        // deliver this depth frame.
        ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 5, depthValues(3)));
        ASSERT_TRUE(listener.waitFor(1));
        EXPECT_FALSE(listener.frames()[0].hasColor);
        EXPECT_EQ(listener.frames()[0].depth.size(), std::size_t(DW * DH));
    }
}

TEST(OpenNI2SynchronisedReader, SilentDeviceReportsEveryFailedAttemptByNumber)
{
    RecordingListener listener;
    QxTest::LogCapture log;
    Running r = startSensor(smallDevice("2bc5/0401"), listener);
    QX_REQUIRE_TEST_DRIVER();
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 100 + k, depthValues(1)));
        ASSERT_TRUE(QxTestDriver::pushColor(r.script.uri, 100 + k, colorBytes(1)));
        ASSERT_TRUE(listener.waitFor(k + 1));
    }
    // After the two frames the device stays silent. This waits until two failed attempts have been
    // reported as well.
    ASSERT_TRUE(listener.waitFor(2, 2));
    // Stopping does not wait for the device.
    EXPECT_TRUE(r.sensor->stop());

    // Every pass is either a frame or a failed attempt, so attempt i is event i.
    std::vector<RecordingListener::Event> events = listener.events();
    int errors = 0;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].error) {
            // Frames count as attempts too. If the two frames are events 0 and 1, the first
            // failure after them must carry number 2.
            EXPECT_EQ(events[i].attempt, int(i));
            ++errors;
        }
    EXPECT_GE(errors, 2);
    // Each reported failure has exactly one log line. The comparison is only stable because the
    // sensor was stopped before the events were fetched.
    EXPECT_EQ(log.count("OpenNI: Cannot read data from device. "), errors);
}

TEST(OpenNI2UnsynchronisedReader, PairsFramesCloserThan17Milliseconds)
{
    RecordingListener listener;
    Running r = startSensor(smallDevice("1d27/0601"), listener);
    QX_REQUIRE_TEST_DRIVER();
    const std::uint64_t before = wallClockMicroseconds();
    ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 1000000, depthValues(1)));
    // The stamps are 16999 microseconds apart, one below the limit, so this is the widest gap that
    // still makes a pair.
    ASSERT_TRUE(QxTestDriver::pushColor(r.script.uri, 1016999, colorBytes(1)));
    ASSERT_TRUE(listener.waitFor(1));
    const std::uint64_t after = wallClockMicroseconds();

    // 17 ms apart: no pair; the later colour frame within reach pairs with the same depth.
    ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 2000000, depthValues(20)));
    ASSERT_TRUE(QxTestDriver::pushColor(r.script.uri, 2017000, colorBytes(100)));
    // Gives the reader time to handle the colour frame that is exactly 17000 microseconds away
    // before a nearer one arrives. Had it made a pair, the second frame would carry the colours
    // starting at 100.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Lies 10000 microseconds after the waiting depth frame, well within reach.
    ASSERT_TRUE(QxTestDriver::pushColor(r.script.uri, 2010000, colorBytes(200)));
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_TRUE(r.sensor->stop());

    std::vector<RecordingListener::Event> frames = listener.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].color, colorBytes(1));
    // The times come from the host clock at capture. The device stamps of about one second would
    // lie far below the lower bound.
    EXPECT_GE(frames[0].depthTimestamp, before);
    EXPECT_LE(frames[0].depthTimestamp, after);
    EXPECT_GE(frames[0].colorTimestamp, before);
    EXPECT_LE(frames[0].colorTimestamp, after);
    EXPECT_EQ(frames[1].depth[0], 20);
    EXPECT_EQ(frames[1].color, colorBytes(200));
    EXPECT_FALSE(frames[1].hasMapping);
}

TEST(OpenNI2UnsynchronisedReader, KinectFramesAreMirrored)
{
    RecordingListener listener;
    Running r = startSensor(smallDevice("045e/02ae", "Kinect"), listener);
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_EQ(r.sensor->model(), 1);
    ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 500, {1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(QxTestDriver::pushColor(r.script.uri, 500,
                                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    ASSERT_TRUE(listener.waitFor(1));
    RecordingListener::Event f = listener.frames()[0];
    // Each row of four is reversed on its own, and the rows keep their order.
    EXPECT_EQ(f.depth, (std::vector<unsigned short>{4, 3, 2, 1, 8, 7, 6, 5}));
    // Whole pixels change places while the three bytes inside each keep their order: the row 1 2
    // 3, 4 5 6, 7 8 9 becomes 7 8 9, 4 5 6, 1 2 3.
    EXPECT_EQ(f.color,
              (std::vector<unsigned char>{7, 8, 9, 4, 5, 6, 1, 2, 3, 17, 18, 19, 14, 15, 16, 11, 12, 13}));
}

TEST(OpenNI2UnsynchronisedReader, NoColorSendsEveryDepthFrameAlone)
{
    RecordingListener listener;
    Running r = startSensor(smallDevice("1d27/0601"), listener, true);
    QX_REQUIRE_TEST_DRIVER();
    for (int k = 0; k < 3; ++k) {
        // The frames are 33 ms apart and have no partner. Without colour the reader must pass on
        // each one without trying to pair it.
        ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 1000 + 33000 * k, depthValues(std::uint16_t(k))));
        ASSERT_TRUE(listener.waitFor(k + 1));
    }
    std::vector<RecordingListener::Event> frames = listener.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(frames[std::size_t(k)].hasColor);
        EXPECT_EQ(frames[std::size_t(k)].colorTimestamp, 0u);
        EXPECT_GT(frames[std::size_t(k)].depthTimestamp, 0u);
        EXPECT_EQ(frames[std::size_t(k)].depth[0], k);
    }
}

TEST(OpenNI2UnsynchronisedReader, FramesOfOtherPixelFormatsAreDropped)
{
    RecordingListener listener;
    QxTest::LogCapture log;
    Running r = startSensor(smallDevice("1d27/0601"), listener);
    QX_REQUIRE_TEST_DRIVER();
    ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 1000, depthValues(9), 102));
    // Waiting for the message makes sure the bad depth frame has been handled before the next one
    // is pushed.
    ASSERT_TRUE(waitForLog(log, "OpenNI: Invalid depth format"));
    ASSERT_TRUE(QxTestDriver::pushColor(r.script.uri, 2000, colorBytes(9), 201));
    ASSERT_TRUE(waitForLog(log, "OpenNI: Invalid color format"));
    // The dropped colour frame had this very stamp. If the reader had kept it, it would pair with
    // this depth frame at once, and the pause below gives such a wrong pair time to appear.
    ASSERT_TRUE(QxTestDriver::pushDepth(r.script.uri, 2000, depthValues(40)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(QxTestDriver::pushColor(r.script.uri, 2001, colorBytes(60)));
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_TRUE(r.sensor->stop());
    std::vector<RecordingListener::Event> frames = listener.frames();
    // Exactly one frame, made of the valid depth and the valid colour, shows that neither dropped
    // frame took part in a pair.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].depth[0], 40);
    EXPECT_EQ(frames[0].color, colorBytes(60));
}

TEST(OpenNI2Capture, StartAndStopFollowTheSensorState)
{
    DeviceScript s = smallDevice("1d27/0601");
    auto sensor = QxTest::makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_FALSE(sensor->start());
    // The result of stop follows whether the sensor is open and not whether it is capturing: false
    // before open and after close, true in between, even when called twice.
    EXPECT_FALSE(sensor->stop());
    ASSERT_TRUE(sensor->open());
    EXPECT_TRUE(sensor->stop()); // never started
    // Without formats the reader ends at once; the sensor still counts as running.
    ASSERT_TRUE(sensor->start());
    EXPECT_TRUE(QxTestDriver::status(s.uri).depthStarted);
    EXPECT_TRUE(QxTestDriver::status(s.uri).colorStarted);
    // A second start is refused until stop has been called.
    EXPECT_FALSE(sensor->start());
    EXPECT_TRUE(sensor->stop());
    EXPECT_TRUE(sensor->stop());
    // Streams keep running until close.
    EXPECT_TRUE(QxTestDriver::status(s.uri).depthStarted);
    EXPECT_TRUE(sensor->close());
    EXPECT_FALSE(sensor->stop());
}

TEST(OpenNI2Capture, SilentSensorsStopAndDestructCleanly)
{
    for (const char* product : {"2bc5/0401", "1d27/0601"}) {
        SCOPED_TRACE(product);
        RecordingListener listener;
        Running r = startSensor(smallDevice(product), listener);
        QX_REQUIRE_TEST_DRIVER();
        // Lets the reader begin waiting for data, so that the destruction below meets it in the
        // middle of a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.sensor.reset(); // joins the reader while nothing arrives
        // Destroying the sensor without stop or close must still release the device. The address
        // comes from the script, which outlives the sensor.
        EXPECT_EQ(QxTestDriver::status(r.script.uri).openCount, 0);
        EXPECT_TRUE(listener.frames().empty());
    }
}

TEST(OpenNI2Grab, ReadsOneConvertedFrame)
{
    DeviceScript s = smallDevice("045e/02ae", "Kinect");
    s.depthModes = {{100, DW, DH, 30}};
    auto sensor = QxTest::makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    // Both buffers start with ones, so the converted values checked later must have been written
    // by grab.
    std::vector<std::uint16_t> depth(DW * DH, 1);
    std::vector<std::uint8_t> color(CW * CH * 3, 1);
    EXPECT_FALSE(sensor->grab(depth.data(), color.data())); // closed
    ASSERT_TRUE(sensor->open());
    EXPECT_FALSE(sensor->grab(depth.data(), color.data())); // no formats yet
    ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, DW, DH, 30)));
    ASSERT_TRUE(sensor->setColorFormat(SensorFormat(SensorFormat::Color24, CW, CH, 30)));
    ASSERT_TRUE(sensor->start()); // the streams run from here on
    // Stopping ends the capture thread but leaves the streams on, so the frames pushed next are
    // still there for grab to read.
    ASSERT_TRUE(sensor->stop());

    ASSERT_TRUE(QxTestDriver::pushDepth(s.uri, 1, {1, 2, 3, 4, 5, 6, 7, 7000}));
    ASSERT_TRUE(
        QxTestDriver::pushColor(s.uri, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    ASSERT_TRUE(sensor->grab(depth.data(), color.data()));
    // Both steps apply here: values are multiplied by ten and each row is mirrored. The second row
    // 5, 6, 7, 7000 becomes 0, 70, 60, 50, because 70000 does not fit in 16 bits.
    EXPECT_EQ(depth, (std::vector<std::uint16_t>{40, 30, 20, 10, 0, 70, 60, 50}));
    EXPECT_EQ(color,
              (std::vector<std::uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3, 17, 18, 19, 14, 15, 16, 11, 12, 13}));

    // A colour frame of another format leaves the colour buffer as it was.
    QxTest::LogCapture log;
    ASSERT_TRUE(QxTestDriver::pushDepth(s.uri, 2, {1, 1, 1, 1, 1, 1, 1, 1}));
    ASSERT_TRUE(QxTestDriver::pushColor(s.uri, 2, std::vector<std::uint8_t>(CW * CH * 3, 99), 201));
    // Bad colour alone does not fail the call: depth is delivered and only the log tells of the
    // problem.
    ASSERT_TRUE(sensor->grab(depth.data(), color.data()));
    EXPECT_EQ(depth, std::vector<std::uint16_t>(DW * DH, 10));
    // The 7 is the first byte of the mirrored frame read before; the rejected frame would have put
    // 99 here.
    EXPECT_EQ(color[0], 7);
    EXPECT_TRUE(log.contains("OpenNI: Invalid color format"));

    // A depth frame of another format fails.
    ASSERT_TRUE(QxTestDriver::pushDepth(s.uri, 3, {1, 1, 1, 1, 1, 1, 1, 1}, 102));
    // The colour frame is valid, so the failure below can only come from depth.
    ASSERT_TRUE(QxTestDriver::pushColor(s.uri, 3, colorBytes(0)));
    EXPECT_FALSE(sensor->grab(depth.data(), color.data()));
    EXPECT_TRUE(log.contains("OpenNI: Invalid depth format"));
}

TEST(OpenNI2Grab, DepthOnlySensorReadsDepth)
{
    DeviceScript s = smallDevice("1d27/0601");
    auto sensor = QxTest::makeSensor(s);
    QX_REQUIRE_TEST_DRIVER();
    sensor->setNoColor(true);
    ASSERT_TRUE(sensor->open());
    ASSERT_TRUE(sensor->setDepthFormat(SensorFormat(SensorFormat::Depth, DW, DH, 30)));
    ASSERT_TRUE(sensor->start());
    ASSERT_TRUE(sensor->stop());
    ASSERT_TRUE(QxTestDriver::pushDepth(s.uri, 1, depthValues(11)));
    std::vector<std::uint16_t> depth(DW * DH, 0);
    // With colour turned off, a null colour buffer is accepted and no colour frame has to be
    // pushed.
    EXPECT_TRUE(sensor->grab(depth.data(), nullptr));
    // The values come back unscaled and unmirrored, since this device offers format 101 and is not
    // the Kinect.
    EXPECT_EQ(depth, depthValues(11));
}
