#pragma once
// A synthetic image-folder sequence of the analytic desk scene, for running the benchmark on a
// machine without recorded data.

#include <string>

namespace ScanBench {

/// Camera distance from the scene centre at the first frame (mm): with this volume distance the
/// volume is centred on the scene.
constexpr double kSyntheticDistance = 900.0;

/// Writes color/, depth/ and pose/ (camera-to-world, mm) and intrinsics.K.txt into folder for
/// `frames` 640x480 frames along an orbit of 0.3 degrees and 1.5 mm of height per frame. False
/// with a message in error when a file cannot be written.
bool writeSyntheticSequence(const std::string& folder, int frames, std::string& error);

} // namespace ScanBench
