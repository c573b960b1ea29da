#pragma once
// Printed calibration targets (square markers, chessboards) on a flat wall, rendered into
// virtual RGB-D cameras at known poses: the colour image by a homography of the printed
// texture, the depth image as the exact distance to the wall (tenths of a millimetre). Colour and
// depth share the optical axis through the image centres, as the calibration solver assumes.
// Header-only; the suite links OpenCV (ArUco and image processing).

#include "core/image.h"
#include "core/typedimage.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace QxCalibration {

namespace TypeCode = Quendrix::TypeCode;
using Quendrix::TypedImage;

constexpr double kPi = 3.14159265358979323846;

struct CameraModel
{
    int colorWidth, colorHeight;
    double colorFocal;
    int depthWidth, depthHeight;
    double depthFocal;

    Eigen::Matrix3d colorK() const
    {
        Eigen::Matrix3d k;
        k << colorFocal, 0, colorWidth / 2.0, 0, colorFocal, colorHeight / 2.0, 0, 0, 1;
        return k;
    }
    Eigen::Matrix3d depthK() const
    {
        Eigen::Matrix3d k;
        k << depthFocal, 0, depthWidth / 2.0, 0, depthFocal, depthHeight / 2.0, 0, 0, 1;
        return k;
    }
};

// A texture on the wall plane z = 0: texture pixel (u, v) lies at world (X, Y) =
// ((u - cu)·k, (v - cv)·k), so a camera looking along +z sees it unmirrored.
struct Target
{
    cv::Mat texture;
    Eigen::Matrix3d toWorld;
};

inline Target planeTarget(cv::Mat texture, double mmPerPixel)
{
    Target t;
    t.texture = texture;
    const double cu = (texture.cols - 1) / 2.0, cv = (texture.rows - 1) / 2.0;
    t.toWorld << mmPerPixel, 0, -cu * mmPerPixel, 0, mmPerPixel, -cv * mmPerPixel, 0, 0, 1;
    return t;
}

inline Target markerTarget(int id, double side)
{
    cv::Mat marker;
    cv::aruco::drawMarker(cv::aruco::getPredefinedDictionary(cv::aruco::DICT_ARUCO_ORIGINAL), id, 350, marker,
                          1);
    cv::Mat texture(600, 600, CV_8UC1, cv::Scalar(255));
    marker.copyTo(texture(cv::Rect(125, 125, 350, 350)));
    return planeTarget(texture, side / 350.0);
}

inline Target chessboardTarget(int columns, int rows, double cell)
{
    const int px = 40;
    cv::Mat texture((rows + 2) * px, (columns + 2) * px, CV_8UC1, cv::Scalar(255));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            if ((r + c) % 2 == 0)
                texture(cv::Rect((c + 1) * px, (r + 1) * px, px, px)).setTo(0);
    return planeTarget(texture, cell / px);
}

inline Eigen::Matrix4d cameraPose(double yaw, double pitch, double roll, const Eigen::Vector3d& t)
{
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(yaw * kPi / 180, Eigen::Vector3d::UnitY()) *
                                  Eigen::AngleAxisd(pitch * kPi / 180, Eigen::Vector3d::UnitX()) *
                                  Eigen::AngleAxisd(roll * kPi / 180, Eigen::Vector3d::UnitZ()))
                                     .toRotationMatrix();
    pose.topRightCorner<3, 1>() = t;
    return pose;
}

struct Frame
{
    std::unique_ptr<TypedImage<unsigned char>> color;
    std::unique_ptr<TypedImage<unsigned short>> depth;
};

// pose maps world into camera coordinates. depthOffset moves the measured wall along its
// normal, away from the camera, in millimetres.
inline Frame render(const Target& target, const CameraModel& model, const Eigen::Matrix4d& pose,
                    int channels = 3, double depthOffset = 0.0)
{
    Eigen::Matrix3d planeToCamera;
    planeToCamera << pose.block<3, 1>(0, 0), pose.block<3, 1>(0, 1), pose.block<3, 1>(0, 3);
    const Eigen::Matrix3d h = model.colorK() * planeToCamera * target.toWorld;
    cv::Mat homography(3, 3, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            homography.at<double>(r, c) = h(r, c);
    cv::Mat grey;
    cv::warpPerspective(target.texture, grey, homography, cv::Size(model.colorWidth, model.colorHeight),
                        cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(128));
    cv::Mat pixels = grey;
    if (channels == 3)
        cv::cvtColor(grey, pixels, cv::COLOR_GRAY2RGB);

    Frame frame;
    frame.color = std::make_unique<TypedImage<unsigned char>>(TypeCode::UnsignedByte, model.colorWidth,
                                                              model.colorHeight, 1, channels);
    std::copy(pixels.data, pixels.data + pixels.total() * channels, frame.color->pixels());

    const Eigen::Vector3d n = pose.block<3, 1>(0, 2);
    const double c = n.dot(pose.block<3, 1>(0, 3)) + depthOffset * (n.z() > 0 ? 1.0 : -1.0);
    const Eigen::Matrix3d inverse = model.depthK().inverse();
    frame.depth = std::make_unique<TypedImage<unsigned short>>(TypeCode::UnsignedShort, model.depthWidth,
                                                               model.depthHeight, 1, 1);
    for (int y = 0; y < model.depthHeight; ++y) {
        for (int x = 0; x < model.depthWidth; ++x) {
            const double z = c / n.dot(inverse * Eigen::Vector3d(x, y, 1.0));
            frame.depth->pixels()[y * model.depthWidth + x] =
                static_cast<unsigned short>(z > 0 && z < 6500 ? std::lround(z * 10.0) : 0);
        }
    }
    return frame;
}

inline double translationError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b)
{
    return (a.topRightCorner<3, 1>() - b.topRightCorner<3, 1>()).norm();
}

inline double rotationErrorDegrees(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b)
{
    const Eigen::Matrix3d d = a.topLeftCorner<3, 3>() * b.topLeftCorner<3, 3>().transpose();
    return Eigen::AngleAxisd(d).angle() * 180.0 / kPi;
}

} // namespace QxCalibration
