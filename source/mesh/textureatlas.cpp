/*
 * Turns a coloured mesh into one with a painted texture, working on a half-edge copy. The copy has
 * coincident edges collapsed and is cut into charts, which are flattened in parallel, measured,
 * packed and painted before the copy is converted back to a plain mesh. Arrays indexed by chart
 * number link the stages: vertex and face lists feed the flattening, and the face lists serve
 * again for painting. The order is binding, since packing needs the measured areas, the texture
 * needs the packed height, and painting needs the placed coordinates.
 */
#include "mesh/textureatlas.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "core/progress.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "mesh/atlaspainting.h"
#include "mesh/chartpacking.h"
#include "mesh/chartsegmentation.h"
#include "mesh/lscm.h"
#include "mesh/meshconversion.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace Quendrix {

namespace {

constexpr int kUnsignedByteType = 5121;

void reportProgress(Progress* progress, int value, int maximum)
{
    if (progress)
        progress->update(value, maximum);
}

} // namespace

bool collapseCoincidentEdge(TriMesh& mesh, TriMesh::VertexHandle p, TriMesh::VertexHandle q)
{
    const TriMesh::Point& a = mesh.point(p);
    const TriMesh::Point& b = mesh.point(q);
    // Not-a-number coordinates compare unequal, so such points never count as coincident.
    if (p != q && !(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]))
        return false;
    for (TriMesh::HalfedgeHandle h : mesh.voh_range(p)) {
        if (mesh.to_vertex_handle(h) != q)
            continue;
        // A collapse that would make the mesh non-manifold is left alone; the flattening copes
        // with the zero-length edge.
        if (!mesh.is_collapse_ok(h))
            return false;
        // The walk around p must end with this call, because the collapse changes the very ring of
        // halfedges the loop is following.
        mesh.collapse(h);
        return true;
    }
    // Reached when no edge joins the two vertices. That includes p equal to q, which passes the
    // coincidence test but has no edge leading to itself.
    return false;
}

int collapseDegenerateEdges(TriMesh& mesh)
{
    int count = 0;
    // A collapse only marks elements as deleted, so handles and this count stay valid until
    // garbage_collection. Faces that vanished with a neighbour's edge are still visited and are
    // skipped by their status.
    const size_t faceCount = mesh.n_faces();
    for (size_t i = 0; i < faceCount; ++i) {
        const TriMesh::FaceHandle f{static_cast<int>(i)};
        if (mesh.status(f).deleted())
            continue;
        const TriMesh::HalfedgeHandle h0 = mesh.halfedge_handle(f);
        const TriMesh::HalfedgeHandle h1 = mesh.next_halfedge_handle(h0);
        const TriMesh::HalfedgeHandle h2 = mesh.next_halfedge_handle(h1);
        const TriMesh::VertexHandle a = mesh.to_vertex_handle(h0);
        const TriMesh::VertexHandle b = mesh.to_vertex_handle(h1);
        const TriMesh::VertexHandle c = mesh.to_vertex_handle(h2);
        // Short-circuiting stops at the first success. It has to, because a collapse deletes this
        // face and one of its vertices, so the remaining handles must not be tried.
        if (collapseCoincidentEdge(mesh, a, b) || collapseCoincidentEdge(mesh, a, c) ||
            collapseCoincidentEdge(mesh, b, c))
            ++count;
    }
    // Renumbers the surviving elements, so handles taken before this call must not be used after
    // it.
    mesh.garbage_collection(true, true, true);
    return count;
}

Mesh* createTextureAtlas(const Mesh& source, Progress* progress, TriMesh** workingMesh)
{
    std::unique_ptr<TriMesh> mesh(meshToTriMesh(&source));
    if (!mesh)
        return nullptr;
    Timer timer;

    // Must precede segmentation and the chart lists below: compaction renumbers vertices and
    // faces, and those lists store handles.
    collapseDegenerateEdges(*mesh);
    reportProgress(progress, 0, 100);

    const int n = segmentMesh(*mesh, progress);
    LOG4CXX_INFO(getLogger(), "Running texture mapping on " << n << " components");

    if (!mesh->has_vertex_texcoords2D())
        mesh->request_vertex_texcoords2D();
    buildVertexChartLists(*mesh);
    if (!mesh->has_halfedge_texcoords2D())
        mesh->request_halfedge_texcoords2D();

    // Every chart's vertices and faces in handle order, gathered in one pass each.
    std::vector<std::vector<TriMesh::VertexHandle>> chartVertices(size_t(std::max(n, 0)));
    std::vector<std::vector<TriMesh::FaceHandle>> chartFaces(size_t(std::max(n, 0)));
    {
        // A face carries one chart number but a vertex carries a list, so a vertex can be entered
        // in several charts. Numbers outside 0 to n - 1 are dropped before they can index the
        // arrays.
        OpenMesh::FPropHandleT<int> faceChart;
        OpenMesh::VPropHandleT<std::vector<int>> vertexCharts;
        if (mesh->get_property_handle(faceChart, "faceSubMeshIndex"))
            for (TriMesh::FaceHandle f : mesh->faces()) {
                const int c = mesh->property(faceChart, f);
                if (c >= 0 && c < n)
                    chartFaces[size_t(c)].push_back(f);
            }
        if (mesh->get_property_handle(vertexCharts, "vertexSubMeshIndices"))
            for (TriMesh::VertexHandle v : mesh->vertices())
                for (int c : mesh->property(vertexCharts, v))
                    if (c >= 0 && c < n)
                        chartVertices[size_t(c)].push_back(v);
    }

    // Charts are flattened on all threads; the calling thread reports them in chart order as
    // soon as every chart before them is done, so progress and log lines read as if sequential.
    std::vector<ChartRecord> records(size_t(std::max(n, 0)));
    {
        std::vector<std::unique_ptr<LscmChart>> charts(records.size());
        // One char per chart rather than vector<bool>, whose packed bits would make threads
        // writing neighbouring charts race on the same byte.
        std::vector<char> solved(records.size(), 0);
        std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[records.size()]);
        for (size_t k = 0; k < records.size(); ++k)
            done[k].store(false);
        std::atomic<int> next(0);
        int reported = 0;
        // Runs on the calling thread alone, so reported needs no lock. It stops at the first
        // unfinished chart: with 0, 1 and 3 done it reports 0 and 1, and 3 waits for 2. The
        // acquire load pairs with the release store made after flattening, which makes charts[k]
        // and solved[k] visible here.
        auto reportFinished = [&]() {
            while (reported < n && done[size_t(reported)].load(std::memory_order_acquire)) {
                const size_t k = size_t(reported);
                charts[k]->flushLog();
                charts[k].reset();
                if (!solved[k])
                    LOG4CXX_ERROR(getLogger(), "Error during texture unwrapping");
                // Flattening covers 300 to 800 of 1000: k = 5 of n = 10 gives 0.5 * 500 + 300 =
                // 550.
                reportProgress(progress, int(double(k) / n * 500 + 300), 1000);
                ++reported;
            }
        };
        TriMesh* working = mesh.get();
#pragma omp parallel num_threads(parallelThreads())
        {
            for (;;) {
                // Hands out each chart number once, so threads write to different array elements
                // without a lock, and a thread with quick charts simply takes more of them.
                const int k = next.fetch_add(1);
                if (k >= n)
                    break;
                // The vertex list is moved because nothing reads it again; the face list must
                // survive for renderChartTexture.
                auto chart = std::make_unique<LscmChart>(working, k, std::move(chartVertices[size_t(k)]),
                                                         chartFaces[size_t(k)]);
                chart->setDeferredLogging(true);
                // An exception leaving the parallel region would end the program, so running out
                // of memory while flattening costs this chart and the others carry on.
                try {
                    solved[size_t(k)] = chart->computeLSCM() ? 1 : 0;
                } catch (const std::bad_alloc&) {
                    solved[size_t(k)] = 0; // reported like any chart that could not be flattened
                }
                charts[size_t(k)] = std::move(chart);
                done[size_t(k)].store(true, std::memory_order_release);
#ifdef _OPENMP
                // Thread 0 of the team is the thread that entered the region, so progress and
                // logging stay on the caller's thread.
                if (omp_get_thread_num() == 0)
                    reportFinished();
#endif
            }
        }
        // Picks up charts that finished after thread 0 last looked. Without OpenMP, all reporting
        // happens here.
        reportFinished();
    }

    for (size_t k = 0; k < records.size(); ++k)
        records[k].index = int(k);
    measureCharts(*mesh, records);
    double totalArea = 0.0;
    for (const ChartRecord& record : records)
        totalArea += record.area;
    LOG4CXX_INFO(getLogger(), "LSCM computation: " << timer.elapsed(true) << " ms");

    const int height = packCharts(records, totalArea);
    LOG4CXX_INFO(getLogger(), "Stacking segments into texture " << timer.elapsed(true) << " ms");

    std::unique_ptr<TypedImage<unsigned char>> texture;
    if (n > 0) {
        if (height <= kMaxAtlasHeight)
            texture.reset(TypedImage<unsigned char>::create(kUnsignedByteType, kAtlasWidth, height, 1, 3));
        // Null for a height above kMaxAtlasHeight, where create is not called at all, as well as
        // for a failed create.
        if (!texture) {
            LOG4CXX_ERROR(getLogger(), "Unable to allocate " << kAtlasWidth << "x" << height
                                                             << " texture, aborting texture conversion");
            reportProgress(progress, 1, 1);
            return nullptr;
        }
        texture->fill(0);
    }

    placeChartCoordinates(*mesh, records, height);
    LOG4CXX_INFO(getLogger(), "Applying texture transformations " << timer.elapsed(true) << " ms");

    for (int l = 0; l < n; ++l) {
        renderChartTexture(mesh.get(), texture.get(), l, chartFaces[size_t(l)]);
        // Painting covers 800 to 1000: l = 3 of n = 4 gives 0.75 * 200 + 800 = 950.
        reportProgress(progress, int(double(l) / n * 200 + 800), 1000);
    }
    LOG4CXX_INFO(getLogger(), "Creating texture map " << timer.elapsed(true) << " ms");

    // Every corner takes its vertex's coordinate in the face's chart. Representative corners
    // keep their own value, so the order of the faces does not matter.
    OpenMesh::FPropHandleT<int> faceChart;
    if (mesh->get_property_handle(faceChart, "faceSubMeshIndex")) {
        for (TriMesh::FaceHandle f : mesh->faces()) {
            const int c = mesh->property(faceChart, f);
            // All three coordinates are read before the first is written, so no write can alter a
            // value this face still has to read.
            TriMesh::HalfedgeHandle h[3];
            TriMesh::TexCoord2D uv[3];
            h[0] = mesh->halfedge_handle(f);
            h[1] = mesh->next_halfedge_handle(h[0]);
            h[2] = mesh->next_halfedge_handle(h[1]);
            for (int i = 0; i < 3; ++i) {
                const TriMesh::HalfedgeHandle corner = chartHalfedge(*mesh, mesh->to_vertex_handle(h[i]), c);
                uv[i] = corner.is_valid() ? mesh->texcoord2D(corner) : mesh->texcoord2D(h[i]);
            }
            for (int i = 0; i < 3; ++i)
                mesh->set_texcoord2D(h[i], uv[i]);
        }
    }

    mesh->release_vertex_texcoords2D();
    std::unique_ptr<Mesh> result(triMeshToMesh(mesh.get()));
    if (!result)
        return nullptr;
    if (n == 0) {
        // Nothing was flattened: no corner coordinates to hand on.
        result->texCoords.clear();
        result->texCoordIndices.clear();
    }
    // The pointer is null when n is 0, since no texture was created then.
    result->setTexture(texture.release());

    reportProgress(progress, n + 10, n + 10);
    // Without this release the unique_ptr deletes the half-edge mesh on return.
    if (workingMesh)
        *workingMesh = mesh.release();
    return result.release();
}

Mesh* convertToTexturedMesh(const Mesh& source, Progress* progress, TriMesh** workingMesh)
{
    Timer timer;
    Mesh* result = createTextureAtlas(source, progress, workingMesh);
    // Logged after a failed conversion too, when result is null.
    LOG4CXX_INFO(getLogger(), "Finished texture conversion in " << timer.elapsed() << "ms");
    return result;
}

} // namespace Quendrix
