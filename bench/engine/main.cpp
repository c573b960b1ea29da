// engine_bench [--engine cpu|opencl] [--frames N] [--resolution N] [--size WxH] [--no-color] [--threads N]
//              [--volume MM] [--checksum] [--plain] [--busy N] [--compare] [--rounds N]
// Renders a synthetic desk scene along a camera path and runs the full frame step (filter, 3-level
// ICP, integration, prediction) of the CPU engine or of the OpenCL engine on the default OpenCL
// device on every frame; prints per-stage medians in ms, frames per second (the median frame, and
// the first 20 frames as a scan starts) and the tracking error against the rendered poses.
// --checksum prints a hash of the final volumes and pose, which stays the same for any thread
// count; --plain runs the CPU engine's plain loops (no culling, skipping, tables or SIMD), which
// must give the same hash. Without --threads the CPU engine chooses its thread count itself.
// --busy N starts N processes that each keep a core busy for the whole run. --compare runs a new
// CPU engine with the automatic count and with the fixed counts 2, n/2, n - N (with --busy N) and n
// (n: the processors) in turn, --rounds times (default 3), and prints the medians and the automatic
// count's share of the best fixed count over the first 20 frames.
#include "sensors/syntheticscene.h"

#include "core/reconstructionparameters.h"
#include "core/timer.h"
#include "core/typedimage.h"
#include "reconstruction/clcontext.h"
#include "reconstruction/climage.h"
#include "reconstruction/surfacereconstructioncpu.h"
#include "reconstruction/surfacereconstructiongpu.h"

#include <omp.h>
#ifdef __linux__
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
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
    // The hash depends on the order of the bytes, not just their values. The product wraps modulo
    // 2^64, which is well defined for unsigned integers, and reading through unsigned char keeps
    // bytes of 128 and above from being sign-extended before the exclusive or.
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Folds an image's raw pixel bytes into the running hash h. A null image returns h as it came, so
// an absent volume adds nothing to the chain. Values are compared bit by bit: the smallest
// rounding difference in one voxel gives another hash.
template <typename T> std::uint64_t hashImage(const TypedImage<T>* image, std::uint64_t h)
{
    return image ? hashBytes(image->pixels(), static_cast<size_t>(image->byteSize()), h) : h;
}

std::uint64_t hashClImage(const ClImage* image, std::uint64_t h)
{
    if (!image)
        return h;
    // The pixels are first copied into host memory, because hashBytes needs an ordinary pointer;
    // the buffer takes as many bytes as the image reports.
    std::vector<unsigned char> bytes(static_cast<size_t>(image->byteSize()));
    if (!image->read(bytes.data(), 0, 0, true))
        return 0;
    return hashBytes(bytes.data(), bytes.size(), h);
}

double minimum(const std::vector<double>& v)
{
    // min_element returns the end iterator for an empty vector, which must not be dereferenced,
    // hence the separate answer of 0.
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// Takes its vector by value because sorting reorders it, and the callers' figures must keep their
// frame order. An even count averages the middle two, so 1, 2, 3, 10 gives 2.5; an empty vector
// gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Returns the exit code for a bad command line, so that main can print the message and leave in
// one statement.
int usage(const char* message)
{
    std::fprintf(stderr,
                 "engine_bench: %s\nusage: engine_bench [--engine cpu|opencl] [--frames N] [--resolution N] "
                 "[--size WxH] [--no-color] [--threads N] [--volume MM] [--checksum] [--plain] [--busy N] "
                 "[--compare] [--rounds N]\n",
                 message);
    return 2;
}

/// The frames a scan starts with, over which the first-frames rate is taken.
constexpr int kFirstFrames = 20;

/// Processes that each keep a core busy while this object lives, started before this process
/// has threads of its own.
class BusyProcesses
{
  public:
    // Forks count children that never return from this constructor: each one either exits or spins
    // until it is killed. The parent records the process ids for the destructor. A fork that fails
    // is skipped, so count() can be lower than the number asked for.
    explicit BusyProcesses(int count)
    {
#ifdef __linux__
        const pid_t parent = getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the bench
                // The death signal only covers a parent that dies after the prctl call. If the
                // parent had already gone, the child has been given another parent, and it leaves
                // here. _exit skips the exit handlers and stream buffers copied from the parent.
                if (getppid() != parent)
                    _exit(0);
                // The counter is volatile so that the compiler has to carry out the loop's reads
                // and writes and cannot drop it as having no effect.
                for (volatile unsigned long spin = 0;; spin = spin + 1) {
                }
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
#else
        (void)count;
#endif
    }
    ~BusyProcesses()
    {
#ifdef __linux__
        for (const pid_t pid : m_pids) {
            // SIGKILL cannot be caught or ignored, so the wait that follows ends; the wait is
            // needed to collect the child, which would otherwise stay behind as a zombie while the
            // bench runs.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
#endif
    }
    int count() const
    {
        return static_cast<int>(m_pids.size());
    }

  private:
#ifdef __linux__
    std::vector<pid_t> m_pids;
#endif
};

// The system's three load averages as text, to be printed beside a speed so that a reader can tell
// a busy machine from an idle one. Where the file cannot be opened or does not hold three numbers,
// all three read 0.00.
std::string loadAverage()
{
    double load[3] = {0.0, 0.0, 0.0};
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    if (file) {
        if (std::fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = 0.0;
        std::fclose(file);
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f, %.2f, %.2f", load[0], load[1], load[2]);
    return text;
}

// The rendered input, shared by all runs. The three vectors are parallel: index i holds the pose,
// depth and colour image of the same frame. The images are owned here and only lent to the engine
// as plain pointers.
struct Frames
{
    std::vector<Eigen::Matrix4d> truth;
    std::vector<std::unique_ptr<TypedImage<unsigned short>>> depths;
    std::vector<std::unique_ptr<TypedImage<unsigned char>>> colors;
};

/// What one run of the frames through an engine measured.
struct RunResult
{
    // Set only once the last frame has gone through; callers must check it before using the
    // figures, since a failed run returns whatever was gathered up to then.
    bool ok = false;
    // One entry per frame from the second on, in milliseconds; cpu is processor time, the others
    // are the engine's own stage times.
    std::vector<double> filter, raycast, icp, integrate, total, cpu;
    double firstFramesFps = 0.0; // over the first kFirstFrames frames, wall clock
    int firstFrames = 0;
    // Starts far above a real thread count, so that the first frame's count replaces it in the
    // minimum.
    int fewestThreads = 1 << 20, mostThreads = 0;
    std::vector<double> waitShares;
    int tracked = 0;
    double worstMm = 0.0;

    // The rate of the median frame, not the mean rate: a median of 25 ms gives 40, however slow a
    // few outliers were. It leaves out the first frame, which total does not hold.
    double fps() const
    {
        const double ms = median(total);
        return ms > 0.0 ? 1000.0 / ms : 0.0;
    }
};

// Feeds the frames in order to an engine that is already initialised and gathers its figures. The
// three callbacks read what the common engine interface is not asked for here, so the same loop
// serves both engines; they are called after the frame they describe. A negative result ends the
// run with ok still false.
RunResult runFrames(SurfaceReconstruction& engine, const Frames& frames,
                    const std::function<ReconstructionStageTimes()>& stagesOf,
                    const std::function<int()>& threadsOf, const std::function<double()>& waitShareOf)
{
    RunResult r;
    const int count = static_cast<int>(frames.depths.size());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const std::clock_t cpuStart = std::clock();
        const int result = engine.processFrame(frames.depths[i].get(), frames.colors[i].get(), nullptr,
                                               nullptr, nullptr, true, nullptr, true, nullptr, false);
        if (result < 0) {
            std::fprintf(stderr, "engine_bench: frame %d failed with %d\n", i, result);
            return r;
        }
        // Happens once, at the twentieth frame or at the last one of a shorter run. Unlike the
        // medians, this wall-clock time includes the first frame and the bookkeeping between
        // frames.
        if (i + 1 == std::min(count, kFirstFrames)) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            r.firstFrames = i + 1;
            r.firstFramesFps = seconds > 0.0 ? (i + 1) / seconds : 0.0;
        }
        // Only a result of exactly 0 counts as tracked; positive results let the run go on without
        // being counted.
        r.tracked += result == 0;
        const ReconstructionStageTimes st = stagesOf();
        if (i > 0) { // the first frame is fused without tracking
            r.filter.push_back(st.filter);
            r.raycast.push_back(st.raycast);
            r.icp.push_back(st.icp);
            r.integrate.push_back(st.integrate);
            r.total.push_back(st.total);
            // On Linux std::clock adds up the time of all threads of this process, so eight
            // threads busy for 10 ms count as 80 ms. The spinning children are separate processes
            // and do not enter.
            r.cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
            r.fewestThreads = std::min(r.fewestThreads, threadsOf());
            r.waitShares.push_back(waitShareOf());
            r.mostThreads = std::max(r.mostThreads, threadsOf());
        }
        const Eigen::Matrix4d pose = engine.getPose().cast<double>();
        // The pose takes world points to the camera, so the camera's centre is minus the
        // transposed rotation times the translation. Without rotation, a translation of (0, 0,
        // 1000) puts the camera at (0, 0, -1000). Transposing stands for inverting, which holds
        // only for a pure rotation.
        const Eigen::Vector3d c = -pose.topLeftCorner<3, 3>().transpose() * pose.topRightCorner<3, 1>();
        const Eigen::Matrix4d& truth = frames.truth[static_cast<size_t>(i)];
        const Eigen::Vector3d ct = -truth.topLeftCorner<3, 3>().transpose() * truth.topRightCorner<3, 1>();
        // Keeps the largest distance between the two centres over the run. An error in viewing
        // direction alone, with the centre in place, does not show here.
        r.worstMm = std::max(r.worstMm, (c - ct).norm());
    }
    r.ok = true;
    return r;
}

/// A new CPU engine through the frames with a fixed count, or the automatic one for 0.
RunResult runCpu(ReconstructionParameters& params, const Frames& frames, int threads, bool plain)
{
    // The engine lives on this stack frame and the callbacks hold it by reference, which works
    // because runFrames has finished with them before it returns.
    SurfaceReconstructionCPU cpu;
    cpu.setThreadCount(threads);
    cpu.setAccelerated(!plain);
    if (!cpu.init(&params)) {
        std::fprintf(stderr, "engine_bench: the engine could not be initialised\n");
        return RunResult();
    }
    RunResult r = runFrames(
        cpu, frames, [&cpu] { return cpu.stageTimes(); }, [&cpu] { return cpu.threadCount(); },
        [&cpu] { return cpu.threads().waitShare(); });
    cpu.release();
    return r;
}

// The label for a run's threads: a fixed count as it is, or for 0 the range the automatic choice
// went through, such as "automatic 6..8", or "automatic 8" when it did not move.
std::string threadsText(int fixed, const RunResult& r)
{
    if (fixed > 0)
        return std::to_string(fixed);
    if (r.fewestThreads == r.mostThreads)
        return "automatic " + std::to_string(r.mostThreads);
    return "automatic " + std::to_string(r.fewestThreads) + ".." + std::to_string(r.mostThreads);
}

/// The automatic count against fixed counts, rounds times in turn, each run with a new engine.
int compareCounts(ReconstructionParameters& params, const Frames& frames, int busy, int rounds, bool plain)
{
    const int n = std::max(1, omp_get_num_procs());
    // The 0 must stay first: it stands for the automatic count, and the closing percentage reads
    // index 0. The lower bound of 1 keeps n - busy from reaching 0, which would ask for the
    // automatic count a second time.
    std::vector<int> counts = {0, 2, std::max(1, n / 2), std::max(1, n - busy), n};
    // Drops repeated counts but keeps the order. With 4 processors and no busy processes, 0, 2, 2,
    // 4, 4 becomes 0, 2, 4.
    std::vector<int> unique;
    for (int c : counts)
        if (std::find(unique.begin(), unique.end(), c) == unique.end())
            unique.push_back(c);
    std::vector<std::vector<double>> first(unique.size()), all(unique.size());
    std::vector<std::string> names(unique.size());
    // Rounds are the outer loop, so that the counts take turns and a slow change in the machine's
    // load falls on all of them instead of on whichever ran last.
    for (int round = 1; round <= rounds; ++round)
        for (size_t c = 0; c < unique.size(); ++c) {
            const RunResult r = runCpu(params, frames, unique[c], plain);
            if (!r.ok)
                return 1;
            first[c].push_back(r.firstFramesFps);
            all[c].push_back(r.fps());
            const std::string name = threadsText(unique[c], r);
            // The automatic range can differ from round to round, so the summary table uses the
            // bare word while the line for the round keeps the range.
            names[c] = unique[c] > 0 ? name : std::string("automatic");
            std::printf(
                "round %d, threads %s: first %d frames %.1f fps, median frame %.1f fps, tracked %d of %zu"
                "  (load average %s)\n",
                round, name.c_str(), r.firstFrames, r.firstFramesFps, r.fps(), r.tracked,
                frames.depths.size(), loadAverage().c_str());
            std::fflush(stdout);
        }
    std::printf("medians over %d rounds, %d processors, %d busy processes started by the bench:\n", rounds, n,
                busy);
    double best = 0.0;
    int bestCount = 0;
    for (size_t c = 0; c < unique.size(); ++c) {
        std::printf("  threads %-10s first %d frames %6.1f fps   median frame %6.1f fps\n", names[c].c_str(),
                    std::min(kFirstFrames, static_cast<int>(frames.depths.size())), median(first[c]),
                    median(all[c]));
        // Only fixed counts compete, and the first of two equal ones wins. If the automatic count
        // reaches 27 fps and the best fixed count 30, the last line prints 90 %.
        if (unique[c] > 0 && median(first[c]) > best) {
            best = median(first[c]);
            bestCount = unique[c];
        }
    }
    std::printf("automatic count over the first %d frames: %.0f %% of the best fixed count (%d threads)\n",
                std::min(kFirstFrames, static_cast<int>(frames.depths.size())),
                best > 0.0 ? 100.0 * median(first[0]) / best : 0.0, bestCount);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int frames = 40, resolution = 256, width = 640, height = 480, threads = 0, busy = 0, rounds = 3;
    double volume = 1000.0;
    bool color = true;
    bool checksum = false;
    bool plain = false;
    bool compare = false;
    std::string engineKind = "cpu";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches no branch below and is reported as
        // unknown.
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
        else if (arg == "--busy" && hasValue)
            busy = std::atoi(argv[++i]);
        else if (arg == "--rounds" && hasValue)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--no-color")
            color = false;
        else if (arg == "--checksum")
            checksum = true;
        else if (arg == "--plain")
            plain = true;
        else if (arg == "--compare")
            compare = true;
        else
            return usage(("unknown option " + arg).c_str());
    }
    // atoi and atof turn text that is no number into 0, which most of these limits catch. The
    // negated comparison also refuses a volume that is not a number. At least two frames are
    // needed because the medians leave out the first.
    if (frames < 2 || resolution < 8 || width < 32 || height < 32 || !(volume > 0.0) || busy < 0 ||
        busy > 256 || rounds < 1 || rounds > 100)
        return usage("bad option value");
    if (compare && engineKind != "cpu")
        return usage("--compare runs the CPU engine");
    // The object needs a name: an unnamed temporary would be destroyed at the end of this
    // statement and its processes killed at once. It lives until main returns, on the early
    // returns too.
    const BusyProcesses busyProcesses(busy); // before this process starts any thread
    if (busy > 0)
        std::printf("%d busy processes started\n", busyProcesses.count());
    Synthetic::Camera camera;
    camera.width = width;
    camera.height = height;
    // The focal length follows the width, so the horizontal field of view stays the same at any
    // size: 525 at 640 pixels, 262.5 at 320. Both axes share it, which makes the pixels square.
    camera.fx = camera.fy = 525.0 * width / 640.0;
    // Pixel centres lie on whole numbers, so the middle of 640 columns is 319.5.
    camera.cx = 0.5 * width - 0.5;
    camera.cy = 0.5 * height - 0.5;
    const Synthetic::Scene scene = Synthetic::deskScene(0.8 * volume);

    ReconstructionParameters params;
    params.setVolumeResolution(resolution, resolution, resolution);
    params.setVolumeSize(volume, volume, volume);
    Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
    // The volume and the camera path both start from this matrix. They have to agree, because
    // runFrames compares the engine's poses directly with the rendered ones.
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
    Frames rendered;
    for (int i = 0; i < frames; ++i) {
        // About 3 mm and 0.3 degrees per frame.
        const double t = i;
        // Each pose is computed from the frame number, not from the previous pose, so rounding
        // does not build up. The step is 2.9 mm long and 0.0046 radians, or 0.26 degrees; frame 10
        // has moved by (-25, 8, -12) mm.
        rendered.truth.push_back(Synthetic::rigidPose(Eigen::Vector3d(0.002 * t, 0.004 * t, -0.001 * t),
                                                      Eigen::Vector3d(-2.5 * t, 0.8 * t, -1.2 * t)) *
                                 start);
        rendered.depths.push_back(scene.renderDepth(camera, rendered.truth.back()));
        rendered.colors.push_back(scene.renderColor(camera, rendered.truth.back()));
    }
    // Leaves before the single engine below is created; --threads and --checksum therefore have no
    // effect together with --compare.
    if (compare)
        return compareCounts(params, rendered, busyProcesses.count(), rounds, plain);

    std::unique_ptr<SurfaceReconstruction> engineOwner;
    std::function<ReconstructionStageTimes()> stagesOf;
    std::function<std::uint64_t()> volumeHash;
    // These two defaults serve the OpenCL engine; the CPU branch replaces them with its own
    // figures.
    std::function<int()> threadsOf = [] { return omp_get_max_threads(); };
    std::function<double()> waitShareOf = [] { return 0.0; };
    if (threads > 0)
        omp_set_num_threads(threads); // the OpenCL engine's host work
    std::string device = "cpu";
    if (engineKind == "cpu") {
        // The owner holds the engine through its base class, while this typed pointer gives the
        // callbacks the calls that only the CPU engine offers. They may be used only as long as
        // engineOwner keeps the engine.
        auto* cpu = new SurfaceReconstructionCPU;
        engineOwner.reset(cpu);
        cpu->setThreadCount(threads);
        cpu->setAccelerated(!plain);
        threadsOf = [cpu] { return cpu->threadCount(); };
        waitShareOf = [cpu] { return cpu->threads().waitShare(); };
        stagesOf = [cpu] { return cpu->stageTimes(); };
        // The four volumes are chained in a fixed order, each hash seeding the next, so changing
        // the order changes the printed checksum even for equal volumes.
        volumeHash = [cpu] {
            std::uint64_t h = hashImage(cpu->tsdfVolume(), 1469598103934665603ull);
            h = hashImage(cpu->weightVolume(), h);
            h = hashImage(cpu->colorVolume(), h);
            return hashImage(cpu->colorWeightVolume(), h);
        };
    } else {
        SurfaceReconstructionGPU* gpu = nullptr;
        // The constructor can throw, for instance without a usable device; that ends the bench
        // with a message and exit code 1.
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

    const RunResult r = runFrames(engine, rendered, stagesOf, threadsOf, waitShareOf);
    if (!r.ok)
        return 1;
    const double ms = median(r.total);
    // For the CPU engine this is the count or range seen during the run; for OpenCL it is the
    // OpenMP limit of the host.
    const std::string threadText =
        engineKind == "cpu" ? threadsText(threads, r) : std::to_string(threadsOf());
    // Printed only when the CPU engine chose its count itself. The share is a fraction, so a
    // median of 0.05 appears as 5 %.
    char loadText[64];
    std::snprintf(loadText, sizeof(loadText), " (its threads waited %.0f %% of the time for a core)",
                  100.0 * median(r.waitShares));
    std::printf("engine %s%s, threads %s%s, %dx%d, %d^3 voxels over %.0f mm, colour %s, init %.1f ms\n",
                device.c_str(), plain ? " (plain loops)" : "", threadText.c_str(),
                threads > 0 || engineKind != "cpu" ? "" : loadText, width, height, resolution, volume,
                color ? "on" : "off", initMs);
    std::printf("median ms per frame: filter %.2f  icp %.2f  integration %.2f  prediction %.2f  total %.2f\n",
                median(r.filter), median(r.icp), median(r.integrate), median(r.raycast), ms);
    std::printf(
        "fastest ms per frame: filter %.2f  icp %.2f  integration %.2f  prediction %.2f  total %.2f\n",
        minimum(r.filter), minimum(r.icp), minimum(r.integrate), minimum(r.raycast), minimum(r.total));
    std::printf(
        "fps %.1f  tracked %d of %d  worst camera error %.2f mm  (processor time %.1f ms per frame)\n",
        ms > 0.0 ? 1000.0 / ms : 0.0, r.tracked, frames, r.worstMm, median(r.cpu));
    std::printf("first %d frames %.1f fps (wall clock, from the first frame on; load average %s)\n",
                r.firstFrames, r.firstFramesFps, loadAverage().c_str());
    if (checksum) {
        // The hashes are taken before release(), while the engine still holds its volumes and
        // pose. The pose is hashed as its 16 floats, 64 bytes, so equal checksums mean agreement
        // to the last bit, not just within a tolerance.
        const Eigen::Matrix4f pose = engine.getPose();
        std::printf("checksum volumes %016llx pose %016llx\n", static_cast<unsigned long long>(volumeHash()),
                    static_cast<unsigned long long>(hashBytes(pose.data(), sizeof(float) * 16)));
    }
    engine.release();
    return 0;
}
