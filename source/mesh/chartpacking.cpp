/*
 * Sizes flattened charts by their share of the surface, packs their rectangles into a texture of
 * fixed width and maps the texture coordinates into it. Measuring fills the box and area of the
 * records, packing turns these into one rectangle per record, and placement derives a matrix from
 * box and rectangle and applies it to the mesh. The records carry the results from step to step,
 * so the steps must run in that order, after the face charts and vertex chart lists exist.
 * Occupied space is tracked as a skyline, a left-to-right list of segments that together span the
 * atlas width.
 */
#include "mesh/chartpacking.h"

#include "mesh/chartsegmentation.h"

#include <algorithm>
#include <cmath>

namespace Quendrix {

namespace {

// Both names must equal the strings the segmentation code stores its properties under, otherwise
// the lookup fails and measuring returns false.
const char* const kChartProperty = "faceSubMeshIndex";
const char* const kVertexChartsProperty = "vertexSubMeshIndices";

/// Texels around every chart rectangle (four on each side inside it).
const int kGutter = 8;
/// Largest rectangle side.
const double kMaxSide = 4080.0;
/// Shorter side of a chart that owns the whole surface.
const double kFullSide = 2048.0;

struct ChartProperties
{
    OpenMesh::FPropHandleT<int> faceCharts;
    OpenMesh::VPropHandleT<std::vector<int>> vertexCharts;
};

bool findChartProperties(const TriMesh& mesh, ChartProperties& props)
{
    return mesh.has_halfedge_texcoords2D() && mesh.get_property_handle(props.faceCharts, kChartProperty) &&
           mesh.get_property_handle(props.vertexCharts, kVertexChartsProperty);
}

// Reads only the first three corners, so callers reject faces of higher valence first. Points are
// widened to double before subtracting, which keeps precision for small triangles far from the
// origin.
double triangleArea(const TriMesh& mesh, TriMesh::FaceHandle f)
{
    TriMesh::HalfedgeHandle h = mesh.halfedge_handle(f);
    const OpenMesh::Vec3d a = OpenMesh::vector_cast<OpenMesh::Vec3d>(mesh.point(mesh.to_vertex_handle(h)));
    h = mesh.next_halfedge_handle(h);
    const OpenMesh::Vec3d b = OpenMesh::vector_cast<OpenMesh::Vec3d>(mesh.point(mesh.to_vertex_handle(h)));
    h = mesh.next_halfedge_handle(h);
    const OpenMesh::Vec3d c = OpenMesh::vector_cast<OpenMesh::Vec3d>(mesh.point(mesh.to_vertex_handle(h)));
    return 0.5 * ((b - a) % (c - a)).norm();
}

// The first coordinate replaces the whole box, so whatever the box held before, including its zero
// default, cannot leak into the result.
void extendBox(std::array<double, 4>& box, bool& first, const TriMesh::TexCoord2D& uv)
{
    if (first) {
        box = {{uv[0], uv[1], uv[0], uv[1]}};
        first = false;
        return;
    }
    box[0] = std::min(box[0], double(uv[0]));
    box[1] = std::min(box[1], double(uv[1]));
    box[2] = std::max(box[2], double(uv[0]));
    box[3] = std::max(box[3], double(uv[1]));
}

bool usableExtent(double extent)
{
    return std::isfinite(extent) && extent > 0.0;
}

/// Rectangle size of a chart with gutter: the chart's aspect ratio, area following its share of
/// the surface, both sides within kMaxSide.
void chartRectSize(const ChartRecord& record, double totalArea, int& width, int& height)
{
    double du = record.uvBox[2] - record.uvBox[0];
    double dv = record.uvBox[3] - record.uvBox[1];
    // A box without extent in one direction gets a square rectangle.
    if (!usableExtent(du) && !usableExtent(dv))
        du = dv = 1.0;
    else if (!usableExtent(du))
        du = dv;
    else if (!usableExtent(dv))
        dv = du;
    // r is 1 / max(du, dv), so the shorter side becomes s texels and the longer one s times the
    // aspect ratio. With du = 2, dv = 1 and a share of 0.25, s is 1024 and the rectangle is 2056 x
    // 1032 including the gutter.
    const double r = std::min(1.0 / du, 1.0 / dv);
    const double share = totalArea > 0.0 ? record.area / totalArea : 0.0;
    double s = std::sqrt(share * kFullSide * kFullSide);
    // A negative or not-a-number share ends up here as 0; both sides then get the minimum of one
    // texel plus gutter, which is 9.
    if (!std::isfinite(s))
        s = 0.0;
    double w = std::max(std::trunc(s / (r * dv) + 0.5), 1.0) + kGutter;
    double h = std::max(std::trunc(s / (r * du) + 0.5), 1.0) + kGutter;
    // Both sides shrink by the same factor to keep the shape. A width of 8200 with height 2056 is
    // scaled by 4080 / 8200, which leaves a height of 1022. The height test below then works on
    // the already reduced values.
    if (w >= kMaxSide) {
        const double f = kMaxSide / w;
        w = std::trunc(w * f);
        h = std::trunc(h * f);
    }
    if (h >= kMaxSide) {
        const double f = kMaxSide / h;
        w = std::trunc(w * f);
        h = std::trunc(h * f);
    }
    // Scaling a very thin chart down must still leave room for its gutter.
    width = std::clamp(int(w), kGutter + 1, int(kMaxSide));
    height = std::clamp(int(h), kGutter + 1, int(kMaxSide));
}

/// First column >= x in row y where a rectangle of width w fits, or -1. The same column as testing
/// skylineFits at every column from x on, but skipping past each blocking segment at once.
int firstFitInRow(const std::vector<SkylineSegment>& skyline, int x, int y, int w)
{
    // The candidate only moves right. For segments {level 8, width 100} and {level 0, width 3996},
    // a width of 50 in row 0 starts at candidate 0, is pushed to 100 by the first segment and
    // stays there.
    int candidate = x;
    int start = 0;
    for (const SkylineSegment& segment : skyline) {
        const int end = start + segment.width - 1;
        if (end >= candidate) {
            if (start > candidate + w - 1)
                break;
            // A level equal to y does not block, because a level is the first free row of its
            // columns.
            if (segment.level > y)
                candidate = end + 1;
        }
        if (candidate + w > kAtlasWidth)
            return -1;
        start = end + 1;
    }
    return candidate + w <= kAtlasWidth ? candidate : -1;
}

/// Smallest skyline level above y (y itself when there is none).
int nextLevelAbove(const std::vector<SkylineSegment>& skyline, int y)
{
    int next = -1;
    for (const SkylineSegment& segment : skyline)
        if (segment.level > y && (next < 0 || segment.level < next))
            next = segment.level;
    // Returning y + 1 as the fallback makes the row advance in every case, which the search loop
    // in packCharts needs in order to end.
    return next < 0 ? y + 1 : next;
}

} // namespace

// Also returns false at the first face of the chart with more than three corners; area then holds
// a partial sum and uvBox is untouched. A chart that no vertex lists leaves uvBox as it was passed
// in.
bool measureChart(const TriMesh& mesh, std::array<double, 4>& uvBox, double& area, int chart)
{
    area = 0.0;
    ChartProperties props;
    if (!findChartProperties(mesh, props))
        return false;
    for (TriMesh::FaceHandle f : mesh.faces()) {
        if (mesh.property(props.faceCharts, f) != chart)
            continue;
        if (mesh.valence(f) > 3)
            return false;
        area += triangleArea(mesh, f);
    }
    bool first = true;
    for (TriMesh::VertexHandle v : mesh.vertices()) {
        const std::vector<int>& charts = mesh.property(props.vertexCharts, v);
        if (std::find(charts.begin(), charts.end(), chart) == charts.end())
            continue;
        TriMesh::HalfedgeHandle h = chartHalfedge(mesh, v, chart);
        if (h.is_valid())
            extendBox(uvBox, first, mesh.texcoord2D(h));
    }
    return true;
}

bool measureCharts(const TriMesh& mesh, std::vector<ChartRecord>& records)
{
    ChartProperties props;
    if (!findChartProperties(mesh, props))
        return false;
    int maxIndex = -1;
    for (const ChartRecord& record : records)
        maxIndex = std::max(maxIndex, record.index);
    // Table from chart number to record position, with -1 for numbers no record has. If two
    // records share an index, the later one receives the measurements and the earlier keeps area
    // 0. With no records the table is empty and recordOf rejects every chart.
    std::vector<int> position(size_t(maxIndex + 1), -1);
    for (size_t k = 0; k < records.size(); ++k) {
        if (records[k].index >= 0)
            position[size_t(records[k].index)] = int(k);
        records[k].area = 0.0;
    }
    auto recordOf = [&](int chart) -> ChartRecord* {
        if (chart < 0 || chart > maxIndex || position[size_t(chart)] < 0)
            return nullptr;
        return &records[size_t(position[size_t(chart)])];
    };

    for (TriMesh::FaceHandle f : mesh.faces()) {
        ChartRecord* record = recordOf(mesh.property(props.faceCharts, f));
        if (!record)
            continue;
        if (mesh.valence(f) > 3)
            return false;
        record->area += triangleArea(mesh, f);
    }
    // One flag per record, since vertices of different charts arrive interleaved and each box has
    // to be started by its own first coordinate.
    std::vector<char> first(records.size(), 1);
    for (TriMesh::VertexHandle v : mesh.vertices()) {
        for (int chart : mesh.property(props.vertexCharts, v)) {
            ChartRecord* record = recordOf(chart);
            if (!record)
                continue;
            TriMesh::HalfedgeHandle h = chartHalfedge(mesh, v, chart);
            if (!h.is_valid())
                continue;
            bool isFirst = first[size_t(record - records.data())] != 0;
            extendBox(record->uvBox, isFirst, mesh.texcoord2D(h));
            first[size_t(record - records.data())] = 0;
        }
    }
    return true;
}

// Segments store no position, so the start column is summed up from the widths; the list must
// therefore run from column 0 without gaps.
bool skylineFits(const std::vector<SkylineSegment>& skyline, int x, int y, int w)
{
    if (x < 0 || w < 1 || x + w > kAtlasWidth)
        return false;
    int start = 0;
    for (const SkylineSegment& segment : skyline) {
        const int end = start + segment.width - 1;
        if (start > x + w - 1)
            break;
        if (end >= x && segment.level > y)
            return false;
        start = end + 1;
    }
    return true;
}

// Rebuilds the list and keeps the total width unchanged. Placing w = 20, h = 5 at x = 10, y = 0 on
// {0, 4096} gives {0, 10}, {5, 20}, {0, 4066}. Free rows below y under the rectangle are given up,
// and neighbouring segments of equal level are not joined.
void skylinePlace(std::vector<SkylineSegment>& skyline, int x, int y, int w, int h)
{
    const int last = x + w - 1;
    std::vector<SkylineSegment> placed;
    // One segment that sticks out on both sides splits into three, so the list grows by at most
    // two.
    placed.reserve(skyline.size() + 2);
    bool inserted = false;
    int start = 0;
    for (const SkylineSegment& segment : skyline) {
        const int end = start + segment.width - 1;
        if (end < x) {
            placed.push_back(segment);
        } else if (start > last) {
            if (!inserted) {
                placed.push_back({y + h, w});
                inserted = true;
            }
            placed.push_back(segment);
        } else {
            // Only the parts of the segment left and right of the rectangle survive; the covered
            // middle is replaced by the single new segment, however many old ones it spans.
            if (start < x)
                placed.push_back({segment.level, x - start});
            if (!inserted) {
                placed.push_back({y + h, w});
                inserted = true;
            }
            if (end > last)
                placed.push_back({segment.level, end - last});
        }
        start = end + 1;
    }
    if (!inserted)
        placed.push_back({y + h, w});
    skyline.swap(placed);
}

int packCharts(std::vector<ChartRecord>& records, double totalArea)
{
    // Reorders the caller's records, so a chart must afterwards be found by its index and not by
    // its position. Equal areas keep their input order, which makes the layout repeatable.
    std::stable_sort(records.begin(), records.end(),
                     [](const ChartRecord& a, const ChartRecord& b) { return a.area > b.area; });
    std::vector<SkylineSegment> skyline{{0, kAtlasWidth}};
    // The search resumes at the row of the last placement and never returns to a higher one, so
    // gaps left above the cursor stay empty.
    int cursorX = 0;
    int cursorY = 0;
    for (ChartRecord& record : records) {
        int w = 0;
        int h = 0;
        chartRectSize(record, totalArea, w, h);
        int x = cursorX;
        int y = cursorY;
        int column = firstFitInRow(skyline, x, y, w);
        // Ends because a rectangle is at most 4080 wide and the row above all levels is free over
        // 4096 columns. After a 2056 x 1032 chart at the origin, a second one of that size fails
        // in rows 0 and 1, then jumps to row 1032 and fits at column 0.
        while (column < 0) {
            // A row that has no room from column 0 on looks the same up to the next level.
            y = x == 0 ? nextLevelAbove(skyline, y) : y + 1;
            x = 0;
            column = firstFitInRow(skyline, x, y, w);
        }
        record.rect = {{column, y, column + w - 1, y + h - 1}};
        skylinePlace(skyline, column, y, w, h);
        // One column further is enough: the columns just covered now have a level above y, so
        // firstFitInRow skips them.
        cursorX = column + 1;
        cursorY = y;
        if (cursorX >= kAtlasWidth) {
            cursorX = 0;
            ++cursorY;
        }
    }
    int height = 0;
    for (const SkylineSegment& segment : skyline)
        height = std::max(height, segment.level);
    return height;
}

void placeChartCoordinates(TriMesh& mesh, std::vector<ChartRecord>& records, int height)
{
    // Texel positions are divided by the last index, so column 4095 maps to exactly 1.
    const double columns = kAtlasWidth - 1;
    const double rows = height - 1;
    int maxIndex = -1;
    for (ChartRecord& record : records) {
        const double du = record.uvBox[2] - record.uvBox[0];
        const double dv = record.uvBox[3] - record.uvBox[1];
        const double cu = (record.uvBox[0] + record.uvBox[2]) / 2;
        const double cv = (record.uvBox[1] + record.uvBox[3]) / 2;
        const auto& rect = record.rect;
        // A box without extent in a direction sits at the middle of its rectangle.
        const double sx = usableExtent(du) ? (rect[2] - rect[0] - kGutter) / columns / du : 0.0;
        const double sy = usableExtent(dv) && rows > 0 ? (rect[3] - rect[1] - kGutter) / rows / dv : 0.0;
        const double tx = (rect[0] + rect[2]) / 2.0 / columns;
        const double ty = rows > 0 ? (rect[1] + rect[3]) / 2.0 / rows : 0.0;
        Eigen::Matrix3d translateBack = Eigen::Matrix3d::Identity();
        translateBack(0, 2) = tx;
        translateBack(1, 2) = ty;
        Eigen::Matrix3d scale = Eigen::Matrix3d::Identity();
        scale(0, 0) = sx;
        scale(1, 1) = sy;
        Eigen::Matrix3d centre = Eigen::Matrix3d::Identity();
        centre(0, 2) = -cu;
        centre(1, 2) = -cv;
        // Applied right to left: the box centre moves to the origin, is scaled there, and then
        // moves to the rectangle centre. Another order would scale the offsets too.
        record.transform = translateBack * scale * centre;
        maxIndex = std::max(maxIndex, record.index);
    }

    ChartProperties props;
    // The transforms are already filled at this point; without the properties only the mesh
    // coordinates stay unchanged.
    if (!findChartProperties(mesh, props))
        return;
    std::vector<int> position(size_t(maxIndex + 1), -1);
    for (size_t k = 0; k < records.size(); ++k)
        if (records[k].index >= 0)
            position[size_t(records[k].index)] = int(k);

    for (TriMesh::VertexHandle v : mesh.vertices()) {
        for (int chart : mesh.property(props.vertexCharts, v)) {
            if (chart < 0 || chart > maxIndex || position[size_t(chart)] < 0)
                continue;
            // Only the one corner that chartHalfedge finds is rewritten for a vertex and chart, so
            // readers must fetch the coordinate through the same function. The matrix is applied
            // to the current value, so a second call, or a chart listed twice at a vertex, would
            // move it again.
            TriMesh::HalfedgeHandle h = chartHalfedge(mesh, v, chart);
            if (!h.is_valid())
                continue;
            const Eigen::Matrix3d& t = records[size_t(position[size_t(chart)])].transform;
            const TriMesh::TexCoord2D uv = mesh.texcoord2D(h);
            const Eigen::Vector3d moved = t * Eigen::Vector3d(uv[0], uv[1], 1.0);
            mesh.set_texcoord2D(h, TriMesh::TexCoord2D(float(moved[0]), float(moved[1])));
        }
    }
}

} // namespace Quendrix
