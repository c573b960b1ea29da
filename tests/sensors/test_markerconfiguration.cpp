/*
 * Checks a table of markers keyed by id, filled by direct calls, from a property tree or from a
 * property file. Trees are built by hand from groups with missing or malformed values, or exported
 * from a configuration, saved and loaded again. Two rules run through the tests: a bad group is
 * skipped while the rest of the tree is used, but a file that cannot be read as a whole leaves the
 * previous markers in place. The last test arms an allocation probe, which has to be disarmed
 * again before the results are checked.
 */
#include "allocationprobe.h"
#include "fifoinplace.h"
#include "logcapture.h"
#include "sensors/markerconfiguration.h"
#include "testing.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

using namespace Quendrix;

namespace {

// Rotates by angle radians about the z axis and shifts in the plane; the bottom row stays 0 0 0 1
// from the identity. placement(0, 25, -12.5) is the same matrix as the text in kShifted.
Eigen::Matrix4d placement(double angle, double x, double y)
{
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    m(0, 3) = x;
    m(1, 3) = y;
    return m;
}

std::vector<MarkerDescription> sortedMarkers(const MarkerConfiguration& c)
{
    // This is a copy, so sorting does not touch the configuration. Sorting by id frees the tests
    // from the order in which getMarkers() returns the markers, and ids are unique, so the result
    // is unambiguous.
    auto markers = c.getMarkers();
    std::sort(markers.begin(), markers.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return markers;
}

// A null argument leaves that parameter out of the group. The values are passed as text so that
// malformed numbers can be put into the tree as well.
void addGroup(Properties& tree, const char* id, const char* size, const char* T)
{
    Properties* group = tree.addSubProperties("Marker");
    if (id)
        group->setParam("id", id);
    if (size)
        group->setParam("size", size);
    if (T)
        group->setParam("T", T);
}

// The sixteen numbers run row by row, so the fourth is the shift in x and the eighth the shift in
// y: 25 and -12.5 in kShifted.
const char* const kIdentity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
const char* const kShifted = "1 0 0 25 0 1 0 -12.5 0 0 1 0 0 0 0 1";

using QxTest::writeFile;

} // namespace

TEST(MarkerConfiguration, SetMarkerReplacesTheMarkerOfTheSameId)
{
    MarkerConfiguration c;
    EXPECT_EQ(c.size(), 0);
    c.setMarker(100, 190.0, Eigen::Matrix4d::Identity());
    EXPECT_EQ(c.size(), 1);
    c.setMarker(100, 200.0, placement(0.5, 1, 2));
    ASSERT_EQ(c.size(), 1);
    const MarkerDescription m = c.getMarkers().front();
    EXPECT_EQ(m.id, 100);
    EXPECT_EQ(m.size, 200.0);
    EXPECT_EQ(m.T, placement(0.5, 1, 2));
    // A negative id is an ordinary key and adds a second marker.
    c.setMarker(-3, 10.0, Eigen::Matrix4d::Identity());
    EXPECT_EQ(c.size(), 2);
    c.clear();
    EXPECT_EQ(c.size(), 0);
}

TEST(MarkerConfiguration, ConfigureReadsGroupsSkipsBadOnesAndLaterDuplicatesWin)
{
    Properties tree;
    addGroup(tree, "100", "190", kIdentity);
    addGroup(tree, "200", "150.5", kShifted);
    addGroup(tree, "300", "80", nullptr);                         // no T
    addGroup(tree, "400", nullptr, kIdentity);                    // no size
    addGroup(tree, nullptr, "80", kIdentity);                     // no id
    addGroup(tree, "abc", "80", kIdentity);                       // id not a number
    addGroup(tree, "500", "big", kIdentity);                      // size not a number
    addGroup(tree, "600", "80", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0"); // 15 numbers
    addGroup(tree, "99999999999", "80", kIdentity);               // id out of range
    addGroup(tree, "200", "120", kIdentity);                      // replaces the earlier 200
    tree.addSubProperties("Other")->setParam("id", "700");

    MarkerConfiguration c;
    // This marker is not in the tree, so it must be gone afterwards: configure() replaces the
    // whole table and does not merge into it.
    c.setMarker(900, 1.0, Eigen::Matrix4d::Identity());
    c.configure(&tree);
    const auto markers = sortedMarkers(c);
    // Of the ten Marker groups seven are skipped. The three good ones have the ids 100, 200 and
    // 200, which leaves two markers.
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].id, 100);
    EXPECT_EQ(markers[0].size, 190.0);
    EXPECT_EQ(markers[0].T, Eigen::Matrix4d::Identity());
    EXPECT_EQ(markers[1].id, 200);
    EXPECT_EQ(markers[1].size, 120.0);
    EXPECT_EQ(markers[1].T, Eigen::Matrix4d::Identity());
}

TEST(MarkerConfiguration, EmptyTreeEmptiesAndNullIsIgnored)
{
    MarkerConfiguration c;
    c.setMarker(100, 190.0, Eigen::Matrix4d::Identity());
    c.configure(nullptr);
    EXPECT_EQ(c.size(), 1);
    c.configuration(nullptr);

    Properties tree;
    // An id at the top level, outside a Marker group, defines no marker. The tree counts as having
    // none, and unlike a null pointer that empties the table.
    tree.setParam("id", 5);
    c.configure(&tree);
    EXPECT_EQ(c.size(), 0);
}

TEST(MarkerConfiguration, TreeAndFileRoundTripAndResetKeepsMarkers)
{
    MarkerConfiguration c;
    c.setMarker(100, 190.0, Eigen::Matrix4d::Identity());
    c.setMarker(200, 150.25, placement(0.0, 25.0, -12.5));

    Properties tree;
    c.configuration(&tree);
    const Properties::List* groups = tree.subPropertiesList("Marker");
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->size(), 2u);
    for (const Properties* g : *groups) {
        std::string def;
        EXPECT_FALSE(g->paramDefault("size", def)) << "markers have no defaults";
    }

    const std::string path = QxTest::makeTempDir() + "/markers.xml";
    ASSERT_TRUE(tree.saveToFile(path));
    MarkerConfiguration loaded;
    ASSERT_TRUE(loadMarkerConfigurationFile(path, loaded));
    const auto expected = sortedMarkers(c);
    const auto actual = sortedMarkers(loaded);
    ASSERT_EQ(actual.size(), expected.size());
    // The comparison is exact: sizes and matrices must survive being turned into text and back
    // without rounding. The values used, such as 150.25 and -12.5, have exact binary forms.
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].id, expected[i].id);
        EXPECT_EQ(actual[i].size, expected[i].size);
        EXPECT_EQ(actual[i].T, expected[i].T);
    }

    // The exported parameters carry no defaults, so a reset has nothing to go back to and must
    // keep the loaded markers.
    loaded.resetToDefaults();
    EXPECT_EQ(sortedMarkers(loaded).size(), 2u);
    EXPECT_EQ(sortedMarkers(loaded)[1].size, 150.25);
    EXPECT_EQ(sortedMarkers(loaded)[1].T, placement(0.0, 25.0, -12.5));

    // A file written by hand, with a duplicate id whose later entry wins.
    const std::string handWritten = QxTest::makeTempDir() + "/custom.xml";
    // The two entries differ in size and in the fourth number of T, so the checks can tell that
    // both values come from the second. The space after the last number of T must not spoil the
    // parsing.
    writeFile(handWritten, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<propertyfile version=\"1.1\">\n"
                           "\t<property name=\"Marker\">\n"
                           "\t\t<param name=\"id\">300</param>\n"
                           "\t\t<param name=\"size\">190</param>\n"
                           "\t\t<param name=\"T\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 </param>\n"
                           "\t</property>\n"
                           "\t<property name=\"Marker\">\n"
                           "\t\t<param name=\"id\">300</param>\n"
                           "\t\t<param name=\"size\">95.5</param>\n"
                           "\t\t<param name=\"T\">1 0 0 10 0 1 0 0 0 0 1 0 0 0 0 1 </param>\n"
                           "\t</property>\n"
                           "</propertyfile>\n");
    MarkerConfiguration custom;
    ASSERT_TRUE(loadMarkerConfigurationFile(handWritten, custom));
    ASSERT_EQ(custom.size(), 1);
    EXPECT_EQ(custom.getMarkers()[0].size, 95.5);
    EXPECT_EQ(custom.getMarkers()[0].T(0, 3), 10.0);
}

TEST(MarkerConfiguration, UnreadableFileLeavesTheConfigurationUnchanged)
{
    const std::string dir = QxTest::makeTempDir();
    // The first file breaks off with its elements still open; the second is well-formed but has
    // another root element.
    writeFile(dir + "/garbage.xml", "<propertyfile version=\"1.1\"><property name=\"Marker\">");
    writeFile(dir + "/other.xml", "<settings><param name=\"id\">1</param></settings>");
    // A FIFO held the reader until a writer came.
    QxTest::FifoInPlace fifo(dir + "/fifo.xml");
    ASSERT_TRUE(fifo.made());
    for (const std::string& path :
         {dir + "/missing.xml", dir + "/garbage.xml", dir + "/other.xml", dir, dir + "/fifo.xml"}) {
        // Each path gets its own configuration with one marker, so a load that emptied the table
        // before failing would show up as size 0.
        MarkerConfiguration c;
        c.setMarker(100, 190.0, Eigen::Matrix4d::Identity());
        QxTest::LogCapture log;
        EXPECT_FALSE(loadMarkerConfigurationFile(path, c)) << path;
        EXPECT_EQ(c.size(), 1) << path;
        if (path == dir || path == dir + "/fifo.xml") {
            EXPECT_EQ(log.messages(),
                      std::vector<std::string>{"Property file " + path + " is not a regular file: not read"});
        }
    }
    EXPECT_FALSE(fifo.readerBlocked()) << "the reader waited for a writer on the FIFO";
}

TEST(MarkerConfiguration, AFileThatDoesNotFitInMemoryLeavesTheConfigurationUnchanged)
{
    // Twenty thousand markers: the file's text and its copy, the tree's list of groups and the
    // markers' table are the largest requests; each fails in turn.
    MarkerConfiguration many;
    // The ids 0 to 19999 are distinct, so the table really holds 20000 entries.
    for (int id = 0; id < 20000; ++id)
        many.setMarker(id, 100.0, placement(0.001 * id, id, -id));
    Properties tree;
    many.configuration(&tree);
    const std::string path = QxTest::makeTempDir() + "/markers.xml";
    ASSERT_TRUE(tree.saveToFile(path));
    std::size_t failures = 0;
    // Each pass moves the failure on to the next large request, until a pass completes without
    // one. That last pass proves that the file loads normally.
    for (;; ++failures) {
        SCOPED_TRACE(failures);
        MarkerConfiguration c;
        c.setMarker(100, 190.0, Eigen::Matrix4d::Identity());
        QxTest::LogCapture log;
        // Starting from true means that an exception, which would skip the assignment, also fails
        // the check for false below.
        bool read = true;
        // The limit is 150 * 1024 = 153600 bytes, so smaller requests, such as those for log
        // messages, go through.
        QxTest::AllocationProbe::failNextOfAtLeast(std::size_t(150) << 10, failures);
        EXPECT_NO_THROW(read = loadMarkerConfigurationFile(path, c));
        // The outcome is fetched before the probe is disarmed, and disarming comes before the
        // checks, so that their own allocations cannot be made to fail.
        const bool failed = QxTest::AllocationProbe::failedOnce();
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        if (!failed) {
            EXPECT_TRUE(read);
            // The count is 20000 and not 20001, because the marker 100 set beforehand gives way to
            // the contents of the file.
            EXPECT_EQ(c.size(), 20000);
            break;
        }
        EXPECT_FALSE(read);
        ASSERT_EQ(c.size(), 1);
        EXPECT_EQ(c.getMarkers()[0].size, 190.0);
        EXPECT_EQ(log.count(path + " does not fit in memory: not read"), 1) << log.all();
        // This bound ends the loop if the loader keeps on making large requests.
        ASSERT_LT(failures, 20u);
    }
    // At least the four kinds of request named at the top must have failed once; fewer would mean
    // that the file was too small for the test to reach them.
    EXPECT_GE(failures, 4u);
}
