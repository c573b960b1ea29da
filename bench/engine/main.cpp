// engine_bench [--engine cpu|opencl] [--frames N] [--resolution N] [--size WxH] [--no-color] [--threads N]
//              [--volume MM] [--checksum] [--plain]
// Renders a synthetic desk scene along a camera path and runs the full frame step (filter, 3-level
// ICP, integration, prediction) of the CPU engine or of the OpenCL engine on the default OpenCL
// device on every frame; prints per-stage medians in ms, frames per second and the tracking error
// against the rendered poses. --checksum prints a hash of the final volumes and pose, which stays the
// same for any thread count; --plain runs the CPU engine's plain loops (no culling, skipping,
// tables or SIMD), which must give the same hash. Without --threads the CPU engine chooses its
// thread count itself.
#include "sensors/syntheticscene.h"

#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/climage.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

/// FNV-1a over bytes, chained.
std::uint64_t hashBytes(const void* data, size_t size, std::uint64_t h = 1469598103934665603ull)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

template <typename T> std::uint64_t hashImage(const TypedImage<T>* image, std::uint64_t h)
{
    return image ? hashBytes(image->pixels(), static_cast<size_t>(image->byteSize()), h) : h;
}

std::uint64_t hashClImage(const ClImage* image, std::uint64_t h)
{
    if (!image)
        return h;
    std::vector<unsigned char> bytes(static_cast<size_t>(image->byteSize()));
    if (!image->read(bytes.data(), 0, 0, true))
        return 0;
    return hashBytes(bytes.data(), bytes.size(), h);
}

double minimum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int usage(const char* message)
{
    std::fprintf(stderr,
                 "engine_bench: %s\nusage: engine_bench [--engine cpu|opencl] [--frames N] [--resolution N] "
                 "[--size WxH] [--no-color] [--threads N] [--volume MM] [--checksum] [--plain]\n",
                 message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 40, resolution = 256, width = 640, height = 480, threads = 0;
    double volume = 1000.0;
    bool color = true;
    bool checksum = false;
    bool plain = false;
    std::string engineKind = "cpu";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--engine" && hasValue) {
            engineKind = argv[++i];
            if (engineKind != "cpu" && engineKind != "opencl")
                return usage("--engine takes cpu or opencl");
        } else if (arg == "--frames" && hasValue)
            frames = std::atoi(argv[++i]);
        else if (arg == "--resolution" && hasValue)
            resolution = std::atoi(argv[++i]);
        else if (arg == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2)
                return usage("bad --size");
        } else if (arg == "--threads" && hasValue)
            threads = std::atoi(argv[++i]);
        else if (arg == "--volume" && hasValue)
            volume = std::atof(argv[++i]);
        else if (arg == "--no-color")
            color = false;
        else if (arg == "--checksum")
            checksum = true;
        else if (arg == "--plain")
            plain = true;
        else
            return usage(("unknown option " + arg).c_str());
    }
    if (frames < 2 || resolution < 8 || width < 32 || height < 32 || !(volume > 0.0))
        return usage("bad option value");

    Synthetic::Camera camera;
    camera.width = width;
    camera.height = height;
    camera.fx = camera.fy = 525.0 * width / 640.0;
    camera.cx = 0.5 * width - 0.5;
    camera.cy = 0.5 * height - 0.5;
    const Synthetic::Scene scene = Synthetic::deskScene(0.8 * volume);

    ReconstructionParameters params;
    params.setVolumeResolution(resolution, resolution, resolution);
    params.setVolumeSize(volume, volume, volume);
    Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
    start(2, 3) = volume;
    params.setVolumeTransformation(start);
    params.setColorVolume(color);
    params.setNumberOfSensors(1);
    params.setDepthWidth(0, width);
    params.setDepthHeight(0, height);
    params.setColorWidth(0, width);
    params.setColorHeight(0, height);
    params.setDepthIntrinsics(0, camera.K());

    std::printf("rendering %d frames %dx%d ...\n", frames, width, height);
    std::vector<Eigen::Matrix4d> truth;
    std::vector<std::unique_ptr<TypedImage<unsigned short>>> depths;
    std::vector<std::unique_ptr<TypedImage<unsigned char>>> colors;
    for (int i = 0; i < frames; ++i) {
        // About 3 mm and 0.3 degrees per frame.
        const double t = i;
        truth.push_back(Synthetic::rigidPose(Eigen::Vector3d(0.002 * t, 0.004 * t, -0.001 * t),
                                             Eigen::Vector3d(-2.5 * t, 0.8 * t, -1.2 * t)) *
                        start);
        depths.push_back(scene.renderDepth(camera, truth.back()));
        colors.push_back(scene.renderColor(camera, truth.back()));
    }

    std::unique_ptr<SurfaceReconstruction> engineOwner;
    std::function<ReconstructionStageTimes()> stagesOf;
    std::function<std::uint64_t()> volumeHash;
    std::function<int()> threadsOf = [] { return omp_get_max_threads(); };
    std::function<double()> waitShareOf = [] { return 0.0; };
    if (threads > 0)
        omp_set_num_threads(threads); // the OpenCL engine's host work
    std::string device = "cpu";
    if (engineKind == "cpu") {
        auto* cpu = new SurfaceReconstructionCPU;
        engineOwner.reset(cpu);
        cpu->setThreadCount(threads);
        cpu->setAccelerated(!plain);
        threadsOf = [cpu] { return cpu->threadCount(); };
        waitShareOf = [cpu] { return cpu->threads().waitShare(); };
        stagesOf = [cpu] { return cpu->stageTimes(); };
        volumeHash = [cpu] {
            std::uint64_t h = hashImage(cpu->tsdfVolume(), 1469598103934665603ull);
            h = hashImage(cpu->weightVolume(), h);
            h = hashImage(cpu->colorVolume(), h);
            return hashImage(cpu->colorWeightVolume(), h);
        };
    } else {
        SurfaceReconstructionGPU* gpu = nullptr;
        try {
            gpu = new SurfaceReconstructionGPU(); // on the default OpenCL context
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine_bench: the OpenCL engine cannot be created: %s\n", e.what());
            return 1;
        }
        engineOwner.reset(gpu);
        gpu->setStageTiming(true); // waits for the device after every stage
        stagesOf = [gpu] { return gpu->stageTimes(); };
        volumeHash = [gpu] {
            std::uint64_t h = hashClImage(gpu->tsdfVolume(), 1469598103934665603ull);
            h = hashClImage(gpu->weightVolume(), h);
            h = hashClImage(gpu->colorVolume(), h);
            return hashClImage(gpu->colorWeightVolume(), h);
        };
        if (gpu->context() && gpu->context()->device())
            device = "opencl on " + gpu->context()->device()->name();
    }
    SurfaceReconstruction& engine = *engineOwner;
    Timer initTimer;
    if (!engine.init(&params)) {
        std::fprintf(stderr, "engine_bench: the engine could not be initialised\n");
        return 1;
    }
    const double initMs = initTimer.elapsed();

    std::vector<double> filter, raycast, icp, integrate, total, cpu;
    int fewestThreads = 1 << 20, mostThreads = 0;
    std::vector<double> waitShares;
    int tracked = 0;
    double worstMm = 0.0;
    for (int i = 0; i < frames; ++i) {
        const std::clock_t cpuStart = std::clock();
        const int result = engine.processFrame(depths[i].get(), colors[i].get(), nullptr, nullptr, nullptr,
                                               true, nullptr, true, nullptr, false);
        if (result < 0) {
            std::fprintf(stderr, "engine_bench: frame %d failed with %d\n", i, result);
            return 1;
        }
        tracked += result == 0;
        const ReconstructionStageTimes st = stagesOf();
        if (i > 0) { // the first frame is fused without tracking
            filter.push_back(st.filter);
            raycast.push_back(st.raycast);
            icp.push_back(st.icp);
            integrate.push_back(st.integrate);
            total.push_back(st.total);
            cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
            fewestThreads = std::min(fewestThreads, threadsOf());
            waitShares.push_back(waitShareOf());
            mostThreads = std::max(mostThreads, threadsOf());
        }
        const Eigen::Matrix4d pose = engine.getPose().cast<double>();
        const Eigen::Vector3d c = -pose.topLeftCorner<3, 3>().transpose() * pose.topRightCorner<3, 1>();
        const Eigen::Vector3d ct =
            -truth[i].topLeftCorner<3, 3>().transpose() * truth[i].topRightCorner<3, 1>();
        worstMm = std::max(worstMm, (c - ct).norm());
    }

    const double ms = median(total);
    const std::string threadText =
        threads > 0 ? std::to_string(threads)
        : fewestThreads == mostThreads
            ? "automatic " + std::to_string(mostThreads)
            : "automatic " + std::to_string(fewestThreads) + ".." + std::to_string(mostThreads);
    char loadText[64];
    std::snprintf(loadText, sizeof(loadText), " (its threads waited %.0f %% of the time for a core)",
                  100.0 * median(waitShares));
    std::printf("engine %s%s, threads %s%s, %dx%d, %d^3 voxels over %.0f mm, colour %s, init %.1f ms\n",
                device.c_str(), plain ? " (plain loops)" : "", threadText.c_str(),
                threads > 0 || engineKind != "cpu" ? "" : loadText, width, height, resolution, volume,
                color ? "on" : "off", initMs);
    std::printf("median ms per frame: filter %.2f  icp %.2f  integration %.2f  prediction %.2f  total %.2f\n",
                median(filter), median(icp), median(integrate), median(raycast), ms);
    std::printf(
        "fastest ms per frame: filter %.2f  icp %.2f  integration %.2f  prediction %.2f  total %.2f\n",
        minimum(filter), minimum(icp), minimum(integrate), minimum(raycast), minimum(total));
    std::printf(
        "fps %.1f  tracked %d of %d  worst camera error %.2f mm  (processor time %.1f ms per frame)\n",
        ms > 0.0 ? 1000.0 / ms : 0.0, tracked, frames, worstMm, median(cpu));
    if (checksum) {
        const Eigen::Matrix4f pose = engine.getPose();
        std::printf("checksum volumes %016llx pose %016llx\n", static_cast<unsigned long long>(volumeHash()),
                    static_cast<unsigned long long>(hashBytes(pose.data(), sizeof(float) * 16)));
    }
    engine.release();
    return 0;
}
