// scan: reconstructs a recorded sequence with the CPU engine or the OpenCL engine (on the default
// OpenCL device) as the reconstruction loop drives it, prints per-stage medians, frame rate,
// tracking counts and the trajectory error, and writes the mesh as the application saves it.
//
//   scan INPUT [--intrinsics FX,FY,CX,CY] [--volume-size MM] [--resolution N] [--volume-distance MM]
//        [--engine cpu|opencl] [--threads N] [--frames N] [--output MESH.ply] [--json SUMMARY.json]
//   scan --synthetic FOLDER [--frames N]      writes a synthetic image-folder sequence

#include "framesources.h"
#include "synthetic.h"
#include "trajectory.h"

#include "core/mesh.h"
#include "core/reconstructionparameters.h"
#include "core/typedimage.h"
#include "mesh/meshgeneration.h"
#include "mesh/plyfile.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options
{
    std::string input;
    std::string synthetic;
    bool haveIntrinsics = false;
    double fx = 0, fy = 0, cx = 0, cy = 0;
    double volumeSize = 1000.0;
    int resolution = 256;
    double volumeDistance = 1000.0;
    std::string engine = "cpu";
    int threads = 0;
    int frames = 0; // 0 = all
    std::string output = "scan.ply";
    std::string json;
};

[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "scan: " << message << std::endl;
    std::exit(1);
}

double parseNumber(const std::string& option, const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    char rest = 0;
    if (!(in >> value) || in >> rest || !std::isfinite(value))
        fail(option + " expects a number, not \"" + text + "\"");
    return value;
}

int parsePositiveInt(const std::string& option, const std::string& text)
{
    const double value = parseNumber(option, text);
    if (value < 1 || value > 1e9 || value != std::floor(value))
        fail(option + " expects a positive whole number, not \"" + text + "\"");
    return static_cast<int>(value);
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--intrinsics") {
            const std::string text = value();
            std::vector<double> numbers;
            std::stringstream list(text);
            std::string item;
            while (std::getline(list, item, ','))
                numbers.push_back(parseNumber(arg, item));
            if (numbers.size() != 4 || !(numbers[0] > 0) || !(numbers[1] > 0))
                fail("--intrinsics expects FX,FY,CX,CY with positive focal lengths, not \"" + text + "\"");
            o.haveIntrinsics = true;
            o.fx = numbers[0];
            o.fy = numbers[1];
            o.cx = numbers[2];
            o.cy = numbers[3];
        } else if (arg == "--volume-size") {
            o.volumeSize = parseNumber(arg, value());
            if (!(o.volumeSize > 0))
                fail("--volume-size must be positive");
        } else if (arg == "--resolution") {
            o.resolution = parsePositiveInt(arg, value());
            if (o.resolution < 8 || o.resolution > 1024)
                fail("--resolution must lie between 8 and 1024");
        } else if (arg == "--volume-distance") {
            o.volumeDistance = parseNumber(arg, value());
        } else if (arg == "--engine") {
            o.engine = value();
            if (o.engine != "cpu" && o.engine != "opencl")
                fail("unknown engine \"" + o.engine + "\" (cpu or opencl)");
        } else if (arg == "--threads") {
            o.threads = parsePositiveInt(arg, value());
        } else if (arg == "--frames") {
            o.frames = parsePositiveInt(arg, value());
        } else if (arg == "--output") {
            o.output = value();
        } else if (arg == "--json") {
            o.json = value();
        } else if (arg == "--synthetic") {
            o.synthetic = value();
        } else if (arg == "-h" || arg == "--help") {
            std::cout << "usage: scan INPUT [--intrinsics FX,FY,CX,CY] [--volume-size MM] [--resolution N]\n"
                         "            [--volume-distance MM] [--engine cpu|opencl] [--threads N] [--frames N]\n"
                         "            [--output MESH.ply] [--json SUMMARY.json]\n"
                         "       scan --synthetic FOLDER [--frames N]\n";
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-') {
            fail("unknown option " + arg);
        } else if (o.input.empty()) {
            o.input = arg;
        } else {
            fail("more than one input given (" + o.input + ", " + arg + ")");
        }
    }
    if (o.synthetic.empty() && o.input.empty())
        fail("no input given (scan INPUT [options], or scan --help)");
    if (!o.synthetic.empty() && !o.input.empty())
        fail("--synthetic writes a sequence and takes no input");
    return o;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        quoted += c;
    }
    return quoted + "\"";
}

std::string fixed(double value, int decimals)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

/// The engine the loop drives through the common interface, with what only its own type offers.
struct EngineUnderTest
{
    std::unique_ptr<Quendrix::SurfaceReconstruction> engine;
    std::function<Quendrix::ReconstructionStageTimes()> stages;
    std::function<Quendrix::Mesh*()> mesh;
    std::string description;
};

EngineUnderTest makeEngine(const std::string& kind)
{
    EngineUnderTest e;
    if (kind == "cpu") {
        auto* cpu = new Quendrix::SurfaceReconstructionCPU;
        e.engine.reset(cpu);
        e.stages = [cpu] { return cpu->stageTimes(); };
        e.mesh = [cpu] { return Quendrix::generateMesh(*cpu); };
        e.description = "cpu";
        return e;
    }
    Quendrix::SurfaceReconstructionGPU* gpu = nullptr;
    try {
        gpu = new Quendrix::SurfaceReconstructionGPU(); // on the default OpenCL context
    } catch (const std::exception& error) {
        fail(std::string("the OpenCL engine cannot be created: ") + error.what());
    }
    e.engine.reset(gpu);
    // Stage timing waits for the device at the end of every stage, so the figures are the stages'.
    gpu->setStageTiming(true);
    e.stages = [gpu] { return gpu->stageTimes(); };
    e.mesh = [gpu] { return Quendrix::generateMesh(*gpu); };
    const Quendrix::ClDevice* device = gpu->context() ? gpu->context()->device() : nullptr;
    e.description = "opencl on " + (device ? device->name() + " (" + device->vendor() + ")" : std::string("?"));
    return e;
}

} // namespace

int main(int argc, char** argv)
{
    std::cout.imbue(std::locale::classic());
    const Options options = parseOptions(argc, argv);

    if (!options.synthetic.empty()) {
        std::string error;
        const int frames = options.frames > 0 ? options.frames : 60;
        if (!ScanBench::writeSyntheticSequence(options.synthetic, frames, error))
            fail(error);
        std::cout << "wrote " << frames << " synthetic frames to " << options.synthetic
                  << " (volume distance " << ScanBench::kSyntheticDistance << " mm)" << std::endl;
        return 0;
    }

    if (options.threads > 0)
        omp_set_num_threads(options.threads);
    const int threads = omp_get_max_threads();

    std::string error;
    std::unique_ptr<ScanBench::FrameSource> source = ScanBench::openFrameSource(options.input, error);
    if (!source)
        fail(error);

    Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
    if (options.haveIntrinsics) {
        k << options.fx, 0, options.cx, 0, options.fy, options.cy, 0, 0, 1;
    } else if (!ScanBench::readFolderIntrinsics(options.input, k, error)) {
        if (!error.empty())
            fail(error);
        if (!source->intrinsics(k))
            fail("no intrinsics: give --intrinsics FX,FY,CX,CY or put intrinsics.K.txt into the folder");
    }

    const int frameCount =
        options.frames > 0 ? std::min(options.frames, source->frameCount()) : source->frameCount();
    const int width = source->depthWidth(), height = source->depthHeight();
    if (width <= 0 || height <= 0 || source->colorWidth() <= 0 || source->colorHeight() <= 0)
        fail("the input has no image size");

    Quendrix::ReconstructionParameters parameters;
    parameters.setVolumeResolution(options.resolution, options.resolution, options.resolution);
    parameters.setVolumeSize(options.volumeSize, options.volumeSize, options.volumeSize);
    Eigen::Matrix4d volumePose = Eigen::Matrix4d::Identity();
    volumePose(2, 3) = options.volumeDistance;
    parameters.setVolumeTransformation(volumePose);
    parameters.setNumberOfSensors(1);
    parameters.setDepthWidth(0, width);
    parameters.setDepthHeight(0, height);
    parameters.setColorWidth(0, source->colorWidth());
    parameters.setColorHeight(0, source->colorHeight());
    parameters.setDepthIntrinsics(0, k);

    EngineUnderTest underTest = makeEngine(options.engine);
    Quendrix::SurfaceReconstruction& engine = *underTest.engine;
    if (!engine.init(&parameters))
        fail("the engine does not initialise (see the log)");

    std::cout << "input: " << options.input << " (" << source->kind() << ", " << frameCount << " of "
              << source->frameCount() << " frames, " << width << "x" << height << ")\n"
              << "intrinsics: fx " << k(0, 0) << ", fy " << k(1, 1) << ", cx " << k(0, 2) << ", cy "
              << k(1, 2) << "\nvolume: " << options.volumeSize << " mm, " << options.resolution
              << "^3 voxels, centre " << options.volumeDistance << " mm ahead; " << threads << " threads\n"
              << "engine: " << underTest.description << std::endl;

    Quendrix::TypedImage<unsigned short> depth(Quendrix::TypeCode::UnsignedShort, width, height, 1, 1);
    Quendrix::TypedImage<unsigned char> color(Quendrix::TypeCode::UnsignedByte, source->colorWidth(),
                                              source->colorHeight(), 1, 3);

    // The reconstruction loop's rules: every frame counts as tracked at the start; a frame is
    // fused only while the counter of consecutive tracked frames stands at five; a lost frame
    // makes the next one start from the last fully tracked pose.
    bool trackedFlag = true;
    int trackedCounter = 5;
    Eigen::Matrix4f lastTrackedPose = Eigen::Matrix4f::Identity();
    int tracked = 0, lost = 0;
    std::vector<double> frameMs, filterMs, icpMs, integrationMs, predictionMs;
    std::vector<Eigen::Matrix4d> poses;
    std::vector<char> posed;
    double totalMs = 0.0;
    for (int f = 0; f < frameCount; ++f) {
        if (!source->read(f, depth, color))
            fail("frame " + std::to_string(f) + " does not read");
        const Clock::time_point start = Clock::now();
        int result;
        if (!trackedFlag) {
            engine.setPose(lastTrackedPose);
            result = engine.processFrame(&depth, &color, &k, nullptr, nullptr, false, nullptr, false, nullptr,
                                         false);
            trackedCounter = 0;
        } else {
            result = engine.processFrame(&depth, &color, &k, nullptr, nullptr, true, nullptr,
                                         trackedCounter >= 5, nullptr, false);
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (result < 0)
            fail("frame " + std::to_string(f) + ": the engine failed with code " + std::to_string(result));
        totalMs += ms;
        frameMs.push_back(ms);
        const Quendrix::ReconstructionStageTimes times = underTest.stages();
        filterMs.push_back(times.filter);
        icpMs.push_back(times.icp);
        integrationMs.push_back(times.integrate);
        predictionMs.push_back(times.raycast);
        if (result == 1) {
            trackedFlag = false;
            trackedCounter = 0;
            ++lost;
        } else {
            trackedCounter = std::min(trackedCounter + 1, 5);
            trackedFlag = true;
            ++tracked;
            if (trackedCounter == 5)
                lastTrackedPose = engine.getPose();
        }
        poses.push_back(engine.getPose().cast<double>());
        posed.push_back(1);
    }

    const Clock::time_point meshStart = Clock::now();
    std::unique_ptr<Quendrix::Mesh> mesh(underTest.mesh());
    const double meshMs = std::chrono::duration<double, std::milli>(Clock::now() - meshStart).count();
    if (!mesh)
        fail("the mesh extraction failed");

    int ateFrames = 0;
    const double ate =
        source->groundTruth().validCount() > 0
            ? ScanBench::absoluteTrajectoryError(poses, posed, source->groundTruth(), ateFrames)
            : -1.0;
    const double fps = totalMs > 0.0 ? 1000.0 * frameCount / totalMs : 0.0;

    std::cout << "frames " << frameCount << ", tracked " << tracked << ", lost " << lost << "\n"
              << "ms per frame (median) " << fixed(median(frameMs), 1) << ", " << fixed(fps, 1) << " fps\n"
              << "ms per stage (median): filter " << fixed(median(filterMs), 1) << ", icp "
              << fixed(median(icpMs), 1) << ", integration " << fixed(median(integrationMs), 1)
              << ", prediction " << fixed(median(predictionMs), 1) << "\n";
    if (ate >= 0.0)
        std::cout << "ATE RMSE " << fixed(ate, 2) << " mm over " << ateFrames << " frames\n";
    else
        std::cout << "ATE: no ground truth\n";
    std::cout << "mesh: " << mesh->vertices.size() << " vertices, " << mesh->faces.size() << " faces ("
              << fixed(meshMs, 0) << " ms)" << std::endl;

    if (!options.output.empty()) {
        if (mesh->faces.empty())
            fail("the volume holds no surface: nothing to write to " + options.output);
        if (!Quendrix::savePLY(*mesh, options.output, true))
            fail("cannot write " + options.output);
        std::cout << "wrote " << options.output << std::endl;
    }

    if (!options.json.empty()) {
        std::ofstream json(options.json, std::ios::binary | std::ios::trunc);
        json.imbue(std::locale::classic());
        json << "{\n"
             << "  \"input\": " << jsonString(options.input) << ",\n"
             << "  \"engine\": " << jsonString(options.engine) << ",\n"
             << "  \"device\": " << jsonString(underTest.description) << ",\n"
             << "  \"frames\": " << frameCount << ",\n"
             << "  \"tracked\": " << tracked << ",\n"
             << "  \"lost\": " << lost << ",\n"
             << "  \"fps\": " << fixed(fps, 3) << ",\n"
             << "  \"ms_per_frame\": " << fixed(median(frameMs), 3) << ",\n"
             << "  \"ms_per_stage\": {\"filter\": " << fixed(median(filterMs), 3)
             << ", \"icp\": " << fixed(median(icpMs), 3)
             << ", \"integration\": " << fixed(median(integrationMs), 3)
             << ", \"prediction\": " << fixed(median(predictionMs), 3) << "},\n"
             << "  \"ate_rmse_mm\": " << (ate >= 0.0 ? fixed(ate, 3) : std::string("null")) << ",\n"
             << "  \"ate_frames\": " << ateFrames << ",\n"
             << "  \"threads\": " << threads << ",\n"
             << "  \"resolution\": " << options.resolution << ",\n"
             << "  \"volume_size_mm\": " << fixed(options.volumeSize, 3) << ",\n"
             << "  \"volume_distance_mm\": " << fixed(options.volumeDistance, 3) << ",\n"
             << "  \"mesh_ms\": " << fixed(meshMs, 3) << ",\n"
             << "  \"vertices\": " << mesh->vertices.size() << ",\n"
             << "  \"faces\": " << mesh->faces.size() << "\n"
             << "}\n";
        json.close();
        if (json.fail())
            fail("cannot write " + options.json);
    }
    engine.release();
    return 0;
}
