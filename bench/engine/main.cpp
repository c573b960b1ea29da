// engine_bench [--engine cpu|opencl] [--frames N] [--resolution N] [--size WxH] [--no-color] [--threads N]
//              [--volume MM]
// Renders a synthetic desk scene along a camera path and runs the full frame step (filter, 3-level
// ICP, integration, prediction) of the CPU engine or of the OpenCL engine on the default OpenCL
// device on every frame; prints per-stage medians in ms, frames per second and the tracking error
// against the rendered poses.
#include "syntheticscene.h"

#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

double minimum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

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
    std::fprintf(stderr, "engine_bench: %s\nusage: engine_bench [--engine cpu|opencl] [--frames N] [--resolution N] "
                         "[--size WxH] [--no-color] [--threads N] [--volume MM]\n",
                 message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 40, resolution = 256, width = 640, height = 480, threads = 0;
    double volume = 1000.0;
    bool color = true;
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
        else
            return usage(("unknown option " + arg).c_str());
    }
    if (frames < 2 || resolution < 8 || width < 32 || height < 32 || !(volume > 0.0))
        return usage("bad option value");
    if (threads > 0)
        omp_set_num_threads(threads);

    QxSynthetic::Camera camera;
    camera.width = width;
    camera.height = height;
    camera.fx = camera.fy = 525.0 * width / 640.0;
    camera.cx = 0.5 * width - 0.5;
    camera.cy = 0.5 * height - 0.5;
    const QxSynthetic::Scene scene = QxSynthetic::deskScene(0.8 * volume);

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
        truth.push_back(QxSynthetic::rigidPose(Eigen::Vector3d(0.002 * t, 0.004 * t, -0.001 * t),
                                               Eigen::Vector3d(-2.5 * t, 0.8 * t, -1.2 * t)) *
                        start);
        depths.push_back(scene.renderDepth(camera, truth.back()));
        colors.push_back(scene.renderColor(camera, truth.back()));
    }

    std::unique_ptr<SurfaceReconstruction> engineOwner;
    std::function<ReconstructionStageTimes()> stagesOf;
    std::string device = "cpu";
    if (engineKind == "cpu") {
        auto* cpu = new SurfaceReconstructionCPU;
        engineOwner.reset(cpu);
        stagesOf = [cpu] { return cpu->stageTimes(); };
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
    int tracked = 0;
    double worstMm = 0.0;
    for (int i = 0; i < frames; ++i) {
        const std::clock_t cpuStart = std::clock();
        const int result = engine.processFrame(depths[i].get(), colors[i].get(), nullptr, nullptr, nullptr, true,
                                               nullptr, true, nullptr, false);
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
        }
        const Eigen::Matrix4d pose = engine.getPose().cast<double>();
        const Eigen::Vector3d c = -pose.topLeftCorner<3, 3>().transpose() * pose.topRightCorner<3, 1>();
        const Eigen::Vector3d ct = -truth[i].topLeftCorner<3, 3>().transpose() * truth[i].topRightCorner<3, 1>();
        worstMm = std::max(worstMm, (c - ct).norm());
    }

    const double ms = median(total);
    std::printf("engine %s, threads %d, %dx%d, %d^3 voxels over %.0f mm, colour %s, init %.1f ms\n", device.c_str(),
                omp_get_max_threads(), width, height, resolution, volume, color ? "on" : "off", initMs);
    std::printf("median ms per frame: filter %.2f  icp %.2f  integration %.2f  prediction %.2f  total %.2f\n",
                median(filter), median(icp), median(integrate), median(raycast), ms);
    std::printf("fastest ms per frame: filter %.2f  icp %.2f  integration %.2f  prediction %.2f  total %.2f\n",
                minimum(filter), minimum(icp), minimum(integrate), minimum(raycast), minimum(total));
    std::printf("fps %.1f  tracked %d of %d  worst camera error %.2f mm  (processor time %.1f ms per frame)\n",
                ms > 0.0 ? 1000.0 / ms : 0.0, tracked, frames, worstMm, median(cpu));
    engine.release();
    return 0;
}
