// The sensor set-up's pure parts (format choice and texts, orientations) and the enumeration of
// connected cameras: RealSense cameras on the scripted device layer before OpenNI2 cameras on the
// scripted driver.

#include "app/sensorenumeration.h"
#include "app/sensorformats.h"

#include "fakerealsense.h"
#include "openni2testing.h"
#include "scriptedsensor.h"
#include "sensorformattesting.h"

#include "sensors/openni2sensor.h"
#include "sensors/realsensesensor.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quendrix;

using QxFormats::color;
using QxFormats::depth;

// The last column is a position in the row's own list, not a format. An empty list and a list
// where nothing fits both expect 0, so the index alone does not tell whether something matched; a
// caller has to rule out an empty list before indexing with it.
TEST(FormatChoice, DepthAndColourTable)
{
    // The order counts, since the rows expect positions: 0 is 320 x 240 at 30, 1 is 640 x 480 at
    // 30 and 2 is 640 x 480 at 60. A wish for 1280 x 1024 at 30 finds no such size, so the rate
    // narrows the list to 0 and 1, and the wider of these, 1, wins.
    const std::vector<SensorFormat> depthModes{depth(320, 240, 30), depth(640, 480, 30), depth(640, 480, 60)};
    // The widest size comes twice, at 30 (position 1) and at 60 (position 3). The wish for 30 with
    // an open size must give 1, which shows that the rate counts as well as the width.
    const std::vector<SensorFormat> realSenseColour{color(640, 480, 30), color(1920, 1080, 30),
                                                    color(1280, 720, 30), color(1920, 1080, 60)};
    struct Case
    {
        const char* what;
        bool colour;
        std::vector<SensorFormat> formats;
        // A 0 leaves that part of the wish open: color(0, 720, 30) accepts the 1280 x 720 entry at
        // position 2, and depth(640, 480, 0) takes the higher of the two rates at that size.
        SensorFormat preferred;
        int expected;
    };
    const Case cases[] = {
        {"nothing remembered: 640 x 480 at 30", false, depthModes, depth(640, 480, 30), 1},
        {"remembered 640 x 480 at 60", false, depthModes, depth(640, 480, 60), 2},
        {"remembered rate 0: the highest at that size", false, depthModes, depth(640, 480, 0), 2},
        {"size not offered: the widest at the rate", false, depthModes, depth(1280, 1024, 30), 1},
        {"size not offered, rate 0: the widest of the highest rates", false, depthModes, depth(1280, 1024, 0),
         2},
        {"rate only at another size", false, depthModes, depth(320, 240, 60), 2},
        {"rate offered nowhere: the highest at the size", false, depthModes, depth(640, 480, 25), 2},
        {"nothing fits at all", false, depthModes, depth(800, 600, 25), 0},
        {"no formats", false, {}, depth(640, 480, 30), 0},
        {"several alike: the last one",
         false,
         {depth(640, 480, 30), depth(640, 480, 30)},
         depth(640, 480, 30),
         1},
        {"RealSense colour: the widest at 30", true, realSenseColour, color(0, 0, 30), 1},
        {"RealSense colour, widest first",
         true,
         {color(1920, 1080, 30), color(640, 480, 30)},
         color(0, 0, 30),
         0},
        {"any width at a height", true, realSenseColour, color(0, 720, 30), 2},
        {"OpenNI2 colour 640 x 480 at 30",
         true,
         {color(1280, 1024, 15), color(640, 480, 30)},
         color(640, 480, 30),
         1},
        {"remembered colour not offered",
         true,
         {color(1280, 1024, 15), color(640, 480, 30)},
         color(320, 240, 30),
         1},
    };
    for (const Case& c : cases) {
        const int chosen =
            c.colour ? chooseColorFormat(c.formats, c.preferred) : chooseDepthFormat(c.formats, c.preferred);
        EXPECT_EQ(chosen, c.expected) << c.what;
    }
}

TEST(FormatChoice, PreferredFormatsAndTexts)
{
    // The second entry is default-constructed: a place that exists but holds no choice. It must
    // give the same fallback as position 5, which lies past the end of this list of two.
    const std::vector<SensorFormat> remembered{depth(320, 240, 60), SensorFormat()};
    EXPECT_TRUE(preferredDepthFormat(remembered, 0).sameMode(depth(320, 240, 60)));
    EXPECT_TRUE(preferredDepthFormat(remembered, 1).sameMode(depth(640, 480, 30))); // grown, never chosen
    EXPECT_TRUE(preferredDepthFormat(remembered, 5).sameMode(depth(640, 480, 30)));
    // With nothing remembered, the flag picks the fallback: true asks for 640 x 480 at 30, while
    // false leaves width and height at 0, which the table above resolves to the widest format at
    // 30.
    EXPECT_TRUE(preferredColorFormat({}, 0, true).sameMode(color(640, 480, 30)));
    EXPECT_TRUE(preferredColorFormat({}, 0, false).sameMode(color(0, 0, 30)));
    EXPECT_TRUE(preferredColorFormat({color(1280, 720, 30)}, 0, false).sameMode(color(1280, 720, 30)));

    // The rate prints with as many decimals as it needs: 30 has none, 7.5 has one and 29.97 has
    // two.
    EXPECT_EQ(formatText(depth(640, 480, 30)), "640 x 480 @ 30 fps");
    EXPECT_EQ(formatText(color(1920, 1080, 29.97)), "1920 x 1080 @ 29.97 fps");
    EXPECT_EQ(formatText(color(320, 240, 7.5)), "320 x 240 @ 7.5 fps");
}

TEST(SensorOrientation, MatricesAndFlips)
{
    Eigen::Matrix4d quarter = Eigen::Matrix4d::Identity();
    // Only the upper left 2 x 2 block leaves the identity, so the turn keeps z and adds no
    // translation.
    quarter.topLeftCorner<2, 2>() << 0, -1, 1, 0;
    struct Case
    {
        int index;
        bool rotated, flipped;
    };
    // Positions 0 to 3 run through the four combinations of turn and flip. 4 and -1 lie just
    // outside on either side and must fall back to no turn and no flip.
    for (const Case c : {Case{0, false, true}, Case{1, false, false}, Case{2, true, true},
                         Case{3, true, false}, Case{4, false, false}, Case{-1, false, false}}) {
        // The comparison is exact, so the matrix must hold whole 0, 1 and -1; a cosine of a
        // quarter turn computed in floating point would leave a tiny remainder and fail here.
        EXPECT_EQ(orientationMatrix(c.index), c.rotated ? quarter : Eigen::Matrix4d::Identity()) << c.index;
        EXPECT_EQ(orientationFlip(c.index), c.flipped) << c.index;
    }
    // A quarter turn about z takes the image's x axis to its y axis.
    EXPECT_EQ(orientationMatrix(OrientationVertical) * Eigen::Vector4d(1, 0, 0, 1),
              Eigen::Vector4d(0, 1, 0, 1));
}

// Picking from a list ------------------------------------------------------------------------------

namespace {

// A sensor with a given identifier that makes two things visible: how often it was asked for the
// identifier, and that it was deleted.
class IdentifiedSensor : public QxTest::ScriptedSensor
{
  public:
    // The counter belongs to the test and must outlive the sensor, because the destructor writes
    // to it. A null pointer switches the counting off.
    IdentifiedSensor(std::string id, int* deleted) : m_id(std::move(id)), m_deleted(deleted) {}
    ~IdentifiedSensor() override
    {
        if (m_deleted)
            ++*m_deleted;
    }
    std::string getUuid() override
    {
        ++asked;
        return m_id;
    }
    int asked = 0;

  private:
    std::string m_id;
    int* m_deleted;
};

} // namespace

TEST(SensorPicking, DuplicatesAndIdentifiers)
{
    int deleted = 0;
    auto* a = new IdentifiedSensor("a", &deleted);
    auto* b = new IdentifiedSensor("b", &deleted);
    auto* c = new IdentifiedSensor("c", &deleted);
    std::vector<RGBDSensor*> available{a, b, new IdentifiedSensor("a", &deleted), c,
                                       new IdentifiedSensor("b", &deleted)};
    // The first sensor of each identifier stays in its place and the later ones are deleted: a, b,
    // a, c, b becomes a, b, c with two deletions. The pointers a, b and c therefore stay valid
    // below.
    removeDuplicateSensors(available);
    EXPECT_EQ(available, (std::vector<RGBDSensor*>{a, b, c}));
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(a->asked, 1); // an OpenNI2 sensor opens its device to answer

    // The selection starts filled, so that the next call shows that it replaces the content and
    // does not append to it.
    std::vector<RGBDSensor*> selected{a};
    // The result follows the order of the identifiers, c before a, although the list holds a
    // first.
    EXPECT_TRUE(sensorsWithIds(available, {"c", "a"}, selected));
    EXPECT_EQ(selected, (std::vector<RGBDSensor*>{c, a}));
    // One unknown identifier fails the whole request: "a" is there, yet the selection ends up
    // empty and holds no partial result.
    EXPECT_FALSE(sensorsWithIds(available, {"a", "x"}, selected));
    EXPECT_TRUE(selected.empty());
    // Asking for nothing succeeds, so a true result does not promise that a sensor is selected.
    EXPECT_TRUE(sensorsWithIds(available, {}, selected));
    EXPECT_TRUE(selected.empty());

    // What a workspace names and no camera found has, in the workspace's order.
    EXPECT_EQ(missingSensorIds(available, {"y", "c", "x", "a"}), (std::vector<std::string>{"y", "x"}));
    EXPECT_TRUE(missingSensorIds(available, {"b", "a"}).empty());
    EXPECT_EQ(missingSensorIds({}, {"a", "b"}), (std::vector<std::string>{"a", "b"}));

    // The list owns the three remaining sensors. The selection merely pointed at them, and
    // emptying it deleted none.
    for (RGBDSensor* s : available)
        delete s;
}

// Enumeration on the scripted devices --------------------------------------------------------------

namespace {

// Its address is what matters: the test looks for it in the sensors' listener lists.
class NullListener : public RGBDListener
{
  public:
    void onNewFrame(const RGBDFrame*) override {}
    void onFrameError(int) override {}
};

/// OpenNI2 devices listed for one test and unplugged at its end.
struct PluggedDevices
{
    explicit PluggedDevices(std::vector<std::string> names)
    {
        // Each device gets a fresh URI, so two with the same name still count as different
        // sensors. The URIs are kept in the order of the names.
        for (const std::string& name : names) {
            QxTestDriver::DeviceScript script;
            script.uri = QxTest::uniqueUri("1d27/0601");
            script.name = name;
            QxTestDriver::addDevice(script);
            uris.push_back(script.uri);
        }
    }
    ~PluggedDevices()
    {
        // This also runs when an ASSERT leaves the test early, so no device leaks into the next
        // one. Removing a device the test has already unplugged merely returns false.
        for (const std::string& uri : uris)
            QxTestDriver::removeDevice(uri);
    }
    std::vector<std::string> uris;
};

std::vector<std::string> idsOf(const std::vector<RGBDSensor*>& sensors)
{
    std::vector<std::string> ids;
    for (RGBDSensor* s : sensors)
        ids.push_back(s->getUuid());
    return ids;
}

} // namespace

TEST(SensorEnumeration, RealSenseFirstThenOpenNI2)
{
    QxTest::ScopedFakeRealSense realSense;
    realSense.camera->name = u"Depth camera";
    PluggedDevices openNI2({"Test camera", "Test camera"});
    NullListener listener;

    int deleted = 0;
    // A sensor left from before shows, through its counter, that enumerating deletes what the list
    // held.
    std::vector<RGBDSensor*> available{new IdentifiedSensor("old", &deleted)};
    // The first flag is the "nosensor" switch, the second turns the colour of the OpenNI2 cameras
    // off.
    EXPECT_TRUE(enumerateSensors(available, false, true, &listener));
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(available.size(), 3u);
    EXPECT_NE(dynamic_cast<PCSDKRGBDSensor*>(available[0]), nullptr);
    EXPECT_EQ(idsOf(available), (std::vector<std::string>{"0 0", openNI2.uris[0], openNI2.uris[1]}));
    // Starts at 1 because position 0 holds the RealSense camera, for which this cast would give
    // null.
    for (std::size_t i = 1; i < 3; ++i) {
        auto* device = dynamic_cast<OpenNI2RGBDSensor*>(available[i]);
        ASSERT_NE(device, nullptr);
        EXPECT_TRUE(device->noColor());
    }
    for (RGBDSensor* s : available)
        EXPECT_EQ(s->listeners(), std::vector<RGBDListener*>{&listener});

    // Enumerating again replaces the sensors; colour stays on without the switch.
    EXPECT_TRUE(enumerateSensors(available, false, false, &listener));
    ASSERT_EQ(available.size(), 3u);
    EXPECT_FALSE(dynamic_cast<OpenNI2RGBDSensor*>(available[2])->noColor());

    // "nosensor": nothing, and the old sensors are gone.
    EXPECT_TRUE(enumerateSensors(available, true, false, &listener));
    EXPECT_TRUE(available.empty());
}

TEST(SensorEnumeration, AnUnpluggedDeviceIsNoLongerFound)
{
    PluggedDevices openNI2({"Test camera", "Test camera"});
    std::vector<RGBDSensor*> available;
    // Enumerating also works without a listener.
    EXPECT_TRUE(enumerateSensors(available, false, false, nullptr));
    QX_REQUIRE_TEST_DRIVER();
    EXPECT_EQ(idsOf(available), openNI2.uris);

    // The sensors of the first enumeration still exist while their device goes away; the next
    // enumeration has to cope with that when it replaces them.
    ASSERT_TRUE(QxTestDriver::removeDevice(openNI2.uris[0]));
    EXPECT_FALSE(QxTestDriver::removeDevice(openNI2.uris[0]));
    EXPECT_TRUE(QxTestDriver::status(openNI2.uris[0]).removed);
    EXPECT_TRUE(enumerateSensors(available, false, false, nullptr));
    EXPECT_EQ(idsOf(available), std::vector<std::string>{openNI2.uris[1]});
    // The list still owns a sensor here, unlike in the test before, whose last enumeration emptied
    // it.
    for (RGBDSensor* s : available)
        delete s;
}
