#include "core/typedimage.h"
#include "mesh/atlaspainting.h"
#include "mesh/chartsegmentation.h"
#include "mesh/trimesh.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using Quendrix::TriMesh;
using Quendrix::TypedImage;
using Image8 = TypedImage<unsigned char>;
using Rgb = std::array<int, 3>;

namespace {

struct Vertex
{
    float u, v;
    Rgb color;
};

/// Builds triangles (all of chart `chart` per triangle entry) whose corners carry the given
/// coordinates and colours; each triangle has its own vertices.
struct PaintFixture
{
    TriMesh mesh;
    OpenMesh::FPropHandleT<int> chart;

    PaintFixture()
    {
        mesh.request_vertex_colors();
        mesh.add_property(chart, "faceSubMeshIndex");
    }

    void addTriangle(int chartNumber, const Vertex& a, const Vertex& b, const Vertex& c)
    {
        std::vector<TriMesh::VertexHandle> v;
        for (const Vertex* corner : {&a, &b, &c}) {
            // Positions only need to make a valid triangle; the painting reads coordinates.
            v.push_back(mesh.add_vertex(TriMesh::Point(corner->u, corner->v, 0)));
            mesh.set_color(v.back(), TriMesh::Color(corner->color[0], corner->color[1], corner->color[2]));
        }
        const TriMesh::FaceHandle f = mesh.add_face(v[0], v[1], v[2]);
        ASSERT_TRUE(f.is_valid());
        mesh.property(chart, f) = chartNumber;
        m_coords.push_back({a, b, c});
    }

    /// Two triangles covering u in [u0, u1], v in [0, 1] with one colour.
    void addStrip(int chartNumber, float u0, float u1, const Rgb& color)
    {
        addTriangle(chartNumber, {u0, 0, color}, {u1, 0, color}, {u1, 1, color});
        addTriangle(chartNumber, {u0, 0, color}, {u1, 1, color}, {u0, 1, color});
    }

    /// Chart lists and corner coordinates for everything added.
    void finish()
    {
        Quendrix::buildVertexChartLists(mesh);
        mesh.request_halfedge_texcoords2D();
        int k = 0;
        for (TriMesh::FaceHandle f : mesh.faces()) {
            TriMesh::HalfedgeHandle h = mesh.halfedge_handle(f);
            for (int i = 0; i < 3; ++i, h = mesh.next_halfedge_handle(h)) {
                // Corner i of the face: the vertices were added in order, so match by vertex.
                const TriMesh::VertexHandle vh = mesh.to_vertex_handle(h);
                const Vertex& corner = m_coords[size_t(k)][size_t(vh.idx() - 3 * k)];
                mesh.set_texcoord2D(h, TriMesh::TexCoord2D(corner.u, corner.v));
            }
            ++k;
        }
    }

  private:
    std::vector<std::array<Vertex, 3>> m_coords;
};

std::unique_ptr<Image8> image(int w, int h, int fill)
{
    std::unique_ptr<Image8> img(new Image8(5121, w, h, 1, 3));
    img->fill(fill);
    return img;
}

Rgb pixel(const Image8& img, int x, int y)
{
    const unsigned char* p = img.pixels() + 3 * (x + img.width() * y);
    return {p[0], p[1], p[2]};
}

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

} // namespace

TEST(AtlasPainting, TriangleIsInterpolatedAndDilated)
{
    PaintFixture f;
    f.addTriangle(0, {0, 0, kRed}, {1, 0, kGreen}, {0, 1, kBlue});
    f.finish();
    auto img = image(4, 4, 0);
    ASSERT_TRUE(Quendrix::renderChartTexture(&f.mesh, img.get(), 0));

    // Pixels whose centre has u + v <= 1 are painted with red (1 - u - v), green u, blue v.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            if (x + y > 3)
                continue;
            const double u = (x + 0.5) / 4, v = (y + 0.5) / 4;
            const Rgb expected{int(255 * (1 - u - v)), int(255 * u), int(255 * v)};
            EXPECT_EQ(pixel(*img, x, y), expected) << "pixel " << x << ", " << y;
        }
    EXPECT_EQ(pixel(*img, 0, 0), (Rgb{191, 31, 31}));
    EXPECT_EQ(pixel(*img, 3, 0), (Rgb{0, 223, 31})); // on the edge: painted

    // (2, 2), (3, 2) and (2, 3) average their painted neighbours in pass 0; (3, 3) averages those three in
    // pass 1.
    auto average = [&](std::vector<std::array<int, 2>> from) {
        Rgb sum{0, 0, 0};
        for (const auto& p : from)
            for (int c = 0; c < 3; ++c)
                sum[c] += pixel(*img, p[0], p[1])[c];
        for (int c = 0; c < 3; ++c)
            sum[c] = int(sum[c] * (1.0 / from.size()));
        return sum;
    };
    EXPECT_EQ(pixel(*img, 2, 2), average({{1, 1}, {2, 1}, {1, 2}}));
    // Pixels filled earlier in the same pass do not count: (3, 1) and (2, 2) are not sources for (3, 2).
    EXPECT_EQ(pixel(*img, 3, 1), average({{2, 0}, {3, 0}, {2, 1}}));
    EXPECT_EQ(pixel(*img, 3, 2), pixel(*img, 2, 1));
    EXPECT_EQ(pixel(*img, 2, 3), pixel(*img, 1, 2));
    EXPECT_EQ(pixel(*img, 3, 3), average({{2, 2}, {3, 2}, {2, 3}}));
}

TEST(AtlasPainting, DilationReachesThreePixels)
{
    // Columns 0..7 are painted white; passes fill columns 8, 9 and 10; column 11 keeps its value.
    PaintFixture f;
    f.addStrip(0, 0.0f, 0.25f, kWhite);
    f.finish();
    auto img = image(32, 6, 7);
    ASSERT_TRUE(Quendrix::renderChartTexture(&f.mesh, img.get(), 0));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x <= 10; ++x)
            EXPECT_EQ(pixel(*img, x, y), kWhite) << "pixel " << x << ", " << y;
        for (int x = 11; x < 32; ++x)
            EXPECT_EQ(pixel(*img, x, y), (Rgb{7, 7, 7})) << "pixel " << x << ", " << y;
    }
}

TEST(AtlasPainting, LaterChartOverwritesOnlyWithinItsOwnReach)
{
    // Chart 0 paints columns 0..7 red and fills 8..10; chart 1 paints 12..19 green and fills 9..11
    // and 20..22.
    PaintFixture f;
    f.addStrip(0, 0.0f, 0.25f, kRed);
    f.addStrip(1, 0.375f, 0.625f, kGreen);
    f.finish();
    auto img = image(32, 6, 7);
    ASSERT_TRUE(Quendrix::renderChartTexture(&f.mesh, img.get(), 0));
    ASSERT_TRUE(Quendrix::renderChartTexture(&f.mesh, img.get(), 1));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 32; ++x) {
            const Rgb expected = x <= 8 ? kRed : x <= 22 ? kGreen : Rgb{7, 7, 7};
            EXPECT_EQ(pixel(*img, x, y), expected) << "pixel " << x << ", " << y;
        }
    }
}

TEST(AtlasPainting, MissingInputPaintsNothing)
{
    struct Case
    {
        const char* name;
        bool colours, coordinates, nullImage, oneChannel;
    };
    const Case cases[] = {
        {"no image", true, true, true, false},
        {"no vertex colours", false, true, false, false},
        {"no corner coordinates", true, false, false, false},
        {"grey image", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaintFixture f;
        f.addStrip(0, 0.0f, 1.0f, kWhite);
        f.finish();
        if (!c.colours)
            f.mesh.release_vertex_colors();
        if (!c.coordinates)
            f.mesh.release_halfedge_texcoords2D();
        std::unique_ptr<Image8> img =
            c.oneChannel ? std::unique_ptr<Image8>(new Image8(5121, 8, 8, 1, 1)) : image(8, 8, 0);
        if (c.oneChannel)
            img->fill(0);
        EXPECT_FALSE(Quendrix::renderChartTexture(&f.mesh, c.nullImage ? nullptr : img.get(), 0));
        for (int k = 0; k < 8 * 8 * img->channels(); ++k)
            ASSERT_EQ(img->pixels()[k], 0);
    }
}
