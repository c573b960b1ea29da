#pragma once
// Calibration files ".tcf": the number of sensors on the first line, then every sensor's 4×4
// transformation into the first sensor's coordinates, one matrix row per line.

#include <Eigen/Core>
#include <cstddef>
#include <string>
#include <vector>

namespace Quendrix {

class ReconstructionParameters;

/// Writes the count and the matrices (each value in the stream's default six-digit form and
/// followed by a blank). False when the file cannot be opened or written.
bool writeCalibrationFile(const std::string& path, const std::vector<Eigen::Matrix4d>& transformations);

/// Largest calibration file read. A sensor takes 16 numbers, some 200 bytes; 1 MB
/// holds thousands of sensors, far more than any rig.
constexpr std::size_t MaxCalibrationFileBytes = std::size_t(1) << 20;

/// Reads the count and then 16 numbers per matrix in row order, separated by any white space;
/// anything after the last matrix is ignored. False, with transformations untouched, when the
/// file cannot be opened, the count is missing or negative, or a matrix is incomplete. Only a
/// regular file of at most MaxCalibrationFileBytes is read; anything else is refused with a
/// warning, without waiting or reading.
bool readCalibrationFile(const std::string& path, std::vector<Eigen::Matrix4d>& transformations);

/// Applies a calibration file to the sensors it covers (one change notification per matrix);
/// sensors beyond the file's count keep their transformations and extra matrices are ignored.
/// A file that does not read completely applies nothing.
bool loadSensorCalibration(const std::string& path, ReconstructionParameters& parameters);

/// Saves every sensor's transformation (zeros where none is set).
bool saveSensorCalibration(const std::string& path, const ReconstructionParameters& parameters);

} // namespace Quendrix
