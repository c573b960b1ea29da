// Fill holes: a watertight Poisson surface that keeps the colours of the scan it replaces.
#include "holefillingfixtures.h"

#include "mesh/holefilling.h"

#include "core/mesh.h"

#include "logcapture.h"
#include "meshchecks.h"
#include "meshshapes.h"
#include "testing.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using QxTest::cutCapSphere;

namespace {

/// The options of a 64³ volume (depth 6). The suites run side by side: at most two solver threads.
Quendrix::PoissonReconstruction::Options fillOptions()
{
    // The largest side is 64, which gives depth 6, small enough to run quickly in every test that
    // calls this.
    Quendrix::PoissonReconstruction::Options options = Quendrix::holeFillingOptions(Vector3i(64, 64, 64));
    // The default is one thread per processor, so this only lowers it. A machine with a single
    // processor keeps its one thread.
    options.threads = std::min(options.threads, 2);
    return options;
}

// A colour that is linear in position, so the expected colour can be worked out at any point: a
// coordinate of -50 gives 0, 0 gives 0.5 and 50 gives 1, each axis feeding its own channel.
Vector3d colourAt(const Vector3d& p)
{
    return (p + Vector3d::Constant(50)) / 100;
}

} // namespace

TEST(HoleFilling, DepthFollowsTheVolumeResolution)
{
    struct Case
    {
        Vector3i resolution;
        int depth;
    };
    // The longest side decides, as the exponent of the next power of two: 300 lies between 2^8 and
    // 2^9 and gives 9, and so does 257 beside two sides of 2. The result is held between 5 and 12:
    // 16 would give 4 and 8192 would give 13, and a volume of size zero gets the lower bound.
    const Case cases[] = {
        {Vector3i(256, 256, 256), 8}, {Vector3i(512, 512, 512), 9},     {Vector3i(300, 300, 300), 9},
        {Vector3i(16, 16, 16), 5},    {Vector3i(8192, 8192, 8192), 12}, {Vector3i(64, 512, 128), 9},
        {Vector3i(257, 2, 2), 9},     {Vector3i(0, 0, 0), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution.transpose());
        EXPECT_EQ(c.depth, Quendrix::holeFillingDepth(c.resolution));
        const Quendrix::PoissonReconstruction::Options o = Quendrix::holeFillingOptions(c.resolution);
        EXPECT_EQ(c.depth, o.depth);
        EXPECT_EQ(c.depth, o.solverDivide);
        EXPECT_EQ(c.depth, o.isoDivide);
    }

    // The rest of the record does not depend on the volume.
    const Quendrix::PoissonReconstruction::Options o = Quendrix::holeFillingOptions(Vector3i(256, 256, 256));
    // Both lists are compared position by position, so a field added here needs its value at the
    // same place below.
    const int ints[] = {o.kernelDepth, o.adaptiveExp,   o.minIters, o.iters,  o.voxelDepth,
                        o.minDepth,    o.maxSolveDepth, o.boundary, o.threads};
    // The last entry is the only one that depends on the machine.
    const int expectedInts[] = {-1, 1, 24, -1, -1, 5, -1, -1, omp_get_num_procs()};
    EXPECT_TRUE(std::equal(std::begin(ints), std::end(ints), std::begin(expectedInts)));
    // These comparisons are exact, so the f suffixes matter: 1.1 as a double does not equal 1.1f.
    EXPECT_EQ(1.0f, o.samplesPerNode);
    EXPECT_EQ(1.1f, o.scale);
    EXPECT_EQ(0.001f, o.accuracy);
    EXPECT_EQ(4.0f, o.pointWeight);
    EXPECT_FALSE(o.showResidual || o.confidence || o.density);
}

TEST(HoleFilling, BunnyBecomesOneClosedSurfaceCloseToTheScan)
{
    QX_REQUIRE_SHARED_DATA("meshes/stanford-bunny.ply");
    std::unique_ptr<Mesh> bunny = QxTest::readBunnyMm();
    ASSERT_TRUE(bunny);
    ASSERT_FALSE(QxTest::isClosed(*bunny)); // the scan has holes
    // A copy taken before the call, so that a change to the input would show.
    const Mesh before = *bunny;

    std::unique_ptr<Mesh> filled(Quendrix::fillHoles(bunny.get(), fillOptions()));
    ASSERT_TRUE(filled);
    EXPECT_EQ(before.vertices, bunny->vertices); // the input is only read
    EXPECT_TRUE(QxTest::isClosed(*filled));
    // Several separate closed shells would also pass the check for closedness, so the pieces are
    // counted as well.
    EXPECT_EQ(1, QxTest::pieceCount(*filled));
    EXPECT_EQ(filled->normals.size(), filled->vertices.size());
    EXPECT_TRUE(filled->colors.empty());

    // Both lengths below are fractions of the diagonal, which keeps the limit independent of the
    // scan's size.
    const double diagonal = bunny->bboxExtent.norm();
    const QxTest::SurfaceDistance input(*bunny, 0.01 * diagonal);
    // The mean is used because vertices laid across the holes have no scan surface right beneath
    // them and may lie farther off than the rest.
    EXPECT_LT(input.meanDistance(filled->vertices), 0.005 * diagonal);
}

TEST(HoleFilling, ColouredScanKeepsBlendedColoursAnUncolouredOneGetsNone)
{
    const Quendrix::PoissonReconstruction::Options options = fillOptions();
    Mesh plain = cutCapSphere(); // no normals either: the job computes them
    ASSERT_FALSE(QxTest::isClosed(plain));
    Mesh coloured = plain;
    for (const Vector3d& v : coloured.vertices)
        coloured.colors.push_back(colourAt(v));
    // There is one colour per vertex in vertex order, so a face's colour indices equal its vertex
    // indices.
    coloured.colorIndices = coloured.faces;

    std::unique_ptr<Mesh> fromPlain(Quendrix::fillHoles(&plain, options));
    ASSERT_TRUE(fromPlain);
    EXPECT_TRUE(fromPlain->colors.empty());

    std::unique_ptr<Mesh> fromColoured(Quendrix::fillHoles(&coloured, options));
    ASSERT_TRUE(fromColoured);
    // This has to stop the test on failure, because the loop below reads colours by vertex index.
    ASSERT_EQ(fromColoured->vertices.size(), fromColoured->colors.size());
    EXPECT_EQ(fromColoured->faces, fromColoured->colorIndices);
    // Blends of the nearest old colours: away from the hole the colour of the place; over the
    // filled cap a mix of the rim's colours, never outside what the scan had.
    double highest = 0;
    // The third channel grows with height, so its maximum is the colour of the scan's highest
    // vertex. Filled points above that height would exceed it if colours were extrapolated instead
    // of blended.
    for (const Vector3d& c : coloured.colors)
        highest = std::max(highest, c.z());
    double worst = 0;
    for (size_t i = 0; i < fromColoured->vertices.size(); ++i) {
        const Vector3d& p = fromColoured->vertices[i];
        const Vector3d& colour = fromColoured->colors[i];
        if (p.z() < 35)
            worst = std::max(worst, (colour - colourAt(p)).cwiseAbs().maxCoeff());
        // The small margin only allows for rounding in the blend.
        EXPECT_TRUE((colour.array() >= 0).all() && colour.z() <= highest + 1e-9) << i;
    }
    // A colour changes by 0.01 per unit of length, so 0.05 corresponds to a shift of five units
    // along an axis.
    EXPECT_LT(worst, 0.05);
}

// A closed input comes back as the same solid: its volume within 2 % and its box within one of
// the solver's cells, also where a first fill closed it with large flat faces at its box.
TEST(HoleFilling, AClosedSolidFilledAgainKeepsItsShape)
{
    const Quendrix::PoissonReconstruction::Options options = fillOptions();
    Mesh dome = QxTest::icosphere(Vector3d::Zero(), 50, 4); // the upper half: open below
    // A face goes only if all its corners are at or below z = 0, so faces that cross the plane
    // stay and form the rim. The vertices of the removed faces remain in the list, unused.
    dome.faces.erase(std::remove_if(dome.faces.begin(), dome.faces.end(),
                                    [&](const Vector3i& f) {
                                        return std::max({dome.vertices[size_t(f[0])].z(),
                                                         dome.vertices[size_t(f[1])].z(),
                                                         dome.vertices[size_t(f[2])].z()}) <= 0;
                                    }),
                     dome.faces.end());
    // Starts as false so that the check below proves the call has set it.
    bool closed = false;
    std::unique_ptr<Mesh> filledDome(Quendrix::fillHoles(&dome, options, &closed));
    ASSERT_TRUE(filledDome);
    // The filled dome is the third input below, so the test cannot go on unless it is closed.
    ASSERT_TRUE(closed);
    ASSERT_TRUE(QxTest::isClosed(*filledDome));

    const struct
    {
        const char* what;
        Mesh mesh;
    } cases[] = {
        {"a sphere", QxTest::icosphere(Vector3d(5, -3, 2), 40, 4)},
        {"a box of twelve faces", QxTest::boxMesh(Vector3d(-30, -40, -20), Vector3d(50, 30, 40))},
        {"a dome filled once", *filledDome},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table entries are const, and the bounding box has to be brought up to date before
        // its extent and corners are used.
        Mesh solid = c.mesh;
        solid.updateBoundingBox();
        std::unique_ptr<Mesh> again(Quendrix::fillHoles(&solid, options, &closed));
        ASSERT_TRUE(again);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(QxTest::isClosed(*again));
        const double volume = QxTest::signedVolume(solid);
        // The volume is signed, so a result turned inside out fails too. The box measures 80 x 70
        // x 60, or 336000, and may differ by 6720.
        EXPECT_NEAR(QxTest::signedVolume(*again), volume, 0.02 * volume);
        // The solver's cube is the longest side times the scale, cut into 2^depth cells. For the
        // box that is 1.1 * 80 / 64 = 1.375.
        const double cell = options.scale * solid.bboxExtent.maxCoeff() / (1 << options.depth);
        again->updateBoundingBox();
        EXPECT_LT((again->bboxMin - solid.bboxMin).cwiseAbs().maxCoeff(), cell);
        // The upper corner is compared separately, since a box may keep its lower corner and still
        // grow or shrink.
        EXPECT_LT(
            ((again->bboxMin + again->bboxExtent) - (solid.bboxMin + solid.bboxExtent)).cwiseAbs().maxCoeff(),
            cell);
    }
}

TEST(HoleFilling, NothingToFillGivesNoMesh)
{
    const Quendrix::PoissonReconstruction::Options options = fillOptions();
    EXPECT_FALSE(Quendrix::fillHoles(nullptr, options));
    for (const QxTest::NamedMesh& c : QxTest::meshesOutliningNoSurface()) {
        SCOPED_TRACE(c.what);
        // A new capture for each mesh, so an error logged for an earlier one cannot satisfy the
        // check.
        QxTest::LogCapture log;
        // Starts as true so that the check below proves the call clears it even when it returns no
        // mesh.
        bool closed = true;
        std::unique_ptr<Mesh> result(Quendrix::fillHoles(&c.mesh, options, &closed));
        // The streamed text is evaluated only when the expectation fails, that is when there is a
        // mesh, so a null result is not dereferenced.
        EXPECT_FALSE(result) << result->faces.size() << " faces";
        EXPECT_FALSE(closed);
        EXPECT_TRUE(log.hasError("Error in Poisson Reconstruction")) << log.all();
    }
}
