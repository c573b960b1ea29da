// Decimation: the colour module's verdicts, the colour border on a decimated grid and the
// decimation in parallel blocks.

#include "core/mesh.h"
#include "mesh/decimation.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"
#include "meshshapes.h"
#include "threadcount.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "mesh/modcolor.h"
#include <OpenMesh/Tools/Decimater/CollapseInfoT.hh>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::TriMesh;

namespace {

/// A flat n x n vertex grid in the x-y plane with the given spacing. With colors, vertices left of
/// column border are black and the others white.
Mesh grid(int n, double spacing, bool colors, int border)
{
    Mesh m;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            m.vertices.push_back(Vector3d(i * spacing, j * spacing, 0));
            if (colors)
                m.colors.push_back(i < border ? Vector3d(0, 0, 0) : Vector3d(1, 1, 1));
        }
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i;
            m.faces.push_back(Vector3i(a, a + 1, a + n + 1));
            m.faces.push_back(Vector3i(a, a + n + 1, a + n));
        }
    }
    if (colors)
        m.colorIndices = m.faces;
    m.updateBoundingBox();
    return m;
}

/// A hexagonal fan: vertex 0 at the origin, ring vertices 1..6 at distance 2.
std::unique_ptr<TriMesh> fan()
{
    std::unique_ptr<TriMesh> m(new TriMesh);
    std::vector<TriMesh::VertexHandle> v;
    v.push_back(m->add_vertex(TriMesh::Point(0, 0, 0)));
    for (int k = 0; k < 6; ++k) {
        const double a = k * M_PI / 3.0;
        v.push_back(m->add_vertex(TriMesh::Point(float(2 * std::cos(a)), float(2 * std::sin(a)), 0)));
    }
    for (int k = 0; k < 6; ++k)
        m->add_face(v[0], v[1 + k], v[1 + (k + 1) % 6]);
    return m;
}

} // namespace

// The removed vertex is the centre, the remaining one ring vertex 1; the farthest ring vertex
// (4) lies 4 mm away, so d = 16 mm^2.
TEST(ModColor, VerdictFollowsDistanceAndColourLimits)
{
    struct Case
    {
        const char* what;
        bool colored;
        int ringDifference; // of ring vertex 3 against the remaining vertex, in one channel
        double minSqr, maxSqr;
        int threshold;
        bool legal;
    };
    const Case cases[] = {
        {"no colours, within the maximum", false, 0, 1, 100, 13, true},
        {"no colours, beyond the maximum", false, 0, 1, 9, 13, false},
        {"colour difference 13 is accepted", true, 13, 1, 100, 13, true},
        {"colour difference 14 is refused", true, 14, 1, 100, 13, false},
        {"close enough: colour does not count", true, 200, 25, 100, 13, true},
        {"beyond the maximum despite equal colours", true, 0, 1, 9, 13, false},
        {"threshold 510 never blocks", true, 255, 1, 100, 510, true},
        {"the minimum is a strict bound", true, 200, 16, 100, 13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TriMesh> m = fan();
        if (c.colored) {
            m->request_vertex_colors();
            for (auto v : m->vertices())
                m->set_color(v, TriMesh::Color(50, 50, 50));
            m->set_color(TriMesh::VertexHandle(3),
                         TriMesh::Color(50, 50, static_cast<unsigned char>(50 + c.ringDifference)));
        }
        OpenMesh::Decimater::ModColorT<TriMesh> module(*m);
        EXPECT_EQ(module.name(), "Color");
        EXPECT_TRUE(module.is_binary());
        module.minSqrDistance = c.minSqr;
        module.maxSqrDistance = c.maxSqr;
        module.colorThreshold = c.threshold;

        TriMesh::HalfedgeHandle h = m->find_halfedge(TriMesh::VertexHandle(0), TriMesh::VertexHandle(1));
        ASSERT_TRUE(h.is_valid());
        OpenMesh::Decimater::CollapseInfoT<TriMesh> info(*m, h);
        const float priority = module.collapse_priority(info);
        EXPECT_EQ(priority >= 0.0f, c.legal) << priority;
        if (!c.colored && c.legal) {
            EXPECT_NEAR(priority, 16.0 / 255.0, 1e-6);
        }
    }
}

// A black-and-white grid whose spacing (3 mm) lies above the minimum edge (1 mm): faces mixing
// the two colours must stay inside the border strip with colour preservation and spread over
// the colour regions without it.
TEST(Decimation, ColourBorderKeptOnlyWithPreservation)
{
    const int n = 21, border = 10;
    const double spacing = 3.0;
    const double xBlack = (border - 1) * spacing, xWhite = border * spacing;
    Mesh input = grid(n, spacing, true, border);
    const Mesh before = input;

    for (bool preserve : {true, false}) {
        SCOPED_TRACE(preserve ? "preserving colours" : "ignoring colours");
        std::unique_ptr<Mesh> out(Quendrix::decimateMeshTask(&input, 1.0, 40.0, preserve));
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->isValid());
        EXPECT_LT(out->faces.size(), input.faces.size() / 4);
        ASSERT_EQ(out->colors.size(), out->vertices.size());
        EXPECT_EQ(out->colorIndices, out->faces);
        EXPECT_EQ(out->normals.size(), out->vertices.size());
        EXPECT_EQ(out->texture, nullptr);
        EXPECT_TRUE(out->matrix.isIdentity());

        // Surviving vertices keep their place and their colour.
        for (size_t v = 0; v < out->vertices.size(); ++v) {
            const Vector3d& p = out->vertices[v];
            const double expected = p.x() <= xBlack + 1e-4 ? 0.0 : 1.0;
            EXPECT_EQ(out->colors[v], Vector3d::Constant(expected)) << "vertex at " << p.transpose();
            EXPECT_NEAR(p.z(), 0.0, 1e-6);
        }

        bool mixedOutsideStrip = false;
        for (const Vector3i& f : out->faces) {
            bool black = false, white = false, outside = false;
            for (int k = 0; k < 3; ++k) {
                const Vector3d& p = out->vertices[size_t(f[k])];
                (out->colors[size_t(f[k])].x() == 0.0 ? black : white) = true;
                outside = outside || p.x() < xBlack - 1e-4 || p.x() > xWhite + 1e-4;
            }
            mixedOutsideStrip = mixedOutsideStrip || (black && white && outside);
        }
        EXPECT_EQ(mixedOutsideStrip, !preserve);
    }
    EXPECT_EQ(input.vertices, before.vertices);
    EXPECT_EQ(input.faces, before.faces);
}

// Without colours only the distance limits apply; a checkerboard with edges shorter than a
// rounded minimum edge of 1 collapses, but minEdge 0.4 rounds to 0 and nothing may collapse.
TEST(Decimation, DistanceLimits)
{
    struct Case
    {
        const char* what;
        bool colors;
        double minEdge, maxEdge;
        bool reduced;
    };
    const Case cases[] = {
        {"no colours, preserving", false, 1.0, 10.0, true},
        {"checkerboard below the minimum edge", true, 1.0, 10.0, true},
        {"checkerboard, minimum edge rounds to 0", true, 0.4, 10.0, false},
        {"maximum edge rounds to 0", false, 0.4, 0.4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m = grid(9, 0.25, false, 0);
        if (c.colors) {
            for (size_t v = 0; v < m.vertices.size(); ++v)
                m.colors.push_back(Vector3d::Constant(double((v + v / 9) % 2)));
            m.colorIndices = m.faces;
        }
        std::unique_ptr<Mesh> out(Quendrix::decimateMeshTask(&m, c.minEdge, c.maxEdge, true));
        ASSERT_TRUE(out);
        if (c.reduced)
            EXPECT_LT(out->faces.size(), m.faces.size() / 2);
        else
            EXPECT_EQ(out->faces.size(), m.faces.size());
    }
}

TEST(Decimation, NullInputs)
{
    EXPECT_EQ(Quendrix::decimateTriMesh(nullptr, 1, 2, true), nullptr);
    EXPECT_EQ(Quendrix::decimateMeshTask(nullptr, 1, 2, true), nullptr);
}

namespace {

/// A sphere of radius 100 mm with 20 k faces (edges of about 3.4 mm), black on the side x + y/2 < 30
/// and white elsewhere; open, that is without the faces above z = 60, or closed.
Mesh twoColouredSphere(bool open)
{
    Mesh sphere = QxTest::icosphere(Vector3d::Zero(), 100.0, 5);
    Mesh m;
    std::vector<int> index(sphere.vertices.size(), -1);
    for (const Vector3i& f : sphere.faces) {
        bool above = true;
        for (int k = 0; k < 3; ++k)
            above = above && sphere.vertices[size_t(f[k])].z() > 60.0;
        if (open && above)
            continue;
        Vector3i kept;
        for (int k = 0; k < 3; ++k) {
            int& i = index[size_t(f[k])];
            if (i < 0) {
                i = int(m.vertices.size());
                m.vertices.push_back(sphere.vertices[size_t(f[k])]);
            }
            kept[k] = i;
        }
        m.faces.push_back(kept);
    }
    for (const Vector3d& p : m.vertices)
        m.colors.push_back(Vector3d::Constant(p.x() + p.y() / 2 < 30.0 ? 0.0 : 1.0));
    m.colorIndices = m.faces;
    m.updateBoundingBox();
    return m;
}

/// Position -> index of the vertices of a mesh, for finding where a decimated vertex came from.
std::map<std::array<float, 3>, int> vertexIndex(const TriMesh& mesh)
{
    std::map<std::array<float, 3>, int> index;
    for (auto v : mesh.vertices()) {
        const TriMesh::Point& p = mesh.point(v);
        index[{p[0], p[1], p[2]}] = v.idx();
    }
    return index;
}

int eulerCharacteristic(const TriMesh& m)
{
    return int(m.n_vertices()) - int(m.n_edges()) + int(m.n_faces());
}

int boundaryLoops(const TriMesh& m)
{
    int loops = 0;
    std::vector<bool> seen(m.n_halfedges());
    for (auto h : m.halfedges()) {
        if (!m.is_boundary(h) || seen[size_t(h.idx())])
            continue;
        ++loops;
        for (auto g = h.next(); g != h; g = g.next())
            seen[size_t(g.idx())] = true;
    }
    return loops;
}

} // namespace

// A mesh cut into blocks that are decimated in parallel must end as the one-piece decimation would:
// a manifold of the same topology, no face turned over, about as many faces, every vertex where it
// was with its colour (and selection), no colour border crossed, and the same result for any
// thread count.
TEST(BlockDecimation, KeepsTheRulesOfTheWholeMesh)
{
    const int threadsBefore = omp_get_max_threads();
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open sphere" : "closed sphere");
        const Mesh input = twoColouredSphere(open);
        std::unique_ptr<TriMesh> original(Quendrix::meshToTriMesh(&input));
        ASSERT_TRUE(original);
        const auto originalIndex = vertexIndex(*original);

        std::unique_ptr<TriMesh> whole(Quendrix::meshToTriMesh(&input));
        Quendrix::DecimationCounts wholeCounts;
        Quendrix::decimateTriMesh(whole.get(), 1.0, 15.0, true, 0, &wholeCounts);
        EXPECT_EQ(wholeCounts.blocks, 0);

        std::unique_ptr<TriMesh> first;
        const QxTest::FixedThreads fixed;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            omp_set_num_threads(threads);
            std::unique_ptr<TriMesh> m(Quendrix::meshToTriMesh(&input));
            for (auto v : m->vertices())
                m->status(v).set_selected(m->point(v)[0] > 50.0f);
            Quendrix::DecimationCounts counts;
            Quendrix::decimateTriMesh(m.get(), 1.0, 15.0, true, 1024, &counts);
            EXPECT_GE(counts.blocks, 16);
            EXPECT_GT(counts.blockCollapses, counts.wholeCollapses);

            // Target reached: as far as the one-piece decimation, within a tenth.
            EXPECT_LT(m->n_faces(), input.faces.size() / 5);
            EXPECT_NEAR(double(m->n_faces()), double(whole->n_faces()), 0.1 * double(whole->n_faces()));

            // Manifold, with the input's topology.
            for (auto v : m->vertices())
                ASSERT_TRUE(m->is_manifold(v)) << v.idx();
            EXPECT_EQ(eulerCharacteristic(*m), eulerCharacteristic(*original));
            EXPECT_EQ(boundaryLoops(*m), boundaryLoops(*original));

            // No face turned over. Along the colour border both decimations leave slivers that stand
            // on edge (up to 90 degrees per collapse), but none may face inward.
            for (auto f : m->faces()) {
                const TriMesh::Point outward = m->calc_face_centroid(f).normalized();
                EXPECT_GT(OpenMesh::dot(m->normal(f), outward), -0.1f) << f.idx();
            }

            // Vertices keep their place and colour, and a black-white edge was one before.
            ASSERT_TRUE(m->has_vertex_colors());
            std::vector<int> source(m->n_vertices());
            for (auto v : m->vertices()) {
                const TriMesh::Point& p = m->point(v);
                const auto found = originalIndex.find({p[0], p[1], p[2]});
                ASSERT_NE(found, originalIndex.end()) << "vertex " << v.idx() << " moved";
                source[size_t(v.idx())] = found->second;
                EXPECT_EQ(m->color(v), original->color(TriMesh::VertexHandle(found->second)));
                EXPECT_EQ(m->status(v).selected(), p[0] > 50.0f) << "the caller's selection";
            }
            for (auto e : m->edges()) {
                const auto a = e.v0(), b = e.v1();
                if (m->color(a) == m->color(b))
                    continue;
                EXPECT_TRUE(original
                                ->find_halfedge(TriMesh::VertexHandle(source[size_t(a.idx())]),
                                                TriMesh::VertexHandle(source[size_t(b.idx())]))
                                .is_valid())
                    << "new edge across the colour border at " << m->point(a) << " - " << m->point(b);
            }

            if (!first) {
                first = std::move(m);
                continue;
            }
            ASSERT_EQ(m->n_vertices(), first->n_vertices());
            ASSERT_EQ(m->n_faces(), first->n_faces());
            for (auto v : m->vertices())
                EXPECT_EQ(m->point(v), first->point(v));
            for (auto f : m->faces()) {
                auto a = m->fv_begin(f);
                auto b = first->fv_begin(TriMesh::FaceHandle(f.idx()));
                for (int k = 0; k < 3; ++k, ++a, ++b)
                    EXPECT_EQ(a->idx(), b->idx());
            }
        }
    }
    omp_set_num_threads(threadsBefore);
}
