/*
 * Checks how a mesh welds equal or close vertices and how it fills in missing vertex colours. Most
 * tests build a small mesh by hand, run one in-place operation and compare the changed arrays with
 * counts or values worked out beforehand. Where the result depends on numbering, the expected
 * indices come from a plain reimplementation of the weld or from a rebuilt copy of the input,
 * since the operation overwrites its own. Welding reverses the face order in these results, so
 * comparisons by face position count from the other end.
 */
#include "core/mesh.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;

namespace {

// Stands for a vertex without a colour. The tests compare it exactly, so a fill that leaves a
// vertex alone must leave these very values.
const Vector3d kUnset(-1, -1, -1);

/// Two triangles sharing the edge b-c, given as six separate vertices moved by offset, with
/// one normal and one colour per vertex.
Mesh twoTriangles(const Vector3d& offset)
{
    Mesh mesh;
    const Vector3d a(0, 0, 0), b(1, 0, 0), c(0, 1, 0), d(1, 1, 0.5);
    // Vertices 1 and 3 are both b, and 2 and 5 are both c, so an exact weld must turn six vertices
    // into four.
    mesh.vertices = {a + offset, b + offset, c + offset, b + offset, d + offset, c + offset};
    mesh.faces = {Vector3i(0, 1, 2), Vector3i(3, 4, 5)};
    for (int i = 0; i < 6; ++i) {
        // Each vertex writes its own index into its normal and colour, so the data that survives a
        // merge tells which old vertex it came from.
        mesh.normals.push_back(Vector3d(0, 0, i));
        mesh.colors.push_back(Vector3d(i / 10.0, 0, 0));
    }
    // Index triples equal to the faces make the attributes per vertex; they have to stay equal to
    // the faces after a weld.
    mesh.normalIndices = mesh.faces;
    mesh.colorIndices = mesh.faces;
    return mesh;
}

/// The literal seed-and-sweep weld with a 64-bit key: the new index of every vertex.
std::vector<int> referenceWeldIndices(const std::vector<Vector3d>& vertices)
{
    // The bucket count is part of the expected result: buckets are swept in ascending order, so
    // another count would number the vertices differently.
    const int buckets = 65521;
    std::vector<std::vector<int>> table(buckets);
    for (size_t i = 0; i < vertices.size(); ++i) {
        const Vector3d& p = vertices[i];
        // The key is the scaled coordinate sum rounded to the nearest integer. (1, 0, 0) gives
        // 65535 and lands in bucket 14; a sum of 60000 gives about 3.9e9, which no longer fits a
        // signed 32-bit integer. The scaled sum must be finite and fit 64 bits for the cast to be
        // defined.
        const auto key = static_cast<std::int64_t>(std::floor((p.x() + p.y() + p.z()) * 65535.0 + 0.5));
        // Dropping the sign keeps the remainder usable as an index, and puts sums s and -s in the
        // same bucket.
        table[size_t((key < 0 ? -key : key) % buckets)].push_back(int(i));
    }
    std::vector<int> newIndex(vertices.size(), -1);
    int n = 0;
    for (const std::vector<int>& bucket : table) {
        std::vector<bool> assigned(bucket.size(), false);
        size_t remaining = bucket.size();
        size_t seed = 0;
        // Each round gives one number to every vertex equal to the seed. The seed matches itself,
        // so the count falls each time; this needs positions without NaN, which would never equal
        // themselves.
        while (remaining > 0) {
            size_t lastFailed = seed;
            const Vector3d s = vertices[size_t(bucket[seed])];
            for (size_t k = 0; k < bucket.size(); ++k) {
                if (assigned[k])
                    continue;
                if (vertices[size_t(bucket[k])] == s) {
                    assigned[k] = true;
                    newIndex[size_t(bucket[k])] = n;
                    --remaining;
                } else {
                    // The last entry that did not match seeds the next round, not the first. A
                    // bucket holding p, q, p, r numbers p first, then r, then q.
                    lastFailed = k;
                }
            }
            ++n;
            seed = lastFailed;
        }
    }
    return newIndex;
}

} // namespace

// --- Exact weld --------------------------------------------------------------------------------

class ExactWeld : public ::testing::TestWithParam<Vector3d>
{
};

// Runs once per offset, near the origin and far from it. Even at 1e15 neighbouring doubles are
// 0.125 apart, so the coordinates 0, 0.5 and 1 stay distinct after the shift.
TEST_P(ExactWeld, SharedEdgeBecomesSharedVerticesWithTheirAttributes)
{
    Mesh mesh = twoTriangles(GetParam());
    mesh.mergeDuplicateVertices();
    ASSERT_EQ(mesh.vertices.size(), 4u);
    ASSERT_EQ(mesh.faces.size(), 2u);
    ASSERT_TRUE(mesh.isValid());
    // Both faces use the two shared vertices.
    int shared = 0;
    // Counts the corner pairs with the same index: 0 while the triangles are separate, 2 once b
    // and c are shared.
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            shared += mesh.faces[0][k] == mesh.faces[1][j];
    EXPECT_EQ(shared, 2);
    EXPECT_EQ(mesh.normalIndices, mesh.faces);
    EXPECT_EQ(mesh.colorIndices, mesh.faces);
    // Every corner keeps its position, and merged vertices carry the highest old index's data.
    const Mesh before = twoTriangles(GetParam());
    for (const Vector3i& f : mesh.faces) {
        for (int k = 0; k < 3; ++k) {
            const Vector3d& p = mesh.vertices[size_t(f[k])];
            int highest = -1;
            // The scan goes upwards without stopping, so the last match wins: b is found at 1 and
            // 3 and gives 3, hence normal (0, 0, 3) and colour 0.3.
            for (int i = 0; i < 6; ++i)
                if (before.vertices[size_t(i)] == p)
                    highest = i;
            ASSERT_GE(highest, 0);
            EXPECT_EQ(mesh.normals[size_t(f[k])], Vector3d(0, 0, highest));
            EXPECT_EQ(mesh.colors[size_t(f[k])], Vector3d(highest / 10.0, 0, 0));
        }
    }
}

// Coordinate sums beyond +-32767 mm overflow a 32-bit key.
INSTANTIATE_TEST_SUITE_P(Offsets, ExactWeld,
                         ::testing::Values(Vector3d(0, 0, 0), Vector3d(40000, 30000, 20000),
                                           Vector3d(-70000, -10000, -5000), Vector3d(3.3e6, -1.0e5, 2.0e7),
                                           Vector3d(1e15, 1e15, 1e15)));

TEST(MeshWelding, NumberingFollowsTheSeedAndSweepOrder)
{
    // Few distinct positions whose sums collide (permutations), shuffled, near and far away.
    std::mt19937 random(5);
    for (const Vector3d& offset : {Vector3d(0, 0, 0), Vector3d(50000, 40000, -30000)}) {
        std::vector<Vector3d> pool;
        for (int i = 0; i < 12; ++i) {
            // The three orders of a, b and c have one sum, 1.25 + 0.25 i, and these values are
            // exact in binary, so the three positions share a key while remaining different.
            // Twelve steps give 36 distinct positions.
            const double a = i * 0.5, b = 1.25, c = -i * 0.25;
            pool.push_back(offset + Vector3d(a, b, c));
            pool.push_back(offset + Vector3d(c, a, b));
            pool.push_back(offset + Vector3d(b, c, a));
        }
        Mesh mesh;
        // The fixed generator seed makes runs repeatable. With 600 draws from 36 positions it is
        // practically certain that each one occurs, which the vertex count below relies on.
        std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
        for (int i = 0; i < 600; ++i)
            mesh.vertices.push_back(pool[pick(random)]);
        for (int f = 0; f + 2 < 600; f += 3)
            mesh.faces.emplace_back(f, f + 1, f + 2);
        mesh.colors = mesh.vertices; // lets the result name each vertex's old position
        mesh.colorIndices = mesh.faces;

        // The expected numbering and the old positions must be taken before the weld, which
        // changes the vertices in place.
        const std::vector<int> expected = referenceWeldIndices(mesh.vertices);
        const std::vector<Vector3d> old = mesh.vertices;
        std::vector<Vector3i> expectedFaces;
        for (const Vector3i& f : mesh.faces) {
            const Vector3i g(expected[size_t(f[0])], expected[size_t(f[1])], expected[size_t(f[2])]);
            // A face survives only if its three corners still have different indices; with so few
            // positions, random triples often collapse.
            if (g[0] != g[1] && g[1] != g[2] && g[0] != g[2])
                expectedFaces.push_back(g);
        }
        mesh.mergeDuplicateVertices();
        ASSERT_EQ(mesh.vertices.size(), 36u);
        // Checks the numbering itself and not just the count: each old vertex must be found at
        // exactly the index the reference gave it.
        for (size_t i = 0; i < old.size(); ++i)
            ASSERT_EQ(mesh.vertices[size_t(expected[i])], old[i]);
        // The surviving faces come out reversed (removeDegenerateFaces).
        ASSERT_EQ(mesh.faces.size(), expectedFaces.size());
        for (size_t i = 0; i < expectedFaces.size(); ++i)
            EXPECT_EQ(mesh.faces[i], expectedFaces[expectedFaces.size() - 1 - i]);
        // The colours began as a copy of the positions, so equality shows that each merged vertex
        // took its colour from a vertex at the same place.
        EXPECT_EQ(mesh.colors, mesh.vertices);
    }
}

TEST(MeshWelding, EqualSumsInOneBucketStaySeparate)
{
    Mesh mesh;
    // The first two positions have almost the same sum, 0.6, and both get the reference key 39321.
    // Sharing a key only makes them candidates; the positions themselves decide.
    mesh.vertices = {Vector3d(0.1, 0.2, 0.3), Vector3d(0.3, 0.2, 0.1), Vector3d(1, 0, 0)};
    mesh.faces = {Vector3i(0, 1, 2)};
    mesh.mergeDuplicateVertices();
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.faces.size(), 1u);
    EXPECT_TRUE(mesh.isValid());
}

TEST(MeshWelding, CollapsedFaceIsRemovedWithItsIndexTriples)
{
    Mesh mesh;
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
    // Vertices 1 and 2 coincide, so the first face collapses to a line and goes, while the second
    // keeps three different corners.
    mesh.faces = {Vector3i(0, 1, 2), Vector3i(0, 2, 3)};
    mesh.colors = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1)};
    mesh.colorIndices = mesh.faces;
    mesh.mergeDuplicateVertices();
    ASSERT_EQ(mesh.vertices.size(), 3u);
    ASSERT_EQ(mesh.faces.size(), 1u);
    // The colour triple must go together with its face, or the remaining triples would belong to
    // the wrong faces.
    ASSERT_EQ(mesh.colorIndices.size(), 1u);
    EXPECT_EQ(mesh.colorIndices, mesh.faces);
    EXPECT_TRUE(mesh.isValid());
}

TEST(MeshWelding, PerCornerAttributesKeepTheirOwnIndices)
{
    Mesh mesh = twoTriangles(Vector3d::Zero());
    // Texture coordinates one per face corner, not per vertex.
    mesh.texCoords = {Vector3d(0, 0, 0),     Vector3d(1, 0, 0),     Vector3d(0, 1, 0),    Vector3d(1, 1, 0),
                      Vector3d(0.5, 0.5, 0), Vector3d(0.2, 0.2, 0), Vector3d(0.9, 0.9, 0)};
    // These triples differ from the faces, and seven coordinates cannot belong to six vertices one
    // to one. Coordinate 5 is used by no corner, yet all seven must still be there after the weld.
    mesh.texCoordIndices = {Vector3i(0, 1, 2), Vector3i(3, 4, 6)};
    mesh.mergeDuplicateVertices();
    EXPECT_EQ(mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh.texCoords.size(), 7u);
    ASSERT_EQ(mesh.texCoordIndices.size(), 2u);
    // Faces come out reversed; their corner coordinates stay theirs.
    EXPECT_EQ(mesh.texCoordIndices[0], Vector3i(3, 4, 6));
    EXPECT_EQ(mesh.texCoordIndices[1], Vector3i(0, 1, 2));
    EXPECT_TRUE(mesh.isValid());
}

TEST(MeshWelding, UnusualPositionsAndIndicesDoNotBreakTheWeld)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Mesh mesh;
    // The two NaN positions stay apart, the two infinite ones compare equal and merge, and 0.0
    // equals -0.0, which leaves 2 + 1 + 1 = 4 vertices.
    mesh.vertices = {Vector3d(nan, 0, 0), Vector3d(nan, 0, 0), Vector3d(inf, 1, 2),
                     Vector3d(inf, 1, 2), Vector3d(0, 0, 0),   Vector3d(-0.0, 0, 0)};
    mesh.faces = {Vector3i(0, 2, 4), Vector3i(1, 3, 5)};
    mesh.mergeDuplicateVertices(); // terminates; NaN positions never match
    EXPECT_EQ(mesh.vertices.size(), 4u);

    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(0, 0, 0), Vector3d(1, 0, 0)};
    // Vertices 0 and 1 are equal and would merge in a valid mesh, so a count of 3 shows that the
    // bad index stopped the whole weld.
    mesh.faces = {Vector3i(0, 1, 7)};
    mesh.mergeDuplicateVertices(); // out-of-range index: left alone
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.faces[0], Vector3i(0, 1, 7));
    mesh.mergeCloseVertices(0.5);
    EXPECT_EQ(mesh.vertices.size(), 3u);
}

// --- Tolerance weld ------------------------------------------------------------------------------

TEST(MeshWelding, ZeroToleranceIsTheExactWeld)
{
    for (const Vector3d& offset : {Vector3d(0, 0, 0), Vector3d(40000, 30000, 20000)}) {
        Mesh exact = twoTriangles(offset);
        Mesh close = twoTriangles(offset);
        exact.mergeDuplicateVertices();
        close.mergeCloseVertices(0.0);
        // Compares the arrays element by element, so a zero tolerance must also give the same
        // vertex numbering and face order as the exact weld.
        EXPECT_EQ(exact.vertices, close.vertices);
        EXPECT_EQ(exact.faces, close.faces);
        EXPECT_EQ(exact.normals, close.normals);
        EXPECT_EQ(exact.colorIndices, close.colorIndices);
    }
}

TEST(MeshWelding, ToleranceDecidesWhichVerticesMerge)
{
    struct Case
    {
        Vector3d origin;
        double gap;
        double tolerance;
        size_t vertices;
    };
    const Case cases[] = {
        {Vector3d(0, 0, 0), 0.000005, 0.00001, 3},     {Vector3d(0, 0, 0), 0.0001, 0.00001, 4},
        {Vector3d(12.5, -3, 7), 0.4, 0.5, 3},          {Vector3d(12.5, -3, 7), 0.6, 0.5, 4},
        {Vector3d(40000, 30000, 20000), 0.05, 0.1, 3}, // sums far beyond a 16-bit range
        {Vector3d(-90000, -5000, 1000), 0.2, 0.1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        Mesh mesh;
        // Vertex 3 lies gap away from vertex 1 along a diagonal.
        const Vector3d o = c.origin;
        // The diagonal is normalised before scaling, so the distance is gap itself. The other
        // vertices lie at least 1 apart, beyond the largest tolerance of 0.5, so only 1 and 3 can
        // merge.
        mesh.vertices = {o, o + Vector3d(1, 0, 0), o + Vector3d(0, 1, 0),
                         o + Vector3d(1, 0, 0) + Vector3d(1, -1, 1).normalized() * c.gap};
        mesh.faces = {Vector3i(0, 1, 2), Vector3i(3, 2, 0)};
        mesh.colors = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0), Vector3d(0, 0, 1)};
        mesh.colorIndices = mesh.faces;
        mesh.mergeCloseVertices(c.tolerance);
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_EQ(mesh.faces.size(), 2u);
        EXPECT_EQ(mesh.colors.size(), c.vertices);
        EXPECT_EQ(mesh.colorIndices, mesh.faces);
        EXPECT_TRUE(mesh.isValid());
        if (c.vertices == 3) {
            // After the reversal faces[0] is the old (3, 2, 0) and faces[1] the old (0, 1, 2), so
            // these two corners are the old vertices 3 and 1.
            EXPECT_EQ(mesh.faces[0][0], mesh.faces[1][1]); // both use the merged vertex (faces reversed)
        }
    }
}

TEST(MeshWelding, ToleranceWeldOfAGridOnADiagonalPlane)
{
    // Every vertex on x + y + z = 0, each given twice with a tiny jitter: all sums collide.
    Mesh mesh;
    const int n = 60;
    // Two perpendicular unit vectors within the plane, so grid neighbours are 1 apart. The copies
    // differ by about 1.7e-6, inside the tolerance of 1e-5, so each vertex may merge with its twin
    // alone.
    const Vector3d u = Vector3d(1, -1, 0).normalized(), v = Vector3d(1, 1, -2).normalized();
    for (int copy = 0; copy < 2; ++copy)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                mesh.vertices.push_back(u * i + v * j + Vector3d(1, 1, 1) * (copy * 1e-6));
    for (int copy = 0; copy < 2; ++copy)
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                // Skips the earlier copy and the earlier rows: copy 1, row 2, column 3 gives 3600
                // + 120 + 3 = 3723. The loops stop one short so that base + 1 and base + n stay
                // inside the grid.
                const int base = copy * n * n + j * n + i;
                mesh.faces.emplace_back(base, base + 1, base + n);
            }
    mesh.mergeCloseVertices(0.00001);
    EXPECT_EQ(mesh.vertices.size(), size_t(n * n));
    EXPECT_TRUE(mesh.isValid());
}

// --- Colour fill ---------------------------------------------------------------------------------

TEST(MeshColorFill, InverseDistanceAverageOfColouredNeighbours)
{
    Mesh mesh;
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 3, 0)};
    mesh.faces = {Vector3i(0, 1, 2)};
    mesh.colors = {kUnset, Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
    mesh.colorIndices = mesh.faces;
    mesh.fillUnsetColors();
    // Weights 1 and 1/3.
    EXPECT_NEAR(mesh.colors[0].x(), 0.75, 1e-12);
    // The weights are divided by their sum of 4/3, giving 1 / (4/3) = 0.75 red and (1/3) / (4/3) =
    // 0.25 green.
    EXPECT_NEAR(mesh.colors[0].y(), 0.25, 1e-12);
    EXPECT_EQ(mesh.colors[0].z(), 0.0);
}

TEST(MeshColorFill, OneColouredNeighbourWaitsForASecond)
{
    // A strip: 0 and 1 coloured; 2 sees 0 and 1; 3 sees 1 (coloured) and 2 (unset) at first.
    Mesh mesh;
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0.5, 1, 0), Vector3d(1, 1, 0),
                     Vector3d(5, 5, 0)};
    mesh.faces = {Vector3i(0, 1, 2), Vector3i(1, 3, 2)};
    mesh.colors = {Vector3d(1, 0, 0), Vector3d(0, 0, 1), kUnset, kUnset, kUnset};
    mesh.colorIndices = mesh.faces;
    // Copied before the fill, so that the second case starts from unset colours too.
    Mesh oneNeighbour = mesh;
    // Here vertex 0 is the only coloured one, so 1 and 3 each see a single coloured neighbour and
    // the fill must end without progress.
    oneNeighbour.faces = {Vector3i(0, 1, 3)};
    oneNeighbour.colors = {Vector3d(1, 0, 0), kUnset, kUnset, kUnset, kUnset};
    oneNeighbour.colorIndices = oneNeighbour.faces;

    mesh.fillUnsetColors();
    ASSERT_NE(mesh.colors[2], kUnset);
    EXPECT_NEAR(mesh.colors[2].x(), 0.5, 1e-12); // equal distances to 0 and 1
    EXPECT_NEAR(mesh.colors[2].z(), 0.5, 1e-12);
    // Coloured in the second pass from 1 (distance 1) and the freshly coloured 2 (distance 0.5).
    EXPECT_NEAR(mesh.colors[3].x(), 1.0 / 3.0, 1e-12);
    // The weights are 1 and 1 / 0.5 = 2. Blue is (1 * 1 + 2 * 0.5) / 3 = 2/3, and red is (1 * 0 +
    // 2 * 0.5) / 3 = 1/3.
    EXPECT_NEAR(mesh.colors[3].z(), 2.0 / 3.0, 1e-12);
    EXPECT_EQ(mesh.colors[4], kUnset); // in no triangle

    // Neighbours that stay unset never give a colour.
    oneNeighbour.fillUnsetColors();
    EXPECT_EQ(oneNeighbour.colors[1], kUnset);
    EXPECT_EQ(oneNeighbour.colors[3], kUnset);
}

TEST(MeshColorFill, CoincidentNeighbourGivesItsColour)
{
    Mesh mesh;
    // Vertices 0 and 1 are at distance 0, where an inverse distance has no finite value. The
    // neighbour's colour must be taken unchanged, with nothing mixed in from vertex 2.
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(0, 0, 0), Vector3d(0, 2, 0)};
    mesh.faces = {Vector3i(0, 1, 2)};
    mesh.colors = {kUnset, Vector3d(0.2, 0.4, 0.6), Vector3d(1, 1, 1)};
    mesh.colorIndices = mesh.faces;
    mesh.fillUnsetColors();
    EXPECT_EQ(mesh.colors[0], Vector3d(0.2, 0.4, 0.6));
}

TEST(MeshColorFill, MeshesWithoutPerVertexColoursAreLeftAlone)
{
    Mesh mesh;
    mesh.vertices = {Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
    mesh.faces = {Vector3i(0, 1, 2)};
    mesh.fillUnsetColors(); // no colours
    EXPECT_TRUE(mesh.colors.empty());

    // With two colours for three vertices, a vertex index cannot serve as a colour index, so
    // nothing may be filled.
    mesh.colors = {kUnset, Vector3d(1, 0, 0)}; // fewer colours than vertices
    mesh.colorIndices = {Vector3i(0, 1, 1)};
    mesh.fillUnsetColors();
    EXPECT_EQ(mesh.colors[0], kUnset);

    mesh.colors = {kUnset, Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
    mesh.colorIndices = {Vector3i(0, 1, 9)}; // a triple out of range is skipped
    mesh.fillUnsetColors();
    // Vertices 1 and 2 are coloured, so a valid triple (0, 1, 2) would have given vertex 0 a
    // colour; it stays unset because its one triangle was skipped.
    EXPECT_EQ(mesh.colors[0], kUnset);
}
