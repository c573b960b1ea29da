// A surface run out of its box closed by the box, on the side its faces turn away from: shapes that
// show each way it can go wrong, and seeded random surfaces cut by random boxes, which it closes or
// leaves as they were. bench/boxclosure runs the same random inputs by thousands;
// `boxclosure --family F --seed S --count 1 --verbose` describes one failing input again.
#include "mesh/boxclosure.h"

#include "core/mesh.h"

#include "meshchecks.h"
#include "meshshapes.h"
#include "randomsurfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;

namespace {

/// An open surface over [-50, 50]² given by height(x, y), n cells a side; faces turned up or down.
Mesh heightField(int n, const std::function<double(double, double)>& height, bool up)
{
    return QxTest::gridSheet(n, n, false, !up, false, [&](int i, int j) {
        const double x = -50 + 100.0 * i / n, y = -50 + 100.0 * j / n;
        return Vector3d(x, y, height(x, y));
    });
}

/// An open tube of radius r around the x axis, segments around it and rows along it from -50 to
/// 50, faces turned out of it or into it.
Mesh tube(double r, int segments, int rows, bool outward)
{
    return QxTest::gridSheet(segments, rows, true, !outward, false, [&](int i, int j) {
        const double a = 2 * M_PI * i / segments;
        return Vector3d(-50 + 100.0 * j / rows, r * std::cos(a), r * std::sin(a));
    });
}

/// A 33 × 33 grid whose cells are split along the diagonal that runs into the box's corners
/// (x high, y low) and (x low, y high), at 45° between two box faces, as the solver's cells do.
Mesh gridDiagonalsIntoEdges()
{
    const double x0 = -7.3, y0 = 3 * x0 - 11.1, length = 657.42, a = 0.1 * length;
    return QxTest::gridSheet(32, 32, false, false, true, [&](int i, int j) {
        return Vector3d(x0 + length * i / 32, y0 + length * j / 32,
                        a * std::sin(0.7 * i) * std::cos(0.5 * j) + 0.3 * a * i / 32);
    });
}

/// A grid whose first row runs along the top of its box and whose last cell rises along the
/// diagonal (1, 1, 1) into the box's corner where x, y and z are highest.
Mesh gridDiagonalIntoCorner()
{
    const double x0 = 4.1, y0 = 10.35, h = 14.7, top = 57.1;
    return QxTest::gridSheet(32, 32, false, false, false, [&](int i, int j) {
        const int depth = std::min(j, std::max(32 - i, 32 - j));
        return Vector3d(x0 + h * i, y0 + h * j, top - h * depth);
    });
}

/// Whether every vertex of the surface that lies farther than margin inside its box is still a
/// vertex of the closed mesh, where it was.
bool keepsTheSurfaceInside(const Mesh& open, const Mesh& closed, double margin)
{
    const Vector3d lo = open.bboxMin, hi = open.bboxMin + open.bboxExtent;
    std::set<std::vector<double>> places;
    for (const Vector3d& v : closed.vertices)
        places.insert({v.x(), v.y(), v.z()});
    for (const Vector3d& v : open.vertices)
        if (((v - lo).array() > margin).all() && ((hi - v).array() > margin).all() &&
            !places.count({v.x(), v.y(), v.z()}))
            return false;
    return true;
}

} // namespace

TEST(BoxClosure, ASurfaceRunOutOfItsBoxIsClosedByTheBoxOnItsInnerSide)
{
    const auto hills = [](double x, double y) { return 10 * std::sin(x / 15) * std::cos(y / 20) + 0.1 * x; };
    const double section = 0.5 * 48 * 20 * 20 * std::sin(2 * M_PI / 48); // the tube's polygon
    struct Case
    {
        std::string name;
        Mesh mesh;
        std::function<void(const Mesh& open, const Mesh& closed)> check;
    };
    const auto solidBeneath = [](const Mesh& open, const Mesh& closed) {
        EXPECT_LT(closed.bboxMin.z(), open.bboxMin.z());
        EXPECT_LE(closed.bboxMin.z() + closed.bboxExtent.z(), open.bboxMin.z() + open.bboxExtent.z());
    };
    const std::vector<Case> cases = {
        {"hills facing up: the solid beneath", heightField(40, hills, true), solidBeneath},
        {"hills facing down: the solid above", heightField(40, hills, false),
         [](const Mesh& open, const Mesh& closed) {
             EXPECT_GT(closed.bboxMin.z() + closed.bboxExtent.z(), open.bboxMin.z() + open.bboxExtent.z());
             EXPECT_GE(closed.bboxMin.z(), open.bboxMin.z());
         }},
        {"a tube facing out: its inside", tube(20, 48, 20, true),
         [&](const Mesh&, const Mesh& closed) {
             EXPECT_NEAR(QxTest::signedVolume(closed), closed.bboxExtent.x() * section, 1e-6 * section);
         }},
        {"a tube facing in: the box around it", tube(20, 48, 20, false),
         [&](const Mesh&, const Mesh& closed) {
             const Vector3d& e = closed.bboxExtent;
             EXPECT_GT(e.y(), 40); // the box's faces beyond the tube
             EXPECT_NEAR(QxTest::signedVolume(closed), e.x() * (e.y() * e.z() - section), 1e-6 * section);
         }},
        {"a grid's diagonals running into two edges of the box", gridDiagonalsIntoEdges(), solidBeneath},
        {"a grid's diagonal running into a corner of three faces", gridDiagonalIntoCorner(),
         [](const Mesh& open, const Mesh& closed) {
             // Beneath the grid, cut off just under the top where the first row runs.
             EXPECT_LT(closed.bboxMin.z(), open.bboxMin.z());
             EXPECT_LT(closed.bboxMin.z() + closed.bboxExtent.z(), open.bboxMin.z() + open.bboxExtent.z());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = c.mesh;
        EXPECT_FALSE(QxTest::isClosed(mesh));
        if (!Quendrix::closeAtBoundingBox(mesh)) {
            ADD_FAILURE() << "refused";
            continue; // the other rows still run
        }
        EXPECT_TRUE(QxTest::isClosed(mesh));
        EXPECT_EQ(QxTest::pieceCount(mesh), 1);
        EXPECT_GT(QxTest::signedVolume(mesh), 0); // wound outward
        mesh.updateBoundingBox();
        EXPECT_TRUE(keepsTheSurfaceInside(c.mesh, mesh, 0.1 * c.mesh.bboxExtent.maxCoeff()));
        c.check(c.mesh, mesh);
    }

    // A closed surface is left alone; one open away from its box is left alone and refused.
    Mesh sphere = QxTest::icosphere(Vector3d::Zero(), 10, 2);
    const Mesh closed = sphere;
    EXPECT_TRUE(Quendrix::closeAtBoundingBox(sphere));
    EXPECT_EQ(sphere.faces, closed.faces);
    Mesh holed = closed;
    holed.faces.pop_back();
    EXPECT_FALSE(Quendrix::closeAtBoundingBox(holed));
    EXPECT_EQ(holed.faces.size(), closed.faces.size() - 1);
}

TEST(BoxClosure, RandomSurfacesCutByRandomBoxesCloseOrStayAsTheyWere)
{
    const uint32_t seedsPerFamily = 60;
    // Beyond those, inputs the bench found hard: 45-degree edges into the box's corners, pinch copies
    // on the cut, a cut that leaves only enclosed cavities, surfaces that close only at a second cut
    // (86, 609, 847) or only at a shallow one (2808), no deeper than a tenth of the box (348, 993),
    // a cut that gives slivers at every depth (22), a short tube and soups that a deep cut took
    // whole (1114, 208, 238).
    const std::vector<uint32_t> hardSeeds[QxTest::surfaceFamilyCount] = {
        {208, 238}, {22, 509, 1065, 2588}, {86, 92, 226, 348, 609, 847, 993}, {1114, 2357}, {2553, 2808}};
    for (int f = 0; f < QxTest::surfaceFamilyCount; ++f) {
        const QxTest::SurfaceFamily family = QxTest::SurfaceFamily(f);
        std::vector<uint32_t> seeds = hardSeeds[f];
        for (uint32_t seed = 1; seed <= seedsPerFamily; ++seed)
            seeds.push_back(seed);
        int failed = 0;
        std::string failures;
        for (uint32_t seed : seeds) {
            const QxTest::SurfaceCase input = QxTest::randomSurface(family, seed);
            ASSERT_TRUE(input.valid) << QxTest::surfaceFamilyName(family) << " seed " << seed
                                     << " has an edge of more than two faces: " << input.description;
            Quendrix::Mesh mesh = input.mesh;
            const bool closed = Quendrix::closeAtBoundingBox(mesh);
            const QxTest::ClosureCheck check = QxTest::checkClosure(input, mesh, closed);
            if (check.passed())
                continue;
            if (++failed <= 5)
                failures += "\n  seed " + std::to_string(seed) + ": " + check.first() + " (" +
                            input.description + ")";
        }
        EXPECT_EQ(failed, 0) << QxTest::surfaceFamilyName(family) << ": " << failed << " of " << seeds.size()
                             << " inputs broke an invariant or stayed open; the first:" << failures;
    }
}
