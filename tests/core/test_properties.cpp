/*
 * Exercises the in-memory tree of groups and text parameters through slash paths, then a
 * Configurable that passes its settings through such a tree. Setting a path creates the groups it
 * lacks, while reading creates none; a default is stored beside the value and matters when the
 * tree is reset or copied. Several groups may share a name, and a path then leads to the first of
 * them, which decides what merging and appending look like from outside.
 */
#include "allocationprobe.h"
#include "core/properties.h"
#include "paramtext.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <memory>

using Quendrix::Properties;
using QxTest::paramText;

TEST(PropertiesTree, GettersNeverCreateGroups)
{
    Properties p("root");
    std::string value = "untouched";
    // A failed lookup returns false and leaves the output as it was, so callers can preload their
    // fallback value. The three lookups below would find "a" had this one created it.
    EXPECT_FALSE(p.param("a/b", value));
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(p.findSubProperties("a"), nullptr);
    EXPECT_EQ(p.subPropertiesList("a"), nullptr);
    EXPECT_EQ(p.subProperties("a"), nullptr);
}

TEST(PropertiesTree, SettersCreateOneGroupPerPathPrefix)
{
    Properties p;
    p.setParam("a/b", "1");
    p.setParam("a/c", std::string("2"));
    p.setParam("a/x/y", "3");
    ASSERT_NE(p.subPropertiesList("a"), nullptr);
    EXPECT_EQ(p.subPropertiesList("a")->size(), 1u);
    Properties* a = p.findSubProperties("a");
    EXPECT_EQ(paramText(*a, "b"), "1");
    EXPECT_EQ(paramText(*a, "c"), "2");
    EXPECT_EQ(paramText(p, "a/x/y"), "3");
    EXPECT_EQ(a->findSubProperties("x")->name(), "x");
}

TEST(PropertiesTree, PathsReachOnlyTheFirstOfGroupsWithTheSameName)
{
    Properties p;
    Properties* first = p.addSubProperties("a");
    Properties* second = p.addSubProperties("a");
    // The second group already holds a "b" when the path is set, yet the path writes to the first
    // group and leaves this one unchanged.
    second->setParam("b", "second");
    p.setParam("a/b", "first");
    EXPECT_EQ(paramText(*first, "b"), "first");
    EXPECT_EQ(paramText(*second, "b"), "second");
    ASSERT_EQ(p.subPropertiesList("a")->size(), 2u);
    EXPECT_EQ((*p.subPropertiesList("a"))[1], second);
    EXPECT_EQ(p.subProperties("a", true), first);
}

TEST(PropertiesTree, ResetToDefaultsRestoresOnlyParametersWithDefaults)
{
    Properties p;
    p.setParam("x", "5", "3");
    // Setting without a default replaces the value 5 but keeps the default 3, which the reset then
    // restores.
    p.setParam("x", "7");
    p.setParam("plain", "9");
    p.setParam("g/y", "1", "0");
    p.resetToDefaults();
    EXPECT_EQ(paramText(p, "x"), "3");
    EXPECT_EQ(paramText(p, "plain"), "9");
    EXPECT_EQ(paramText(p, "g/y"), "0");
}

TEST(PropertiesTree, ResetToDefaultsDoesNotTurnDefaultsIntoValues)
{
    Properties source;
    source.setParam("x", "5", "3");
    Properties target;
    source.copyTo(&target, false);
    target.setParam("other", "1");
    std::string value;
    target.resetToDefaults();
    EXPECT_EQ(paramText(target, "x"), "3");
    EXPECT_FALSE(target.param("missing", value));
}

TEST(PropertiesTree, CopyWithMergeFillsExistingGroupsInOrderAndAppendsTheRest)
{
    Properties source;
    // The source holds ids 0, 1 and 2 and the target one Sensor. Merging puts 0 into that group,
    // keeping its own parameter, and appends groups for 1 and 2.
    for (int i = 0; i < 3; ++i)
        source.addSubProperties("Sensor")->setParam("id", std::to_string(i));
    Properties target;
    target.addSubProperties("Sensor")->setParam("onlyTarget", "kept");

    source.copyTo(&target, true);
    const Properties::List* sensors = target.subPropertiesList("Sensor");
    ASSERT_NE(sensors, nullptr);
    ASSERT_EQ(sensors->size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(paramText(*(*sensors)[i], "id"), std::to_string(i));
    EXPECT_EQ(paramText(*(*sensors)[0], "onlyTarget"), "kept");
}

TEST(PropertiesTree, CopyWithoutMergeAppendsGroups)
{
    Properties source;
    source.addSubProperties("g")->setParam("v", "new");
    Properties target;
    target.addSubProperties("g")->setParam("v", "old");
    source.copyTo(&target, false);
    ASSERT_EQ(target.subPropertiesList("g")->size(), 2u);
    // The copied group comes second, so the path still reads the old one.
    EXPECT_EQ(paramText(target, "g/v"), "old");
}

TEST(PropertiesTree, CopyKeepsTheTargetsDefaultForAParameterWithoutDefault)
{
    Properties source;
    source.setParam("x", "5");
    source.setParam("y", "6", "1");
    Properties target;
    target.setParam("x", "0", "2");
    // Parameter x takes the value 5 from the source and keeps the target's default 2, while y
    // brings its own default 1.
    source.copyTo(&target, true);
    std::string def;
    EXPECT_EQ(paramText(target, "x"), "5");
    ASSERT_TRUE(target.paramDefault("x", def));
    EXPECT_EQ(def, "2");
    ASSERT_TRUE(target.paramDefault("y", def));
    EXPECT_EQ(def, "1");
}

// A configurable whose "size" has a class default and whose "name" has none.
class Sample : public Quendrix::Configurable
{
  public:
    int size = 10;
    std::string name = "n";
    void configure(const Properties* p) override
    {
        // A parameter missing from the tree leaves the member at its present value.
        p->param("size", size);
        p->param("name", name);
    }
    void configuration(Properties* p) const override
    {
        // Storing 4 beside the current value is what lets a reset find the class default; name is
        // stored without one and so keeps its value.
        p->setParamWithDefault("size", size, 4);
        p->setParam("name", name);
    }
};

TEST(PropertiesTree, ATreeIsFreedWithoutAskingForMemory)
{
    // Freeing a tree listed its groups in a buffer: when a reader had run out of memory, freeing
    // what it had read threw from the destructor and ended the program.
    auto tree = std::make_unique<Properties>();
    for (int i = 0; i < 1000; ++i)
        tree->addSubProperties("g")->setParam("deeper/still/x", i);
    // Armed after the tree is built, so that a request of even one byte made by the destructor is
    // caught.
    QxTest::AllocationProbe::failNextOfAtLeast(1);
    tree.reset();
    EXPECT_FALSE(QxTest::AllocationProbe::failedOnce()) << "freeing the tree asked for memory";
    QxTest::AllocationProbe::failNextOfAtLeast(0);
}

TEST(Configurable, ResetToDefaultsResetsOnlySettingsWithClassDefaults)
{
    Sample s;
    s.size = 99;
    s.name = "mine";
    s.resetToDefaults();
    // The reset gives the 4 passed in configuration, not the member's initial value 10.
    EXPECT_EQ(s.size, 4);
    EXPECT_EQ(s.name, "mine");
}
