/*
 * Checks how charts get their size and place in an atlas of fixed width and growing height, and
 * how that place becomes texture coordinates. Small helpers build records with a chosen area and
 * uv box, and a slow packer that tries one column after another serves as the yardstick for
 * packCharts. Some tests pass made-up records and look at the rectangles filled in. The last test
 * takes a real mesh through the full order of calls: segment, list the charts of each vertex, set
 * corner coordinates, measure, pack and place.
 */
#include "mesh/chartpacking.h"
#include "mesh/chartsegmentation.h"
#include "mesh/trimesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

using Quendrix::ChartRecord;
using Quendrix::SkylineSegment;
using Quendrix::TriMesh;

namespace {

// The uv box starts at the origin, so du and dv are its extents. The rect is left for a packer to
// fill in.
ChartRecord chart(int index, double area, double du, double dv)
{
    ChartRecord record;
    record.index = index;
    record.area = area;
    record.uvBox = {{0.0, 0.0, du, dv}};
    return record;
}

int width(const ChartRecord& r)
{
    // A rect stores its first and last texel, both inclusive, so columns 0 to 2055 make a width of
    // 2056.
    return r.rect[2] - r.rect[0] + 1;
}

int height(const ChartRecord& r)
{
    return r.rect[3] - r.rect[1] + 1;
}

bool overlap(const ChartRecord& a, const ChartRecord& b)
{
    // Inclusive ends call for <=: two rects sharing a single column overlap, while 0..1455 beside
    // 1456..2911 do not, because 1456 <= 1455 fails.
    return a.rect[0] <= b.rect[2] && b.rect[0] <= a.rect[2] && a.rect[1] <= b.rect[3] &&
           b.rect[1] <= a.rect[3];
}

/// The plain first fit: test every column of every row from the cursor on.
int exhaustivePack(std::vector<ChartRecord>& records, const std::vector<std::array<int, 2>>& sizes)
{
    // A single segment at level 0 is the empty atlas. A level is the first free row above its
    // columns.
    std::vector<SkylineSegment> skyline{{0, Quendrix::kAtlasWidth}};
    // The cursor survives from chart to chart and only moves forward, so a gap behind it stays
    // empty even if a later, smaller chart would fit there.
    int x = 0, y = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        // Sizes run parallel to the records. Each width must be at most kAtlasWidth, since a wider
        // chart fits nowhere and a fit is the loop's only way out.
        const int w = sizes[k][0], h = sizes[k][1];
        for (;;) {
            const bool fits = Quendrix::skylineFits(skyline, x, y, w);
            // Keep the tested position, because the cursor advances whether or not the chart fits.
            const int fx = x, fy = y;
            if (++x == Quendrix::kAtlasWidth) {
                x = 0;
                ++y;
            }
            if (fits) {
                records[k].rect = {{fx, fy, fx + w - 1, fy + h - 1}};
                Quendrix::skylinePlace(skyline, fx, fy, w, h);
                break;
            }
        }
    }
    // Levels are first free rows, so the highest one is the atlas height, the same quantity
    // packCharts returns.
    int top = 0;
    for (const SkylineSegment& s : skyline)
        top = std::max(top, s.level);
    return top;
}

/// Two separate unit squares (two triangles each), three units apart: two charts.
TriMesh twoSquares()
{
    TriMesh mesh;
    for (int k = 0; k < 2; ++k) {
        // The squares span x = 0..1 and 3..4 and share no vertex, so no chart can reach from one
        // to the other.
        const float x0 = 3.0f * float(k);
        auto a = mesh.add_vertex(TriMesh::Point(x0, 0, 0));
        auto b = mesh.add_vertex(TriMesh::Point(x0 + 1, 0, 0));
        auto c = mesh.add_vertex(TriMesh::Point(x0 + 1, 1, 0));
        auto d = mesh.add_vertex(TriMesh::Point(x0, 1, 0));
        mesh.add_face(a, b, c);
        mesh.add_face(a, c, d);
    }
    return mesh;
}

// Uses the scaled x and y of each vertex as its texture coordinates. The chart lists must have
// been built before, as they tell which charts need a corner at the vertex.
void giveChartCoordinates(TriMesh& mesh, float scale)
{
    mesh.request_halfedge_texcoords2D();
    OpenMesh::VPropHandleT<std::vector<int>> lists;
    EXPECT_TRUE(mesh.get_property_handle(lists, "vertexSubMeshIndices"));
    for (TriMesh::VertexHandle v : mesh.vertices())
        for (int c : mesh.property(lists, v)) {
            const TriMesh::Point p = mesh.point(v);
            // The value goes to the one halfedge that chartHalfedge picks for this vertex and
            // chart. The placement test reads back through the same call.
            mesh.set_texcoord2D(Quendrix::chartHalfedge(mesh, v, c),
                                TriMesh::TexCoord2D(p[0] * scale, p[1] * scale));
        }
}

} // namespace

TEST(ChartPacking, EqualChartsLaidOutInRows)
{
    struct Case
    {
        int charts;
        std::vector<std::array<int, 4>> rects;
        int height;
    };
    // Without the four-texel margin on both sides, the squares measure 2048, 1448 and 1024: the
    // side follows the square root of the chart's share of the total area. Three charts of 1032
    // take 3096 columns; a fourth would end at 4128, past the 4096 available, so it starts a new
    // row at 1032.
    const Case cases[] = {
        {1, {{{0, 0, 2055, 2055}}}, 2056},
        {2, {{{0, 0, 1455, 1455}}, {{1456, 0, 2911, 1455}}}, 1456},
        {4,
         {{{0, 0, 1031, 1031}}, {{1032, 0, 2063, 1031}}, {{2064, 0, 3095, 1031}}, {{0, 1032, 1031, 2063}}},
         2064},
    };
    for (const Case& c : cases) {
        std::vector<ChartRecord> records;
        for (int k = 0; k < c.charts; ++k)
            records.push_back(chart(k, 10.0, 1.0, 1.0));
        EXPECT_EQ(Quendrix::packCharts(records, 10.0 * c.charts), c.height) << c.charts;
        for (int k = 0; k < c.charts; ++k)
            EXPECT_EQ(records[size_t(k)].rect, c.rects[size_t(k)]) << c.charts << " charts, #" << k;
    }
}

TEST(ChartPacking, LongChartsKeepBothSidesWithinLimit)
{
    struct Case
    {
        double du, dv;
        int w, h;
    };
    // The chart's area is the whole total in each case, so only the shape of the box makes a
    // difference. A zero extent gives no usable ratio, and the result is the same 2056 square as
    // for a lone square chart.
    const Case cases[] = {
        {1.0, 0.25, 4080, 1022}, // wide: the width is capped
        {0.25, 1.0, 1022, 4080}, // tall: the height is capped the same way
        {1.0, 1e-4, 4080, 9},    // very thin: still room for the gutter
        {0.0, 0.5, 2056, 2056},  // no extent across: a square
        {0.0, 0.0, 2056, 2056},
    };
    for (const Case& c : cases) {
        std::vector<ChartRecord> records{chart(0, 5.0, c.du, c.dv)};
        const int h = Quendrix::packCharts(records, 5.0);
        EXPECT_EQ(width(records[0]), c.w) << c.du << " x " << c.dv;
        EXPECT_EQ(height(records[0]), c.h) << c.du << " x " << c.dv;
        // A lone chart starts at row 0, so the atlas is exactly as high as the chart.
        EXPECT_EQ(h, c.h);
    }
}

TEST(ChartPacking, SkylineFitsAndPlace)
{
    std::vector<SkylineSegment> skyline{{0, 4096}};
    // Raising columns 100 to 149 splits the single segment into three: 100 + 50 + 3946 = 4096.
    Quendrix::skylinePlace(skyline, 100, 0, 50, 20);
    ASSERT_EQ(skyline.size(), 3u);
    EXPECT_EQ(skyline[0].level, 0);
    EXPECT_EQ(skyline[0].width, 100);
    EXPECT_EQ(skyline[1].level, 20);
    EXPECT_EQ(skyline[1].width, 50);
    EXPECT_EQ(skyline[2].level, 0);
    EXPECT_EQ(skyline[2].width, 3946);

    EXPECT_TRUE(Quendrix::skylineFits(skyline, 0, 0, 100));
    // One column more reaches column 100, whose level is 20.
    EXPECT_FALSE(Quendrix::skylineFits(skyline, 0, 0, 101));
    // Column 149 is the last raised one. Row 19 is still taken there and row 20 is the first free
    // one.
    EXPECT_FALSE(Quendrix::skylineFits(skyline, 149, 19, 1));
    EXPECT_TRUE(Quendrix::skylineFits(skyline, 149, 20, 1));
    EXPECT_TRUE(Quendrix::skylineFits(skyline, 150, 0, 3946));
    EXPECT_FALSE(Quendrix::skylineFits(skyline, 150, 0, 3947)); // beyond the right edge

    // Covering several segments exactly from a segment start to the end.
    Quendrix::skylinePlace(skyline, 100, 20, 3996, 5);
    ASSERT_EQ(skyline.size(), 2u);
    EXPECT_EQ(skyline[1].level, 25);
    EXPECT_EQ(skyline[1].width, 3996);
    // The widths must still add up to the full atlas width, with no column lost or counted twice.
    int total = 0;
    for (const SkylineSegment& s : skyline)
        total += s.width;
    EXPECT_EQ(total, 4096);
}

TEST(ChartPacking, SameLayoutAsExhaustiveFirstFit)
{
    // The fixed seed keeps the engine's sequence the same from run to run.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> area(0.1, 10.0), extent(0.2, 1.0);
    std::vector<ChartRecord> records;
    double total = 0;
    for (int k = 0; k < 40; ++k) {
        records.push_back(chart(k, area(random), extent(random), extent(random)));
        total += records.back().area;
    }
    const int top = Quendrix::packCharts(records, total);

    // Copied after packing, so the slow packer gets the charts in the same order and with the same
    // final sizes. It overwrites every rect, so the comparison is about positions only.
    std::vector<ChartRecord> expected = records;
    std::vector<std::array<int, 2>> sizes;
    for (const ChartRecord& r : records)
        sizes.push_back({{width(r), height(r)}});
    EXPECT_EQ(exhaustivePack(expected, sizes), top);
    for (size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].rect, expected[k].rect) << k;
        if (k > 0) {
            EXPECT_LE(records[k].area, records[k - 1].area); // largest first
        }
        EXPECT_LE(records[k].rect[2], 4095);
        EXPECT_LE(records[k].rect[3], top - 1);
        // Comparing with the earlier records alone covers each pair once.
        for (size_t j = 0; j < k; ++j)
            EXPECT_FALSE(overlap(records[j], records[k])) << j << " " << k;
    }
}

TEST(ChartPacking, TooManyLongChartsExceedHeightLimit)
{
    // 400 equal charts, 100 times taller than wide: each is capped to 4080 rows and 43 columns,
    // 95 fit side by side, so five rows of them are needed.
    std::vector<ChartRecord> records;
    for (int k = 0; k < 400; ++k)
        records.push_back(chart(k, 1.0, 0.01, 1.0));
    const int height = Quendrix::packCharts(records, 400.0);
    EXPECT_GT(height, Quendrix::kMaxAtlasHeight);
    // 95 * 43 = 4085 columns fit and a 96th chart would need 4128. Four rows hold 380 charts, so
    // the last 20 open a fifth.
    EXPECT_EQ(height, 5 * 4080);
}

TEST(ChartPacking, MeasureAndPlaceTwoCharts)
{
    TriMesh mesh = twoSquares();
    // Each square has just two triangles but no neighbour to be merged with, so both stay charts.
    // Chart 0 is the square at x = 0, which the expected values below rely on.
    ASSERT_EQ(Quendrix::segmentMesh(mesh, nullptr), 2);
    Quendrix::buildVertexChartLists(mesh);

    std::array<double, 4> box{};
    double area = 0;
    // This has to come before giveChartCoordinates, which adds the texture coordinates to the
    // mesh.
    EXPECT_FALSE(Quendrix::measureChart(mesh, box, area, 0)); // no corner coordinates yet
    giveChartCoordinates(mesh, 0.5f);

    std::vector<ChartRecord> records;
    double total = 0;
    for (int c = 0; c < 2; ++c) {
        ChartRecord record;
        record.index = c;
        ASSERT_TRUE(Quendrix::measureChart(mesh, record.uvBox, record.area, c));
        // The area is that of the surface in space, 1.0. The uv box of 0.5 by 0.5 would give only
        // 0.25.
        EXPECT_NEAR(record.area, 1.0, 1e-9);
        const double x0 = 1.5 * c;
        EXPECT_NEAR(record.uvBox[0], x0, 1e-6);
        EXPECT_NEAR(record.uvBox[1], 0.0, 1e-6);
        EXPECT_NEAR(record.uvBox[2], x0 + 0.5, 1e-6);
        EXPECT_NEAR(record.uvBox[3], 0.5, 1e-6);
        total += record.area;
        records.push_back(record);
    }
    // The one-pass measurement agrees.
    std::vector<ChartRecord> together(2);
    // The indices are swapped on purpose: results must follow a record's index and not its
    // position in the vector.
    together[0].index = 1;
    together[1].index = 0;
    ASSERT_TRUE(Quendrix::measureCharts(mesh, together));
    EXPECT_EQ(together[0].uvBox, records[1].uvBox);
    EXPECT_EQ(together[1].uvBox, records[0].uvBox);
    EXPECT_DOUBLE_EQ(together[0].area, records[1].area);

    const int height = Quendrix::packCharts(records, total);
    ASSERT_EQ(height, 1456);
    Quendrix::placeChartCoordinates(mesh, records, height);

    OpenMesh::VPropHandleT<std::vector<int>> lists;
    ASSERT_TRUE(mesh.get_property_handle(lists, "vertexSubMeshIndices"));
    for (TriMesh::VertexHandle v : mesh.vertices()) {
        for (int c : mesh.property(lists, v)) {
            // Packing may reorder the records, so the chart is looked up by its index.
            const ChartRecord& r = *std::find_if(records.begin(), records.end(),
                                                 [c](const ChartRecord& x) { return x.index == c; });
            const TriMesh::TexCoord2D uv = mesh.texcoord2D(Quendrix::chartHalfedge(mesh, v, c));
            // Coordinates 0 and 1 stand for the centres of the first and last texel, hence 4095
            // and height - 1. For a rect from 0 to 1455 the corners are expected at columns 4 and
            // 1451.
            const double column = uv[0] * 4095.0, row = uv[1] * (height - 1);
            // Box corners land four texels inside the rectangle.
            const bool left = mesh.point(v)[0] == 3.0f * float(c);
            const bool bottom = mesh.point(v)[1] == 0.0f;
            EXPECT_NEAR(column, left ? r.rect[0] + 4 : r.rect[2] - 4, 1e-3) << c;
            EXPECT_NEAR(row, bottom ? r.rect[1] + 4 : r.rect[3] - 4, 1e-3) << c;
            EXPECT_GE(uv[0], 0.0f);
            EXPECT_LE(uv[0], 1.0f);
            EXPECT_GE(uv[1], 0.0f);
            EXPECT_LE(uv[1], 1.0f);
        }
    }
}
