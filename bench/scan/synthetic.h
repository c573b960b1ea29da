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

/// Camera distance of the recorded orbit (mm): the application's default volume (1 m, centred
/// 1 m ahead of the first camera) then holds the desk.
constexpr double kRecordingDistance = 1000.0;

/// The same orbit at kRecordingDistance recorded through the application's single-sensor recorder
/// into a sequence file (".tvs", the camera's intrinsics in its header, no poses); missing folders
/// are made. False with a message in error when the file cannot be written.
bool writeSyntheticRecording(const std::string& path, int frames, std::string& error);

} // namespace ScanBench
