/*
 * Converts small generated meshes into textured ones and checks the outcome from several sides:
 * corner coordinates, texture bytes, chart data on the working mesh, an OBJ and PNG round trip,
 * and equality across thread counts. The mesh builders reuse the face list as colour indices, so a
 * vertex number is also a colour number, and the round trip looks up its expected colours that
 * way. Where a test reads texture coordinates one by one, the shared coordinate check runs first,
 * since it establishes that each face owns three consecutive entries.
 */
#include "core/imagefiles.h"
#include "core/memimage.h"
#include "core/mesh.h"
#include "core/progress.h"
#include "core/typedimage.h"
#include "logcapture.h"
#include "mesh/objfile.h"
#include "mesh/textureatlas.h"
#include "mesh/trimesh.h"
#include "testing.h"
#include "threadcount.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Eigen::Vector3d;
using Eigen::Vector3i;
using Quendrix::Mesh;
using Quendrix::TriMesh;

namespace {

/// A UV sphere of radius 50 with single pole vertices, coloured smoothly by position.
Mesh coloredSphere(int slices = 24, int stacks = 12)
{
    Mesh mesh;
    mesh.vertices.push_back(Vector3d(0, 0, 50));
    // Only the rings between the poles are built here: 11 rings of 24 with the defaults, which
    // with the two poles gives 266 vertices.
    for (int j = 1; j < stacks; ++j)
        for (int i = 0; i < slices; ++i) {
            const double t = M_PI * j / stacks, p = 2 * M_PI * i / slices;
            mesh.vertices.push_back(
                50 * Vector3d(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)));
        }
    mesh.vertices.push_back(Vector3d(0, 0, -50));
    const int south = int(mesh.vertices.size()) - 1;
    // Maps ring j (counted from 1) and slice i to a vertex index, skipping the north pole at 0.
    // The modulo closes the seam: with 24 slices ring(1, 24) is 1 again, and ring(2, 0) is 25.
    auto ring = [slices](int j, int i) { return 1 + (j - 1) * slices + (i % slices); };
    for (int i = 0; i < slices; ++i)
        mesh.faces.push_back(Vector3i(0, ring(1, i), ring(1, i + 1)));
    for (int j = 1; j < stacks - 1; ++j)
        for (int i = 0; i < slices; ++i) {
            mesh.faces.push_back(Vector3i(ring(j, i), ring(j + 1, i), ring(j + 1, i + 1)));
            mesh.faces.push_back(Vector3i(ring(j, i), ring(j + 1, i + 1), ring(j, i + 1)));
        }
    // The slice order is swapped against the north cap, because seen from below the same order
    // would turn the faces inward.
    for (int i = 0; i < slices; ++i)
        mesh.faces.push_back(Vector3i(south, ring(stacks - 1, i + 1), ring(stacks - 1, i)));
    // Maps each coordinate from -50..50 to 0..1, so colour varies linearly across a face and
    // neighbouring texels differ little.
    for (const Vector3d& v : mesh.vertices)
        mesh.colors.push_back((Vector3d::Constant(50) + v) / 100);
    mesh.colorIndices = mesh.faces;
    mesh.updateBoundingBox();
    return mesh;
}

/// A flat n x n grid of squares (2 n² triangles) in z = 0, normals +z, coloured.
Mesh flatGrid(int n, double size)
{
    Mesh mesh;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            mesh.vertices.push_back(Vector3d(size * i / n, size * j / n, 0));
            mesh.normals.push_back(Vector3d(0, 0, 1));
            mesh.colors.push_back(Vector3d(double(i) / n, double(j) / n, 0.5));
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // A row holds n + 1 vertices, so p + n + 1 lies directly above p and p + n + 2
            // diagonally across the cell. Both triangles run counter-clockwise seen from +z,
            // matching the stored normals.
            const int p = j * (n + 1) + i;
            mesh.faces.push_back(Vector3i(p, p + 1, p + n + 2));
            mesh.faces.push_back(Vector3i(p, p + n + 2, p + n + 1));
        }
    mesh.normalIndices = mesh.faces;
    mesh.colorIndices = mesh.faces;
    return mesh;
}

// Keeps each report together with the thread that made it. The vectors grow without a lock, so
// reports must not arrive concurrently; the stored ids let a test check that they all come from
// the calling thread.
struct RecordingProgress : Quendrix::Progress
{
    bool update(int value, int maximum) override
    {
        calls.push_back({value, maximum});
        threads.push_back(std::this_thread::get_id());
        return false;
    }
    std::vector<std::array<int, 2>> calls;
    std::vector<std::thread::id> threads;
};

void expectTexCoordsInUnitSquare(const Mesh& result)
{
    // The sizes are asserted before the loops index by face. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    ASSERT_EQ(result.texCoordIndices.size(), result.faces.size());
    ASSERT_EQ(result.texCoords.size(), 3 * result.faces.size());
    for (size_t k = 0; k < result.faces.size(); ++k)
        EXPECT_EQ(result.texCoordIndices[k], Vector3i(int(3 * k), int(3 * k + 1), int(3 * k + 2)));
    for (const Vector3d& t : result.texCoords) {
        EXPECT_GE(t.x(), 0.0);
        EXPECT_LE(t.x(), 1.0);
        EXPECT_GE(t.y(), 0.0);
        EXPECT_LE(t.y(), 1.0);
    }
}

} // namespace

TEST(TextureAtlas, SphereSurvivesTheRoundTripThroughObj)
{
    const Mesh source = coloredSphere();
    const Mesh before = source;
    std::unique_ptr<Mesh> result(Quendrix::convertToTexturedMesh(source, nullptr));
    ASSERT_TRUE(result);

    // The source is untouched.
    EXPECT_EQ(source.vertices, before.vertices);
    EXPECT_EQ(source.faces, before.faces);
    EXPECT_EQ(source.colors, before.colors);
    EXPECT_TRUE(source.texCoords.empty());
    EXPECT_EQ(source.texture, nullptr);

    ASSERT_EQ(result->faces.size(), source.faces.size());
    ASSERT_EQ(result->vertices.size(), source.vertices.size());
    expectTexCoordsInUnitSquare(*result);
    ASSERT_NE(result->texture, nullptr);
    EXPECT_EQ(result->texture->width(), 4096);
    EXPECT_EQ(result->texture->channels(), 3);

    const std::string dir = QxTest::makeTempDir();
    const std::string path = dir + "/sphere.obj";
    ASSERT_TRUE(Quendrix::saveOBJ(*result, path, true, nullptr, true));
    // loadPNG hands the image back through a raw pointer, which png then owns; texture below is
    // only a typed view of it and must not outlive png.
    Quendrix::MemImage* loaded = nullptr;
    ASSERT_TRUE(Quendrix::loadPNG(dir + "/sphere.png", &loaded));
    std::unique_ptr<Quendrix::MemImage> png(loaded);
    auto* texture = dynamic_cast<Quendrix::TypedImage<unsigned char>*>(png.get());
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->channels(), 3);
    const int w = texture->width(), h = texture->height();

    // Read back the corners as written: "vt u v" (v counted from the bottom) and "f v/vt ...".
    std::ifstream obj(path);
    std::vector<std::array<double, 2>> vt;
    std::vector<std::array<int, 2>> corners;
    std::string line;
    while (std::getline(obj, line)) {
        std::istringstream s(line);
        // Numbers in the file use a decimal point, so parsing must not depend on the global
        // locale.
        s.imbue(std::locale::classic());
        std::string key;
        s >> key;
        if (key == "vt") {
            double u, v;
            s >> u >> v;
            vt.push_back({u, v});
        } else if (key == "f") {
            std::string corner;
            while (s >> corner) {
                int vi = 0, ti = 0;
                // Only the first two numbers are read, and anything after them, such as a normal
                // index, is ignored. OBJ counts from 1, so "7/12/7" is stored as {6, 11}.
                ASSERT_EQ(std::sscanf(corner.c_str(), "%d/%d", &vi, &ti), 2) << corner;
                corners.push_back({vi - 1, ti - 1});
            }
        }
    }
    ASSERT_EQ(corners.size(), 3 * source.faces.size());
    int worst = 0;
    for (const auto& c : corners) {
        ASSERT_LT(size_t(c[1]), vt.size());
        // Coordinates 0 and 1 stand for the centres of the first and last pixel, hence w - 1: with
        // w = 4096, u = 0.5 gives 2047.5 and rounds to 2048. The clamp catches written values that
        // round just past an end.
        const int x = std::clamp(int(std::lround(vt[size_t(c[1])][0] * (w - 1))), 0, w - 1);
        // Row 0 of the image is the top while v counts from the bottom, so v is flipped first.
        const int y = std::clamp(int(std::lround((1.0 - vt[size_t(c[1])][1]) * (h - 1))), 0, h - 1);
        const unsigned char* p = texture->pixels() + 3 * (size_t(x) + size_t(w) * size_t(y));
        // Looking up the source colour by the file's vertex index requires that neither conversion
        // nor saving reorders the vertices.
        const Vector3d& colour = source.colors[size_t(c[0])];
        for (int ch = 0; ch < 3; ++ch)
            worst = std::max(worst, std::abs(int(p[ch]) - int(colour[ch] * 255)));
    }
    // The largest error over all corners and channels, in steps of 1/255, leaves some room for
    // resampling at the nearest pixel.
    EXPECT_LE(worst, 6);
}

TEST(TextureAtlas, FlatSquareIsOneChartWithTheGutter)
{
    const Mesh source = flatGrid(10, 100.0);
    ASSERT_EQ(source.faces.size(), 200u);
    TriMesh* working = nullptr;
    std::unique_ptr<Mesh> result(Quendrix::convertToTexturedMesh(source, nullptr, &working));
    // Ownership is taken before the first assertion, so an early return still frees the working
    // mesh.
    std::unique_ptr<TriMesh> workingOwner(working);
    ASSERT_TRUE(result);
    ASSERT_NE(result->texture, nullptr);
    EXPECT_EQ(result->texture->width(), 4096);
    // The chart covers pixels 4 to 2051, which is 2048 pixels; with 4 pixels of gutter on either
    // side that makes 2056 rows.
    EXPECT_EQ(result->texture->height(), 2056);
    expectTexCoordsInUnitSquare(*result);
    for (const Vector3d& t : result->texCoords) {
        EXPECT_GE(t.x(), 4.0 / 4095 - 1e-6);
        EXPECT_LE(t.x(), 2051.0 / 4095 + 1e-6);
    }

    // The working mesh keeps the chart data and the corner coordinates, nothing else.
    ASSERT_NE(working, nullptr);
    OpenMesh::FPropHandleT<int> faceProperty;
    OpenMesh::VPropHandleT<std::vector<int>> vertexProperty;
    OpenMesh::FPropHandleT<int> classes;
    // Looking a property up by name also fills the handle, and faceProperty is needed for the loop
    // at the end.
    EXPECT_TRUE(working->get_property_handle(faceProperty, "faceSubMeshIndex"));
    EXPECT_TRUE(working->get_property_handle(vertexProperty, "vertexSubMeshIndices"));
    EXPECT_FALSE(working->get_property_handle(classes, "classification_property"));
    EXPECT_TRUE(working->has_halfedge_texcoords2D());
    EXPECT_FALSE(working->has_vertex_texcoords2D());
    for (TriMesh::FaceHandle f : working->faces())
        EXPECT_EQ(working->property(faceProperty, f), 0);
}

TEST(TextureAtlas, VertexOnAChartBorderHasOneCoordinatePerChart)
{
    // Two flat 4 x 4 grids folded at 90 degrees along x = 0: two charts sharing the fold's vertices.
    Mesh source = flatGrid(4, 40.0);
    const size_t half = source.vertices.size();
    Mesh wall = flatGrid(4, 40.0);
    for (Vector3d& v : wall.vertices)
        v = Vector3d(0, v.y(), v.x()); // the plane x = 0, sharing the line x = 0 with the floor
    // Merge the fold: wall vertices with z = 0 are the floor's vertices with x = 0.
    std::vector<int> remap(wall.vertices.size());
    // Exact comparison works because both grids compute the same expressions. Wall vertex 5 is (0,
    // 10, 0) and maps to floor vertex 5, while wall vertex 6 has z = 10 and maps to 25 + 6 = 31.
    for (size_t k = 0; k < wall.vertices.size(); ++k) {
        remap[k] = int(half + k);
        for (size_t m = 0; m < half; ++m)
            if (source.vertices[m] == wall.vertices[k])
                remap[k] = int(m);
    }
    // All 25 wall vertices are appended, even the five merged ones, because remap counts on wall
    // vertex k sitting at half + k.
    for (size_t k = 0; k < wall.vertices.size(); ++k) {
        source.vertices.push_back(wall.vertices[k]);
        source.colors.push_back(wall.colors[k]);
    }
    for (const Vector3i& f : wall.faces) // reversed so the wall faces the floor's way around the fold
        source.faces.push_back(Vector3i(remap[size_t(f[0])], remap[size_t(f[2])], remap[size_t(f[1])]));
    source.colorIndices = source.faces;
    // Only the floor brought normals along, so they no longer match the merged vertex and face
    // lists.
    source.normals.clear();
    source.normalIndices.clear();

    std::unique_ptr<Mesh> result(Quendrix::convertToTexturedMesh(source, nullptr));
    ASSERT_TRUE(result);
    expectTexCoordsInUnitSquare(*result);
    // Gather each vertex's distinct corner coordinates.
    std::vector<std::vector<Vector3d>> seen(result->vertices.size());
    // Coordinates are compared exactly: corners of one vertex within the same chart must carry
    // identical values, or the vertex would count as having more than one.
    for (size_t k = 0; k < result->faces.size(); ++k)
        for (int i = 0; i < 3; ++i) {
            auto& list = seen[size_t(result->faces[k][i])];
            const Vector3d& t = result->texCoords[size_t(result->texCoordIndices[k][i])];
            if (std::find(list.begin(), list.end(), t) == list.end())
                list.push_back(t);
        }
    int foldVertices = 0;
    for (size_t v = 0; v < result->vertices.size(); ++v) {
        if (seen[v].empty())
            continue; // the wall's own copies of the fold vertices, used by no face
        const bool onFold = result->vertices[v].x() == 0.0 && result->vertices[v].z() == 0.0;
        EXPECT_EQ(seen[v].size(), onFold ? 2u : 1u) << "vertex " << v;
        foldVertices += onFold ? 1 : 0;
    }
    // The fold has one vertex for each of the grid's five rows.
    EXPECT_EQ(foldVertices, 5);
}

TEST(TextureAtlas, CoincidentEdgeIsCollapsedFirst)
{
    // A square fan around a centre that exists twice at one point, joined by an edge with a face on each
    // side.
    Mesh source;
    source.vertices = {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {10, 10, 0}, {10, 10, 0}};
    // Vertices 4 and 5 coincide, so faces {1, 5, 4} and {3, 4, 5} have no area. Collapsing edge
    // 4-5 removes both faces and one vertex, leaving the 4 faces and 5 vertices expected below.
    source.faces = {{0, 1, 4}, {1, 5, 4}, {1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {3, 0, 4}};
    for (size_t k = 0; k < source.vertices.size(); ++k)
        source.colors.push_back(Vector3d(0.2, 0.4, 0.6));
    source.colorIndices = source.faces;
    std::unique_ptr<Mesh> result(Quendrix::convertToTexturedMesh(source, nullptr));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->vertices.size(), 5u);
    EXPECT_EQ(result->faces.size(), 4u);
    expectTexCoordsInUnitSquare(*result);
}

TEST(TextureAtlas, EdgeCasesOfTheSource)
{
    // No colours: coordinates as usual, black texture.
    Mesh plain = flatGrid(3, 10.0);
    plain.colors.clear();
    plain.colorIndices.clear();
    std::unique_ptr<Mesh> result(Quendrix::convertToTexturedMesh(plain, nullptr));
    ASSERT_TRUE(result);
    expectTexCoordsInUnitSquare(*result);
    ASSERT_NE(result->texture, nullptr);
    const auto* texture = result->texture;
    // Three bytes per pixel, matching the three channels.
    const size_t bytes = size_t(texture->width()) * size_t(texture->height()) * 3;
    EXPECT_TRUE(
        std::all_of(texture->pixels(), texture->pixels() + bytes, [](unsigned char c) { return c == 0; }));

    // No faces: a result without coordinates or texture.
    Mesh points;
    points.vertices = {{0, 0, 0}, {1, 0, 0}};
    std::unique_ptr<Mesh> empty(Quendrix::convertToTexturedMesh(points, nullptr));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->vertices.size(), 2u);
    EXPECT_TRUE(empty->faces.empty());
    EXPECT_TRUE(empty->texCoords.empty());
    EXPECT_EQ(empty->texture, nullptr);
}

TEST(TextureAtlas, ThreadCountChangesNeitherResultNorReports)
{
    const Mesh source = coloredSphere(32, 16);
    struct Run
    {
        std::unique_ptr<Mesh> result;
        RecordingProgress progress;
        std::vector<std::string> log;
    };
    Run runs[2];
    const int threads[2] = {1, 4};
    const QxTest::FixedThreads fixed;
    const int saved = omp_get_max_threads();
    for (int r = 0; r < 2; ++r) {
        // Set before the conversion so that its parallel regions start with this run's thread
        // count.
        omp_set_num_threads(threads[r]);
        QxTest::LogCapture log;
        runs[r].result.reset(Quendrix::convertToTexturedMesh(source, &runs[r].progress));
        // Lines containing "ms" are dropped since timings differ from run to run; the remaining
        // lines must match in text and order.
        for (const std::string& line : log.messages())
            if (line.find(" ms") == std::string::npos && line.find("ms") == std::string::npos)
                runs[r].log.push_back(line);
        ASSERT_TRUE(runs[r].result);
    }
    omp_set_num_threads(saved);

    // The comparison is exact, so a result that depended on the order in which threads finish or
    // add up values would fail here.
    EXPECT_EQ(runs[0].result->texCoords, runs[1].result->texCoords);
    const auto* a = runs[0].result->texture;
    const auto* b = runs[1].result->texture;
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->height(), b->height());
    EXPECT_TRUE(std::equal(a->pixels(), a->pixels() + size_t(a->width()) * a->height() * 3, b->pixels()));
    EXPECT_EQ(runs[0].log, runs[1].log);

    for (const Run& run : runs) {
        const auto& calls = run.progress.calls;
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front(), (std::array<int, 2>{0, 100}));
        // The charts count comes from the final report, n + 10 of n + 10.
        const int n = calls.back()[0] - 10;
        EXPECT_EQ(calls.back(), (std::array<int, 2>{n + 10, n + 10}));
        // Collects the reports out of 1000 that fall in 300..799, in the order they arrived. One
        // is expected as each chart starts: with n = 4 charts they are 300, 425, 550 and 675.
        std::vector<int> flattening;
        for (const auto& c : calls)
            if (c[1] == 1000 && c[0] >= 300 && c[0] < 800)
                flattening.push_back(c[0]);
        std::vector<int> expected;
        for (int k = 0; k < n; ++k)
            expected.push_back(int(double(k) / n * 500 + 300));
        // Segmentation may also report values in that range only below 300, so these are ours alone.
        EXPECT_EQ(flattening, expected);
        // Even with four worker threads, reports must come from the thread that called the
        // conversion.
        for (std::thread::id id : run.progress.threads)
            EXPECT_EQ(id, std::this_thread::get_id());
    }
}
