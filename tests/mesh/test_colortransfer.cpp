// Colours carried from an old mesh onto a re-meshed one.
#include "mesh/colortransfer.h"

#include "core/mesh.h"

#include "allocationprobe.h"
#include "logcapture.h"
#include "meshshapes.h"
#include "threadcount.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;

namespace {

/// Random points in a 100 mm cube with random colours, one face per three points.
Mesh randomMesh(int vertices, unsigned seed)
{
    // The seed makes runs repeatable on one toolchain, but the draws inside one emplace_back may
    // be evaluated in either direction, so the tests compare results with each other and not with
    // written-down coordinates.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(0.0, 100.0), channel(0.0, 1.0);
    Mesh mesh;
    for (int i = 0; i < vertices; ++i) {
        mesh.vertices.emplace_back(coordinate(random), coordinate(random), coordinate(random));
        mesh.colors.emplace_back(channel(random), channel(random), channel(random));
    }
    // Faces share no vertices, and one or two leftover vertices get none: 3000 vertices make 1000
    // faces, 20000 make 6666 with two left over.
    for (int i = 0; i + 2 < vertices; i += 3)
        mesh.faces.emplace_back(i, i + 1, i + 2);
    // There is one colour per vertex, so a face's colour indices are its vertex indices.
    mesh.colorIndices = mesh.faces;
    return mesh;
}

/// The blend over the exact three nearest old vertices, found by comparing all of them.
std::vector<Vector3d> bruteForceColors(const Mesh& oldMesh, const Mesh& newMesh)
{
    std::vector<Vector3d> result;
    for (const Vector3d& v : newMesh.vertices) {
        std::vector<std::pair<float, int>> d;
        for (size_t i = 0; i < oldMesh.vertices.size(); ++i) {
            // Both points are narrowed to float before the subtraction, so ranking and weights
            // carry single-precision rounding.
            const Eigen::Vector3f diff = v.cast<float>() - oldMesh.vertices[i].cast<float>();
            // Pairs sort by distance first and index second, so of two equally distant vertices
            // the lower index wins.
            d.emplace_back(diff.squaredNorm(), int(i));
        }
        // Needs at least three old vertices; with fewer, begin() + 3 would lie past the end.
        std::partial_sort(d.begin(), d.begin() + 3, d.end());
        Vector3d sum = Vector3d::Zero();
        double weights = 0;
        for (int k = 0; k < 3; ++k) {
            // The small constant keeps the weight finite on an exact hit. At distance 0 the weight
            // is about 1e10, while a neighbour 1 mm away gets about 1, so the hit vertex's colour
            // practically wins outright.
            const float w = 1.0f / (1e-10f + d[size_t(k)].first);
            sum += double(w) * oldMesh.colors[size_t(d[size_t(k)].second)];
            weights += w;
        }
        // Dividing by the summed weights keeps the result a weighted average, so it stays within
        // the range of the three colours.
        result.push_back(sum / weights);
    }
    return result;
}

// Counts every mismatch but prints only the first five, so a broken transfer of thousands of
// vertices stays readable. The comparison is negated so that a NaN maximum counts as wrong, which
// a plain "greater than tolerance" would let pass.
void expectColorsNear(const std::vector<Vector3d>& expected, const std::vector<Vector3d>& actual,
                      double tolerance)
{
    // A failed ASSERT returns from this helper only, before the loop could index past the shorter
    // list; the calling test carries on.
    ASSERT_EQ(expected.size(), actual.size());
    int wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (!((expected[i] - actual[i]).cwiseAbs().maxCoeff() <= tolerance) && ++wrong <= 5)
            ADD_FAILURE() << "vertex " << i << ": expected " << expected[i].transpose() << ", got "
                          << actual[i].transpose();
    EXPECT_EQ(0, wrong);
}

} // namespace

TEST(ColorTransfer, IdenticalMeshKeepsItsColours)
{
    const Mesh old = QxTest::coloredGrid(12);
    Mesh copy = old;
    // Emptied so that the checks below can only be met by what the transfer writes.
    copy.colors.clear();
    copy.colorIndices.clear();
    Quendrix::transferColors(&old, &copy);
    expectColorsNear(old.colors, copy.colors, 1e-6);
    EXPECT_EQ(copy.faces, copy.colorIndices);
    EXPECT_TRUE(copy.isValid());
}

// The third old vertex lies 1000 mm off, so it completes the set of three neighbours while adding
// almost nothing to the blend.
TEST(ColorTransfer, HalfwayVertexBlendsItsTwoNeighbours)
{
    Mesh old;
    old.vertices = {Vector3d(0, 0, 0), Vector3d(10, 0, 0), Vector3d(5, 1000, 0)};
    old.colors = {Vector3d(1, 0, 0), Vector3d(0, 0, 1), Vector3d(0, 1, 0)};
    Mesh fresh;
    fresh.vertices = {Vector3d(5, 0, 0), Vector3d(0, 0, 0), Vector3d(7, 9, 3)};
    fresh.faces = {Vector3i(0, 1, 2)};
    Quendrix::transferColors(&old, &fresh);
    ASSERT_EQ(3u, fresh.colors.size());
    // Squared distances 25, 25 and 1000000 give weights 0.04, 0.04 and 0.000001. Red and blue each
    // come to 0.04 / 0.080001, about 0.49999, and green to about 0.00001, hence the looser
    // tolerance here.
    EXPECT_TRUE(fresh.colors[0].isApprox(Vector3d(0.5, 0, 0.5), 1e-4)) << fresh.colors[0].transpose();
    EXPECT_TRUE(fresh.colors[1].isApprox(Vector3d(1, 0, 0), 1e-6)) << fresh.colors[1].transpose();
    EXPECT_EQ(fresh.faces, fresh.colorIndices);
}

// A colour of (-1, -1, -1) marks an old vertex as unobserved. Such a neighbour is left out of the
// blend, and the new vertex becomes unobserved itself only when all three nearest are.
TEST(ColorTransfer, UnobservedNeighboursDoNotVote)
{
    // A grey patch beside an unobserved one, as a re-meshed scan's edge comes.
    const Vector3d grey(0.9, 0.9, 0.9), unobserved(-1, -1, -1), red(1, 0, 0);
    struct Case
    {
        const char* what;
        std::vector<Vector3d> oldColors; // of the old vertices at x = 0, 1, 2, 3
        Vector3d at;                     // the new vertex
        Vector3d expected;
    };
    // In the second case x = 0 and x = 1 are equally near and x = 2 is dropped, so the result is
    // the plain mean: (0.9 + 1) / 2 = 0.95 and (0.9 + 0) / 2 = 0.45. In the third the nearest are
    // x = 2, 3 and 1; the grey vertex at x = 0 is fourth, and the search does not reach on to it.
    // In the last even an exact hit has no vote, so grey comes from x = 0.
    const Case cases[] = {
        {"one observed among the three",
         {grey, unobserved, unobserved, unobserved},
         Vector3d(0.2, 0, 0),
         grey},
        {"two observed",
         {grey, red, unobserved, unobserved},
         Vector3d(0.5, 0, 0),
         Vector3d(0.95, 0.45, 0.45)},
        {"all three unobserved", {grey, unobserved, unobserved, unobserved}, Vector3d(2.4, 0, 0), unobserved},
        {"on an unobserved vertex", {grey, unobserved, unobserved, unobserved}, Vector3d(1, 0, 0), grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh old;
        old.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(2, 0, 0), Vector3d(3, 0, 0)};
        old.colors = c.oldColors;
        Mesh fresh;
        fresh.vertices = {c.at, Vector3d(0, 0, 0), Vector3d(3, 0, 0)};
        fresh.faces = {Vector3i(0, 1, 2)};
        Quendrix::transferColors(&old, &fresh);
        ASSERT_EQ(3u, fresh.colors.size());
        EXPECT_TRUE(fresh.colors[0].isApprox(c.expected, 1e-6)) << fresh.colors[0].transpose();
        // This vertex sits on the old one at x = 0, which is grey in every case, so its colour
        // must not depend on the unobserved ones around it.
        EXPECT_TRUE(fresh.colors[1].isApprox(grey, 1e-6)) << fresh.colors[1].transpose();
    }
}

// The old mesh counts as coloured only with at least one vertex and exactly one colour for each.
// Otherwise the new mesh keeps what it had, and nothing is logged. With one or two old vertices
// the blend runs over those there are.
TEST(ColorTransfer, OldMeshesWithFewOrNoColours)
{
    const Vector3d red(1, 0, 0), blue(0, 0, 1), green(0, 1, 0);
    const Vector3d own(0.3, 0.3, 0.3);
    struct Case
    {
        const char* what;
        std::vector<Vector3d> oldVertices, oldColors;
        bool changed;
        std::vector<Vector3d> expected; // for the new vertices (0,0,0), (4,0,0), (2,0,0) when changed
    };
    // In the last case (2,0,0) is at squared distance 4 from both old vertices, so both weigh 0.25
    // and the result is half red, half blue.
    const Case cases[] = {
        {"no colours", {Vector3d(0, 0, 0), Vector3d(4, 0, 0), Vector3d(9, 9, 9)}, {}, false, {}},
        {"fewer colours than vertices",
         {Vector3d(0, 0, 0), Vector3d(4, 0, 0), Vector3d(9, 9, 9)},
         {red, blue},
         false,
         {}},
        {"more colours than vertices", {Vector3d(0, 0, 0)}, {red, blue}, false, {}},
        {"no vertices", {}, {}, false, {}},
        {"one vertex", {Vector3d(1, 0, 0)}, {green}, true, {green, green, green}},
        {"two vertices",
         {Vector3d(0, 0, 0), Vector3d(4, 0, 0)},
         {red, blue},
         true,
         {red, blue, Vector3d(0.5, 0, 0.5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh old;
        old.vertices = c.oldVertices;
        old.colors = c.oldColors;
        Mesh fresh;
        fresh.vertices = {Vector3d(0, 0, 0), Vector3d(4, 0, 0), Vector3d(2, 0, 0)};
        fresh.faces = {Vector3i(0, 1, 2)};
        fresh.colors = {own}; // not one per vertex: replaced, or left as it is
        fresh.colorIndices = {Vector3i(0, 0, 0)};
        QxTest::LogCapture log;
        Quendrix::transferColors(&old, &fresh);
        EXPECT_TRUE(log.empty()) << log.all();
        if (!c.changed) {
            EXPECT_EQ(std::vector<Vector3d>{own}, fresh.colors);
            EXPECT_EQ(std::vector<Vector3i>{Vector3i(0, 0, 0)}, fresh.colorIndices);
            continue;
        }
        expectColorsNear(c.expected, fresh.colors, 1e-6);
        EXPECT_EQ(fresh.faces, fresh.colorIndices);
    }
    // Nothing to read or write: no crash.
    Mesh any = QxTest::coloredGrid(2);
    Quendrix::transferColors(nullptr, &any);
    Quendrix::transferColors(&any, nullptr);
}

TEST(ColorTransfer, PositionsThatAreNotNumbersTakeNoPart)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Mesh clean = randomMesh(300, 3);
    Mesh old = clean;
    // Broken old vertices, each with a colour that must not show up anywhere.
    for (int i = 0; i < 40; ++i) {
        // Odd entries have two NaN coordinates and even ones a single NaN, so one is enough to
        // rule a vertex out. They are appended, which leaves the indices of the valid vertices
        // unchanged.
        old.vertices.emplace_back(i % 2 ? nan : 5.0, nan, 5.0);
        // Channels otherwise lie in 0 to 1, so even a small share of a 9 would show.
        old.colors.emplace_back(9, 9, 9);
    }
    Mesh fresh = randomMesh(200, 4);
    fresh.vertices[7] = Vector3d(nan, 0, 0);
    Mesh expected = fresh;
    Quendrix::transferColors(&clean, &expected);
    Quendrix::transferColors(&old, &fresh);
    ASSERT_EQ(200u, fresh.colors.size());
    EXPECT_EQ(Vector3d(-1, -1, -1), fresh.colors[7]); // unset: no position to look from
    // Entry 7 was checked just above; copying it confines the exact comparison below to the
    // vertices that have a position.
    expected.colors[7] = fresh.colors[7];
    EXPECT_EQ(expected.colors, fresh.colors);
}

// The new mesh starts with 3000 colours of its own. A failed transfer must drop those too, while
// leaving its vertices and faces alone.
TEST(ColorTransfer, OutOfMemoryLeavesNoColours)
{
    const Mesh old = randomMesh(20000, 7);
    Mesh fresh = randomMesh(3000, 8);
    QxTest::LogCapture log;
    // The old positions' float copy (240 kB) is the first allocation this large.
    QxTest::AllocationProbe::failNextOfAtLeast(100000);
    Quendrix::transferColors(&old, &fresh);
    // Read before the probe is set again, so the answer belongs to the transfer just made.
    const bool failedOnce = QxTest::AllocationProbe::failedOnce();
    QxTest::AllocationProbe::failNextOfAtLeast(0);
    EXPECT_TRUE(failedOnce);
    EXPECT_TRUE(fresh.colors.empty());
    EXPECT_TRUE(fresh.colorIndices.empty());
    EXPECT_TRUE(log.hasError("Could not assign colors to closed mesh")) << log.all();
    EXPECT_EQ(3000u, fresh.vertices.size());
    EXPECT_EQ(1000u, fresh.faces.size());

    // The same call with memory to spare succeeds.
    Quendrix::transferColors(&old, &fresh);
    EXPECT_EQ(3000u, fresh.colors.size());
}

// Gives the thread-count parameter a suite of its own, so the values at the end of the file apply
// to this test alone.
class ColorTransferThreads : public QxTest::ThreadCount
{
};

TEST_P(ColorTransferThreads, BlendsTheExactThreeNearestAndAgreesWithOneThread)
{
    const Mesh old = randomMesh(4000, 1);
    const Mesh query = randomMesh(1500, 2);
    Mesh fresh = query;
    Quendrix::transferColors(&old, &fresh);
    expectColorsNear(bruteForceColors(old, query), fresh.colors, 1e-6);

    const QxTest::FixedThreads fixed; // the transfer above on every thread, whatever else runs
    // omp_set_num_threads stays in force for later parallel regions, so the old count is kept and
    // put back after the single-threaded run.
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    Mesh single = query;
    Quendrix::transferColors(&old, &single);
    omp_set_num_threads(threads);
    // Compared without tolerance: how the vertices are divided among threads must not change a
    // single bit of any colour.
    EXPECT_EQ(single.colors, fresh.colors);
}

INSTANTIATE_TEST_SUITE_P(Threads, ColorTransferThreads, ::testing::Values(1, 4));
