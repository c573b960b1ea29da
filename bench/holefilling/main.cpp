// Fill holes on scans, as the panel's job runs it: per PLY file the solver time, the result's faces,
// the edges used by one face (open) or by more than two, the faces the half-edge form refuses and
// whether the panel's closed check passes, and in how many of the runs the result was closed; with
// a hollowing voxel, the same of the hollowed result; with --again, the filled result filled once
// more, with the change of its volume and of its box against the solver's cell.
// --decimate and --crop make the scan coarser or cut a piece out of it first, as the panel's tools do.
// The solver runs as the application runs it: in its own program, on the threads the machine can give
// it now (at most --threads, one per processor by default: all on a quiet machine, half of those that
// other work leaves beside it), waiting threads spinning only briefly before they sleep; each fill
// logs its count.
// --all-threads gives it --threads threads whatever runs beside it, --defaults the OpenMP runtime's
// and malloc's defaults (waiting threads spin a while first, small pages); both together run it as
// fills ran before.
// loadtable.sh runs it beside busy processes.
// Usage: holefilling [--resolution N] [--runs N] [--threads N] [--all-threads] [--defaults]
//                    [--hollow VOXEL_MM] [--again] [--decimate MM] [--crop CX,CY,CZ,EX,EY,EZ] MESH.ply...

#include "scanmesh.h"

#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "core/timer.h"
#include "mesh/components.h"
#include "mesh/cropping.h"
#include "mesh/decimation.h"
#include "mesh/holefilling.h"
#include "mesh/meshconversion.h"
#include "mesh/meshnormals.h"
#include "postprocessing/hollowing.h"

#include <Eigen/Geometry>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Quendrix;

namespace {

struct Shape
{
    int open = 0, crowded = 0, refused = 0;
    bool closed = false;
};

Shape shapeOf(const Mesh& mesh)
{
    Shape s;
    std::map<std::pair<int, int>, int> uses;
    for (const Eigen::Vector3i& f : mesh.faces)
        for (int k = 0; k < 3; ++k)
            ++uses[std::minmax(f[k], f[(k + 1) % 3])];
    for (const auto& u : uses) {
        s.open += u.second == 1;
        s.crowded += u.second > 2;
    }
    std::vector<int> triangleOfFace;
    std::unique_ptr<TriMesh> tri(meshToTriMesh(&mesh, &triangleOfFace));
    s.refused = int(std::count(triangleOfFace.begin(), triangleOfFace.end(), -1));
    s.closed = tri && s.refused == 0 && isClosedMesh(tri.get());
    return s;
}

double volumeOf(const Mesh& mesh)
{
    double sum = 0;
    for (const Eigen::Vector3i& f : mesh.faces)
        sum +=
            mesh.vertices[size_t(f[0])].dot(mesh.vertices[size_t(f[1])].cross(mesh.vertices[size_t(f[2])]));
    return sum / 6;
}

void print(const char* what, const Mesh& mesh)
{
    const Shape s = shapeOf(mesh);
    std::printf(
        "  %-8s %9zu faces, %6d open edges, %5d edges of more than two faces, %5d faces refused: %s\n", what,
        mesh.faces.size(), s.open, s.crowded, s.refused, s.closed ? "closed" : "not closed");
}

} // namespace

int main(int argc, char** argv)
{
    int resolution = 256, runs = 1, threads = 0;
    double hollowVoxel = 0, decimate = 0;
    bool again = false;
    std::vector<double> crop;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--resolution" && i + 1 < argc)
            resolution = std::atoi(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (arg == "--again")
            again = true;
        else if (arg == "--all-threads")
            setParallelThreadsFixed(true);
        else if (arg == "--defaults") {
            // The solver's program takes both from its environment; the runtime's default is about
            // 300,000 spins before a thread sleeps.
            setenv("GOMP_SPINCOUNT", "300000", 1);
            setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=0", 1);
        } else if (arg == "--hollow" && i + 1 < argc)
            hollowVoxel = std::atof(argv[++i]);
        else if (arg == "--decimate" && i + 1 < argc)
            decimate = std::atof(argv[++i]);
        else if (arg == "--crop" && i + 1 < argc) {
            std::istringstream values(argv[++i]);
            for (double v; values >> v; values.ignore())
                crop.push_back(v);
        } else
            files.push_back(arg);
    }
    if (files.empty()) {
        std::fprintf(
            stderr,
            "usage: holefilling [--resolution N] [--runs N] [--threads N] [--all-threads] [--defaults]\n"
            "                   [--hollow VOXEL_MM] [--again] [--decimate MM] [--crop CX,CY,CZ,EX,EY,EZ]\n"
            "                   MESH.ply...\n");
        return 2;
    }
    PoissonReconstruction::Options options = holeFillingOptions(Eigen::Vector3i::Constant(resolution));
    if (threads > 0)
        options.threads = threads;
    std::printf("depth %d, %d solver threads\n", options.depth, options.threads);
    for (const std::string& file : files) {
        std::unique_ptr<Mesh> scan = QxBench::readScanMesh(file);
        if (!scan) {
            std::printf("%s: not readable, skipped\n", file.c_str());
            continue;
        }
        if (decimate > 0) {
            scan.reset(decimateMeshTask(scan.get(), 1.0, decimate, true));
            if (scan)
                computeNormals(*scan);
        }
        if (scan && crop.size() == 6) {
            cropMeshTask(scan.get(), Eigen::Vector3d(crop[0], crop[1], crop[2]),
                         Eigen::Vector3d(crop[3], crop[4], crop[5]), Eigen::Matrix4d::Identity());
            computeNormals(*scan);
        }
        if (!scan || scan->faces.empty()) {
            std::printf("%s: nothing left to fill\n", file.c_str());
            continue;
        }
        scan->updateBoundingBox();
        std::printf("%s: %zu vertices, box %.0f x %.0f x %.0f mm from (%.0f, %.0f, %.0f)\n", file.c_str(),
                    scan->vertices.size(), scan->bboxExtent.x(), scan->bboxExtent.y(), scan->bboxExtent.z(),
                    scan->bboxMin.x(), scan->bboxMin.y(), scan->bboxMin.z());
        print("scan", *scan);
        std::unique_ptr<Mesh> filled;
        std::vector<double> times;
        int closedRuns = 0;
        for (int run = 0; run < runs; ++run) {
            Timer timer;
            bool closed = false;
            filled.reset(fillHoles(scan.get(), options, &closed));
            times.push_back(timer.elapsed());
            closedRuns += closed;
        }
        std::sort(times.begin(), times.end());
        if (!filled) {
            std::printf("  fill holes failed\n");
            continue;
        }
        std::printf("  fill holes: median %.0f ms of %d (%.0f .. %.0f)\n", times[times.size() / 2], runs,
                    times.front(), times.back());
        print("filled", *filled);
        std::printf("  closed in %d of %d runs\n", closedRuns, runs);
        if (again) {
            filled->updateBoundingBox();
            bool closed = false;
            Timer timer;
            std::unique_ptr<Mesh> twice(fillHoles(filled.get(), options, &closed));
            const double againMs = timer.elapsed();
            if (!twice) {
                std::printf("  filled again: failed\n");
            } else {
                twice->updateBoundingBox();
                const double cell =
                    options.scale * filled->bboxExtent.maxCoeff() / double(1 << options.depth);
                const Eigen::Vector3d low = twice->bboxMin - filled->bboxMin,
                                      high = (twice->bboxMin + twice->bboxExtent) -
                                             (filled->bboxMin + filled->bboxExtent);
                std::printf("  filled again in %.0f ms: %s, volume %.1f dm3 -> %.1f dm3 (%+.2f %%), box %.0f "
                            "x %.0f x "
                            "%.0f mm -> "
                            "%.0f x %.0f x %.0f mm, faces moved out by at most %.2f cells of %.2f mm\n",
                            againMs, closed ? "closed" : "open", volumeOf(*filled) / 1e6,
                            volumeOf(*twice) / 1e6, 100 * (volumeOf(*twice) / volumeOf(*filled) - 1),
                            filled->bboxExtent.x(), filled->bboxExtent.y(), filled->bboxExtent.z(),
                            twice->bboxExtent.x(), twice->bboxExtent.y(), twice->bboxExtent.z(),
                            std::max(low.cwiseAbs().maxCoeff(), high.cwiseAbs().maxCoeff()) / cell, cell);
            }
        }
        if (hollowVoxel > 0) {
            Mesh copy(*filled);
            std::unique_ptr<Mesh> shell(hollowMesh(&copy, std::max(4.0, hollowVoxel), hollowVoxel));
            if (shell)
                print("hollowed", *shell);
            else
                std::printf("  hollowing failed\n");
        }
    }
    return 0;
}
