// scan: reconstructs a recorded sequence with the CPU engine or the OpenCL engine (on the default
// OpenCL device) as the reconstruction loop drives it, prints per-stage medians, frame rate,
// tracking counts and the trajectory error, and writes the mesh as the application saves it.
//
//   scan INPUT [--intrinsics FX,FY,CX,CY] [--volume-size MM] [--resolution N] [--volume-distance MM]
//        [--engine cpu|opencl] [--threads N] [--frames N] [--output MESH.ply] [--json SUMMARY.json]
//   scan --synthetic FOLDER [--frames N]      writes a synthetic image-folder sequence
//   scan --synthetic FILE.tvs [--frames N]    writes it as a sequence file for the application

#include "scanrun.h"
#include "synthetic.h"

#include "options.h"

#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Adds to the scan options what only the command line needs; runScan sees just the base part. A
// non-empty synthetic switches main from scanning to writing a sequence.
struct Options : ScanBench::ScanOptions
{
    std::string synthetic;
};

// Ends the process with exit code 1. Being noreturn, it lets callers go on without an else, as
// parseNumber does when it dereferences value after the check.
[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "scan: " << message << std::endl;
    std::exit(1);
}

double parseNumber(const std::string& option, const std::string& text)
{
    const std::optional<double> value = QxBench::parseNumber(text);
    if (!value)
        fail(option + " expects a number, not \"" + text + "\"");
    return *value;
}

// Goes through double so that a fraction is noticed instead of cut off: 2.5 differs from its floor
// 2 and is refused. The limit of 1e9 keeps the cast inside the range of a 32-bit int, and NaN
// fails because it is unequal to itself.
int parsePositiveInt(const std::string& option, const std::string& text)
{
    const double value = parseNumber(option, text);
    if (value < 1 || value > 1e9 || value != std::floor(value))
        fail(option + " expects a positive whole number, not \"" + text + "\"");
    return static_cast<int>(value);
}

// Walks the arguments once, in order. A repeated option overwrites its earlier value, while a
// second input is an error. What depends on several arguments together is checked after the loop,
// because options and input may come in either order.
Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the following argument by advancing i, so the loop does not see it again. It is
        // taken whatever it starts with, which lets a value begin with a minus sign.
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
            // For 525,525,319.5,239.5 the loop yields four numbers, the first two being the focal
            // lengths. Written as !(x > 0), the test refuses NaN as well as zero and negatives.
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
            // Only a coarse range: checkVolume in runScan applies the tighter limit of 894 later,
            // with its own message.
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
            std::cout
                << "usage: scan INPUT [--intrinsics FX,FY,CX,CY] [--volume-size MM] [--resolution N]\n"
                   "            [--volume-distance MM] [--engine cpu|opencl] [--threads N] [--frames N]\n"
                   "            [--output MESH.ply] [--json SUMMARY.json]\n"
                   "       scan --synthetic FOLDER [--frames N]\n"
                   "       scan --synthetic FILE.tvs [--frames N]\n"
                   "\n"
                   "INPUT is an image folder, a TUM folder (rgb.txt, depth.txt) or a sequence file (.tvs).\n"
                   "An image folder holds depth/ with 16-bit one-channel PNGs in tenths of a millimetre\n"
                   "(0 = no measurement), color/ with 8-bit RGB PNGs or JPEGs of the same count, both in\n"
                   "name order, optionally pose/ with one camera-to-world 4x4 matrix (mm) per frame as\n"
                   "ground truth, and intrinsics.K.txt with the depth camera's 3x3 matrix row by row\n"
                   "(or give --intrinsics).\n"
                   "--resolution: at most 894 (the colour volume is one image of 3 bytes per voxel).\n";
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-') {
            fail("unknown option " + arg);
        } else if (o.input.empty()) {
            o.input = arg;
        } else {
            fail("more than one input given (" + o.input + ", " + arg + ")");
        }
    }
    // --help has already exited inside the loop, so it works without an input.
    if (o.synthetic.empty() && o.input.empty())
        fail("no input given (scan INPUT [options], or scan --help)");
    if (!o.synthetic.empty() && !o.input.empty())
        fail("--synthetic writes a sequence and takes no input");
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    // runScan prints to this stream, so counts and sizes come out without digit grouping.
    std::cout.imbue(std::locale::classic());
    const Options options = parseOptions(argc, argv);

    if (!options.synthetic.empty()) {
        std::string error;
        // A value that is not positive means that no --frames was given, as parsePositiveInt lets
        // nothing below 1 through; 60 is then used.
        const int frames = options.frames > 0 ? options.frames : 60;
        const std::string& target = options.synthetic;
        // The length test comes first because size() - 4 would wrap round for a shorter name and
        // compare would throw. With more than 4 required, a bare .tvs counts as a folder.
        const bool sequenceFile = target.size() > 4 && target.compare(target.size() - 4, 4, ".tvs") == 0;
        if (sequenceFile ? !ScanBench::writeSyntheticRecording(target, frames, error)
                         : !ScanBench::writeSyntheticSequence(target, frames, error))
            fail(error);
        std::cout << "wrote " << frames << " synthetic frames to " << target << " (volume distance "
                  << (sequenceFile ? ScanBench::kRecordingDistance : ScanBench::kSyntheticDistance) << " mm)"
                  << std::endl;
        return 0;
    }
    try {
        ScanBench::runScan(options, std::cout);
    } catch (const ScanBench::ScanError& error) {
        // The exception has left runScan by now, so its engine and images are destroyed before
        // fail exits the process.
        fail(error.what());
    }
    return 0;
}
