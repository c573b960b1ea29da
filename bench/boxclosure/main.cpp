// The box closure (closeAtBoundingBox) on seeded random surfaces cut by random boxes, the generators
// and invariants of tests/common/randomsurfaces.h: per family the inputs, how many closed and were
// refused, the refusals of surfaces whose family should close, and each broken invariant with the
// first seeds that break it. Single-threaded; the same seeds give the same inputs everywhere.
// Input k of a family has seed SEED + k; --family F --seed S --count 1 runs one input again.
// --dump writes each failing input as DIR/FAMILY-SEED.ply and, when the closure said it closed,
// its result as DIR/FAMILY-SEED-closed.ply (PLY holds floats: the seed reproduces the input exactly).
// --verbose prints every failing input: its description and each broken invariant.
// Exit code 1 when any input failed.
// Usage: boxclosure [--count N per family] [--seed S] [--family NAME] [--dump DIR] [--verbose]

#include "figures.h"
#include "options.h"
#include "randomsurfaces.h"

#include "core/mesh.h"
#include "mesh/boxclosure.h"
#include "mesh/plyfile.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using QxTest::ClosureFault;
using QxTest::SurfaceFamily;

namespace {

const size_t seedsShown = 6;

/// A count and the first seeds behind it.
struct Tally
{
    int count = 0;
    std::vector<uint32_t> seeds;
    void add(uint32_t seed)
    {
        ++count;
        if (seeds.size() < seedsShown)
            seeds.push_back(seed);
    }
    std::string seedList() const
    {
        std::string text;
        for (uint32_t s : seeds)
            text += " " + std::to_string(s);
        return count > int(seeds.size()) ? text + " ..." : text;
    }
};

struct FamilyFigures
{
    int inputs = 0, closed = 0, refused = 0, withoutBoundary = 0, offBox = 0, onBox = 0, failed = 0;
    Tally invalid, refusedShouldClose;
    Tally faults[QxTest::closureFaultCount];
    double seconds = 0;
};

void usage()
{
    std::fprintf(stderr, "usage: boxclosure [--count N per family] [--seed S] [--family NAME] [--dump DIR] "
                         "[--verbose]\n"
                         "families:");
    for (int f = 0; f < QxTest::surfaceFamilyCount; ++f)
        std::fprintf(stderr, " %s", QxTest::surfaceFamilyName(SurfaceFamily(f)));
    std::fprintf(stderr, "\n");
}

bool readCount(const char* text, double& value)
{
    const std::optional<double> number = QxBench::parseNumber(text);
    if (!number || *number < 0 || *number > 4294967295.0 || *number != double(uint64_t(*number)))
        return false;
    value = *number;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    double count = 3000, firstSeed = 1;
    int onlyFamily = -1;
    std::string dump;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--count" && hasValue && readCount(argv[i + 1], count)) {
            ++i;
        } else if (arg == "--seed" && hasValue && readCount(argv[i + 1], firstSeed)) {
            ++i;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--dump" && hasValue) {
            dump = argv[++i];
        } else if (arg == "--family" && hasValue) {
            const std::string name = argv[++i];
            for (int f = 0; f < QxTest::surfaceFamilyCount; ++f)
                if (name == QxTest::surfaceFamilyName(SurfaceFamily(f)))
                    onlyFamily = f;
            if (onlyFamily < 0) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }

    bool anyFailed = false;
    for (int f = 0; f < QxTest::surfaceFamilyCount; ++f) {
        if (onlyFamily >= 0 && f != onlyFamily)
            continue;
        const SurfaceFamily family = SurfaceFamily(f);
        const char* name = QxTest::surfaceFamilyName(family);
        FamilyFigures figures;
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t k = 0; k < uint64_t(count); ++k) {
            const uint32_t seed = uint32_t(uint64_t(firstSeed) + k);
            const QxTest::SurfaceCase input = QxTest::randomSurface(family, seed);
            ++figures.inputs;
            if (!input.valid) { // not the closure's input: counted, not run
                figures.invalid.add(seed);
                continue;
            }
            Quendrix::Mesh mesh = input.mesh;
            const bool closed = Quendrix::closeAtBoundingBox(mesh);
            const QxTest::ClosureCheck check = QxTest::checkClosure(input, mesh, closed);
            ++(closed ? figures.closed : figures.refused);
            figures.withoutBoundary += !check.hasBoundary;
            figures.offBox += check.boundaryOffBox;
            figures.onBox += check.surfaceOnBox;
            if (check.refusedButShouldClose)
                figures.refusedShouldClose.add(seed);
            bool seen[QxTest::closureFaultCount] = {};
            for (const auto& fault : check.faults)
                if (!seen[int(fault.first)]) {
                    seen[int(fault.first)] = true;
                    figures.faults[int(fault.first)].add(seed);
                }
            if (check.passed())
                continue;
            ++figures.failed;
            if (verbose) {
                std::printf("%s %u: %s\n", name, seed, input.description.c_str());
                if (check.refusedButShouldClose)
                    std::printf("    refused although it should close\n");
                for (const auto& fault : check.faults)
                    std::printf("    %s\n", fault.second.c_str());
            }
            if (!dump.empty()) {
                const std::string base = dump + "/" + name + "-" + std::to_string(seed);
                if (!Quendrix::savePLY(input.mesh, base + ".ply", false))
                    std::fprintf(stderr, "could not write %s.ply\n", base.c_str());
                if (closed && !mesh.faces.empty() && !Quendrix::savePLY(mesh, base + "-closed.ply", false))
                    std::fprintf(stderr, "could not write %s-closed.ply\n", base.c_str());
            }
        }
        figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        anyFailed = anyFailed || figures.failed > 0 || figures.invalid.count > 0;

        std::printf("%s: %d inputs in %s s (%d without boundary, %d with a boundary off the box, %d lying in "
                    "the box's faces), %d closed, %d refused, %d failed\n",
                    name, figures.inputs, QxBench::fixed(figures.seconds, 1).c_str(), figures.withoutBoundary,
                    figures.offBox, figures.onBox, figures.closed, figures.refused, figures.failed);
        if (figures.invalid.count)
            std::printf("  %-46s %6d  seeds%s\n", "not a valid input (edge of > 2 faces)",
                        figures.invalid.count, figures.invalid.seedList().c_str());
        if (QxTest::familyShouldClose(family) || figures.refusedShouldClose.count)
            std::printf("  %-46s %6d  seeds%s\n", "refused although it should close",
                        figures.refusedShouldClose.count, figures.refusedShouldClose.seedList().c_str());
        for (int kind = 0; kind < QxTest::closureFaultCount; ++kind) {
            const Tally& tally = figures.faults[kind];
            std::printf("  %-46s %6d%s%s\n", QxTest::closureFaultName(ClosureFault(kind)), tally.count,
                        tally.count ? "  seeds" : "", tally.seedList().c_str());
        }
        std::fflush(stdout);
    }
    return anyFailed ? 1 : 0;
}
