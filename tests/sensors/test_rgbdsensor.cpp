/*
 * Checks what the sensor base class does by itself, using a stub that implements the abstract
 * methods with fixed answers and passes frames and errors on to the base class. A frame handed to
 * the stub goes through the base class to the registered listeners before the call returns, so the
 * tests can look at the listener right after sending. The other tests call controls, calibration
 * getters and settings that the stub leaves alone, and expect a refusal that changes nothing. The
 * last one covers the format record and its comparison, without a sensor.
 */
#include "sensors/rgbdsensor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Quendrix;

namespace {

/// The smallest sensor: only what the interface makes abstract, plus a way to send a frame.
class StubSensor : public RGBDSensor
{
  public:
    bool open() override { return true; }
    bool close() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool getDepthFormats(std::vector<SensorFormat>&) override { return false; }
    bool getColorFormats(std::vector<SensorFormat>&) override { return false; }
    bool setDepthFormat(const SensorFormat&) override { return false; }
    bool setColorFormat(const SensorFormat&) override { return false; }
    bool isOpen() override { return true; }
    bool hasColor() override { return false; }
    // The same size as the depth images the tests send. The colour size of -1 matches hasColor
    // being false and is also the size of an unselected format.
    int getDepthWidth() override { return 4; }
    int getDepthHeight() override { return 3; }
    int getColorWidth() override { return -1; }
    int getColorHeight() override { return -1; }
    bool grab(void*, void*) override { return false; }

    // Gives the tests a public way to the base class's notification, which a real sensor would
    // call for itself.
    void send(const RGBDFrame& frame) { notifyFrame(frame); }
    void sendError(int attempt) { notifyFrameError(attempt); }
};

// Records what arrives without copying images, which is enough because the tests keep the frame
// alive while they compare.
struct CountingListener : RGBDListener
{
    int frames = 0;
    std::vector<int> errors;
    // Kept only to compare addresses: it shows that the listener gets the very frame that was
    // sent, not a copy.
    const RGBDFrame* last = nullptr;
    // Both flags start as the opposite of what is expected, so they can be true only if the
    // callback ran.
    bool colorWasNull = false;
    bool depthWasSet = false;
    void onNewFrame(const RGBDFrame* frame) override
    {
        ++frames;
        last = frame;
        colorWasNull = frame->colorImage == nullptr;
        depthWasSet = frame->depthImage != nullptr;
    }
    void onFrameError(int attempt) override { errors.push_back(attempt); }
};

} // namespace

TEST(RGBDSensor, ListenerRegisteredTwiceReceivesEachFrameOnce)
{
    StubSensor sensor;
    CountingListener a, b;
    sensor.addListener(&a);
    sensor.addListener(&b);
    // Adding a listener again neither adds an entry nor moves the first one, and adding null is
    // ignored, so the list stays a, b.
    sensor.addListener(&a);
    sensor.addListener(nullptr);
    ASSERT_EQ(sensor.listeners().size(), 2u);
    EXPECT_EQ(sensor.listeners()[0], &a);
    EXPECT_EQ(sensor.listeners()[1], &b);

    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 4, 3, 1, 1);
    RGBDFrame frame;
    frame.sensor = FrameSender::live(&sensor);
    frame.depthImage = &depth;
    sensor.send(frame);
    sensor.sendError(0);
    // Attempt numbers reach each listener unchanged and in the order sent, starting from 0.
    sensor.sendError(1);

    EXPECT_EQ(a.frames, 1);
    EXPECT_EQ(b.frames, 1);
    EXPECT_EQ(a.last, &frame);
    EXPECT_EQ(a.errors, (std::vector<int>{0, 1}));
    EXPECT_EQ(b.errors, (std::vector<int>{0, 1}));
}

TEST(RGBDSensor, FrameWithoutColorKeepsDepthAndTellsSenderApart)
{
    StubSensor sensor;
    CountingListener listener;
    sensor.addListener(&listener);
    TypedImage<unsigned short> depth(TypeCode::UnsignedShort, 4, 3, 1, 1);
    RGBDFrame frame;
    frame.sensor = FrameSender::live(&sensor);
    frame.depthImage = &depth;
    sensor.send(frame);
    EXPECT_TRUE(listener.colorWasNull);
    EXPECT_TRUE(listener.depthWasSet);

    // Defaults of a fresh record: nothing attached, no time.
    const RGBDFrame empty;
    EXPECT_EQ(empty.auxImage, nullptr);
    EXPECT_EQ(empty.mappingImage, nullptr);
    EXPECT_EQ(empty.pose, nullptr);
    EXPECT_EQ(empty.colorTimestamp, 0u);
    EXPECT_EQ(empty.depthTimestamp, 0u);

    EXPECT_FALSE(frame.sensor.isPlayback());
    EXPECT_EQ(frame.sensor.device, &sensor);
    const FrameSender played = FrameSender::playback(1);
    EXPECT_TRUE(played.isPlayback());
    EXPECT_EQ(played.index, 1);
    EXPECT_EQ(played.device, nullptr);
    // Index 0 is a valid playback index, so being a playback cannot be judged by the index being
    // non-zero.
    EXPECT_TRUE(FrameSender::playback(0).isPlayback());
}

TEST(RGBDSensor, ControlsNotOverriddenAnswerNoAndChangeNothing)
{
    StubSensor sensor;
    // The name is there for the failure message, since the calls all look alike in one loop. The
    // functions hold the sensor by reference, so it has to outlive the table.
    struct Case
    {
        const char* name;
        std::function<bool()> call;
    };
    const std::vector<Case> cases = {
        {"supportsAutoWhiteBalance", [&] { return sensor.supportsAutoWhiteBalance(); }},
        {"setAutoWhiteBalance", [&] { return sensor.setAutoWhiteBalance(true); }},
        {"getAutoWhiteBalance", [&] { return sensor.getAutoWhiteBalance(); }},
        {"supportsAutoExposure", [&] { return sensor.supportsAutoExposure(); }},
        {"setAutoExposure", [&] { return sensor.setAutoExposure(true); }},
        {"getAutoExposure", [&] { return sensor.getAutoExposure(); }},
        {"supportsGain", [&] { return sensor.supportsGain(); }},
        {"setGain", [&] { return sensor.setGain(50); }},
        {"supportsExposure", [&] { return sensor.supportsExposure(); }},
        {"setExposure", [&] { return sensor.setExposure(50); }},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.call()) << c.name;
    // The setters above were called with 50 and refused; a getter that still gives 0 shows that
    // nothing was stored.
    EXPECT_EQ(sensor.getGain(), 0);
    EXPECT_EQ(sensor.getExposure(), 0);
    EXPECT_FALSE(sensor.getAutoExposure());
    EXPECT_TRUE(sensor.getUuid().empty());
    EXPECT_TRUE(sensor.getName().empty());
}

TEST(RGBDSensor, MissingCalibrationLeavesCallersMatrixAlone)
{
    StubSensor sensor;
    Eigen::Matrix3d k;
    // Nine different values, so even a single overwritten or swapped entry would be noticed.
    // Callers can thus fill in a default first and keep it when the call returns false.
    k << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    const Eigen::Matrix3d kBefore = k;
    EXPECT_FALSE(sensor.getDepthIntrinsics(k));
    EXPECT_FALSE(sensor.getColorIntrinsics(k));
    EXPECT_EQ(k, kBefore);

    Eigen::Matrix4d t = Eigen::Matrix4d::Constant(7.0);
    EXPECT_FALSE(sensor.getDepthToColorTransform(t));
    EXPECT_EQ(t, Eigen::Matrix4d::Constant(7.0));

    // The base configuration stores nothing and reads nothing.
    Properties props("Sensor");
    sensor.configuration(&props);
    EXPECT_TRUE(props.paramNames().empty());
    EXPECT_TRUE(props.subPropertiesNames().empty());
    // Settings without keys and a null pointer are both accepted; the test passes if neither call
    // fails.
    sensor.configure(&props);
    sensor.configure(nullptr);
}

TEST(SensorFormat, UnselectedDefaultsAndSameMode)
{
    const SensorFormat none;
    EXPECT_EQ(none.width, -1);
    EXPECT_EQ(none.height, -1);
    EXPECT_EQ(none.fps, 0.0);

    const SensorFormat depth(SensorFormat::Depth, 640, 480, 30.0);
    const SensorFormat color24(SensorFormat::Color24, 640, 480, 30.0);
    const SensorFormat color32(SensorFormat::Color32, 640, 480, 30.0);
    EXPECT_TRUE(depth.isDepth());
    EXPECT_FALSE(depth.isColor());
    EXPECT_TRUE(color24.isColor());
    EXPECT_TRUE(color32.isColor());
    // The numeric values are fixed here, so reordering the enumerators makes this test fail.
    EXPECT_EQ(SensorFormat::Color24, 0);
    EXPECT_EQ(SensorFormat::Color32, 1);
    EXPECT_EQ(SensorFormat::Depth, 2);

    struct Case
    {
        SensorFormat other;
        bool same;
    };
    // Each of the last three entries differs from the depth format in one field only, rate, width
    // or height, so each comparison is tested by itself.
    const Case cases[] = {
        {color24, true}, // pixel format does not matter
        {SensorFormat(SensorFormat::Depth, 640, 480, 60.0), false},
        {SensorFormat(SensorFormat::Depth, 320, 480, 30.0), false},
        {SensorFormat(SensorFormat::Depth, 640, 240, 30.0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(depth.sameMode(c.other), c.same)
            << c.other.width << "x" << c.other.height << "@" << c.other.fps;
}
