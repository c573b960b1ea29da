// The per-sensor records of the sensor panel without widgets: what a new set-up keeps and resets
// when sensors come and go, the choice of an offered format, and the way through a workspace
// (written from the records, read back across the selection that forgets them).

#include "app/sensorrecords.h"

#include "sensorformattesting.h"

#include "core/properties.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quendrix;

namespace {

using QxFormats::color;
using QxFormats::depth;

/// A workspace group of sensor `index` with chosen formats and a configuration.
Workspace::Sensor group(int index, int exposure)
{
    Workspace::Sensor sensor;
    sensor.index = index;
    sensor.depthFormat = depth(320, 240, 60);
    sensor.colorFormat = color(1280, 720, 30);
    auto config = std::make_shared<Properties>("SensorProperties");
    config->setParam("exposure", exposure);
    sensor.config = config;
    return sensor;
}

int exposure(const SensorRecord& record)
{
    int value = -1;
    if (record.savedConfiguration)
        record.savedConfiguration->param("exposure", value);
    return value;
}

} // namespace

TEST(SensorRecords, SetUpKeepsTheChoicesOfTheSensorsItKeepsAndResetsTheRest)
{
    SensorRecords records;
    // A workspace's choices arrive before the set-up, for sensors 0 and 2 only.
    records.rememberChoices(group(0, 10));
    records.rememberChoices(group(2, 30));
    ASSERT_EQ(records.count(), 3);
    EXPECT_FALSE(records.find(1)->hasDepthFormat());
    records.at(1).orientation = 3;
    records.at(1).offeredDepthFormats = {depth(640, 480, 30)};

    records.setUp(3, true, 2500);
    ASSERT_EQ(records.count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SensorRecord& record = *records.find(i);
        EXPECT_TRUE(record.cutOffEnabled);
        EXPECT_EQ(record.cutOff, 2500);
        EXPECT_EQ(record.orientation, 0);
        EXPECT_TRUE(record.offeredDepthFormats.empty());
        EXPECT_TRUE(record.offeredColorFormats.empty());
    }
    EXPECT_TRUE(records.find(0)->depthFormat.sameMode(depth(320, 240, 60)));
    EXPECT_TRUE(records.find(2)->colorFormat.sameMode(color(1280, 720, 30)));
    EXPECT_EQ(exposure(*records.find(0)), 10);
    EXPECT_EQ(exposure(*records.find(2)), 30);
    EXPECT_EQ(exposure(*records.find(1)), -1);

    // Fewer sensors: the removed one's record goes as a whole, the others keep their choices.
    records.setUp(2, false, 0);
    EXPECT_EQ(records.count(), 2);
    EXPECT_EQ(records.find(2), nullptr);
    EXPECT_EQ(exposure(*records.find(0)), 10);
    EXPECT_FALSE(records.find(1)->cutOffEnabled);
    // A sensor added again starts from the defaults, not from what the removed one had.
    records.setUp(3, false, 0);
    EXPECT_FALSE(records.find(2)->hasColorFormat());
    EXPECT_EQ(exposure(*records.find(2)), -1);

    records.clear();
    EXPECT_EQ(records.count(), 0);
    EXPECT_EQ(records.find(0), nullptr);
}

TEST(SensorRecords, ChoosingAnOfferedFormatTable)
{
    SensorRecords records;
    records.setUp(2, false, 0);
    records.at(0).offeredDepthFormats = {depth(320, 240, 30), depth(640, 480, 30)};
    records.at(0).offeredColorFormats = {color(640, 480, 30)};
    records.at(0).depthFormat = depth(320, 240, 30);

    struct Case
    {
        const char* what;
        SensorRecords::Kind kind;
        int sensor;
        int value;
        bool taken;
        SensorFormat depthAfter;
        SensorFormat colorAfter;
    };
    const SensorFormat none;
    const Case cases[] = {
        {"depth entry 1", SensorRecords::Kind::Depth, 0, 1, true, depth(640, 480, 30), none},
        {"colour entry 0 leaves depth", SensorRecords::Kind::Color, 0, 0, true, depth(640, 480, 30),
         color(640, 480, 30)},
        {"entry past the offered ones", SensorRecords::Kind::Depth, 0, 2, false, depth(640, 480, 30),
         color(640, 480, 30)},
        {"an emptied box reports -1", SensorRecords::Kind::Color, 0, -1, false, depth(640, 480, 30),
         color(640, 480, 30)},
        {"a sensor that was offered nothing", SensorRecords::Kind::Depth, 1, 0, false, none, none},
        {"no sensor shown", SensorRecords::Kind::Depth, -1, 0, false, none, none},
        {"a sensor past the records", SensorRecords::Kind::Depth, 2, 0, false, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(records.rememberOffered(c.kind, c.sensor, c.value), c.taken);
        const SensorRecord* record = records.find(c.sensor < 0 || c.sensor > 1 ? 1 : c.sensor);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->depthFormat.sameMode(c.depthAfter));
        EXPECT_EQ(record->hasColorFormat(), c.colorAfter.width >= 0);
        if (record->hasColorFormat())
            EXPECT_TRUE(record->colorFormat.sameMode(c.colorAfter));
    }
    // Nothing was made for the sensors that are not there.
    EXPECT_EQ(records.count(), 2);
}

TEST(SensorRecords, WorkspaceGroupsRoundTripAcrossTheSelectionThatForgetsThem)
{
    SensorRecords saved;
    saved.setUp(2, false, 0);
    saved.at(0).depthFormat = depth(320, 240, 60);
    saved.at(0).orientation = 2;
    saved.at(0).cutOffEnabled = true;
    saved.at(0).cutOff = 1200;
    // Sensor 1: nothing chosen, its cut-off value kept but off.
    saved.at(1).cutOff = 900;

    Workspace::Sensor groups[3];
    for (int i = 0; i < 3; ++i) {
        groups[i].index = i;
        saved.describe(i, groups[i]);
    }
    EXPECT_TRUE(groups[0].depthFormat && groups[0].depthFormat->sameMode(depth(320, 240, 60)));
    EXPECT_FALSE(groups[0].colorFormat);
    EXPECT_EQ(groups[0].orientation, 2);
    EXPECT_EQ(groups[0].depthCutOff, 1200);
    EXPECT_FALSE(groups[1].depthFormat);
    EXPECT_EQ(groups[1].orientation, 0);
    EXPECT_FALSE(groups[1].depthCutOff) << "a cut-off that is off is not written";
    // A sensor without a record is written as not turned.
    EXPECT_EQ(groups[2].orientation, 0);
    EXPECT_FALSE(groups[2].depthCutOff);

    // Loading: the selection forgets everything, the choices come before the set-up, the
    // orientation and cut-off after it.
    SensorRecords loaded;
    loaded.setUp(4, true, 500);
    loaded.clear();
    for (const Workspace::Sensor& g : groups)
        loaded.rememberChoices(g);
    Workspace::Sensor unreadable;
    unreadable.depthFormat = depth(1, 1, 1);
    loaded.rememberChoices(unreadable); // no index: applies nothing
    loaded.setUp(2, false, 0);
    EXPECT_TRUE(loaded.takeSettings(0, groups[0]));
    EXPECT_FALSE(loaded.takeSettings(1, groups[1]));
    EXPECT_FALSE(loaded.takeSettings(2, groups[0])) << "no sensor 2 was set up";

    ASSERT_EQ(loaded.count(), 2);
    const SensorRecord& first = *loaded.find(0);
    EXPECT_TRUE(first.depthFormat.sameMode(depth(320, 240, 60)));
    EXPECT_EQ(first.orientation, 2);
    EXPECT_TRUE(first.cutOffEnabled);
    EXPECT_EQ(first.cutOff, 1200);
    const SensorRecord& second = *loaded.find(1);
    EXPECT_FALSE(second.hasDepthFormat());
    EXPECT_FALSE(second.cutOffEnabled);
}
