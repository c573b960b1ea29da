/*
 * Finds one flat target in every sensor's colour image and turns the target poses into
 * transformations between the sensors. calibrate calls estimateTransforms, which has
 * settingsUsable check the settings before indexing by them. A first loop over the sensors solves
 * a pose from the colour image and, where depth is usable, stores the corners the depth measured;
 * a second loop corrects the poses from those entries and, in marker mode, moves them into the
 * common frame. A single sensor without the target fails the whole attempt, because each result
 * relates a sensor to the first one.
 */
#include "sensors/calibration.h"

#include "core/logging.h"
#include "core/typedimage.h"
#include "sensors/markerconfiguration.h"
#include "sensors/targetplane.h"

#include <Eigen/Geometry>
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>
#include <optional>

namespace Quendrix {

namespace {

// The target's four corners as measured by the depth camera, expressed in the target frame
// through the colour pose that was current when they were measured.
struct DepthEntry
{
    // Key into the reference corners, which must hold the same corners in the same column order as
    // measured.
    int id = 0;
    Eigen::Matrix4d measured;
    Eigen::Matrix4d colorPose;
};

// Corners c0..c3 of a marker of side s, in the order the detector reports its image corners.
std::vector<cv::Point3f> markerObjectPoints(double s)
{
    // The target frame has its origin at the marker's centre: a side of 50 gives corners at -25
    // and 25.
    const float h = static_cast<float>(s / 2.0);
    return {{-h, -h, 0.0f}, {-h, h, 0.0f}, {h, h, 0.0f}, {h, -h, 0.0f}};
}

// Stores the points as homogeneous columns, so that a 4×4 pose applies to all of them at once.
// Exactly four points are read; the caller must supply at least that many.
Eigen::Matrix4d cornerMatrix(const std::vector<cv::Point3f>& points)
{
    Eigen::Matrix4d m;
    for (int k = 0; k < 4; ++k)
        m.col(k) << points[k].x, points[k].y, points[k].z, 1.0;
    return m;
}

// Copied element by element because Eigen stores columns first by default and OpenCV rows first;
// sharing the memory would transpose the matrix.
cv::Mat toCv(const Eigen::Matrix3d& k)
{
    cv::Mat m(3, 3, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.at<double>(r, c) = k(r, c);
    return m;
}

// Builds a target-to-camera matrix from the solver's result, in which the rotation is a vector
// along the axis whose length is the angle.
Eigen::Matrix4d poseFromVectors(const cv::Mat& rvec, const cv::Mat& tvec)
{
    cv::Mat rotation;
    cv::Rodrigues(rvec, rotation);
    cv::Mat t;
    // at<double> reads raw 64-bit elements without converting, so the translation must have that
    // type before it is read.
    tvec.convertTo(t, CV_64F);
    // Starting from the identity supplies the bottom row 0 0 0 1, which the loops never write.
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            pose(r, c) = rotation.at<double>(r, c);
        pose(r, 3) = t.at<double>(r);
    }
    return pose;
}

// Half the cross product of the diagonals: the area of a simple quadrilateral.
double quadArea(const cv::Point2f& q0, const cv::Point2f& q1, const cv::Point2f& q2, const cv::Point2f& q3)
{
    // Corners (0,0), (10,0), (10,10), (0,10) have the diagonals (10,10) and (-10,10), so the
    // result is 0.5 * |100 + 100| = 100. The absolute value makes the winding direction
    // irrelevant, but the corners must follow the outline.
    const double d1x = q2.x - q0.x, d1y = q2.y - q0.y;
    const double d2x = q3.x - q1.x, d2y = q3.y - q1.y;
    return 0.5 * std::abs(d1x * d2y - d1y * d2x);
}

bool invertible(const Eigen::Matrix3d& m)
{
    // Finite entries can still overflow in the determinant, hence the separate test of det.
    const double det = m.determinant();
    return m.allFinite() && std::isfinite(det) && det != 0.0;
}

} // namespace

// Checks what the estimation later uses without testing again. color is indexed up to
// numberOfSensors here, so its size must be compared before the call, as estimateTransforms does.
bool SensorCalibration::settingsUsable(const ColorImages& color) const
{
    const auto log = getLogger();
    if (numberOfSensors < 1) {
        LOG4CXX_WARN(log, "Calibration needs at least one sensor");
        return false;
    }
    for (int i = 0; i < numberOfSensors; ++i) {
        // The size test has to come first, since it guards the index in the second. Sensors are
        // counted from 1 in the messages.
        if (i >= static_cast<int>(colorIntrinsics.size()) || !invertible(colorIntrinsics[i])) {
            LOG4CXX_WARN(log, "Calibration refused: no colour intrinsics for sensor " << i + 1);
            return false;
        }
        const TypedImage<unsigned char>* image = color[i];
        if (!image || !image->pixels() || image->slices() != 1 ||
            (image->channels() != 1 && image->channels() != 3)) {
            LOG4CXX_WARN(log, "Calibration refused: sensor "
                                  << i + 1 << " has no colour image with one or three channels");
            return false;
        }
    }
    if (useChessboard) {
        // Detection works on inner corners, one fewer than the squares: 4 squares give 3 corners,
        // the smallest pattern side OpenCV's chessboard search accepts.
        if (horizontalCells < 4 || verticalCells < 4) {
            LOG4CXX_WARN(
                log, "Calibration refused: a chessboard needs at least 4 squares per row and per column, not "
                         << horizontalCells << " x " << verticalCells);
            return false;
        }
        // The negated comparison also rejects NaN, which a plain test for <= 0 would let through.
        if (!(cellWidth > 0.0) || !(cellHeight > 0.0) || !std::isfinite(cellWidth) ||
            !std::isfinite(cellHeight)) {
            LOG4CXX_WARN(log, "Calibration refused: the chessboard squares need a positive size, not "
                                  << cellWidth << " x " << cellHeight << " mm");
            return false;
        }
        // Chessboard mode ends here, so markerConfiguration may stay null in that mode.
        return true;
    }
    if (!markerConfiguration) {
        LOG4CXX_WARN(log, "Calibration refused: no marker configuration");
        return false;
    }
    // An empty marker list passes this loop; the attempt then fails during detection, because no
    // detected id is known.
    for (const MarkerDescription& marker : markerConfiguration->getMarkers()) {
        if (!(marker.size > 0.0) || !std::isfinite(marker.size)) {
            LOG4CXX_WARN(log, "Calibration refused: marker " << marker.id << " has the side length "
                                                             << marker.size << " mm; it must be positive");
            return false;
        }
    }
    return true;
}

// poses and areas are reset once the settings have passed and filled sensor by sensor, so after a
// later failure they hold partial results and must not be used.
bool SensorCalibration::estimateTransforms(const ColorImages& color, const DepthImages& depth,
                                           std::vector<Eigen::Matrix4d>& poses,
                                           std::vector<double>& areas) const
{
    const int n = numberOfSensors;
    if (static_cast<int>(color.size()) != n)
        return false;
    if (!settingsUsable(color))
        return false;

    std::map<int, Eigen::Matrix4d> references;
    std::map<int, MarkerDescription> descriptions;
    if (!useChessboard) {
        for (const MarkerDescription& marker : markerConfiguration->getMarkers()) {
            // If an id occurs twice in the configuration, the later marker replaces the earlier
            // one in both maps, which keeps size and description consistent.
            references[marker.id] = cornerMatrix(markerObjectPoints(marker.size));
            descriptions[marker.id] = marker;
        }
    }

    poses.assign(n, Eigen::Matrix4d::Identity());
    areas.assign(n, 0.0);
    // Link between the two loops: an entry stays empty when the depth did not confirm a target,
    // and the second loop then keeps the colour pose.
    std::vector<std::optional<DepthEntry>> entries(n);
    // Marker mode: the first counted marker of each sensor, for a sensor without depth.
    std::vector<int> colorOnlyId(n, 0);

    for (int i = 0; i < n; ++i) {
        const TypedImage<unsigned char>* image = color[i];
        const TypedImage<unsigned short>* depthImage =
            i < static_cast<int>(depth.size()) ? depth[i] : nullptr;
        // Missing depth intrinsics only downgrade the sensor to its colour pose, whereas missing
        // colour intrinsics refuse the whole calibration.
        if (depthImage && i >= static_cast<int>(depthIntrinsics.size())) {
            LOG4CXX_WARN(getLogger(),
                         "No depth intrinsics for sensor " << i + 1 << "; its depth is not used");
            depthImage = nullptr;
        }

        const int wc = image->width(), hc = image->height();
        double scale = 1.0;
        int wd = 0, hd = 0;
        if (depthImage) {
            wd = depthImage->width();
            hd = depthImage->height();
            // Colour pixels per depth pixel. The smaller ratio is taken when the aspect ratios
            // differ: 1920 x 1080 against 512 x 424 gives min(2.547, 3.75) = 2.547.
            scale = std::min(static_cast<double>(hc) / hd, static_cast<double>(wc) / wd);
        }
        // Scales about the image centres, so centre maps to centre. With colour 1280 x 960 and
        // depth 640 x 480 the scale is 2, and the colour pixel (840, 480) becomes (420, 240).
        auto toDepthPixels = [&](const std::vector<cv::Point2f>& q) {
            std::vector<Eigen::Vector2d> result;
            for (const cv::Point2f& p : q)
                result.emplace_back((p.x - wc / 2.0) / scale + wd / 2.0, (p.y - hc / 2.0) / scale + hd / 2.0);
            return result;
        };
        // Lifts the image quadrilateral onto the depth plane and expresses it in the target frame.
        auto measure = [&](int id, const std::vector<cv::Point2f>& quad, const Eigen::Matrix4d& pose) {
            std::vector<Eigen::Vector3d> points;
            // The null test must stay first: it also keeps depthIntrinsics[i] from being read out
            // of range. The loop below relies on a successful fit giving one point per corner.
            if (!depthImage || !fitPlane(depthImage, depthIntrinsics[i], toDepthPixels(quad), points))
                return false;
            // The pose leads from target to camera, so its inverse brings the measured points back
            // to the target. If depth and colour agreed exactly, the result would equal the
            // reference corners.
            const Eigen::Matrix4d inverse = pose.inverse();
            DepthEntry entry;
            entry.id = id;
            entry.colorPose = pose;
            for (int k = 0; k < 4; ++k)
                entry.measured.col(k) = inverse * points[k].homogeneous();
            // Written only on success, so a marker the depth rejects leaves the place free for the
            // next one.
            entries[i] = entry;
            return true;
        };

        // Wraps the image's memory without copying it and assumes rows without padding. A grey
        // image is shared further as grey, so nothing below may write to either matrix.
        const cv::Mat wrapped(hc, wc, CV_8UC(image->channels()), const_cast<unsigned char*>(image->pixels()));
        const cv::Mat cameraMatrix = toCv(colorIntrinsics[i]);
        // OpenCV reports bad input by throwing; the handler turns that into an ordinary failure of
        // the attempt.
        try {
            cv::Mat grey;
            if (image->channels() == 3)
                cv::cvtColor(wrapped, grey, cv::COLOR_RGB2GRAY);
            else
                grey = wrapped;

            if (!useChessboard) {
                std::vector<std::vector<cv::Point2f>> corners;
                std::vector<int> ids;
                // Detected ids are numbers within this dictionary, so the configuration's ids must
                // refer to it as well.
                const cv::Ptr<cv::aruco::Dictionary> dictionary =
                    cv::aruco::getPredefinedDictionary(cv::aruco::DICT_ARUCO_ORIGINAL);
                const cv::Ptr<cv::aruco::DetectorParameters> parameters =
                    cv::aruco::DetectorParameters::create();
                // The marker pose is only as good as its corners.
                parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
                cv::aruco::detectMarkers(grey, dictionary, corners, ids, parameters);

                int counted = 0;
                for (std::size_t m = 0; m < ids.size() && m < corners.size(); ++m) {
                    const int id = ids[m];
                    // A marker outside the configuration is skipped because its side length, and
                    // with it its pose, is unknown.
                    if (id == -1 || corners[m].size() != 4 || !descriptions.count(id))
                        continue;
                    cv::Mat rvec, tvec;
                    const cv::Mat distortion = cv::Mat::zeros(4, 1, CV_64F);
                    if (!cv::solvePnP(markerObjectPoints(descriptions[id].size), corners[m], cameraMatrix,
                                      distortion, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE))
                        continue;
                    const Eigen::Matrix4d pose = poseFromVectors(rvec, tvec);
                    // The first solved marker provides the fallback pose. Say 5 and 9 are both
                    // solved in that order: 5 sets the pose here, but if the depth confirms only
                    // 9, entry and area come from 9 and the second loop replaces the pose.
                    if (counted++ == 0) {
                        poses[i] = pose;
                        colorOnlyId[i] = id;
                    }
                    // Only the first marker confirmed by the depth is used for the correction.
                    if (!entries[i] && measure(id, corners[m], pose))
                        areas[i] = quadArea(corners[m][0], corners[m][1], corners[m][2], corners[m][3]);
                }
                if (counted == 0)
                    return false;
            } else {
                // Inner corners per row and column: 5 x 4 squares give w = 4 and v = 3, so 12
                // points. The frame's origin is the first inner corner, not the board's centre.
                const int w = horizontalCells - 1;
                const int v = verticalCells - 1;
                std::vector<cv::Point3f> objectPoints;
                for (int k = 0; k < v; ++k)
                    for (int j = 0; j < w; ++j)
                        objectPoints.emplace_back(static_cast<float>(j * cellWidth),
                                                  static_cast<float>(k * cellHeight), 0.0f);

                std::vector<cv::Point2f> corners;
                const bool found =
                    cv::findChessboardCorners(grey, cv::Size(w, v), corners,
                                              cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
                // The solver pairs image and object points by index, and the outline below indexes
                // corners too, so the counts must be equal.
                if (!found || corners.empty() || corners.size() != objectPoints.size()) {
                    LOG4CXX_INFO(getLogger(), "Didn't detect any chessboards");
                    return false;
                }
                // Refines each corner in a 21 x 21 pixel window (half size 10), with no excluded
                // centre, until it moves less than 0.1 pixel or 30 iterations are done.
                cv::cornerSubPix(grey, corners, cv::Size(10, 10), cv::Size(-1, -1),
                                 cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.1));
                cv::Mat rvec, tvec;
                const cv::Mat distortion = cv::Mat::zeros(5, 1, CV_64F);
                if (!cv::solvePnP(objectPoints, corners, cameraMatrix, distortion, rvec, tvec, false,
                                  cv::SOLVEPNP_ITERATIVE)) {
                    LOG4CXX_INFO(getLogger(), "PnP failed");
                    return false;
                }
                poses[i] = poseFromVectors(rvec, tvec);

                // The outermost corners in order around the board, as quadArea needs them. With w
                // = 4 and v = 3 the indices are 0, 3, 11 and 8.
                const int index[4] = {0, w - 1, w * v - 1, (v - 1) * w};
                std::vector<cv::Point3f> referencePoints;
                std::vector<cv::Point2f> quad;
                for (int k : index) {
                    referencePoints.push_back(objectPoints[k]);
                    quad.push_back(corners[k]);
                }
                // Every sensor writes the same values here, since they depend only on the board's
                // settings.
                references[ChessboardId] = cornerMatrix(referencePoints);
                // Measured in colour pixels, like a marker's, so that both compare with the same bound.
                if (measure(ChessboardId, quad, poses[i]))
                    areas[i] = quadArea(quad[0], quad[1], quad[2], quad[3]);
            }
        } catch (const cv::Exception& e) {
            LOG4CXX_WARN(getLogger(),
                         "Calibration target detection failed in sensor " << i + 1 << ": " << e.what());
            return false;
        }
    }

    for (int s = 0; s < n; ++s) {
        // The id has to name the marker the pose came from, because the description is looked up
        // under it at the end of the loop. It starts with the fallback marker and changes when a
        // depth entry takes over.
        int id = colorOnlyId[s];
        if (entries[s]) {
            // The rigid motion that carries the reference corners onto those the depth measured.
            const DepthEntry& entry = *entries[s];
            const Eigen::Matrix<double, 3, 4> from = references[entry.id].topRows<3>();
            const Eigen::Matrix<double, 3, 4> to = entry.measured.topRows<3>();
            // The correction is found in the target frame and therefore stands to the right of the
            // colour pose. If the depth puts all corners 5 mm along the target's z axis, the fit
            // is a shift by (0, 0, 5). The last argument turns scaling off, so the pose stays
            // rigid.
            poses[s] = entry.colorPose * Eigen::umeyama(from, to, false);
            id = entry.id;
        }
        // Every marker pose is expressed in the configuration's common frame, depth or not.
        if (!useChessboard)
            poses[s] = poses[s] * descriptions[id].T;
    }
    return true;
}

bool SensorCalibration::calibrate(const ColorImages& color, const DepthImages& depth,
                                  std::vector<Eigen::Matrix4d>& relative, std::vector<double>& areas) const
{
    std::vector<Eigen::Matrix4d> poses;
    if (!estimateTransforms(color, depth, poses, areas))
        return false;
    // Leads from the first sensor back to the target; poses[i] then leads on to sensor i. With an
    // unrotated target at z = 1000 in the first sensor and 1200 in the second, the product shifts
    // z by 200. The settings check guarantees that poses[0] exists.
    const Eigen::Matrix4d firstInverse = poses[0].inverse();
    // With a single sensor this stays empty and the call still succeeds.
    std::vector<Eigen::Matrix4d> result;
    for (int i = 1; i < numberOfSensors; ++i)
        result.push_back(poses[i] * firstInverse);
    relative = result;
    return true;
}

} // namespace Quendrix
