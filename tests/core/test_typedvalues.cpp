/*
 * Checks how typed values turn into the text that Properties keeps, and how that text is read
 * back. A typed setParam formats its value, paramText shows the stored text, and param parses it
 * into a variable of the caller. The fixture can switch to a decimal-comma locale before the test
 * body; both runs expect identical texts and numbers, so neither direction may depend on the
 * locale. Reading a single number returns whether the name exists, even if the text is unreadable,
 * while reading a vector returns whether every component was read.
 */
#include "core/properties.h"
#include "paramtext.h"
#include "testing.h"

#include <gtest/gtest.h>

using Quendrix::Properties;
using QxTest::paramText;

namespace {

// Every written text is checked twice: in the C locale and under a decimal-comma locale.
class TypedValues : public ::testing::TestWithParam<bool>
{
  protected:
    void SetUp() override
    {
        if (GetParam()) {
            locale = std::make_unique<QxTest::DecimalCommaLocale>();
            if (!locale->available())
                GTEST_SKIP() << "no decimal-comma locale installed";
        }
    }
    // A member, so that the locale object outlives SetUp and lasts through the test body; it stays
    // null in the C run.
    std::unique_ptr<QxTest::DecimalCommaLocale> locale;
};

} // namespace

TEST_P(TypedValues, WrittenTexts)
{
    Properties p;
    p.setParam("b", true);
    p.setParam("i", -42);
    p.setParam("u", 4000000000u);
    // A single float is written as 0.1, but the components of a float vector are written with the
    // digits of a double, so the same 0.1f becomes 0.100000001490116 in v3f.
    p.setParam("f", 0.1f);
    p.setParam("d", 2.5);
    p.setParam("pi", 3.14159265358979323846);
    p.setParam("big", 1.5e20);
    p.setParam("v3f", Eigen::Vector3f(0.1f, 1.0f, -2.5f));
    p.setParam("v3i", Eigen::Vector3i(256, 256, 256));
    // eval() turns Eigen's Identity expression into a real Matrix4d before it is passed on.
    p.setParam("m4", Eigen::Matrix4d::Identity().eval());
    Eigen::Matrix3d k;
    k << 585, 0, 320, 0, 585, 240, 0, 0, 1;
    p.setParam("k", k);
    p.setParam("pts", std::vector<Eigen::Vector3d>{{1, 2, 3}, {4, 5, 6}});

    const std::pair<const char*, const char*> expected[] = {
        {"b", "1"},
        {"i", "-42"},
        {"u", "4000000000"},
        {"f", "0.1"},
        {"d", "2.5"},
        {"pi", "3.14159265358979"},
        {"big", "1.5e+20"},
        {"v3f", "0.100000001490116 1 -2.5 "},
        {"v3i", "256 256 256 "},
        {"m4", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 "},
        {"k", "585 0 320 0 585 240 0 0 1 "},
        {"pts", "1 2 3 \n4 5 6 \n"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(paramText(p, e.first), e.second) << e.first;
}

TEST_P(TypedValues, ScalarReadsKeepTheTargetOnUnreadableText)
{
    struct Case
    {
        const char* text;
        int expectedInt;
    };
    // Leading blanks are skipped and parsing stops at the first character that doesn't fit.
    // 99999999999 exceeds the range of int, so the target keeps its -1.
    const Case cases[] = {{"12abc", 12}, {"  7", 7}, {"abc", -1}, {"", -1}, {"99999999999", -1}};
    for (const Case& c : cases) {
        Properties p;
        p.setParam("x", c.text);
        int value = -1;
        EXPECT_TRUE(p.param("x", value)) << c.text;
        EXPECT_EQ(value, c.expectedInt) << c.text;
    }

    Properties p;
    p.setParam("b", "true");
    bool flag = false;
    EXPECT_TRUE(p.param("b", flag));
    EXPECT_FALSE(flag);
    p.setParam("b", "2");
    EXPECT_TRUE(p.param("b", flag));
    EXPECT_FALSE(flag);
    p.setParam("b", "1");
    EXPECT_TRUE(p.param("b", flag));
    EXPECT_TRUE(flag);

    // A negative text must not wrap around to 4294967295; the target keeps 5.
    p.setParam("u", "-1");
    unsigned u = 5;
    EXPECT_TRUE(p.param("u", u));
    EXPECT_EQ(u, 5u);

    // 1e60 is beyond the largest float, about 3.4e38, so it counts as unreadable rather than
    // becoming infinity.
    p.setParam("f", "1e60");
    float f = 2.0f;
    EXPECT_TRUE(p.param("f", f));
    EXPECT_EQ(f, 2.0f);

    p.setParam("d", "0.25 trailing");
    double d = 0;
    EXPECT_TRUE(p.param("d", d));
    EXPECT_EQ(d, 0.25);

    int missing = 3;
    EXPECT_FALSE(p.param("nothing", missing));
    EXPECT_EQ(missing, 3);
}

TEST_P(TypedValues, VectorReadsStopAtTheFirstUnreadableComponent)
{
    Properties p;
    Eigen::Vector3d v(7, 8, 9);
    p.setParam("v", "1 2");
    EXPECT_FALSE(p.param("v", v));
    // Components are stored as they are read, so a failed read leaves the target partly changed: 1
    // and 2 are new, 9 is old.
    EXPECT_EQ(v, Eigen::Vector3d(1, 2, 9));

    v = Eigen::Vector3d(7, 8, 9);
    p.setParam("v", "1 x 3");
    EXPECT_FALSE(p.param("v", v));
    EXPECT_EQ(v, Eigen::Vector3d(1, 8, 9));

    p.setParam("v", "1 2 3 4");
    EXPECT_TRUE(p.param("v", v));
    EXPECT_EQ(v, Eigen::Vector3d(1, 2, 3));

    Eigen::Vector3i vi(0, 0, 0);
    p.setParam("vi", "4\n5\t6");
    EXPECT_TRUE(p.param("vi", vi));
    EXPECT_EQ(vi, Eigen::Vector3i(4, 5, 6));
}

TEST_P(TypedValues, MatricesAreReadRowAfterRow)
{
    Properties p;
    p.setParam("m", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
    EXPECT_TRUE(p.param("m", m));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m(r, c), 4 * r + c + 1);

    Eigen::Matrix4d written;
    // Exact equality holds because these numbers survive 15 significant digits. A value such as
    // pi, written as 3.14159265358979, would come back slightly different.
    written << 0.5, -1, 2, 100.25, 0, 1e-7, 3, -4, 1, 2, 3, 4, 0, 0, 0, 1;
    p.setParam("w", written);
    Eigen::Matrix4d back = Eigen::Matrix4d::Zero();
    EXPECT_TRUE(p.param("w", back));
    EXPECT_EQ(back, written);
}

TEST_P(TypedValues, PointLists)
{
    Properties p;
    std::vector<Eigen::Vector3d> points{{1.5, 2, 3}, {4, 5, 6}, {-7, 8e-3, 9}};
    p.setParam("pts", points);
    // The list starts with one point to show that reading replaces the contents instead of
    // appending.
    std::vector<Eigen::Vector3d> back{{0, 0, 0}};
    EXPECT_TRUE(p.param("pts", back));
    EXPECT_EQ(back, points);

    // The incomplete second point is dropped without making the read fail.
    p.setParam("partial", "1 2 3\n4 5");
    EXPECT_TRUE(p.param("partial", back));
    EXPECT_EQ(back.size(), 1u);

    p.setParam("empty", "");
    EXPECT_FALSE(p.param("empty", back));
    EXPECT_TRUE(back.empty());
}

TEST_P(TypedValues, DefaultsAreFormattedLikeValues)
{
    Properties p;
    // The value comes first, then the default; resetToDefaults later puts the default 1.0 in place
    // of 2.5.
    p.setParamWithDefault("d", 2.5, 1.0);
    p.setParamWithDefault("f", 0.5f, 0.1f);
    p.setParamWithDefault("v", Eigen::Vector3f(1, 2, 3), Eigen::Vector3f(0.1f, 0, 0));
    std::string def;
    EXPECT_EQ(paramText(p, "d"), "2.5");
    ASSERT_TRUE(p.paramDefault("d", def));
    EXPECT_EQ(def, "1");
    ASSERT_TRUE(p.paramDefault("f", def));
    EXPECT_EQ(def, "0.1");
    ASSERT_TRUE(p.paramDefault("v", def));
    EXPECT_EQ(def, "0.100000001490116 0 0 ");
    p.resetToDefaults();
    double d = 0;
    p.param("d", d);
    EXPECT_EQ(d, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Locales, TypedValues, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DecimalComma" : "C";
                         });
