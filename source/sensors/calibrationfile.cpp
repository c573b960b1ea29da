/*
 * Keeps sensor transformations as plain text and moves them to and from the reconstruction
 * parameters. The load and save functions build on the read and write functions, which know only
 * the file format. A file is parsed completely into a local vector before any sensor is changed.
 */
#include "sensors/calibrationfile.h"

#include "core/logging.h"
#include "core/reconstructionparameters.h"
#include "core/regularfile.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

namespace Quendrix {

bool writeCalibrationFile(const std::string& path, const std::vector<Eigen::Matrix4d>& transformations)
{
    // The path is taken as UTF-8. Opening truncates, so the previous contents are gone even if a
    // later write fails.
    std::ofstream out(std::filesystem::u8path(path), std::ios::out | std::ios::trunc);
    if (!out)
        return false;
    // Fixes the decimal point and rules out digit grouping whatever the global locale is; the
    // reader uses the same locale.
    out.imbue(std::locale::classic());
    out << transformations.size() << '\n';
    for (const Eigen::Matrix4d& m : transformations) {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c)
                out << m(r, c) << ' ';
            out << '\n';
        }
    }
    // Forces buffered text out, so that a write error such as a full disk shows in the state
    // returned.
    out.flush();
    return static_cast<bool>(out);
}

bool readCalibrationFile(const std::string& path, std::vector<Eigen::Matrix4d>& transformations)
{
    const TextFile file = TextFile::read(path, MaxCalibrationFileBytes);
    if (!file.isRead()) {
        // A file that cannot be opened is reported only through the return value, without a
        // warning.
        if (file.status != TextFile::Status::CannotOpen)
            LOG4CXX_WARN(getLogger(), "Calibration file " << path << " " << file.failure << ": not read");
        return false;
    }
    std::istringstream in(file.text);
    in.imbue(std::locale::classic());
    long long count = 0;
    if (!(in >> count) || count < 0)
        return false;
    // The stated count is not trusted for allocation: matrices are kept only as they are read.
    std::vector<Eigen::Matrix4d> result;
    // With a count of 2 and only 20 numbers, the second matrix breaks off after four values and
    // the function fails without handing over the first.
    for (long long i = 0; i < count; ++i) {
        Eigen::Matrix4d m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (!(in >> m(r, c)))
                    return false;
        result.push_back(m);
    }
    transformations = std::move(result);
    return true;
}

bool loadSensorCalibration(const std::string& path, ReconstructionParameters& parameters)
{
    std::vector<Eigen::Matrix4d> transformations;
    if (!readCalibrationFile(path, transformations))
        return false;
    // The size is capped before the cast so that it fits an int. Three matrices for two sensors
    // give 2.
    const int count = std::min(static_cast<int>(std::min<std::size_t>(transformations.size(), INT_MAX)),
                               parameters.numberOfSensors());
    for (int i = 0; i < count; ++i)
        parameters.setSensorTransformation(i, transformations[i]);
    LOG4CXX_INFO(getLogger(), "Loaded sensor calibration");
    return true;
}

bool saveSensorCalibration(const std::string& path, const ReconstructionParameters& parameters)
{
    const int count = parameters.numberOfSensors();
    // The zeros remain for a sensor whose transformation is not filled in below.
    std::vector<Eigen::Matrix4d> transformations(count, Eigen::Matrix4d::Zero());
    for (int i = 0; i < count; ++i)
        parameters.sensorTransformation(i, transformations[i]);
    if (!writeCalibrationFile(path, transformations))
        return false;
    LOG4CXX_INFO(getLogger(), "Saved sensor calibration");
    return true;
}

} // namespace Quendrix
