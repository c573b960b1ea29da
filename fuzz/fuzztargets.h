#pragma once
// The readers of outside data, each driven by one input as a user's file would drive it. The
// libFuzzer programs call these, and the replay test runs every saved input through them with the
// ordinary build.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QxFuzz {

using Target = void (*)(const std::uint8_t* data, std::size_t size);

struct TargetInfo
{
    const char* name;
    Target run;
};

/// Every target, by the name of its program (fuzz_<name>) and corpus folder.
const std::vector<TargetInfo>& targets();

/// The target of that name, or null.
Target findTarget(const std::string& name);

/// Writes seed inputs for every target, made by the project's own writers, into
/// folder/<target name>/. False when a seed cannot be written.
bool writeSeeds(const std::string& folder);

/// Files that the targets read beside their input (sequence files and image folders of a
/// description, the images of a TUM folder) are made once per process by the targets themselves.

} // namespace QxFuzz
