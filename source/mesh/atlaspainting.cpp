/*
 * Projects mesh triangles into texture space and fills the pixels whose centres they cover, then
 * bleeds those colours outwards. The overload without a face list collects the chart's faces and
 * hands them to the other, which does the painting. That one first turns the faces into triangles
 * with pixel boxes, because their union sizes a work mask. Rasterising marks the mask, and the
 * growth passes read it to tell painted pixels from grown ones. Every exit that returns false
 * comes before the first pixel is written.
 */
#include "mesh/atlaspainting.h"

#include "core/typedimage.h"
#include "mesh/chartsegmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace Quendrix {

namespace {

// One triangle corner in texture space. Colours are not rescaled on the way to the image, so they
// count on the 0 to 255 scale of channelByte.
struct Corner
{
    double u, v;
    double color[3];
};

/// trunc(value) clamped to [lo, hi]; not-a-number gives lo.
int truncClamped(double value, int lo, int hi)
{
    // The negated test also catches not-a-number, and both bounds are tested before the cast
    // because converting an out-of-range double to int is undefined.
    if (!(value >= lo))
        return lo;
    if (value >= hi)
        return hi;
    return int(value);
}

// Clamps to 0..255 and drops the fraction, so 127.9 gives 127; not-a-number gives 0.
unsigned char channelByte(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<unsigned char>(value);
}

} // namespace

bool renderChartTexture(TriMesh* mesh, TypedImage<unsigned char>* image, int chart)
{
    if (!mesh)
        return false;
    OpenMesh::FPropHandleT<int> faceChart;
    std::vector<TriMesh::FaceHandle> faces;
    // Without the property the list stays empty, and the overload called below returns false
    // because it needs the same property.
    if (mesh->get_property_handle(faceChart, "faceSubMeshIndex")) {
        for (TriMesh::FaceHandle f : mesh->faces())
            if (mesh->property(faceChart, f) == chart)
                faces.push_back(f);
    }
    return renderChartTexture(mesh, image, chart, faces);
}

bool renderChartTexture(TriMesh* mesh, TypedImage<unsigned char>* image, int chart,
                        const std::vector<TriMesh::FaceHandle>& faces)
{
    OpenMesh::FPropHandleT<int> faceChart;
    if (!mesh || !image || image->channels() != 3 || !image->pixels() || !mesh->has_vertex_colors() ||
        !mesh->has_halfedge_texcoords2D() || !mesh->get_property_handle(faceChart, "faceSubMeshIndex"))
        return false;

    const int w = image->width(), h = image->height();
    if (w < 1 || h < 1)
        return false;
    unsigned char* pixels = image->pixels();

    // Gather the triangles first: the chart's pixel box decides the size of the mask.
    struct Triangle
    {
        Corner c[3];
        int x0, y0, x1, y1;
    };
    std::vector<Triangle> triangles;
    triangles.reserve(faces.size());
    // Starts inverted, so that the first triangle's box replaces it through min and max.
    int boxX0 = w - 1, boxY0 = h - 1, boxX1 = 0, boxY1 = 0;
    for (TriMesh::FaceHandle f : faces) {
        // The list may hold deleted faces or faces of other charts; they are skipped here.
        if (mesh->status(f).deleted() || mesh->property(faceChart, f) != chart)
            continue;
        Triangle t;
        TriMesh::HalfedgeHandle he = mesh->halfedge_handle(f);
        bool finite = true;
        for (int i = 0; i < 3; ++i, he = mesh->next_halfedge_handle(he)) {
            const TriMesh::VertexHandle v = mesh->to_vertex_handle(he);
            const TriMesh::Color& color = mesh->color(v);
            // Coordinates are looked up by vertex and chart, not taken from he. An invalid result
            // becomes not-a-number, which drops the whole triangle below.
            const TriMesh::HalfedgeHandle corner = chartHalfedge(*mesh, v, chart);
            const TriMesh::TexCoord2D uv = corner.is_valid()
                                               ? mesh->texcoord2D(corner)
                                               : TriMesh::TexCoord2D(std::nanf(""), std::nanf(""));
            t.c[i] = Corner{uv[0], uv[1], {double(color[0]), double(color[1]), double(color[2])}};
            finite = finite && std::isfinite(t.c[i].u) && std::isfinite(t.c[i].v);
        }
        // A triangle without usable coordinates covers no pixel.
        if (!finite)
            continue;
        const double minU = std::min({t.c[0].u, t.c[1].u, t.c[2].u});
        const double maxU = std::max({t.c[0].u, t.c[1].u, t.c[2].u});
        const double minV = std::min({t.c[0].v, t.c[1].v, t.c[2].v});
        const double maxV = std::max({t.c[0].v, t.c[1].v, t.c[2].v});
        t.x0 = truncClamped(minU * (w - 1), 0, w - 1);
        t.y0 = truncClamped(minV * (h - 1), 0, h - 1);
        // The extra pixel is needed because the box scales by w - 1 while centres are tested at (x
        // + 0.5) / w. With w = 4 and maxU = 0.9, 2.7 truncates to 2, yet pixel 3 has its centre at
        // 0.875 and is covered.
        t.x1 = std::min(truncClamped(maxU * (w - 1), -1, w - 1) + 1, w - 1);
        t.y1 = std::min(truncClamped(maxV * (h - 1), -1, h - 1) + 1, h - 1);
        boxX0 = std::min(boxX0, t.x0);
        boxY0 = std::min(boxY0, t.y0);
        boxX1 = std::max(boxX1, t.x1);
        boxY1 = std::max(boxY1, t.y1);
        triangles.push_back(t);
    }
    // Nothing to paint counts as success. Going on with the still inverted box could give a
    // negative mask size.
    if (triangles.empty())
        return true;

    // The mask covers the chart's box widened by the three dilation passes, clipped to the image.
    const int mx0 = std::max(boxX0 - 3, 0), my0 = std::max(boxY0 - 3, 0);
    const int mx1 = std::min(boxX1 + 3, w - 1), my1 = std::min(boxY1 + 3, h - 1);
    const int mw = mx1 - mx0 + 1, mh = my1 - my0 + 1;
    std::vector<unsigned char> mask;
    try {
        mask.assign(size_t(mw) * size_t(mh), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto maskAt = [&](int x, int y) -> unsigned char& {
        return mask[size_t(y - my0) * size_t(mw) + size_t(x - mx0)];
    };
    auto pixelAt = [&](int x, int y) { return pixels + 3 * (std::int64_t(x) + std::int64_t(w) * y); };

    for (const Triangle& t : triangles) {
        const Corner &A = t.c[0], &B = t.c[1], &C = t.c[2];
        // Twice the signed area. Dividing by it makes the weights independent of the winding; zero
        // means a degenerate triangle.
        const double det = (B.v - C.v) * (A.u - C.u) - (A.v - C.v) * (B.u - C.u);
        if (det == 0.0)
            continue;
        for (int y = t.y0; y <= t.y1; ++y) {
            const double py = (y + 0.5) / h - C.v;
            for (int x = t.x0; x <= t.x1; ++x) {
                const double px = (x + 0.5) / w - C.u;
                // Barycentric weights of A and B relative to C. For A (0, 0), B (1, 0), C (0, 1)
                // and the point (0.25, 0.25), det is 1, la 0.5, lb 0.25 and lc 0.25.
                const double la = (px * (B.v - C.v) - py * (B.u - C.u)) / det;
                const double lb = (py * (A.u - C.u) - px * (A.v - C.v)) / det;
                // Edges are inclusive, so a centre exactly on a shared edge can be written by both
                // triangles and the later one in the list wins.
                if (!(la >= 0.0 && lb >= 0.0 && la + lb <= 1.0))
                    continue;
                const double lc = 1.0 - la - lb;
                unsigned char* p = pixelAt(x, y);
                for (int ch = 0; ch < 3; ++ch)
                    p[ch] = channelByte(la * A.color[ch] + lb * B.color[ch] + lc * C.color[ch]);
                maskAt(x, y) = 1;
            }
        }
    }

    for (int pass = 0; pass < 3; ++pass) {
        bool filled = false;
        for (int y = my0; y <= my1; ++y) {
            for (int x = mx0; x <= mx1; ++x) {
                if (maskAt(x, y) != 0)
                    continue;
                int count = 0;
                double sum[3] = {0.0, 0.0, 0.0};
                for (int ny = std::max(y - 1, my0); ny <= std::min(y + 1, my1); ++ny) {
                    for (int nx = std::max(x - 1, mx0); nx <= std::min(x + 1, mx1); ++nx) {
                        const unsigned char m = maskAt(nx, ny);
                        // Mask values are 0 for untouched, 1 for rasterised and pass + 2 for
                        // grown. Skipping values above pass + 1 ignores pixels filled in the
                        // current pass, so each pass grows one pixel whatever the scan order: pass
                        // 1 reads 1 and 2 and writes 3.
                        if (m < 1 || m > pass + 1)
                            continue;
                        const unsigned char* q = pixelAt(nx, ny);
                        for (int ch = 0; ch < 3; ++ch)
                            sum[ch] += q[ch];
                        ++count;
                    }
                }
                if (count == 0)
                    continue;
                unsigned char* p = pixelAt(x, y);
                const double inverse = 1.0 / count;
                for (int ch = 0; ch < 3; ++ch)
                    p[ch] = channelByte(sum[ch] * inverse);
                maskAt(x, y) = static_cast<unsigned char>(pass + 2);
                filled = true;
            }
        }
        // A pass that fills nothing leaves the next one no new sources.
        if (!filled)
            break;
    }
    return true;
}

} // namespace Quendrix
