/*
 * Turns a ground-truth file into one optional pose per frame and measures how far an estimated
 * camera path lies from it. Entry k stands for frame k in the ground truth, the estimated poses
 * and their flags alike, so the reader's output can go straight into the error computation. There,
 * frames lacking either pose are dropped, the remaining camera centres are aligned rigidly, and
 * the leftover distances give the error.
 */
#include "trajectory.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <sstream>
#include <utility>

namespace ScanBench {

// Counts entries equal to exactly 1, the value the reader below stores for a matched frame.
int GroundTruth::validCount() const
{
    return static_cast<int>(std::count(valid.begin(), valid.end(), 1));
}

// truth is changed only after the whole file has parsed, so a failed read leaves it as it was. A
// file without poses succeeds with no frame valid.
bool readTumGroundTruth(const std::string& path, const std::vector<std::int64_t>& frameTimes,
                        GroundTruth& truth, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<std::pair<double, Eigen::Matrix4d>> poses;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        double t, tx, ty, tz, qx, qy, qz, qw;
        if (!(fields >> t >> tx >> ty >> tz >> qx >> qy >> qz >> qw)) {
            error = path + ": line " + std::to_string(lineNumber) + " does not parse";
            return false;
        }
        // The file lists w last, but Eigen's constructor takes it first.
        const Eigen::Quaterniond q(qw, qx, qy, qz);
        // A zero quaternion cannot be normalised into a rotation. The negated comparison also
        // rejects NaN, while small rounding in the file passes.
        if (!(q.norm() > 0.5)) {
            error = path + ": line " + std::to_string(lineNumber) + " has no rotation";
            return false;
        }
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        pose.topLeftCorner<3, 3>() = q.normalized().toRotationMatrix();
        pose.topRightCorner<3, 1>() = Eigen::Vector3d(tx, ty, tz) * 1000.0;
        poses.emplace_back(t, pose);
    }
    // The binary search below needs ascending times, which the file need not have.
    std::sort(poses.begin(), poses.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    truth.cameraToWorld.assign(frameTimes.size(), Eigen::Matrix4d::Identity());
    truth.valid.assign(frameTimes.size(), 0);
    for (size_t k = 0; k < frameTimes.size() && !poses.empty(); ++k) {
        const double t = frameTimes[k] * 1e-6;
        // This finds the first pose not earlier than t, so the nearest is either it or its
        // predecessor. For t = 10.041 between 10.030 and 10.050 the distances are 11 and 9 ms, and
        // the later pose stays. An exact tie keeps the later one too. Past the last pose only the
        // predecessor is left.
        auto it = std::lower_bound(poses.begin(), poses.end(), t,
                                   [](const auto& entry, double value) { return entry.first < value; });
        auto best = poses.end();
        if (it != poses.end())
            best = it;
        if (it != poses.begin() && (best == poses.end() || t - std::prev(it)->first < best->first - t))
            best = std::prev(it);
        if (best != poses.end() && std::abs(best->first - t) <= 0.02) {
            truth.cameraToWorld[k] = best->second;
            truth.valid[k] = 1;
        }
    }
    return true;
}

double absoluteTrajectoryError(const std::vector<Eigen::Matrix4d>& volumeToCamera,
                               const std::vector<char>& estimated, const GroundTruth& truth, int& count)
{
    std::vector<Eigen::Vector3d> mine, theirs;
    const size_t n = std::min({volumeToCamera.size(), estimated.size(), truth.valid.size()});
    for (size_t k = 0; k < n; ++k) {
        if (!estimated[k] || !truth.valid[k])
            continue;
        // Camera centre in the volume frame: the translation of the inverse pose.
        const Eigen::Matrix3d r = volumeToCamera[k].topLeftCorner<3, 3>();
        // The centre c solves R c + t = 0, so c = -Rᵀt. Using the transpose as the inverse
        // requires the upper 3x3 block to be a pure rotation.
        mine.push_back(-r.transpose() * volumeToCamera[k].topRightCorner<3, 1>());
        theirs.push_back(truth.cameraToWorld[k].topRightCorner<3, 1>());
    }
    count = static_cast<int>(mine.size());
    if (count < 3)
        return -1.0;
    Eigen::Matrix3Xd source(3, count), target(3, count);
    for (int k = 0; k < count; ++k) {
        source.col(k) = mine[size_t(k)];
        target.col(k) = theirs[size_t(k)];
    }
    // The false turns off scale estimation, so a path reconstructed too large or too small shows
    // up in the error. The fit maps source onto target, which leaves the residuals in world
    // millimetres.
    const Eigen::Matrix4d align = Eigen::umeyama(source, target, false);
    double sum = 0.0;
    for (int k = 0; k < count; ++k)
        sum += ((align * source.col(k).homogeneous()).head<3>() - target.col(k)).squaredNorm();
    return std::sqrt(sum / count);
}

} // namespace ScanBench
