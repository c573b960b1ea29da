/*
 * Runs one recorded sequence through a reconstruction engine and measures it. runScan opens the
 * source, settles the camera matrix and has makeEngine build the CPU or OpenCL engine behind one
 * interface. The frame loop feeds the frames in and carries the tracking state from one to the
 * next; afterwards come mesh, trajectory error, printed figures and the optional files. The engine
 * has to be initialised with complete parameters before the first frame and is released only once
 * the mesh is extracted. Failures detected here leave as ScanError.
 */
#include "scanrun.h"

#include "framesources.h"
#include "trajectory.h"

#include "figures.h"

#include "core/image.h"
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
#include <fstream>
#include <functional>
#include <iomanip>
#include <locale>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

namespace ScanBench {

namespace {

using Clock = std::chrono::steady_clock;
using QxBench::fixed;
using QxBench::median;

// Quotes a text for the JSON summary: a quote or backslash gets a backslash in front, and control
// characters are dropped rather than escaped, so a\b turns into "a\\b" and a tab disappears.
std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        // Without the cast, bytes of UTF-8 text from 0x80 up would be negative where char is
        // signed and would be dropped too.
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        quoted += c;
    }
    return quoted + "\"";
}

/// The engine the loop drives through the common interface, with what only its own type offers.
struct EngineUnderTest
{
    std::unique_ptr<Quendrix::SurfaceReconstruction> engine;
    // stages and mesh hold a plain pointer to the object owned by engine, so they may be called
    // only while engine keeps it.
    std::function<Quendrix::ReconstructionStageTimes()> stages;
    // The caller owns the returned mesh; runScan puts it straight into a unique_ptr.
    std::function<Quendrix::Mesh*()> mesh;
    std::string description;
};

// Every kind other than "cpu" gives the OpenCL engine, so the name has to be checked beforehand,
// as parseOptions does. The lambdas capture the concrete type, because afterwards only the common
// base is visible.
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
        // Rethrown as ScanError, the only type main catches, so a failed construction ends with a
        // message.
        throw ScanError(std::string("the OpenCL engine cannot be created: ") + error.what());
    }
    e.engine.reset(gpu);
    // Stage timing waits for the device at the end of every stage, so the figures are the stages'.
    gpu->setStageTiming(true);
    e.stages = [gpu] { return gpu->stageTimes(); };
    e.mesh = [gpu] { return Quendrix::generateMesh(*gpu); };
    const Quendrix::ClDevice* device = gpu->context() ? gpu->context()->device() : nullptr;
    e.description =
        "opencl on " + (device ? device->name() + " (" + device->vendor() + ")" : std::string("?"));
    return e;
}

} // namespace

void checkVolume(const ScanOptions& options)
{
    // The colour volume is one image of three bytes per voxel.
    const int n = options.resolution;
    // At 894 the volume needs 894^3 * 3 = 2143550952 elements, just below 2^31 - 1 = 2147483647;
    // at 895 it would need 2150752125.
    if (!Quendrix::Image::isValidSize(n, n, n, 3))
        throw ScanError("--resolution " + std::to_string(n) + ": a colour volume of " + std::to_string(n) +
                        "^3 voxels would exceed the largest image (2^31 - 1 elements); use at most 894");
}

ScanReport runScan(const ScanOptions& options, std::ostream& out)
{
    checkVolume(options);
    ScanReport report;
    // The number is set before it is read back, so threads is the one in force; without --threads
    // OpenMP's default stays.
    if (options.threads > 0)
        omp_set_num_threads(options.threads);
    const int threads = omp_get_max_threads();

    std::string error;
    std::unique_ptr<FrameSource> source = openFrameSource(options.input, error);
    if (!source)
        throw ScanError(error);

    Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
    // The command line wins over intrinsics.K.txt, which wins over the matrix stored with the
    // source. A file that exists but is unusable stops the run instead of falling through, since
    // it sets error. For a .tvs input there is no such file below the path, so the source is
    // asked.
    if (options.haveIntrinsics) {
        k << options.fx, 0, options.cx, 0, options.fy, options.cy, 0, 0, 1;
    } else if (!readFolderIntrinsics(options.input, k, error)) {
        if (!error.empty())
            throw ScanError(error);
        if (!source->intrinsics(k))
            throw ScanError(
                "no intrinsics: give --intrinsics FX,FY,CX,CY or put intrinsics.K.txt into the folder");
    }

    const int frameCount =
        options.frames > 0 ? std::min(options.frames, source->frameCount()) : source->frameCount();
    const int width = source->depthWidth(), height = source->depthHeight();
    if (width <= 0 || height <= 0 || source->colorWidth() <= 0 || source->colorHeight() <= 0)
        throw ScanError("the input has no image size");

    // Declared before the engine and thus destroyed after it, since init is given its address.
    Quendrix::ReconstructionParameters parameters;
    parameters.setVolumeResolution(options.resolution, options.resolution, options.resolution);
    parameters.setVolumeSize(options.volumeSize, options.volumeSize, options.volumeSize);
    Eigen::Matrix4d volumePose = Eigen::Matrix4d::Identity();
    // Element (2, 3) is the shift along z; the rest stays identity, so the volume is neither
    // rotated nor moved sideways.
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
        throw ScanError("the engine does not initialise (see the log)");

    out << "input: " << options.input << " (" << source->kind() << ", " << frameCount << " of "
        << source->frameCount() << " frames, " << width << "x" << height << ")\n"
        << "intrinsics: fx " << k(0, 0) << ", fy " << k(1, 1) << ", cx " << k(0, 2) << ", cy " << k(1, 2)
        << "\nvolume: " << options.volumeSize << " mm, " << options.resolution << "^3 voxels, centre "
        << options.volumeDistance << " mm ahead; " << threads << " threads\n"
        << "engine: " << underTest.description << std::endl;

    Quendrix::TypedImage<unsigned short> depth(Quendrix::TypeCode::UnsignedShort, width, height, 1, 1);
    Quendrix::TypedImage<unsigned char> color(Quendrix::TypeCode::UnsignedByte, source->colorWidth(),
                                              source->colorHeight(), 1, 3);

    // The reconstruction loop's rules: every frame counts as tracked at the start; a frame is
    // fused only while the counter of consecutive tracked frames stands at five; a lost frame
    // makes the next one start from the last fully tracked pose.
    bool trackedFlag = true;
    // After a loss at frame 10, frame 11 restarts from the saved pose without fusion. If it and
    // the next ones track, the counter reads 1 after frame 11 and 5 after frame 15, whose pose is
    // saved; frame 16 is the first to be fused again.
    int trackedCounter = 5;
    Eigen::Matrix4f lastTrackedPose = Eigen::Matrix4f::Identity();
    int tracked = 0, lost = 0;
    std::vector<double> frameMs, filterMs, icpMs, integrationMs, predictionMs;
    std::vector<Eigen::Matrix4d> poses;
    std::vector<char> posed;
    double totalMs = 0.0;
    for (int f = 0; f < frameCount; ++f) {
        if (!source->read(f, depth, color))
            throw ScanError("frame " + std::to_string(f) + " does not read");
        // The clock starts after the read, so the time spent loading a frame is not counted.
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
        // Negative codes abort the run, 1 means a lost frame, and every other value counts as
        // tracked.
        if (result < 0)
            throw ScanError("frame " + std::to_string(f) + ": the engine failed with code " +
                            std::to_string(result));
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
            // The pose is saved only with the counter full, so that the first few frames after a
            // loss do not become the restart point.
            if (trackedCounter == 5)
                lastTrackedPose = engine.getPose();
        }
        // A pose is stored for lost frames too, which keeps index f the same in poses, posed and
        // the ground truth.
        poses.push_back(engine.getPose().cast<double>());
        // Lost frames have no pose of their own: they are counted, not measured.
        posed.push_back(result == 1 ? 0 : 1);
    }

    const Clock::time_point meshStart = Clock::now();
    std::unique_ptr<Quendrix::Mesh> mesh(underTest.mesh());
    const double meshMs = std::chrono::duration<double, std::milli>(Clock::now() - meshStart).count();
    if (!mesh)
        throw ScanError("the mesh extraction failed");

    // -1 marks the error as not measured: the printout then says so, the JSON gets null, and
    // report.ate keeps the -1.
    int ateFrames = 0;
    const double ate = source->groundTruth().validCount() > 0
                           ? absoluteTrajectoryError(poses, posed, source->groundTruth(), ateFrames)
                           : -1.0;
    // Taken from the total rather than the median, so slow frames count: 100 frames in 4000 ms are
    // 25 fps, even if the median is 30 ms.
    const double fps = totalMs > 0.0 ? 1000.0 * frameCount / totalMs : 0.0;

    out << "frames " << frameCount << ", tracked " << tracked << ", lost " << lost << "\n"
        << "ms per frame (median) " << fixed(median(frameMs), 1) << ", " << fixed(fps, 1) << " fps\n"
        << "ms per stage (median): filter " << fixed(median(filterMs), 1) << ", icp "
        << fixed(median(icpMs), 1) << ", integration " << fixed(median(integrationMs), 1) << ", prediction "
        << fixed(median(predictionMs), 1) << "\n";
    if (ate >= 0.0)
        out << "ATE RMSE " << fixed(ate, 2) << " mm over " << ateFrames << " frames\n";
    else
        out << "ATE: no ground truth\n";
    out << "mesh: " << mesh->vertices.size() << " vertices, " << mesh->faces.size() << " faces ("
        << fixed(meshMs, 0) << " ms)" << std::endl;

    if (!options.json.empty()) {
        std::ofstream json(options.json, std::ios::binary | std::ios::trunc);
        // Digit grouping or a decimal comma from the global locale would make the numbers invalid
        // JSON.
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
        // close flushes what is buffered, so only now do late write errors show; a file that never
        // opened is caught here as well.
        if (json.fail())
            throw ScanError("cannot write " + options.json);
    }
    if (!options.output.empty()) {
        // An empty mesh is an error only when a mesh file is asked for; the figures and the JSON
        // summary are out by then.
        if (mesh->faces.empty())
            throw ScanError("the volume holds no surface: nothing to write to " + options.output);
        if (!Quendrix::savePLY(*mesh, options.output, true))
            throw ScanError("cannot write " + options.output);
        out << "wrote " << options.output << std::endl;
    }

    // Nothing below needs the engine: the report takes the description string, the collected
    // figures and the separate mesh.
    underTest.engine->release();
    report.device = underTest.description;
    report.frames = frameCount;
    report.tracked = tracked;
    report.lost = lost;
    report.fps = fps;
    report.msPerFrame = median(frameMs);
    report.filterMs = median(filterMs);
    report.icpMs = median(icpMs);
    report.integrationMs = median(integrationMs);
    report.predictionMs = median(predictionMs);
    report.ate = ate;
    report.ateFrames = ateFrames;
    report.meshMs = meshMs;
    report.vertices = mesh->vertices.size();
    report.faces = mesh->faces.size();
    return report;
}

} // namespace ScanBench
