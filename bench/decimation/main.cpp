// The panel's decimation (maximum edge 15 mm, colours preserved) on a real scan and on the generated
// closed, coloured 1.3 M-face sphere of bench/postprocessing, one run each: the time of every stage
// (conversion to the half-edge mesh, decimation, conversion back, colour transfer) and the face
// counts. Repeat the whole program to get medians. Block faces 0 decimates in one piece, as before
// the blocks.
// Usage: decimation [scan.ply] [sphere subdivisions] [threads] [block faces]

#include "scanmesh.h"

#include "coloredsphere.h"

#include "core/mesh.h"
#include "core/timer.h"
#include "mesh/colortransfer.h"
#include "mesh/decimation.h"
#include "mesh/meshconversion.h"
#include "mesh/trimesh.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Quendrix;

namespace {

void decimate(const char* name, const Mesh& original, size_t blockFaces)
{
    Timer stage;
    Timer total;
    std::unique_ptr<TriMesh> tri(meshToTriMesh(&original));
    const double toTri = stage.elapsed(true);
    DecimationCounts counts;
    decimateTriMesh(tri.get(), 1.0, 15.0, true, blockFaces, &counts);
    const double decimation = stage.elapsed(true);
    std::unique_ptr<Mesh> result(triMeshToMesh(tri.get()));
    tri.reset();
    const double toMesh = stage.elapsed(true);
    transferColors(&original, result.get());
    const double transfer = stage.elapsed(true);
    std::printf("%-6s %zu -> %zu faces in %.2f s: to half-edge %.2f s, decimation %.2f s, back %.2f s, "
                "colour transfer %.2f s\n"
                "       %d blocks, %zu collapses in them, %zu on the whole mesh\n",
                name, original.faces.size(), result->faces.size(), total.elapsed() / 1000.0, toTri / 1000.0,
                decimation / 1000.0, toMesh / 1000.0, transfer / 1000.0, counts.blocks, counts.blockCollapses,
                counts.wholeCollapses);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string scanPath =
        argc > 1 ? argv[1] : std::string(QX_SHARED_DATA_DIR) + "/meshes/room-scan-1cm.ply";
    const int subdivisions = argc > 2 ? std::atoi(argv[2]) : 8;
    if (argc > 3)
        omp_set_num_threads(std::max(1, std::atoi(argv[3])));
    const size_t blockFaces = argc > 4 ? size_t(std::max(0, std::atoi(argv[4]))) : decimationBlockFaces;
    std::printf("%d OpenMP threads, blocks of at most %zu faces\n", omp_get_max_threads(), blockFaces);

    if (std::unique_ptr<Mesh> scan = QxBench::readScanMesh(scanPath))
        decimate("scan", *scan, blockFaces);
    else
        std::printf("scan: %s not readable, skipped\n", scanPath.c_str());
    if (subdivisions > 0)
        decimate("sphere", *QxBench::coloredSphere(subdivisions), blockFaces);
    return 0;
}
