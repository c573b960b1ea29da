// Labels the connected pieces of a scanned mesh and removes the small ones, printing the times.
// Usage: components [mesh.ply] [threads]

#include "mesh/trimeshio.h"

#include "core/mesh.h"
#include "core/timer.h"
#include "mesh/components.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Times the labelling and cleaning of connected pieces on one mesh and prints the fastest of five
// runs, in milliseconds. The first loop copies the loaded half-edge mesh on each run, measures its
// pieces, derives an area range from them and cleans the copy with it. That range outlives the
// loop: the second loop hands it to the whole clean job, so the two cleaning times answer the same
// request.
int main(int argc, char** argv)
{
    const std::string path =
        argc > 1 ? argv[1] : std::string(QX_SHARED_DATA_DIR) + "/meshes/room-scan-1cm.ply";
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    omp_set_num_threads(threads);

    Quendrix::TriMesh source;
    if (!OpenMesh::IO::read_mesh(source, path)) {
        std::fprintf(stderr, "Could not read %s\n", path.c_str());
        return 1;
    }
    std::printf("mesh: %zu vertices, %zu faces; %d threads\n", source.n_vertices(), source.n_faces(),
                threads);

    const int runs = 5;
    double labelBest = 1e30, cleanBest = 1e30, taskBest = 1e30;
    size_t pieces = 0, keptFaces = 0;
    float minArea = 0.0f, maxArea = 0.0f;
    for (int run = 0; run < runs; ++run) {
        // Cleaning changes the mesh, so a run needs its own copy; the copy is made before the
        // timer starts.
        Quendrix::TriMesh mesh(source);
        std::vector<float> sizes;
        Quendrix::Timer timer;
        Quendrix::computeComponentSizes(&mesh, sizes);
        labelBest = std::min(labelBest, timer.elapsed());

        // Keep what the tool's default would: drop everything below a hundredth of the largest piece.
        maxArea = sizes.back();
        minArea = 0.0f;
        // Relies on sizes ascending, so the last match is the largest area under the limit. With
        // 1, 3, 40 and 500 the limit is 5 and minArea ends as 3; with no small piece it stays 0.
        for (float s : sizes)
            if (s < maxArea / 100)
                minArea = s;
        std::vector<int> parent, counts;
        std::vector<float> areas;
        Quendrix::labelComponents(&mesh, parent, counts, areas);
        // Entries with a count of zero are not pieces and are left out.
        pieces = size_t(std::count_if(counts.begin(), counts.end(), [](int c) { return c > 0; }));

        // Restarts the clock so that the labelling done only for the piece count is not charged to
        // the cleaning.
        timer.elapsed(true);
        Quendrix::cleanTriMesh(&mesh, minArea, maxArea);
        cleanBest = std::min(cleanBest, timer.elapsed());
        keptFaces = mesh.n_faces();
    }

    std::unique_ptr<Quendrix::Mesh> plain(Quendrix::triMeshToMesh(&source));
    for (int run = 0; run < runs; ++run) {
        Quendrix::Timer timer;
        std::unique_ptr<Quendrix::Mesh> cleaned(Quendrix::cleanMeshTask(plain.get(), minArea, maxArea));
        taskBest = std::min(taskBest, timer.elapsed());
    }

    std::printf("pieces: %zu, kept %zu faces with area in (%.1f, %.1f]\n", pieces, keptFaces, minArea,
                maxArea);
    std::printf("label and measure (computeComponentSizes): %.1f ms\n", labelBest);
    std::printf("label and clean (cleanTriMesh): %.1f ms\n", cleanBest);
    std::printf("clean job with conversions (cleanMeshTask): %.1f ms\n", taskBest);
    return 0;
}
