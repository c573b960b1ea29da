#pragma once
// One run of the scan tool: a sequence through the reconstruction loop's rules into a mesh, with
// its figures.

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace ScanBench {

struct ScanOptions
{
    std::string input;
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

struct ScanReport
{
    std::string device;
    int frames = 0;
    int tracked = 0;
    /// Frames the engine lost; they are left out of the trajectory error.
    int lost = 0;
    double fps = 0.0;
    double msPerFrame = 0.0;
    double filterMs = 0.0, icpMs = 0.0, integrationMs = 0.0, predictionMs = 0.0;
    /// RMSE in mm over the tracked frames with ground truth; negative without ground truth.
    double ate = -1.0;
    int ateFrames = 0;
    double meshMs = 0.0;
    std::size_t vertices = 0;
    std::size_t faces = 0;
};

/// A reason the run cannot go on, as one line.
struct ScanError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// Refuses volumes the engine could not hold (a colour volume beyond the largest image) with the
/// reason, before anything is read or started.
void checkVolume(const ScanOptions& options);

/// Reconstructs options.input with the CPU or OpenCL engine, prints the figures to out and writes
/// the JSON summary (when options.json is set, also for an empty volume) and the mesh (when
/// options.output is set; an empty volume is then an error). Throws ScanError.
ScanReport runScan(const ScanOptions& options, std::ostream& out);

} // namespace ScanBench
