/*
 * Checks how a triangle mesh is split into charts: faces are grouped by the class of their normal,
 * neighbouring groups with similar normals are joined, and groups under ten faces are folded into
 * a neighbour. Helpers build grids, a cube and a hinge whose outcome can be worked out by hand.
 * For rough surfaces, a slow reference version produces the expected label of every face. The
 * labels live in a face property that segmentMesh leaves on the mesh, and the vertex lists are
 * built from it afterwards.
 */
#include "core/progress.h"
#include "logcapture.h"
#include "mesh/chartsegmentation.h"
#include "mesh/trimesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

using Quendrix::TriMesh;

namespace {

// Must match the logged text exactly. Several tests check that it is absent, and those would pass
// for nothing if the wording drifted; the stray triangle test, which expects it, guards against
// that.
const char* const kWarning = "Segmentation unable to merge all small components";

// The property exists only once segmentMesh has run on the mesh.
OpenMesh::FPropHandleT<int> chartProperty(const TriMesh& mesh)
{
    OpenMesh::FPropHandleT<int> charts;
    EXPECT_TRUE(mesh.get_property_handle(charts, "faceSubMeshIndex"));
    return charts;
}

// The result is in face order, so entry k belongs to the k-th face added. Tests depend on this to
// tell the parts of a mesh apart.
std::vector<int> faceCharts(const TriMesh& mesh)
{
    const auto charts = chartProperty(mesh);
    std::vector<int> result;
    for (TriMesh::FaceHandle f : mesh.faces())
        result.push_back(mesh.property(charts, f));
    return result;
}

/// A grid of (nx x ny) quads, two triangles each, counter-clockwise seen from above; map takes
/// the grid point (x, y) to 3-D.
template <typename Map> void addGrid(TriMesh& mesh, int nx, int ny, Map map)
{
    std::vector<TriMesh::VertexHandle> v;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            v.push_back(mesh.add_vertex(map(double(i), double(j))));
    // Vertices are stored row by row with nx + 1 in a row: for nx = 5, point (2, 1) is entry 8.
    // The handles are kept locally, so a grid can be added to a mesh that already has vertices.
    auto at = [&](int i, int j) { return v[size_t(j * (nx + 1) + i)]; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1). Faces come row by
            // row, 2 * nx to a row, an order the hinge test uses.
            mesh.add_face(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            mesh.add_face(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
}

TriMesh::Point flat(double x, double y)
{
    return TriMesh::Point(float(x), float(y), 0.0f);
}

void addCube(TriMesh& mesh)
{
    std::vector<TriMesh::VertexHandle> v;
    // The bits of i are the x, y and z of the corner, so corner 5 is (1, 0, 1).
    for (int i = 0; i < 8; ++i)
        v.push_back(mesh.add_vertex(TriMesh::Point(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1))));
    // Each quad runs counter-clockwise seen from outside, so the normals point outward and
    // opposite sides get different classes.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        mesh.add_face(v[size_t(q[0])], v[size_t(q[1])], v[size_t(q[2])]);
        mesh.add_face(v[size_t(q[0])], v[size_t(q[2])], v[size_t(q[3])]);
    }
}

/// Two 5 x 2 strips (20 triangles each) meeting at the line y = 0; the second one is folded up
/// so that the normals of the two are angle degrees apart.
void addHinge(TriMesh& mesh, double angleDegrees)
{
    const double a = angleDegrees * M_PI / 180.0;
    // Grid rows 0 and 1 have negative t and are folded, so the first 20 faces are the folded
    // strip. The vertices at t = 0 belong to both strips, which makes the strips neighbours.
    addGrid(mesh, 5, 4, [a](double x, double y) {
        const double t = y - 2.0;
        if (t >= 0)
            return TriMesh::Point(float(x), float(t), 0.0f);
        return TriMesh::Point(float(x), float(t * std::cos(a)), float(-t * std::sin(a)));
    });
}

/// A straightforward transcription of the segmentation, scanning faces and regions the slow way,
/// to compare the fast version's outcome with.
std::vector<int> referenceSegmentation(TriMesh& mesh)
{
    mesh.request_face_normals();
    mesh.update_face_normals();
    const size_t faceCount = mesh.n_faces();
    std::vector<std::vector<int>> adjacent(faceCount);
    std::vector<int> cls(faceCount);
    std::vector<OpenMesh::Vec3f> normal(faceCount);
    for (TriMesh::FaceHandle f : mesh.faces()) {
        cls[size_t(f.idx())] = Quendrix::classifyNormal(mesh.normal(f));
        normal[size_t(f.idx())] = mesh.normal(f);
        TriMesh::HalfedgeHandle h = mesh.halfedge_handle(f);
        for (int k = 0; k < 3; ++k, h = mesh.next_halfedge_handle(h)) {
            TriMesh::FaceHandle g = mesh.face_handle(mesh.opposite_halfedge_handle(h));
            // Across a boundary edge there is no face, so border faces have fewer than three
            // neighbours.
            if (g.is_valid())
                adjacent[size_t(f.idx())].push_back(g.idx());
        }
    }
    // Connected faces of one class, numbered by their first face.
    std::vector<int> label(faceCount, -1);
    int m = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        if (label[f] >= 0)
            continue;
        // Flood fill from the lowest face without a label. A face is labelled when pushed, so it
        // enters the stack only once.
        std::vector<int> stack{int(f)};
        label[f] = m;
        while (!stack.empty()) {
            const int g = stack.back();
            stack.pop_back();
            for (int n : adjacent[size_t(g)])
                if (label[size_t(n)] < 0 && cls[size_t(n)] == cls[f]) {
                    label[size_t(n)] = m;
                    stack.push_back(n);
                }
        }
        ++m;
    }
    const size_t regionCount = static_cast<size_t>(m);
    std::vector<int> count(regionCount, 0), target(regionCount);
    std::vector<OpenMesh::Vec3f> mean(regionCount, OpenMesh::Vec3f(0, 0, 0));
    // Slots 0 to 2 hold the normal with the most negative x, y and z, slots 3 to 5 the one with
    // the most positive. A slot stays at the zero vector if no normal points that way; its dot
    // product with anything is 0, so it never blocks a merge.
    std::vector<std::array<OpenMesh::Vec3f, 6>> extreme(regionCount);
    std::vector<std::set<int>> neighbours(regionCount);
    for (auto& e : extreme)
        e.fill(OpenMesh::Vec3f(0, 0, 0));
    for (size_t f = 0; f < faceCount; ++f) {
        const size_t r = size_t(label[f]);
        ++count[r];
        mean[r] += normal[f];
        for (int i = 0; i < 3; ++i) {
            if (normal[f][i] < extreme[r][size_t(i)][i])
                extreme[r][size_t(i)] = normal[f];
            if (normal[f][i] > extreme[r][size_t(i + 3)][i])
                extreme[r][size_t(i + 3)] = normal[f];
        }
        for (int n : adjacent[f])
            if (label[size_t(n)] != int(r))
                neighbours[r].insert(label[size_t(n)]);
    }
    for (int r = 0; r < m; ++r) {
        mean[size_t(r)].normalize();
        target[size_t(r)] = r;
    }
    // Passes repeat until one merges nothing. Each merge empties a region for good, so this ends.
    for (bool merged = true; merged;) {
        merged = false;
        for (int r = 0; r < m; ++r) {
            if (count[size_t(r)] == 0)
                continue;
            int best = -1;
            // A mean normal must be closer than 60 degrees, as cos 60 = 0.5. The bar then rises to
            // the best value so far, and since the set is sorted, the lower region number wins a
            // tie.
            float bar = 0.5f;
            for (int s : neighbours[size_t(r)]) {
                // A region only joins one at least as large as itself.
                if (count[size_t(s)] <= 0 || count[size_t(s)] < count[size_t(r)])
                    continue;
                const float d = mean[size_t(r)] | mean[size_t(s)];
                // Similar means are not enough: one pair of extreme normals more than 90 degrees
                // apart rules the merge out.
                bool apart = false;
                for (const auto& p : extreme[size_t(r)])
                    for (const auto& q : extreme[size_t(s)])
                        apart = apart || (q | p) < 0;
                if (d > bar && !apart) {
                    best = s;
                    bar = d;
                }
            }
            if (best < 0)
                continue;
            const size_t s = size_t(best);
            for (int i = 0; i < 3; ++i) {
                if (extreme[size_t(r)][size_t(i)][i] < extreme[s][size_t(i)][i])
                    extreme[s][size_t(i)] = extreme[size_t(r)][size_t(i)];
                if (extreme[size_t(r)][size_t(i + 3)][i] > extreme[s][size_t(i + 3)][i])
                    extreme[s][size_t(i + 3)] = extreme[size_t(r)][size_t(i + 3)];
            }
            // The mean is weighted by face counts, so it has to be computed before the counts are
            // changed below.
            mean[s] = (mean[s] * float(count[s]) + mean[size_t(r)] * float(count[size_t(r)])).normalize();
            // Everything sent to r earlier is redirected too, so targets never form chains: if 3
            // went to 5 and 5 now goes to 8, both point to 8.
            for (int& t : target)
                if (t == r)
                    t = best;
            count[s] += count[size_t(r)];
            count[size_t(r)] = 0;
            // The neighbours of r become neighbours of the region that absorbs it, in both
            // directions. The set of r is cleared only after the loop that walks it.
            for (int t : neighbours[size_t(r)]) {
                if (t == r || t == best)
                    continue;
                if (count[size_t(t)] > 0)
                    neighbours[s].insert(t);
                if (neighbours[size_t(t)].erase(r))
                    neighbours[size_t(t)].insert(best);
            }
            neighbours[size_t(r)].clear();
            neighbours[s].erase(r);
            merged = true;
        }
    }
    // Renumbers labels by first appearance in face order. The map's size is read before the
    // insertion and is therefore the next free number; a label already known keeps its old one.
    auto compact = [&]() {
        std::map<int, int> renumber;
        for (int& l : label) {
            auto it = renumber.emplace(l, int(renumber.size())).first;
            l = it->second;
        }
        return int(renumber.size());
    };
    for (int& l : label)
        l = target[size_t(l)];
    const int small = compact();
    for (bool merged = true; merged;) {
        merged = false;
        // Counted afresh in each pass, then kept up to date while regions are folded within it.
        std::vector<int> sizes(static_cast<size_t>(small), 0);
        for (int l : label)
            ++sizes[size_t(l)];
        // Regions under ten faces are folded regardless of their normals. One that is still small
        // afterwards gets another turn, and one without neighbours stays as it is.
        for (int r = 0; r < small; ++r) {
            if (sizes[size_t(r)] <= 0 || sizes[size_t(r)] >= 10)
                continue;
            // Kept in the order they are met, because on equal sizes the first one wins. A sorted
            // container could choose another region and change the labels.
            std::vector<int> candidates;
            for (size_t f = 0; f < faceCount; ++f)
                if (label[f] == r)
                    for (int n : adjacent[f])
                        if (label[size_t(n)] != r && std::find(candidates.begin(), candidates.end(),
                                                               label[size_t(n)]) == candidates.end())
                            candidates.push_back(label[size_t(n)]);
            int best = -1, bestCount = 0;
            for (int c : candidates)
                if (sizes[size_t(c)] > bestCount) {
                    best = c;
                    bestCount = sizes[size_t(c)];
                }
            if (best < 0)
                continue;
            for (int& l : label)
                if (l == r)
                    l = best;
            sizes[size_t(best)] += sizes[size_t(r)];
            sizes[size_t(r)] = 0;
            merged = true;
        }
    }
    // Folding leaves gaps in the numbering. Closing them makes the highest label plus one the
    // number of charts.
    compact();
    return label;
}

} // namespace

TEST(ChartSegmentation, NormalClasses)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        TriMesh::Normal normal;
        int expected;
    };
    // The expected class is 8 * band + sector, with theta and phi both cut into steps of 45
    // degrees. For (1, 1, 1), theta 54.7 is band 1 and phi 45 is sector 1, giving 9. For (1,
    // -0.01, 0), phi is about 359.4, so sector 7 of band 2 gives 23. Zero length and NaN give
    // class 0.
    const Case cases[] = {
        {{0.6f, 0.0f, -0.8f}, 24},                           // theta ~143.1, phi 0
        {{0.0f, -1.0f, 0.0f}, 22},                           // phi -90 -> 270, theta 90
        {{0.0f, 0.0f, 1.0f}, 0},    {{0.0f, 0.0f, 5.0f}, 0}, // length does not matter
        {{0.0f, 0.0f, -1.0f}, 24},                           // exactly 180 degrees falls into the last band
        {{1.0f, 0.0f, 0.0f}, 16},   {{0.0f, 1.0f, 0.0f}, 18},
        {{-1.0f, 0.0f, 0.0f}, 20},  {{1.0f, 1.0f, 1.0f}, 9}, // phi 45, theta ~54.7
        {{1.0f, -0.01f, 0.0f}, 23},                          // just below +x: last sector
        {{0.0f, 0.0f, 0.0f}, 0},    {{nan, 0.0f, 1.0f}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Quendrix::classifyNormal(c.normal), c.expected)
            << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
}

TEST(ChartSegmentation, FlatGridIsOneChart)
{
    TriMesh mesh;
    addGrid(mesh, 10, 10, flat);
    ASSERT_EQ(mesh.n_faces(), 200u);
    QxTest::LogCapture log;
    EXPECT_EQ(Quendrix::segmentMesh(mesh, nullptr), 1);
    for (int chart : faceCharts(mesh))
        EXPECT_EQ(chart, 0);
    EXPECT_FALSE(log.contains(kWarning));
    OpenMesh::FPropHandleT<int> classes;
    // The working property for the classes must be gone afterwards, while the face normals stay
    // available.
    EXPECT_FALSE(mesh.get_property_handle(classes, "classification_property"));
    EXPECT_TRUE(mesh.has_face_normals());
    for (TriMesh::FaceHandle f : mesh.faces())
        EXPECT_NEAR(mesh.normal(f)[2], 1.0f, 1e-6f);
}

TEST(ChartSegmentation, CubeBecomesOneChartWithoutWarning)
{
    TriMesh mesh;
    addCube(mesh);
    QxTest::LogCapture log;
    // Neighbouring sides are perpendicular, so their dot product of 0 stays below the 0.5 needed
    // to merge by normal. All six regions have two faces and end up together through the folding
    // of small ones.
    EXPECT_EQ(Quendrix::segmentMesh(mesh, nullptr), 1);
    EXPECT_FALSE(log.contains(kWarning)) << log.all();
    // Six regions before the small ones were folded: each face pair has its own class.
    std::set<int> classes;
    for (TriMesh::FaceHandle f : mesh.faces())
        classes.insert(Quendrix::classifyNormal(mesh.normal(f)));
    EXPECT_EQ(classes.size(), 6u);
    EXPECT_TRUE(log.contains("Merge results applied in "));
    EXPECT_TRUE(log.contains("Normal-based merging "));
}

TEST(ChartSegmentation, StrayTriangleStaysAloneWithWarning)
{
    TriMesh mesh;
    addGrid(mesh, 10, 10, flat);
    auto a = mesh.add_vertex(TriMesh::Point(50, 50, 0));
    auto b = mesh.add_vertex(TriMesh::Point(51, 50, 0));
    auto c = mesh.add_vertex(TriMesh::Point(50, 51, 0));
    mesh.add_face(a, b, c);
    QxTest::LogCapture log;
    // The lone triangle is under ten faces but has no neighbour to join, which is the case the
    // warning is for. Its face was added last, so it gets the last label.
    EXPECT_EQ(Quendrix::segmentMesh(mesh, nullptr), 2);
    const std::vector<int> charts = faceCharts(mesh);
    EXPECT_EQ(charts.front(), 0);
    EXPECT_EQ(charts.back(), 1);
    EXPECT_EQ(std::count(charts.begin(), charts.end(), 1), 1);
    EXPECT_EQ(log.count(kWarning), 1);
    const auto warning = log.find(kWarning);
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->level, log4cxx::Level::WARN_INT);
}

TEST(ChartSegmentation, NormalMergingDependsOnAngle)
{
    struct Case
    {
        double angle;
        int charts;
    };
    // cos 50 is about 0.64 and passes the 0.5 bar, cos 70 is about 0.34 and does not. With 20
    // faces each, the strips are too large to be folded as small regions. At 0 degrees there is a
    // single region from the start.
    for (const Case& c : {Case{50.0, 1}, Case{70.0, 2}, Case{0.0, 1}}) {
        TriMesh mesh;
        addHinge(mesh, c.angle);
        QxTest::LogCapture log;
        EXPECT_EQ(Quendrix::segmentMesh(mesh, nullptr), c.charts) << c.angle;
        EXPECT_FALSE(log.contains(kWarning)) << c.angle;
        const std::vector<int> charts = faceCharts(mesh);
        EXPECT_EQ(charts.front(), 0);
        if (c.charts == 2) {
            // The folded strip (first 20 faces) and the flat one stay apart.
            for (size_t k = 0; k < charts.size(); ++k)
                EXPECT_EQ(charts[k], k < 20 ? 0 : 1) << k;
        }
    }
}

TEST(ChartSegmentation, MatchesStraightforwardVersionOnRoughSurface)
{
    // A bumpy height field gives many regions of all sizes and many small ones to fold.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> bump(-0.6f, 0.6f);
    for (int round = 0; round < 3; ++round) {
        TriMesh mesh;
        // One height per grid point, 41 = 40 + 1 in each direction, stored row by row. The factor
        // round + 1 makes the surface steeper from round to round.
        std::vector<float> heights(41 * 41);
        for (float& h : heights)
            h = bump(random);
        addGrid(mesh, 40, 40, [&](double x, double y) {
            return TriMesh::Point(float(x), float(y), heights[size_t(y) * 41 + size_t(x)] * float(round + 1));
        });
        // The reference works on a copy because it requests and updates face normals, which would
        // otherwise already be present when segmentMesh runs.
        TriMesh reference = mesh;
        const std::vector<int> expected = referenceSegmentation(reference);
        const int count = Quendrix::segmentMesh(mesh, nullptr);
        EXPECT_EQ(count, *std::max_element(expected.begin(), expected.end()) + 1);
        EXPECT_GT(count, 3);
        // Not just the same grouping but the same numbers, so order and tie-breaking have to agree
        // as well.
        EXPECT_EQ(faceCharts(mesh), expected) << "round " << round;
    }
}

TEST(ChartSegmentation, ProgressStaysInItsShare)
{
    struct Recorder : Quendrix::Progress
    {
        bool update(int value, int maximum) override
        {
            calls.emplace_back(value, maximum);
            // Returning false lets the work go on; true would ask for a cancel.
            return false;
        }
        std::vector<std::pair<int, int>> calls;
    } progress;
    TriMesh mesh;
    addHinge(mesh, 70.0);
    Quendrix::segmentMesh(mesh, &progress);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.front().first, 0);
    for (size_t k = 0; k < progress.calls.size(); ++k) {
        EXPECT_EQ(progress.calls[k].second, 1000);
        // Segmentation may use only the first 300 of 1000 steps, and the values must never go
        // back.
        EXPECT_LE(progress.calls[k].first, 300);
        if (k > 0) {
            EXPECT_GE(progress.calls[k].first, progress.calls[k - 1].first);
        }
    }
}

TEST(ChartSegmentation, VertexChartListsAndCorners)
{
    TriMesh mesh;
    addHinge(mesh, 70.0);
    ASSERT_EQ(Quendrix::segmentMesh(mesh, nullptr), 2);
    Quendrix::buildVertexChartLists(mesh);
    OpenMesh::VPropHandleT<std::vector<int>> lists;
    ASSERT_TRUE(mesh.get_property_handle(lists, "vertexSubMeshIndices"));
    const auto charts = chartProperty(mesh);
    int shared = 0;
    // Capturing starts after the lists are built, so the check for an empty log below covers just
    // the chartHalfedge calls.
    QxTest::LogCapture log;
    for (TriMesh::VertexHandle v : mesh.vertices()) {
        const std::vector<int>& list = mesh.property(lists, v);
        std::set<int> around;
        for (TriMesh::FaceHandle f : mesh.vf_range(v))
            around.insert(mesh.property(charts, f));
        EXPECT_EQ(std::set<int>(list.begin(), list.end()), around);
        EXPECT_EQ(list.size(), around.size()); // each chart once
        shared += list.size() == 2 ? 1 : 0;
        for (int chart : list) {
            TriMesh::HalfedgeHandle h = Quendrix::chartHalfedge(mesh, v, chart);
            ASSERT_TRUE(h.is_valid());
            // The halfedge points to the vertex and lies in a face of the chart, so it stands for
            // that face's corner at the vertex.
            EXPECT_EQ(mesh.to_vertex_handle(h), v);
            ASSERT_FALSE(mesh.is_boundary(h));
            EXPECT_EQ(mesh.property(charts, mesh.face_handle(h)), chart);
        }
    }
    // Five quads along the fold have 5 + 1 = 6 vertices on the line, and only those touch both
    // charts.
    EXPECT_EQ(shared, 6); // the hinge line
    EXPECT_TRUE(log.empty()) << log.all();

    // A chart the vertex is not in is a caller error.
    EXPECT_FALSE(Quendrix::chartHalfedge(mesh, mesh.vertex_handle(0), 5).is_valid());
    EXPECT_EQ(log.count("Invalid halfedge handle"), 1);
}

TEST(ChartSegmentation, CompactLabelsNumbersByFirstAppearance)
{
    TriMesh mesh;
    addGrid(mesh, 3, 1, flat);
    OpenMesh::FPropHandleT<int> labels;
    mesh.add_property(labels, "labels");
    // One value for each of the 3 * 1 * 2 = 6 faces. Gaps, repeats and a negative label are all
    // treated alike: 42 becomes 0, 7 becomes 1, -3 becomes 2 and 9 becomes 3.
    const int values[] = {42, 7, 42, -3, 7, 9};
    int k = 0;
    for (TriMesh::FaceHandle f : mesh.faces())
        mesh.property(labels, f) = values[k++];
    EXPECT_EQ(Quendrix::compactLabels(labels, mesh), 4);
    std::vector<int> result;
    for (TriMesh::FaceHandle f : mesh.faces())
        result.push_back(mesh.property(labels, f));
    EXPECT_EQ(result, (std::vector<int>{0, 1, 0, 2, 1, 3}));
}
