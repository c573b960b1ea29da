/*
 * Saves property trees as XML, loads them back and feeds the reader files that are malformed,
 * oversized, deeply nested or costly to hold. A load hands the caller an owned tree or null, and
 * for the refusals on cost it logs one warning with the reason. Three separate limits are tested:
 * bytes in the file, depth of nesting, and the number of groups and parameters, which follows from
 * the byte bound. Memory use is watched through an allocation probe that is shared state, so tests
 * arm it just before a load and disarm it before their own checks allocate.
 */
#include "allocationprobe.h"
#include "core/properties.h"
#include "fifoinplace.h"
#include "logcapture.h"
#include "paramtext.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

using Quendrix::Properties;
using QxTest::paramText;

namespace {

using QxTest::readFile;
using QxTest::writeFile;

// Deep comparison of values and of groups with their order.
void expectSameTree(const Properties& a, const Properties& b)
{
    auto names = a.paramNames();
    // The loop below visits the names of a, so this count is what reveals a parameter that exists
    // in b alone.
    EXPECT_EQ(names.size(), b.paramNames().size());
    for (const std::string& n : names)
        EXPECT_EQ(paramText(a, n), paramText(b, n)) << n;
    auto groups = a.subPropertiesNames();
    // Equal name lists guarantee that both lookups below find a list. The assertion leaves just
    // the current call of this recursive function, and the comparison of other branches goes on.
    ASSERT_EQ(groups, b.subPropertiesNames());
    for (const std::string& g : groups) {
        const auto* la = a.subPropertiesList(g);
        const auto* lb = b.subPropertiesList(g);
        ASSERT_EQ(la->size(), lb->size()) << g;
        for (size_t i = 0; i < la->size(); ++i)
            expectSameTree(*(*la)[i], *(*lb)[i]);
    }
}

// GoogleTest constructs the fixture anew for each test, so makeTempDir is called once per test and
// the file names used here may repeat between tests.
class PropertyFile : public ::testing::Test
{
  protected:
    std::string dir = QxTest::makeTempDir();
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

} // namespace

TEST_F(PropertyFile, LayoutOfASmallTree)
{
    Properties p("Workspace");
    p.setParam("a", "1");
    p.setParam("g/b", "2");
    ASSERT_TRUE(p.saveToFile(path("small.xml")));
    // The exact text is fixed, including one tab per level. The tree's own name, Workspace, does
    // not appear, because the root element is written as propertyfile.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<propertyfile version=\"1.1\">\n"
                                 "\t<param name=\"a\">1</param>\n"
                                 "\t<property name=\"g\">\n"
                                 "\t\t<param name=\"b\">2</param>\n"
                                 "\t</property>\n"
                                 "</propertyfile>\n";
    EXPECT_EQ(readFile(path("small.xml")), expected);
}

TEST_F(PropertyFile, RichTreeSurvivesSaveAndLoad)
{
    Properties p("Workspace");
    // These characters have a meaning in XML markup, so they come back unchanged only if writer
    // and reader agree on escaping them.
    p.setParam("entities", "a < b && c > \"d\" 'e'");
    // Blanks at the ends are part of the value; a reader that trimmed text would lose them.
    p.setParam("leading", "   two blanks and a tab\t");
    p.setParam("empty", "");
    p.setParam("points", std::vector<Eigen::Vector3d>{{1, 2, 3}, {4.5, -5, 6e-9}});
    p.setParam("deep/er/value", 3.25);
    Properties* s1 = p.addSubProperties("Sensor");
    s1->setParam("uuid", "first");
    Properties* s2 = p.addSubProperties("Sensor");
    s2->setParam("uuid", "second");
    // A group holding nothing must still be written, or the comparison of group names would fail.
    s2->addSubProperties("Empty");
    p.setParam("umlaut", "Größe ° 中");

    ASSERT_TRUE(p.saveToFile(path("rich.xml")));
    // The returned tree belongs to the caller, hence the unique_ptr around the raw pointer.
    std::unique_ptr<Properties> back(Properties::loadFromFile(path("rich.xml")));
    ASSERT_NE(back, nullptr);
    // The loaded tree is named after the root element, not Workspace. expectSameTree compares
    // contents and does not look at the names of the two roots.
    EXPECT_EQ(back->name(), "propertyfile");
    expectSameTree(p, *back);

    std::vector<Eigen::Vector3d> points;
    EXPECT_TRUE(back->param("points", points));
    EXPECT_EQ(points.size(), 2u);
    const Properties::List* sensors = back->subPropertiesList("Sensor");
    ASSERT_NE(sensors, nullptr);
    EXPECT_EQ(paramText(*(*sensors)[0], "uuid"), "first");
    EXPECT_EQ(paramText(*(*sensors)[1], "uuid"), "second");
}

TEST_F(PropertyFile, DefaultsAreNotStored)
{
    Properties p;
    p.setParamWithDefault("x", 5, 3);
    ASSERT_TRUE(p.saveToFile(path("defaults.xml")));
    std::unique_ptr<Properties> back(Properties::loadFromFile(path("defaults.xml")));
    ASSERT_NE(back, nullptr);
    std::string def;
    EXPECT_FALSE(back->paramDefault("x", def));
    // With no default in the file the reset has nothing to restore, so x keeps its stored value 5
    // instead of going back to 3.
    back->resetToDefaults();
    EXPECT_EQ(paramText(*back, "x"), "5");
}

TEST_F(PropertyFile, VersionsAndMalformedFiles)
{
    struct Case
    {
        const char* name;
        // A plain C string carries no length, so the binary case ends at its first NUL byte.
        const char* content;
        bool loads;
    };
    const Case cases[] = {
        {"v10", "<propertyfile version=\"1.0\"><param name=\"a\">1</param></propertyfile>", true},
        {"v11", "<propertyfile version=\"1.1\"><param name=\"a\">1</param></propertyfile>", true},
        {"v12", "<propertyfile version=\"1.2\"><param name=\"a\">1</param></propertyfile>", false},
        {"noversion", "<propertyfile><param name=\"a\">1</param></propertyfile>", false},
        {"otherroot", "<other version=\"1.1\"/>", false},
        {"broken", "<propertyfile version=\"1.1\"><param name=\"a\">1</propertyfile>", false},
        {"empty", "", false},
        {"binary", "\x89PNG\r\n\x1a\n\0\0", false},
    };
    for (const Case& c : cases) {
        writeFile(path(c.name), c.content);
        std::unique_ptr<Properties> p(Properties::loadFromFile(path(c.name)));
        EXPECT_EQ(p != nullptr, c.loads) << c.name;
    }
    // A missing file and an empty path give null like a malformed file, so callers have one
    // failure to test for.
    EXPECT_EQ(Properties::loadFromFile(path("does-not-exist.xml")), nullptr);
    EXPECT_EQ(Properties::loadFromFile(""), nullptr);
}

TEST_F(PropertyFile, OnlyRegularFilesUpToTheBoundAreRead)
{
    // Anything else is refused before it is read: a FIFO held the reader until a writer came, a
    // device that never ends was read until the memory ran out.
    const std::string small = "<propertyfile version=\"1.1\"><param name=\"a\">1</param></propertyfile>\n";
    writeFile(path("small.xml"), small);
    struct Case
    {
        const char* name;
        // Called inside the loop, so each file comes into being right before its own case is read.
        std::function<std::string()> make; ///< the file's path
        std::size_t bound;
        std::string warning; ///< after the path
    };
    // Three cases put their object at the same path. Keeping it here lets it live through the
    // load, and the reset at the end of each round destroys it before the next is made.
    std::optional<QxTest::NotRegularInPlace> notRegular;
    // The inner function runs after this one has returned, so it takes kind by copy; a reference
    // to the parameter would dangle by then. The path helper and notRegular outlive the table and
    // may be captured by reference.
    auto inPlace = [&](QxTest::NotRegularInPlace::Kind kind) {
        return [&, kind] {
            notRegular.emplace(path("in place.xml"), kind);
            EXPECT_TRUE(notRegular->made());
            return path("in place.xml");
        };
    };
    const std::string notRegularFile = " is not a regular file: not read";
    const std::size_t bound = Properties::MaxFileBytes;
    // The large file differs from a readable one by its size, and a bound one byte below the small
    // file shows that the caller's bound counts too. The last row reads a file under /proc, which
    // reports size zero yet yields far more than 64 bytes, so a reader that trusted the reported
    // size would miss it. The bytes have to be counted while reading.
    const Case cases[] = {
        {"a FIFO", inPlace(QxTest::NotRegularInPlace::Fifo), bound, notRegularFile},
        {"a link to /dev/zero", inPlace(QxTest::NotRegularInPlace::EndlessDevice), bound, notRegularFile},
        {"a socket", inPlace(QxTest::NotRegularInPlace::Socket), bound, notRegularFile},
        {"a folder",
         [&] {
             std::filesystem::create_directory(path("folder.xml"));
             return path("folder.xml");
         },
         bound, notRegularFile},
        {"larger than the bound",
         [&] {
             writeFile(path("large.xml"), small);
             // Growing the file adds zero bytes without holding them in this process, and one byte
             // past the bound is enough for a refusal.
             std::filesystem::resize_file(path("large.xml"), bound + 1);
             return path("large.xml");
         },
         bound, " is larger than " + std::to_string(bound) + " bytes: not read"},
        {"one byte larger than a format's bound", [&] { return path("small.xml"); }, small.size() - 1,
         " is larger than " + std::to_string(small.size() - 1) + " bytes: not read"},
        {"holding more than its size says", [] { return std::string("/proc/self/maps"); }, 64,
         " is larger than 64 bytes: not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is made before the log capture and the probe start, so its own messages and
        // allocations do not enter the checks.
        const std::string file = c.make();
        QxTest::LogCapture log;
        // A reader that does not stop meets a failing allocation rather than the machine's end.
        QxTest::AllocationProbe::resetLargest();
        // Requests of 256 MiB or more fail from here on, which ends a reader whose buffer keeps
        // doubling.
        QxTest::AllocationProbe::failNextOfAtLeast(std::size_t(256) << 20);
        EXPECT_EQ(std::unique_ptr<Properties>(Properties::loadFromFile(file, c.bound)), nullptr);
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        // No single request may reach 1 MiB, so a refused file must not cause a buffer of the size
        // of the default bound to be allocated.
        EXPECT_LT(QxTest::AllocationProbe::largest(), std::size_t(1) << 20);
        // Comparing the whole list demands exactly one warning, with the path and the reason.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Property file " + file + c.warning});
        // The cases without a special file leave notRegular empty, so it is tested before use.
        EXPECT_FALSE(notRegular && notRegular->readerBlocked()) << "the reader waited for a writer";
        notRegular.reset();
    }
    // Up to the bound it reads.
    std::unique_ptr<Properties> read(Properties::loadFromFile(path("small.xml"), small.size()));
    // A file of exactly the bound's size is accepted: the limit is inclusive.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(paramText(*read, "a"), "1");
}

TEST_F(PropertyFile, ReaderSkipsUnnamedElementsAndResolvesSlashNames)
{
    writeFile(path("odd.xml"), "<?xml version=\"1.0\"?>\n"
                               "<propertyfile version=\"1.0\">\n"
                               "  <!-- a comment -->\n"
                               "  <param name=\"x/y\">5</param>\n"
                               "  <param>lost</param>\n"
                               "  <property><param name=\"inside\">lost</param></property>\n"
                               "  <unknown name=\"u\">ignored</unknown>\n"
                               "  <param name=\"r\">first</param>\n"
                               "  <param name=\"r\">last</param>\n"
                               "  <property name=\"g\"><param name=\"v\">&lt;&amp;&#65;</param></property>\n"
                               "</propertyfile>\n");
    std::unique_ptr<Properties> p(Properties::loadFromFile(path("odd.xml")));
    ASSERT_NE(p, nullptr);
    // The slash in the stored name is read as a path, so this value sits in a group x as parameter
    // y.
    EXPECT_EQ(paramText(*p, "x/y"), "5");
    // A repeated name overwrites the earlier value.
    EXPECT_EQ(paramText(*p, "r"), "last");
    EXPECT_EQ(paramText(*p, "g/v"), "<&A");
    std::string value;
    EXPECT_FALSE(p->param("inside", value));
    EXPECT_EQ(p->findSubProperties("unknown"), nullptr);
    // Group x is made first in the file but listed after g, so this order is not that of the file.
    // The exact list also shows that neither the unnamed nor the unknown element left a group
    // behind.
    EXPECT_EQ(p->subPropertiesNames(), (std::vector<std::string>{"g", "x"}));
}

TEST_F(PropertyFile, WindowsLineEndsAreAccepted)
{
    writeFile(path("crlf.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                "<propertyfile version=\"1.1\">\r\n"
                                "\t<param name=\"pts\">1 2 3 \r\n4 5 6 \r\n</param>\r\n"
                                "\t<property name=\"g\">\r\n"
                                "\t\t<param name=\"b\">2</param>\r\n"
                                "\t</property>\r\n"
                                "</propertyfile>\r\n");
    std::unique_ptr<Properties> p(Properties::loadFromFile(path("crlf.xml")));
    ASSERT_NE(p, nullptr);
    // Line ends inside a value are turned into single line feeds too, so a list of points reads
    // the same from either kind of file.
    EXPECT_EQ(paramText(*p, "pts"), "1 2 3 \n4 5 6 \n");
    EXPECT_EQ(paramText(*p, "g/b"), "2");
}

TEST_F(PropertyFile, SaveFailuresAreReported)
{
    Properties p;
    p.setParam("a", "1");
    EXPECT_FALSE(p.saveToFile(""));
    EXPECT_FALSE(p.saveToFile(path("missing-folder/file.xml")));
    // This Linux device can be opened but fails writes for lack of space, so the error appears
    // while writing or flushing and must be checked there as well as at opening.
    EXPECT_FALSE(p.saveToFile("/dev/full"));
}

TEST_F(PropertyFile, NumbersUseAPointUnderADecimalCommaLocale)
{
    QxTest::DecimalCommaLocale locale;
    if (!locale.available())
        GTEST_SKIP() << "no decimal-comma locale installed";
    Properties p;
    p.setParam("d", 0.5);
    ASSERT_TRUE(p.saveToFile(path("comma.xml")));
    // The text is inspected directly, because a file written and read with a comma would still
    // return 0.5 and hide the mistake.
    EXPECT_NE(readFile(path("comma.xml")).find(">0.5<"), std::string::npos);
    std::unique_ptr<Properties> back(Properties::loadFromFile(path("comma.xml")));
    double d = 0;
    ASSERT_NE(back, nullptr);
    back->param("d", d);
    EXPECT_EQ(d, 0.5);
}

// ---------------------------------------------------------------- hostile files

namespace {

// The head leaves the root element open and the tail closes it, so tests can put any body between
// them.
const char* const kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<propertyfile version=\"1.1\">\n";
const char* const kTail = "</propertyfile>\n";

const char* const kLeaf = "<param name=\"leaf\">1</param>";

// depth groups g inside each other, the innermost holding inner.
std::string nestedGroups(int depth, const std::string& inner = kLeaf)
{
    // The root does not count towards depth: a depth of 2 gives two property elements inside it,
    // with inner in the second.
    std::string xml = kHead;
    for (int i = 0; i < depth; ++i)
        xml += "<property name=\"g\">";
    xml += inner;
    for (int i = 0; i < depth; ++i)
        xml += "</property>";
    return xml + kTail;
}

std::string slashPath(int groups, const std::string& leaf)
{
    std::string name;
    // Each group adds the two characters "a/", so three groups and the leaf y give "a/a/a/y".
    // Reserving up front avoids repeated copying for names of 200,000 groups.
    name.reserve(static_cast<size_t>(groups) * 2 + leaf.size());
    for (int i = 0; i < groups; ++i)
        name += "a/";
    return name + leaf;
}

} // namespace

TEST_F(PropertyFile, CharacterReferencesToNulAreSkippedAndEveryLoadedFileSavesAndLoadsBack)
{
    // Each of these decoded to a NUL byte in a value that was then written raw, so the saved
    // file no longer loaded and every setting in it was lost.
    for (const char* reference : {"&#;", "&#0;", "&#x0;"}) {
        SCOPED_TRACE(reference);
        // The reference stands once in a value and once in a group name, with an ordinary
        // parameter between them to show that reading continues after the first.
        writeFile(path("nul.xml"), std::string(kHead) + "<param name=\"bad\">a" + reference +
                                       "b</param>\n<param name=\"good\">kept</param>\n<property name=\"n" +
                                       reference + "\"><param name=\"x\">1</param></property>\n" + kTail);
        std::unique_ptr<Properties> loaded(Properties::loadFromFile(path("nul.xml")));
        ASSERT_NE(loaded, nullptr);
        std::string value;
        // The whole parameter is dropped rather than kept as "ab" with the character missing.
        EXPECT_FALSE(loaded->param("bad", value));
        EXPECT_EQ(paramText(*loaded, "good"), "kept");
        // The badly named group is dropped together with the parameter inside it.
        EXPECT_TRUE(loaded->subPropertiesNames().empty());
        ASSERT_TRUE(loaded->saveToFile(path("saved.xml")));
        std::unique_ptr<Properties> again(Properties::loadFromFile(path("saved.xml")));
        ASSERT_NE(again, nullptr);
        expectSameTree(*loaded, *again);
    }
}

TEST_F(PropertyFile, TreesThatWouldNotReadBackAreNotWritten)
{
    writeFile(path("old.xml"), "previous content");
    // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
    // end after "a".
    const std::string nul("a\0b", 3);
    Properties value;
    value.setParam("v", nul);
    Properties name;
    name.setParam(nul, "1");
    Properties group;
    group.addSubProperties(nul);
    Properties deep;
    // This makes one group more above the parameter than the reader accepts, so a file written
    // from it could not be loaded again.
    deep.setParam(slashPath(Properties::MaxFileDepth + 1, "x"), "1");
    for (const Properties* tree : {&value, &name, &group, &deep}) {
        EXPECT_FALSE(tree->saveToFile(path("old.xml")));
        // The file that was there is left alone.
        EXPECT_EQ(readFile(path("old.xml")), "previous content");
    }
    // The deepest tree a file may hold is written and read back.
    Properties deepest;
    deepest.setParam(slashPath(Properties::MaxFileDepth, "x"), "1");
    ASSERT_TRUE(deepest.saveToFile(path("deepest.xml")));
    std::unique_ptr<Properties> back(Properties::loadFromFile(path("deepest.xml")));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(paramText(*back, slashPath(Properties::MaxFileDepth, "x")), "1");
}

TEST_F(PropertyFile, CarriageReturnsInValuesSurviveSaveAndLoad)
{
    // The reader makes line feeds of raw carriage returns, so the writer stores them as references.
    Properties p;
    // The value holds a lone carriage return, a pair with a line feed and a lone line feed. All
    // three would become the same line feed if the carriage returns were stored raw.
    p.setParam("v", "one\rtwo\r\nthree\n");
    // Names are stored as attribute values and need the same treatment as text.
    p.setParam("name\rwith", "x");
    ASSERT_TRUE(p.saveToFile(path("cr.xml")));
    EXPECT_EQ(readFile(path("cr.xml")).find('\r'), std::string::npos);
    std::unique_ptr<Properties> back(Properties::loadFromFile(path("cr.xml")));
    ASSERT_NE(back, nullptr);
    expectSameTree(p, *back);
}

TEST_F(PropertyFile, DeeplyNestedFilesAreRefusedBeforeParsing)
{
    // 30,000 levels overflowed the stack inside the XML parser. A group one level too deep
    // refuses the file whatever it holds: one holding nothing was read and dropped.
    constexpr int kMax = Properties::MaxFileDepth;
    // The inner text goes into the 200th group, so a property element in it is the 201st. Where
    // only a depth is given, that many groups are opened and the innermost holds a parameter.
    const struct
    {
        const char* name;
        std::string xml;
    } tooDeep[] = {
        {"201st group with a parameter", nestedGroups(kMax + 1)},
        {"201st group self-closed", nestedGroups(kMax, "<property name=\"g\"/>")},
        {"201st group open and closed", nestedGroups(kMax, "<property name=\"g\"></property>")},
        {"201st group with a self-closed parameter",
         nestedGroups(kMax, "<property name=\"g\"><param name=\"leaf\"/></property>")},
        {"10,000 groups", nestedGroups(10000)},
        {"30,000 groups", nestedGroups(30000)},
    };
    for (const auto& c : tooDeep) {
        SCOPED_TRACE(c.name);
        writeFile(path("deep.xml"), c.xml);
        QxTest::LogCapture log;
        // The temporary unique_ptr frees the tree should a file load against expectation.
        EXPECT_EQ(std::unique_ptr<Properties>(Properties::loadFromFile(path("deep.xml"))), nullptr);
        EXPECT_TRUE(log.contains("is nested deeper than"));
    }
    // Names and declarations that a separate depth count once read otherwise than the parser,
    // each followed by 40,000 levels, overflowed the stack while parsing.
    for (const char* form : {"<x\">", "<x'>", "<x a\"='v'>", "<!x[>", "<!-x[>", "<!DOCTYPEx[>"}) {
        SCOPED_TRACE(form);
        std::string xml = std::string(kHead) + form;
        // These elements are not property groups, so the depth limit has to cover elements the
        // reader would otherwise ignore.
        for (int i = 0; i < 40000; ++i)
            xml += "<a>";
        for (int i = 0; i < 40000; ++i)
            xml += "</a>";
        writeFile(path("deep.xml"), xml + kTail);
        QxTest::LogCapture log;
        EXPECT_EQ(std::unique_ptr<Properties>(Properties::loadFromFile(path("deep.xml"))), nullptr);
        EXPECT_TRUE(log.contains("is nested deeper than"));
    }
    // 200 groups are read, with a parameter in the 200th or with the 200th empty.
    writeFile(path("deepest.xml"), nestedGroups(kMax));
    std::unique_ptr<Properties> deepest(Properties::loadFromFile(path("deepest.xml")));
    ASSERT_NE(deepest, nullptr);
    std::string leaf;
    for (int i = 0; i < kMax; ++i)
        leaf += "g/";
    EXPECT_EQ(paramText(*deepest, leaf + "leaf"), "1");
    // Here 199 groups named g surround an empty group e, which makes e the 200th and still within
    // the limit.
    writeFile(path("deepest.xml"), nestedGroups(kMax - 1, "<property name=\"e\"/>"));
    deepest.reset(Properties::loadFromFile(path("deepest.xml")));
    ASSERT_NE(deepest, nullptr);
    const Properties* group = deepest.get();
    // The walk stops at a missing group, so the assertion below reports it instead of a null
    // pointer being followed.
    for (int i = 0; i < kMax - 1 && group; ++i)
        group = group->findSubProperties("g");
    ASSERT_NE(group, nullptr);
    EXPECT_NE(group->findSubProperties("e"), nullptr);
    // Markup inside comments, CDATA sections and attribute values does not count as nesting.
    std::string decoys =
        std::string(kHead) +
        "<!-- <property name=\"c\"> -->\n<param name=\"a\" note=\"<x>\"><![CDATA[<y>]]></param>\n";
    // With 600 rounds, a scan that took even one decoy per round for an opened element would pass
    // the limit of 200 and refuse the file.
    for (int i = 0; i < 3 * Properties::MaxFileDepth; ++i)
        decoys += "<!-- <g> --><param name=\"p\" x=\"/>\">v</param>";
    writeFile(path("decoys.xml"), decoys + kTail);
    std::unique_ptr<Properties> p(Properties::loadFromFile(path("decoys.xml")));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(paramText(*p, "a"), "<y>");
}

TEST_F(PropertyFile, LongSlashNamesAreBoundedAndFreedWithoutRecursion)
{
    // A 400 KB name of 200,000 segments built a group chain whose recursive destruction overflowed
    // the stack, and building it took quadratic time.
    const std::string longName = slashPath(200000, "x");
    // The file holds one name that is far too deep and one with three groups, to show that the
    // first does not take the second with it.
    writeFile(path("long.xml"), std::string(kHead) + "<param name=\"" + longName +
                                    "\">1</param>\n<param name=\"" + slashPath(3, "y") + "\">2</param>\n" +
                                    kTail);
    std::unique_ptr<Properties> loaded(Properties::loadFromFile(path("long.xml")));
    // Unlike elements nested too deep, a name with too many segments costs its own parameter and
    // not the whole file.
    ASSERT_NE(loaded, nullptr);
    std::string value;
    EXPECT_FALSE(loaded->param(longName, value));
    EXPECT_EQ(paramText(*loaded, slashPath(3, "y")), "2");

    // Trees built in code may be that deep; they are freed and read without recursion.
    auto deep = std::make_unique<Properties>();
    // The depth limit belongs to files: setParam accepts the same name that the reader has just
    // skipped.
    deep->setParam(longName, "1");
    EXPECT_EQ(paramText(*deep, longName), "1");
    // Freed here explicitly, since destroying the chain of 200,000 groups is part of what is
    // tested.
    deep.reset();
}

TEST_F(PropertyFile, OddSyntaxReadsAsItAlwaysDid)
{
    struct Case
    {
        const char* name;
        std::string body;  // inside the root
        const char* value; // of parameter "v"; null: the file does not load
    };
    // The two references past 64 bits are 2^64 + 65, so arithmetic that wrapped would yield 65,
    // the letter A, and the file would load. The reference to 2^64 would likewise wrap to zero and
    // be treated as a NUL. Leading zeros add digits but no value, so a limit on the number of
    // digits would wrongly refuse the row that expects A. The last code point takes four bytes in
    // UTF-8.
    const Case cases[] = {
        {"quote in an element name", "<x\"><param name=\"w\">1</param></x\"><param name=\"v\">a</param>",
         "a"},
        {"quote in an attribute name", "<param a\"='q' name=\"v\">b</param>", "b"},
        {"declaration ends at its '>'", "<!x[><param name=\"v\">c</param>", "c"},
        {"doctype subset may hold '>'", "<!DOCTYPE d [<!ENTITY e \"x>\">]><param name=\"v\">d</param>", "d"},
        {"closing names are not matched", "<param name=\"v\">e</other>", "e"},
        {"text around child elements", "<param name=\"v\">f<i>skipped</i>g<![CDATA[<h>]]></param>", "fg<h>"},
        {"unknown entity kept", "<param name=\"v\">&nbsp;&amp</param>", "&nbsp;&amp"},
        {"hexadecimal reference", "<param name=\"v\">&#x4A;&#75;</param>", "JK"},
        {"reference beyond Unicode", "<param name=\"v\">&#x110000;</param>", nullptr},
        // A long reference does not wrap around into another character; surrogates, which UTF-8
        // cannot carry, are refused like references beyond Unicode.
        {"hexadecimal reference past 64 bits", "<param name=\"v\">&#x10000000000000041;</param>", nullptr},
        {"decimal reference past 64 bits", "<param name=\"v\">&#18446744073709551681;</param>", nullptr},
        {"reference to 2^64", "<param name=\"v\">&#x10000000000000000;</param>", nullptr},
        {"reference to a surrogate", "<param name=\"v\">&#xD800;</param>", nullptr},
        {"reference to the last surrogate", "<param name=\"v\">&#xDFFF;</param>", nullptr},
        {"last code point", "<param name=\"v\">&#x10FFFF;</param>", "\xF4\x8F\xBF\xBF"},
        {"many leading zeros", "<param name=\"v\">&#x000000000000000000000041;</param>", "A"},
        {"reference without ';'", "<param name=\"v\">&#65</param>", nullptr},
        {"unclosed comment", "<param name=\"v\">i</param><!-- open", nullptr},
        {"attribute without quotes", "<param name=v>j</param>", nullptr},
        {"self-closed parameter", "<param name=\"v\"/>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("odd.xml"), std::string(kHead) + c.body + kTail);
        std::unique_ptr<Properties> p(Properties::loadFromFile(path("odd.xml")));
        // A null value means that the file must be refused, and there is then no tree for the
        // checks below to look into.
        if (!c.value) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(paramText(*p, "v"), c.value);
    }
    // Only the first root counts; anything after a NUL byte at the top is not read.
    writeFile(path("two.xml"), std::string(kHead) + "<param name=\"v\">1</param>" + kTail +
                                   "<propertyfile version=\"2\"/>" + std::string(1, '\0') + "<<");
    // The second root has an unsupported version and the bytes after the NUL are malformed, so the
    // load would fail if either were taken into account.
    std::unique_ptr<Properties> two(Properties::loadFromFile(path("two.xml")));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(paramText(*two, "v"), "1");
}

// ---------------------------------------------------------------- what a file may cost

namespace {

/// A file of MaxFileBytes at most: the head, items 0, 1, ... as long as they fit and are not
/// empty, the tail.
std::string fileOf(const std::function<std::string(std::size_t)>& item)
{
    std::string xml = kHead;
    // Room for the tail is set aside at the start and xml already contains the head, so the
    // finished file stays within MaxFileBytes and its root is closed.
    const std::size_t room = Properties::MaxFileBytes - std::strlen(kTail);
    for (std::size_t i = 0;; ++i) {
        const std::string next = item(i);
        // An item is added whole or not at all, and the first that does not fit ends the file. A
        // generator stops earlier by returning an empty string.
        if (next.empty() || xml.size() + next.size() > room)
            break;
        xml += next;
    }
    return xml + kTail;
}

} // namespace

TEST_F(PropertyFile, WhatTheByteBoundAdmitsCostsUnderHalfAGigabyteOrIsRefused)
{
    // Names nesting 199 groups each built a tree of 2.7 GB from 16 MB, and a process under an
    // address-space limit ended in an uncaught std::bad_alloc.
    const std::string nest199 = slashPath(198, "x");
    const struct
    {
        const char* name;
        std::function<std::string(std::size_t)> item;
        // The entry limit allows one group or parameter per 16 bytes of the bound. A name such as
        // 123456/x takes 24 bytes of markup for two entries, 12 each, and goes over. A tiny
        // parameter takes at least 17 bytes for its one entry and stays under.
        bool refused;
    } cases[] = {
        {"names nesting 199 groups each",
         [&](std::size_t i) {
             // The distinct first segment keeps names from sharing groups: each adds 199 groups
             // and a parameter, 200 entries from fewer than 500 bytes.
             return "<param name=\"k" + std::to_string(i) + "/" + nest199 + "\">1</param>\n";
         },
         true},
        {"a group and a parameter per name",
         [](std::size_t i) { return "<param name=\"" + std::to_string(i) + "/x\"/>"; }, true},
        {"tiny parameters", [](std::size_t i) { return "<param name=\"" + std::to_string(i) + "\"/>"; },
         false},
        {"empty groups", [](std::size_t) { return std::string("<property name=\"\"/>"); }, false},
        {"groups of a parameter each",
         [](std::size_t i) {
             // The remainder keeps the inner name at one digit, so each item is 47 bytes for two
             // entries and stays within the limit.
             return "<property name=\"g\"><param name=\"" + std::to_string(i % 10) + "\"/></property>";
         },
         false},
        {"one long name",
         [](std::size_t i) {
             // The 200 bytes held back leave room for the head, the tail and the tags; without
             // them fileOf would drop the item and test an empty file.
             return i == 0
                        ? "<param name=\"" + std::string(Properties::MaxFileBytes - 200, 'n') + "\">1</param>"
                        : std::string();
         },
         false},
        {"references to four-byte characters",
         [](std::size_t i) {
             // The first item opens the parameter, 1,700,000 references of nine bytes follow, and
             // the next item closes it. The total of about 15.3 million bytes must stay below the
             // file bound, or the closing tag would be left out. Each reference decodes to four
             // bytes.
             return i == 0         ? std::string("<param name=\"v\">")
                    : i <= 1700000 ? std::string("&#x10000;")
                    : i == 1700001 ? "</param>"
                                   : "";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("costly.xml");
        writeFile(file, fileOf(c.item));
        QxTest::LogCapture log;
        QxTest::AllocationProbe::resetPeak();
        // The text from fileOf is already freed at this point, so the difference to the peak
        // covers the load alone, including its temporary buffers and the finished tree.
        const std::size_t before = QxTest::AllocationProbe::inUse();
        std::unique_ptr<Properties> tree(Properties::loadFromFile(file));
        const std::size_t cost = QxTest::AllocationProbe::peak() - before;
        EXPECT_LT(cost, std::size_t(512) << 20);
        EXPECT_EQ(tree == nullptr, c.refused);
        if (c.refused) {
            // The number in the message is computed from the same two constants as the limit, so
            // the test follows a change to either.
            EXPECT_EQ(log.messages(), std::vector<std::string>{"Property file " + file + " holds more than " +
                                                               std::to_string(Properties::MaxFileBytes /
                                                                              Properties::FileBytesPerEntry) +
                                                               " groups and parameters: not read"});
        }
    }
}

TEST_F(PropertyFile, GroupsAndParametersAreCountedUpToTheBoundOfTheFileSize)
{
    // A bound of 1600 bytes admits 100 entries: here a parameter whose name makes 97 groups, and
    // a group holding a parameter, made by name or by element.
    const std::size_t bound = 100 * Properties::FileBytesPerEntry;
    // The name makes 97 groups and one parameter, 98 entries, which leaves two for the rest of
    // each case.
    const std::string first = "<param name=\"" + slashPath(97, "x") + "\">1</param>";
    struct Case
    {
        const char* name;
        std::string body;
        bool reads;
    };
    // Adding b/y brings the count to 100, while b/c/y makes it 101. Three empty groups also give
    // 101, so groups count without any content. In the last row the second long name reuses the 97
    // groups and adds one parameter, and b adds another, for exactly 100.
    const Case cases[] = {
        {"100 entries by name", first + "<param name=\"b/y\">2</param>", true},
        {"101 entries by name", first + "<param name=\"b/c/y\">2</param>", false},
        {"100 entries with a group element",
         first + "<property name=\"b\"><param name=\"y\">2</param></property>", true},
        {"101 entries with a group element",
         first + "<property name=\"b\"><param name=\"c/y\">2</param></property>", false},
        {"101 entries with empty group elements",
         first + "<property name=\"b\"/><property name=\"c\"/><property name=\"d\"/>", false},
        {"groups that are there are not counted again",
         first + "<param name=\"" + slashPath(97, "z") + "\">2</param><param name=\"b\">3</param>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("counted.xml"), std::string(kHead) + c.body + kTail);
        // The file must fit the byte bound, or it would be refused for its size before the count
        // is put to the test.
        ASSERT_LE(readFile(path("counted.xml")).size(), bound);
        QxTest::LogCapture log;
        std::unique_ptr<Properties> tree(Properties::loadFromFile(path("counted.xml"), bound));
        EXPECT_EQ(tree != nullptr, c.reads);
        if (!c.reads) {
            EXPECT_TRUE(log.contains(" holds more than 100 groups and parameters: not read")) << log.all();
        }
    }
}

TEST_F(PropertyFile, RunningOutOfMemoryWhileReadingRefusesTheFile)
{
    // A value of a megabyte: every request of at least that size on the way (the file's text, its
    // copy, the value as it is decoded and stored) fails in turn, each refusing the file.
    const std::string value(std::size_t(1) << 20, 'v');
    const std::string file = path("large value.xml");
    writeFile(file, std::string(kHead) + "<param name=\"big\">" + value + "</param>" +
                        "<property name=\"g\"><param name=\"a\">1</param></property>" + kTail);
    std::size_t failures = 0;
    // The counter is the number of large requests allowed to succeed before one fails: round 0
    // fails the first, round 1 the second. The loop ends with the first round in which no request
    // failed.
    for (;; ++failures) {
        SCOPED_TRACE(failures);
        QxTest::LogCapture log;
        QxTest::AllocationProbe::failNextOfAtLeast(value.size(), failures);
        std::unique_ptr<Properties> tree;
        // The failed allocation must be handled inside the loader and come out as null, not as an
        // exception.
        EXPECT_NO_THROW(tree.reset(Properties::loadFromFile(file)));
        // Noted before the checks, which copy the megabyte value themselves and would otherwise
        // meet the armed probe.
        const bool failed = QxTest::AllocationProbe::failedOnce();
        QxTest::AllocationProbe::failNextOfAtLeast(0);
        if (!failed) {
            // Once nothing fails, the same file must load in full, so the earlier refusals were
            // due to memory and not to its content.
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(paramText(*tree, "big"), value);
            EXPECT_EQ(paramText(*tree, "g/a"), "1");
            break;
        }
        EXPECT_EQ(tree, nullptr);
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"Property file " + file + " does not fit in memory: not read"});
        // This bound ends the test if a failure is reported in round after round.
        ASSERT_LT(failures, 20u);
    }
    // At least three rounds must have failed, so the test cannot pass with the probe hitting
    // nothing.
    EXPECT_GE(failures, 3u);
}
