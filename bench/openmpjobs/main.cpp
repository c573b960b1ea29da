// The jobs that run on OpenMP threads, each as the application calls it, timed alone: the mesh
// extraction after a scan (a 256³ volume), the colour refinement from the scan's frames, the depth
// pre-filter and image conversions of the frames' road (100 frames of 640 × 480), the panel's tools
// on a real scan (colour transfer, smoothing, decimation, cleaning, colour adjustment, the texture
// atlas), loading it as File -> Open Mesh does, and hollowing on a closed sphere. Per job the median
// of the runs. Loops take as many threads as the machine can give now, at most --threads (one per
// processor by default); --as-before gives them --threads whatever runs beside them, as they ran
// before. loadtable.sh runs it quiet and beside busy processes.
//
// Usage: openmpjobs [--threads N] [--as-before] [--runs N] [--only JOB] [SCAN.ply]

#include "scanmesh.h"

#include "coloredsphere.h"

#include "core/mesh.h"
#include "core/parallelthreads.h"
#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "mesh/colorrefinement.h"
#include "mesh/colortransfer.h"
#include "mesh/components.h"
#include "mesh/decimation.h"
#include "mesh/meshgeneration.h"
#include "mesh/meshtools.h"
#include "mesh/plyfile.h"
#include "mesh/smoothing.h"
#include "mesh/textureatlas.h"
#include "postprocessing/hollowing.h"
#include "reconstruction/framehandover.h"
#include "reconstruction/trackedsequence.h"
#include "sensors/imagerecorder.h"
#include "sensors/sequenceplayer.h"

#include <QTemporaryDir>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

constexpr int FrameWidth = 640, FrameHeight = 480, Frames = 100;

std::unique_ptr<TypedImage<unsigned short>> depthFrame(int f)
{
    auto depth =
        std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, FrameWidth, FrameHeight, 1, 1);
    for (int y = 0; y < FrameHeight; ++y)
        for (int x = 0; x < FrameWidth; ++x)
            depth->pixels()[y * FrameWidth + x] =
                (x + y + f) % 97 == 0 ? 0
                                      : (unsigned short)(8000 + 20 * std::sin(0.05 * x + 0.1 * f) * (y % 50));
    return depth;
}

/// A volume of the distance to a sphere of 100 voxels' radius, truncated at 8 voxels, with colours.
struct SphereVolume
{
    std::unique_ptr<TypedImage<float>> distance;
    std::unique_ptr<TypedImage<unsigned char>> color;

    SphereVolume()
    {
        const int n = 256;
        distance = std::make_unique<TypedImage<float>>(TypeCode::Float, n, n, n, 1);
        color = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, n, n, n, 3);
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const size_t i = (size_t(z) * n + y) * n + x;
                    const double r = std::sqrt(
                        double((x - 128) * (x - 128) + (y - 128) * (y - 128) + (z - 128) * (z - 128)));
                    distance->pixels()[i] = float(std::clamp(r - 100.0, -8.0, 8.0) / 8.0);
                    for (int c = 0; c < 3; ++c)
                        color->pixels()[3 * i + c] = (unsigned char)(c == 0 ? x : c == 1 ? y : z);
                }
    }
};

/// A plane of 250,000 vertices at 1 m and a played recording of 30 frames that see it, as the
/// colour refinement after a scan meets them.
struct PlaneRecording
{
    QTemporaryDir folder;
    Mesh plane;
    std::unique_ptr<SequencePlayer> player;
    std::unique_ptr<TrackedSequence> store;
    ReconstructionParameters parameters;

    PlaneRecording()
    {
        const int side = 500;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                plane.vertices.emplace_back(-500.0 + 2.0 * i, -500.0 + 2.0 * j, 1000.0);
                plane.normals.emplace_back(0, 0, -1);
                plane.colors.emplace_back(0.5, 0.5, 0.5);
            }
        for (int j = 0; j + 1 < side; ++j)
            for (int i = 0; i + 1 < side; ++i) {
                const int a = j * side + i;
                plane.faces.emplace_back(a, a + 1, a + side);
                plane.faces.emplace_back(a + 1, a + side + 1, a + side);
            }
        plane.normalIndices = plane.colorIndices = plane.faces;

        Eigen::Matrix3d k;
        k << 525, 0, 319.5, 0, 525, 239.5, 0, 0, 1;
        const std::string path = folder.filePath("plane.tvs").toStdString();
        const int frames = 30;
        {
            ImageRecorder recorder(path);
            recorder.open(FrameWidth, FrameHeight, FrameWidth, FrameHeight, &k, &k, nullptr);
            recorder.startWriter();
            TypedImage<unsigned short> depth(TypeCode::UnsignedShort, FrameWidth, FrameHeight, 1, 1);
            TypedImage<unsigned char> color(TypeCode::UnsignedByte, FrameWidth, FrameHeight, 1, 3);
            std::fill(depth.pixels(), depth.pixels() + FrameWidth * FrameHeight, (unsigned short)10000);
            for (int f = 0; f < frames; ++f) {
                std::fill(color.pixels(), color.pixels() + 3 * FrameWidth * FrameHeight,
                          (unsigned char)(8 * f));
                while (recorder.addFrame(&depth, &color, 0, 0) < 0)
                    ; // the queue is full: the writer takes frames as it writes them
            }
            recorder.stop();
            recorder.finish();
        }
        player = std::make_unique<SequencePlayer>();
        player->open(path, false);
        store = std::make_unique<TrackedSequence>(player.get());
        for (int f = 0; f < frames; ++f) {
            TrackedFrame record;
            record.camera(0, 3) = -10.0 * (f - frames / 2);
            record.projection = k * record.camera.topRows<3>();
            store->setFrameInfo(0, f, record);
        }
    }
};

struct Job
{
    const char* name;
    std::function<void()> run;
};

} // namespace

int main(int argc, char** argv)
{
    int threads = 0, runs = 3;
    std::string only, scanPath = std::string(QX_SHARED_DATA_DIR) + "/meshes/room-scan-1cm.ply";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--as-before")
            setParallelThreadsFixed(true);
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (!arg.empty() && arg[0] != '-')
            scanPath = arg;
        else {
            std::fprintf(
                stderr, "usage: openmpjobs [--threads N] [--as-before] [--runs N] [--only JOB] [SCAN.ply]\n");
            return 2;
        }
    }
    if (threads > 0)
        omp_set_num_threads(threads);
    std::unique_ptr<Mesh> scan = QxBench::readScanMesh(scanPath);
    if (!scan) {
        std::fprintf(stderr, "%s: not readable\n", scanPath.c_str());
        return 1;
    }
    std::unique_ptr<Mesh> coarse(decimateMeshTask(scan.get(), 1.0, 20.0, false));
    std::unique_ptr<Mesh> sphere = QxBench::coloredSphere(6);
    std::vector<std::unique_ptr<TypedImage<unsigned short>>> depths;
    for (int f = 0; f < Frames; ++f)
        depths.push_back(depthFrame(f));
    std::unique_ptr<SphereVolume> volume;
    std::unique_ptr<PlaneRecording> recording;
    QTemporaryDir saveFolder;
    QString savedScan;

    const std::vector<Job> jobs = {
        {"mesh extraction",
         [&] {
             if (!volume)
                 volume = std::make_unique<SphereVolume>();
             std::unique_ptr<Mesh> mesh(meshFromCpuVolumes(volume->distance.get(), volume->color.get()));
         }},
        {"colour refinement",
         [&] {
             if (!recording)
                 recording = std::make_unique<PlaneRecording>();
             Mesh plane = recording->plane;
             textureMeshFromFrames(&plane, recording->store.get(), Eigen::Matrix4d::Identity(),
                                   &recording->parameters, nullptr);
         }},
        {"depth pre-filter",
         [&] {
             TypedImage<unsigned short> out(TypeCode::UnsignedShort, FrameWidth, FrameHeight, 1, 1);
             for (const auto& depth : depths)
                 FrameHandover::prefilterDepth(*depth, out);
         }},
        {"image conversions",
         [&] {
             for (const auto& depth : depths) {
                 std::unique_ptr<TypedImage<float>> f(depth->toFloat(true));
                 std::unique_ptr<TypedImage<unsigned char>> bytes(convertUShortTo8Bit(*depth, 0, 20000));
                 f->downsample(2, 2, 1, true);
             }
         }},
        {"colour transfer",
         [&] {
             Mesh target = *coarse;
             transferColors(scan.get(), &target);
         }},
        {"smoothing", [&] { std::unique_ptr<Mesh> smooth(smoothMeshTask(scan.get(), 5)); }},
        {"decimation", [&] { std::unique_ptr<Mesh> fewer(decimateMeshTask(scan.get(), 1.0, 15.0, true)); }},
        {"cleaning", [&] { std::unique_ptr<Mesh> clean(cleanMeshTask(scan.get(), 0.0f, 1e4f)); }},
        {"colour adjustment",
         [&] {
             Mesh copy = *scan;
             for (int k = 0; k < 20; ++k)
                 bakeColorAdjustment(copy, 0.1, 1.2, 0.9);
         }},
        {"texture atlas", [&] { std::unique_ptr<Mesh> textured(createTextureAtlas(*scan, nullptr)); }},
        {"mesh loading",
         [&] {
             if (savedScan.isEmpty()) {
                 savedScan = saveFolder.filePath("scan.tmf");
                 savePLY(*scan, savedScan.toStdString(), true);
             }
             std::unique_ptr<Mesh> loaded(loadMeshJob(savedScan.toStdString()));
         }},
        {"hollowing",
         [&] {
             Mesh copy = *sphere;
             std::unique_ptr<Mesh> shell(hollowMesh(&copy, 8.0, 4.0));
         }},
    };

    std::printf("%d threads; scan %s: %zu vertices, %zu faces\n", omp_get_max_threads(), scanPath.c_str(),
                scan->vertices.size(), scan->faces.size());
    for (const Job& job : jobs) {
        if (!only.empty() && only != job.name)
            continue;
        job.run(); // the first run also builds what the job reads
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            Timer timer;
            job.run();
            times.push_back(timer.elapsed());
        }
        std::sort(times.begin(), times.end());
        std::printf("%-18s median %8.0f ms of %d (%.0f .. %.0f)\n", job.name, times[times.size() / 2], runs,
                    times.front(), times.back());
        std::fflush(stdout);
    }
    return 0;
}
