/*
 * Checks the surface extraction from signed distance volumes, from the lookup tables through
 * single cells to whole volumes, with samples below the iso value counting as inside. Most tests
 * build a small volume with makeVolume and at, run the mesher and compare the mesh with counts or
 * positions worked out independently. The corner and edge tables below are the shared convention:
 * bit k of a case index is corner k, and a triangle entry is an edge number. The half-float tests
 * come last because they compare marchingCubesParallel with marchingCubes, whose results the
 * earlier tests pin down.
 */
#include "core/image.h"
#include "core/mesh.h"
#include "core/typedimage.h"
#include "logcapture.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/marchingcubestables.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::TypedImage;
namespace TypeCode = Quendrix::TypeCode;

namespace {

// Corner k is bit k of a case index, so the order must match the triangle table. Corners 0 to 3 go
// round the z = 0 face and 4 to 7 repeat them at z = 1.
constexpr int kCorner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// The corner pair joined by each edge number used in the triangle table. Case 3, with corners 0
// and 1 inside, cuts edges 1, 3, 8 and 9, since each of these has exactly one end in that pair.
constexpr int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Marks an unobserved voxel. A NaN compares false with everything, so it has to be tested for
// explicitly or it would pass for an outside sample.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

using FloatVolume = std::unique_ptr<TypedImage<float>>;
using ColorVolume = std::unique_ptr<TypedImage<unsigned char>>;

// The default of 1 lies outside for an iso value of 0, so a test only has to write the inside
// voxels.
FloatVolume makeVolume(int nx, int ny, int nz, float value = 1.0f)
{
    FloatVolume v(new TypedImage<float>(TypeCode::Float, nx, ny, nz, 1));
    v->fill(value);
    return v;
}

// x runs fastest, then y, then z, with one channel per voxel. The cast makes the whole index
// computation run in size_t. Coordinates are not range checked.
float& at(TypedImage<float>& v, int x, int y, int z)
{
    return v.pixels()[(size_t(z) * v.height() + y) * v.width() + x];
}

/// Sign-change edges of the cells without a NaN corner, as (lower voxel, axis).
std::set<std::tuple<int, int, int, int>> signChangeEdges(const TypedImage<float>& v, float iso)
{
    // A set, because up to four cells share an edge and each reports it. Edge 2 of cell (0, 0, 0)
    // and edge 0 of cell (0, 1, 0) both give (0, 1, 0) with axis 0 and so count once.
    std::set<std::tuple<int, int, int, int>> edges;
    const int nx = v.width(), ny = v.height(), nz = v.slices();
    auto value = [&](int x, int y, int z) { return v.pixels()[(size_t(z) * ny + y) * nx + x]; };
    for (int z = 0; z + 1 < nz; ++z)
        for (int y = 0; y + 1 < ny; ++y)
            for (int x = 0; x + 1 < nx; ++x) {
                float c[8];
                bool nan = false;
                for (int k = 0; k < 8; ++k) {
                    c[k] = value(x + kCorner[k][0], y + kCorner[k][1], z + kCorner[k][2]);
                    nan = nan || std::isnan(c[k]);
                }
                // One NaN corner drops the whole cell, but its edges still count if an observed
                // neighbour also has them.
                if (nan)
                    continue;
                for (const auto& e : kEdgeCorners) {
                    // Strictly below is inside, so a corner equal to the iso value is outside.
                    // This has to agree with the mesher or the edge counts drift apart.
                    if ((c[e[0]] < iso) == (c[e[1]] < iso))
                        continue;
                    const int* a = kCorner[e[0]];
                    const int* b = kCorner[e[1]];
                    // The two ends of a cell edge differ in exactly one coordinate, so the first
                    // difference found is the axis.
                    const int axis = a[0] != b[0] ? 0 : (a[1] != b[1] ? 1 : 2);
                    edges.emplace(x + std::min(a[0], b[0]), y + std::min(a[1], b[1]),
                                  z + std::min(a[2], b[2]), axis);
                }
            }
    return edges;
}

// Compares coordinates exactly, without a tolerance, so only vertices with equal coordinates
// merge. Vertices of different edges would merge too if a sample equalled the iso value, as they
// would all land on that corner.
size_t distinctPositions(const Mesh& mesh)
{
    std::set<std::tuple<double, double, double>> positions;
    for (const Vector3d& p : mesh.vertices)
        positions.emplace(p.x(), p.y(), p.z());
    return positions.size();
}

// Demands the same vertices and faces in the same order with exactly equal coordinates, not just
// the same shape. The sizes are checked first because the loops index b with the bounds of a. A
// failed ASSERT leaves only this helper, and the calling test goes on.
void expectSameMesh(const Mesh& a, const Mesh& b)
{
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    ASSERT_EQ(a.faces.size(), b.faces.size());
    ASSERT_EQ(a.colors.size(), b.colors.size());
    for (size_t i = 0; i < a.vertices.size(); ++i)
        ASSERT_EQ(a.vertices[i], b.vertices[i]) << "vertex " << i;
    for (size_t i = 0; i < a.faces.size(); ++i)
        ASSERT_EQ(a.faces[i], b.faces[i]) << "face " << i;
    for (size_t i = 0; i < a.colors.size(); ++i)
        ASSERT_EQ(a.colors[i], b.colors[i]) << "colour " << i;
    EXPECT_EQ(a.colorIndices, b.colorIndices);
}

/// Half-float bit pattern of a value that half precision holds exactly.
std::uint16_t exactHalf(float value)
{
    if (std::isnan(value))
        return 0x7e00;
    // signbit rather than a comparison with zero, so that negative zero keeps its sign and becomes
    // 0x8000.
    std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    const float magnitude = std::fabs(value);
    if (magnitude == 0.0f)
        return sign;
    int exponent;
    const float mantissa = std::frexp(magnitude, &exponent); // magnitude = mantissa * 2^exponent
    // frexp gives a mantissa in [0.5, 1), while the format wants 1.f, hence the exponent less one
    // before the bias of 15. For 0.75 the exponent is 0, so biased is 14 and the fraction is (1.5
    // - 1) * 1024 = 512, giving 0x3a00.
    const int biased = exponent - 1 + 15;
    if (biased <= 0) // subnormal: magnitude = m * 2^-24
        return std::uint16_t(sign | std::uint16_t(std::ldexp(magnitude, 24)));
    // The conversion to int truncates instead of rounding, which loses nothing for the exactly
    // representable values required here. The value must also be within the finite half range, as
    // the exponent is not checked against its upper limit.
    const int fraction = int(std::ldexp(mantissa * 2.0f - 1.0f, 10));
    return std::uint16_t(sign | (biased << 10) | fraction);
}

} // namespace

// --- Tables --------------------------------------------------------------------------------

TEST(MarchingCubesTable, RowsMatchThePublishedTable)
{
    // Case 254 is the complement of case 1: it cuts the same three edges, but lists them in the
    // opposite winding because inside and outside are swapped.
    const std::vector<std::pair<int, std::vector<int>>> rows = {
        {0, {}}, {1, {0, 8, 3}}, {3, {1, 8, 3, 9, 8, 1}}, {254, {0, 3, 8}}, {255, {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        ASSERT_EQ(Quendrix::kMarchingCubesEntryCount[row.first], row.second.size());
        for (size_t k = 0; k < row.second.size(); ++k)
            EXPECT_EQ(Quendrix::kMarchingCubesTriangles[row.first][k], row.second[k]);
    }
}

// Derives the cut edges of all 256 cases from the corner bits alone, so a wrong entry shows up
// without a second copy of the table.
TEST(MarchingCubesTable, EveryCaseUsesExactlyItsSignChangeEdges)
{
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const int count = Quendrix::kMarchingCubesEntryCount[c];
        ASSERT_EQ(count % 3, 0);
        // At most five triangles, which leaves at least one of the 16 entries in a row for the -1
        // that ends it.
        ASSERT_LE(count, 15);
        const signed char* row = Quendrix::kMarchingCubesTriangles[c];
        for (int k = count; k < 16; ++k)
            EXPECT_EQ(row[k], -1);
        std::set<int> used;
        for (int k = 0; k < count; k += 3) {
            // A triangle that names an edge twice would have no area.
            EXPECT_TRUE(row[k] != row[k + 1] && row[k + 1] != row[k + 2] && row[k] != row[k + 2]);
            used.insert({row[k], row[k + 1], row[k + 2]});
        }
        std::set<int> changing;
        for (int e = 0; e < 12; ++e) {
            // An edge is cut when exactly one of its ends is inside. In case 1 only corner 0 is
            // set, which leaves edges 0, 3 and 8.
            if (((c >> kEdgeCorners[e][0]) & 1) != ((c >> kEdgeCorners[e][1]) & 1))
                changing.insert(e);
        }
        // Equality works both ways: no cut edge is left without a vertex, and no triangle uses an
        // edge the surface does not cross.
        EXPECT_EQ(used, changing);
        // Complementary cases cut the same edges.
        EXPECT_EQ(count == 0, Quendrix::kMarchingCubesEntryCount[255 - c] == 0);
    }
}

// --- Single cells ----------------------------------------------------------------------------

TEST(MarchingCubes, EveryCaseOfOneCellGivesItsTrianglesReversedWithEdgeMidpoints)
{
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        FloatVolume v = makeVolume(2, 2, 2);
        // Equal magnitudes on both sides put each crossing at (0 - -1) / (1 - -1) = 0.5, a value
        // floating point holds exactly, so the positions below can be compared without a
        // tolerance.
        for (int k = 0; k < 8; ++k)
            at(*v, kCorner[k][0], kCorner[k][1], kCorner[k][2]) = ((c >> k) & 1) ? -1.0f : 1.0f;
        // The mesher returns a raw pointer that the caller owns, hence the unique_ptr here and in
        // the other tests.
        std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
        ASSERT_TRUE(mesh);
        const int count = Quendrix::kMarchingCubesEntryCount[c];
        ASSERT_EQ(mesh->faces.size(), size_t(count / 3));
        const signed char* row = Quendrix::kMarchingCubesTriangles[c];
        // Triangles of one cell share the vertex on a common edge, so the vertex count is the
        // number of different edges in the row, not three per triangle.
        std::set<int> distinct(row, row + count);
        ASSERT_EQ(mesh->vertices.size(), distinct.size());
        auto midpoint = [](int edge) -> Vector3d {
            const int* a = kCorner[kEdgeCorners[edge][0]];
            const int* b = kCorner[kEdgeCorners[edge][1]];
            return Vector3d(a[0] + b[0], a[1] + b[1], a[2] + b[2]) / 2.0;
        };
        for (int t = 0; t < count / 3; ++t) {
            const Vector3i& f = mesh->faces[size_t(t)];
            // The table order is reversed so that the front faces outward. Case 1 lists edges 0,
            // 8, 3, so the face runs through (0, 0.5, 0), (0, 0, 0.5) and (0.5, 0, 0), whose
            // normal points along (1, 1, 1), away from inside corner 0.
            EXPECT_EQ(mesh->vertices[size_t(f[0])], midpoint(row[3 * t + 2]));
            EXPECT_EQ(mesh->vertices[size_t(f[1])], midpoint(row[3 * t + 1]));
            EXPECT_EQ(mesh->vertices[size_t(f[2])], midpoint(row[3 * t]));
        }
        EXPECT_TRUE(mesh->colors.empty());
        EXPECT_TRUE(mesh->colorIndices.empty());
        EXPECT_TRUE(mesh->normals.empty());
    }
}

TEST(MarchingCubes, SingleInsideVoxelGivesEightTrianglesAroundIt)
{
    // The middle voxel is a corner of all eight cells, and each of them gives one triangle. The
    // six edges leaving it are each shared by four cells, so 24 triangle corners come down to six
    // vertices.
    FloatVolume v = makeVolume(3, 3, 3);
    at(*v, 1, 1, 1) = -1.0f;
    QxTest::LogCapture log;
    std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->faces.size(), 8u);
    EXPECT_EQ(mesh->vertices.size(), 6u);
    EXPECT_TRUE(log.contains("Mesh: 8 triangles, 6 vertices")) << log.all();
    // Each face turns its front away from the inside voxel.
    const Vector3d inside(1, 1, 1);
    for (const Vector3i& f : mesh->faces) {
        const Vector3d a = mesh->vertices[size_t(f[0])], b = mesh->vertices[size_t(f[1])],
                       c = mesh->vertices[size_t(f[2])];
        // The cross product gives the front normal; its dot product with the direction from the
        // inside voxel to the face centre is positive only when the front faces away.
        EXPECT_GT((b - a).cross(c - a).dot((a + b + c) / 3.0 - inside), 0.0);
    }
}

TEST(MarchingCubes, IsoValueOnACornerCountsAsOutsideAndPlacesTheVertexThere)
{
    FloatVolume v = makeVolume(2, 2, 2);
    // Only corner 0 is inside, so edges 0, 3 and 8 are cut. On edge 0 the fraction is (0 - -1) /
    // (0 - -1) = 1, which puts the vertex exactly on corner (1, 0, 0). Counting the equal corner
    // as inside would make this case 3, with two triangles.
    at(*v, 0, 0, 0) = -1.0f;
    at(*v, 1, 0, 0) = 0.0f; // equal to the iso value: outside
    std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->faces.size(), 1u); // case 1 only
    std::set<std::tuple<double, double, double>> positions;
    for (const Vector3d& p : mesh->vertices)
        positions.emplace(p.x(), p.y(), p.z());
    EXPECT_EQ(positions.count(std::make_tuple(1.0, 0.0, 0.0)), 1u);
    EXPECT_EQ(positions.count(std::make_tuple(0.0, 0.5, 0.0)), 1u);
    EXPECT_EQ(positions.count(std::make_tuple(0.0, 0.0, 0.5)), 1u);
}

TEST(MarchingCubes, InterpolationCases)
{
    const Vector3d a(10, 0, 0), b(10, 1, 0);
    EXPECT_EQ(Quendrix::marchingCubesInterpolate(0.0f, a, b, -1.0f, 1.0f), Vector3d(10, 0.5, 0));
    // The fraction is (0 - -0.25) / (0.75 - -0.25) = 0.25 of the way from a to b.
    EXPECT_EQ(Quendrix::marchingCubesInterpolate(0.0f, a, b, -0.25f, 0.75f), Vector3d(10, 0.25, 0));
    // Equal values would make the denominator of that fraction zero, so this case needs a defined
    // answer.
    EXPECT_EQ(Quendrix::marchingCubesInterpolate(0.5f, a, b, 0.5f, 0.5f), a); // equal values: first corner
    EXPECT_EQ(Quendrix::marchingCubesInterpolate(0.0f, a, b, -1.0f, 0.0f), b);

    // Voxel coordinates (10, 0.5, 0) with 2 mm spacing lie at (20, 1, 0) mm.
    FloatVolume v = makeVolume(12, 2, 2);
    v->setSpacing(Vector3d(2, 2, 2));
    at(*v, 10, 0, 0) = -1.0f;
    std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
    ASSERT_TRUE(mesh);
    // Searches all vertices so that the test does not depend on the order in which cells are
    // visited.
    bool found = false;
    for (const Vector3d& p : mesh->vertices)
        found = found || p == Vector3d(20, 1, 0);
    EXPECT_TRUE(found);
}

TEST(MarchingCubes, DegenerateInputs)
{
    // A missing volume gives a null result, unlike a volume too thin to hold a cell, which gives a
    // mesh without content.
    EXPECT_EQ(Quendrix::marchingCubes(nullptr, nullptr, 0.0f, false), nullptr);
    EXPECT_EQ(Quendrix::marchingCubesParallel(nullptr, nullptr, 0.0f, false), nullptr);
    // Fewer than two samples along an axis: an empty mesh, not a failure.
    for (const Vector3i& size : {Vector3i(1, 4, 4), Vector3i(4, 1, 4), Vector3i(4, 4, 1)}) {
        // Every sample is inside, so the empty result comes from the lack of cells and not from
        // the lack of a sign change at the border.
        FloatVolume v = makeVolume(size.x(), size.y(), size.z(), -1.0f);
        std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
        ASSERT_TRUE(mesh);
        EXPECT_TRUE(mesh->vertices.empty());
        EXPECT_TRUE(mesh->faces.empty());
        // The samples are not set here, because without a cell no sample can affect the result.
        TypedImage<unsigned short> half(TypeCode::HalfFloat, size.x(), size.y(), size.z(), 1);
        std::unique_ptr<Mesh> halfMesh(Quendrix::marchingCubesParallel(&half, nullptr, 0.0f, false));
        ASSERT_TRUE(halfMesh);
        EXPECT_TRUE(halfMesh->faces.empty());
    }
}

// --- Unobserved cells ------------------------------------------------------------------------

TEST(MarchingCubes, NaNCellsProduceNothingAndNeighboursMakeTheirOwnVertices)
{
    // A plane at y = 0.5 through two cells side by side.
    FloatVolume v = makeVolume(3, 2, 2);
    // The row y = 0 is inside and y = 1 outside, so only the edges along y are cut: three in x
    // times two in z makes six vertices, and each cell contributes two triangles.
    for (int z = 0; z < 2; ++z)
        for (int x = 0; x < 3; ++x)
            at(*v, x, 0, z) = -1.0f;
    std::unique_ptr<Mesh> both(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->faces.size(), 4u);
    EXPECT_EQ(both->vertices.size(), 6u); // the shared x = 1 edges are made once

    at(*v, 0, 0, 0) = kNaN; // only a corner of the first cell
    std::unique_ptr<Mesh> one(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
    ASSERT_TRUE(one);
    // The second cell keeps its two triangles and four vertices. Two of these lie on the x = 1
    // edges shared with the skipped cell, so they must be created even though that cell never
    // supplied them.
    EXPECT_EQ(one->faces.size(), 2u);
    EXPECT_EQ(one->vertices.size(), 4u);
    for (const Vector3d& p : one->vertices)
        EXPECT_GE(p.x(), 1.0);
}

TEST(MarchingCubes, EverySignChangeEdgeGetsOneVertexEvenBesideUnobservedCells)
{
    // A fixed seed keeps the volumes the same on each run with a given library.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int nanPercent : {0, 3, 15}) {
        SCOPED_TRACE(nanPercent);
        FloatVolume v = makeVolume(9, 8, 7);
        for (int z = 0; z < 7; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 9; ++x)
                    at(*v, x, y, z) = percent(random) < nanPercent ? kNaN : value(random);
        const size_t edges = signChangeEdges(*v, 0.0f).size();
        std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
        ASSERT_TRUE(mesh);
        // With every cell observed, sharing must be perfect. Beside a skipped cell a shared edge
        // may be made more than once, so only a lower bound holds there.
        if (nanPercent == 0)
            EXPECT_EQ(mesh->vertices.size(), edges); // each shared edge made exactly once
        else
            EXPECT_GE(mesh->vertices.size(), edges);
        // A vertex made twice beside an unobserved cell is bit-identical, so welding joins it.
        EXPECT_EQ(distinctPositions(*mesh), edges);
        // An index taken from a neighbour that never made its vertex would show up here as
        // negative or too large.
        for (const Vector3i& f : mesh->faces)
            for (int k = 0; k < 3; ++k)
                ASSERT_TRUE(f[k] >= 0 && size_t(f[k]) < mesh->vertices.size());
    }
}

// --- Orientation, inversion, colours ---------------------------------------------------------

TEST(MarchingCubes, SphereIsCloseToTheAnalyticSurfaceAndFacesOutward)
{
    const int n = 24;
    const double voxel = 2.0;
    // Centre and radius are in voxels, not millimetres. The sphere spans about 3.9 to 19.5 within
    // samples 0 to 23, so the surface closes inside the volume, and the uneven centre avoids a
    // symmetric grid position.
    const Vector3d centre(11.3, 11.8, 12.1);
    const double radius = 7.4;
    FloatVolume v = makeVolume(n, n, n);
    v->setSpacing(Vector3d(voxel, voxel, voxel));
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                at(*v, x, y, z) = float((Vector3d(x, y, z) - centre).norm() - radius);
    std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), nullptr, 0.0f, false));
    ASSERT_TRUE(mesh);
    ASSERT_GT(mesh->faces.size(), 500u);
    // No position occurs twice, so neighbouring cells really share their vertices.
    EXPECT_EQ(distinctPositions(*mesh), mesh->vertices.size());
    // Positions come back scaled by the spacing and are divided by it before the comparison. The
    // tolerance is needed because linear interpolation along an edge only approximates the curved
    // distance field.
    for (const Vector3d& p : mesh->vertices)
        EXPECT_NEAR((p / voxel - centre).norm(), radius, 0.05);
    for (const Vector3i& f : mesh->faces) {
        const Vector3d a = mesh->vertices[size_t(f[0])], b = mesh->vertices[size_t(f[1])],
                       c = mesh->vertices[size_t(f[2])];
        const Vector3d normal = (b - a).cross(c - a);
        // A sliver has a normal too short to give a dependable direction, so it is left out of the
        // orientation check.
        if (normal.norm() < 1e-9)
            continue;
        // A cosine above 0.5 means the face normal is within 60 degrees of the outward radius.
        EXPECT_GT(normal.normalized().dot(((a + b + c) / (3.0 * voxel) - centre).normalized()), 0.5);
    }
}

TEST(MarchingCubes, InvertedEqualsTheNegatedVolume)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    FloatVolume v = makeVolume(6, 7, 5);
    FloatVolume negated = makeVolume(6, 7, 5);
    for (size_t i = 0; i < 6 * 7 * 5; ++i) {
        v->pixels()[i] = value(random);
        negated->pixels()[i] = -v->pixels()[i];
    }
    // Inversion must flip the samples and the iso value together: a sample of 0.5 is above 0.25,
    // and its negation -0.5 is below -0.25, so both runs call it inside.
    std::unique_ptr<Mesh> inverted(Quendrix::marchingCubes(v.get(), nullptr, 0.25f, true));
    std::unique_ptr<Mesh> plain(Quendrix::marchingCubes(negated.get(), nullptr, -0.25f, false));
    ASSERT_TRUE(inverted && plain);
    // Two empty meshes would also compare equal, so the comparison needs some faces to mean
    // anything.
    ASSERT_GT(plain->faces.size(), 0u);
    expectSameMesh(*inverted, *plain);
}

TEST(MarchingCubes, ColoursAreInterpolatedLikeThePositions)
{
    FloatVolume v = makeVolume(2, 2, 2);
    at(*v, 0, 0, 0) = -1.0f;
    at(*v, 1, 0, 0) = 3.0f; // the vertex on edge 0 sits at a quarter
    // Channels are interleaved, so the voxel at (1, 0, 0) starts at byte 3.
    ColorVolume colors(new TypedImage<unsigned char>(TypeCode::UnsignedByte, 2, 2, 2, 3));
    colors->fill(0);
    colors->pixels()[3] = 255; // red at (1, 0, 0)
    // Bytes are scaled to 0..1 before blending: 51 / 255 = 0.2, and a quarter of the way from
    // black that gives 0.05, just as the full red gives 0.25.
    colors->pixels()[4] = 51;
    std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), colors.get(), 0.0f, false));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->colors.size(), mesh->vertices.size());
    // Each vertex has one colour, so the colour indices repeat the face indices.
    EXPECT_EQ(mesh->colorIndices, mesh->faces);
    bool found = false;
    for (size_t i = 0; i < mesh->vertices.size(); ++i) {
        if (mesh->vertices[i] == Vector3d(0.25, 0, 0)) {
            found = true;
            EXPECT_NEAR(mesh->colors[i].x(), 0.25, 1e-12);
            EXPECT_NEAR(mesh->colors[i].y(), 0.05, 1e-12);
            EXPECT_EQ(mesh->colors[i].z(), 0.0);
        } else {
            // The other two vertices lie on edges 3 and 8, whose ends are both black.
            EXPECT_EQ(mesh->colors[i], Vector3d::Zero());
        }
    }
    EXPECT_TRUE(found);

    // A four-channel volume reads its first three channels.
    ColorVolume rgba(new TypedImage<unsigned char>(TypeCode::UnsignedByte, 2, 2, 2, 4));
    rgba->fill(0);
    // With four channels the same voxel starts at byte 4. A reader that assumed three would take
    // this byte for green.
    rgba->pixels()[4] = 255;
    std::unique_ptr<Mesh> four(Quendrix::marchingCubes(v.get(), rgba.get(), 0.0f, false));
    ASSERT_TRUE(four);
    for (size_t i = 0; i < four->vertices.size(); ++i)
        EXPECT_EQ(four->colors[i], Vector3d(mesh->colors[i].x(), 0, 0));
}

TEST(MarchingCubes, ColourVolumeOfAnotherSizeIsIgnored)
{
    FloatVolume v = makeVolume(3, 3, 3);
    at(*v, 1, 1, 1) = -1.0f;
    // Each shape is one sample short along a different axis, so a check that forgets an axis fails
    // on one of them.
    const std::vector<Vector3i> shapes = {Vector3i(2, 3, 3), Vector3i(3, 2, 3), Vector3i(3, 3, 2)};
    for (const Vector3i& s : shapes) {
        ColorVolume colors(new TypedImage<unsigned char>(TypeCode::UnsignedByte, s.x(), s.y(), s.z(), 3));
        colors->fill(200);
        QxTest::LogCapture log;
        std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), colors.get(), 0.0f, false));
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->faces.size(), 8u);
        EXPECT_TRUE(mesh->colors.empty());
        EXPECT_TRUE(mesh->colorIndices.empty());
        EXPECT_TRUE(log.contains("does not fit the distance volume")) << log.all();
    }
    // The size fits here, but one channel is not enough for a colour, so the mesh again comes
    // without colours.
    ColorVolume grey(new TypedImage<unsigned char>(TypeCode::UnsignedByte, 3, 3, 3, 1));
    std::unique_ptr<Mesh> mesh(Quendrix::marchingCubes(v.get(), grey.get(), 0.0f, false));
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->colors.empty());
}

// --- Half floats -----------------------------------------------------------------------------

TEST(MarchingCubesHalf, ConversionOfEveryBitPattern)
{
    // The counter is wider than 16 bits, since a 16-bit one would wrap to 0 and never reach the
    // limit.
    for (unsigned bits = 0; bits < 0x10000; ++bits) {
        const float converted = Quendrix::halfToFloat(std::uint16_t(bits));
        const bool negative = bits & 0x8000;
        const int exponent = (bits >> 10) & 0x1f;
        const int fraction = bits & 0x3ff;
        if (exponent == 0x1f) {
            if (fraction == 0)
                ASSERT_TRUE(std::isinf(converted) && std::signbit(converted) == negative) << bits;
            else
                ASSERT_TRUE(std::isnan(converted)) << bits;
            continue;
        }
        // Exponent 0 means a subnormal or zero, without the implied leading one. For 0x3e00 the
        // exponent is 15 and the fraction 512, so the value is (1 + 0.5) * 2^0 = 1.5.
        const double magnitude = exponent == 0 ? std::ldexp(double(fraction), -24)
                                               : std::ldexp(1.0 + fraction / 1024.0, exponent - 15);
        ASSERT_EQ(double(converted), negative ? -magnitude : magnitude) << bits;
        // Needed besides the value check because -0.0 equals 0.0.
        ASSERT_EQ(std::signbit(converted), negative) << bits;
    }
}

TEST(MarchingCubesHalf, HalfVolumeGivesTheSameMeshAsTheFloatVolume)
{
    std::mt19937 random(11);
    std::uniform_int_distribution<int> step(-64, 64);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> byte(0, 255);
    // Three different sizes, like the three different spacings below, make a mix-up of axes
    // visible.
    const int nx = 13, ny = 11, nz = 9;
    FloatVolume v = makeVolume(nx, ny, nz);
    v->setSpacing(Vector3d(1.5, 2.5, 3.0));
    TypedImage<unsigned short> half(TypeCode::HalfFloat, nx, ny, nz, 1);
    half.setSpacing(v->spacing());
    ColorVolume colors(new TypedImage<unsigned char>(TypeCode::UnsignedByte, nx, ny, nz, 3));
    for (int i = 0; i < nx * ny * nz * 3; ++i)
        colors->pixels()[i] = static_cast<unsigned char>(byte(random));
    for (int i = 0; i < nx * ny * nz; ++i) {
        // Distances in 1/64 steps, the unobserved voxels as NaN, a few tiny subnormal values.
        float value = step(random) / 64.0f;
        // About 5 percent of the voxels become NaN and 2 percent subnormal. The other values are
        // multiples of 1/64 up to 1, which half precision holds exactly and which include 0, so
        // corners equal to the iso value occur too.
        const int p = percent(random);
        if (p < 5)
            value = kNaN;
        else if (p < 7)
            value = std::ldexp(float(step(random)), -24);
        half.pixels()[i] = exactHalf(value);
        v->pixels()[i] = value;
        // The two volumes must hold the same numbers before their meshes can be compared. NaN
        // needs its own branch because it never equals itself.
        ASSERT_TRUE(std::isnan(value) ? std::isnan(Quendrix::halfToFloat(half.pixels()[i]))
                                      : Quendrix::halfToFloat(half.pixels()[i]) == value);
    }
    // One pass without colours and one with them. The cast gives the null pointer the same type as
    // the other element, which the braced list needs to be deduced.
    for (const TypedImage<unsigned char>* colorVolume :
         {static_cast<TypedImage<unsigned char>*>(nullptr), colors.get()}) {
        std::unique_ptr<Mesh> fromFloat(Quendrix::marchingCubes(v.get(), colorVolume, 0.0f, false));
        // Starts after the float run, so the message checked below has to come from the parallel
        // call.
        QxTest::LogCapture log;
        std::unique_ptr<Mesh> fromHalf(Quendrix::marchingCubesParallel(&half, colorVolume, 0.0f, false));
        ASSERT_TRUE(fromFloat && fromHalf);
        ASSERT_GT(fromFloat->faces.size(), 100u);
        // The vertex and face order must match as well, so the parallel mesher may not let its
        // division of the work show in the result.
        expectSameMesh(*fromFloat, *fromHalf);
        EXPECT_TRUE(log.contains("MarchingCubes: ")) << log.all();
    }
}
