#pragma once
// Arithmetic on 4x4 transform matrices: rigid poses, decomposition into translation, ZYX angles
// (degrees), log-scale and shear (per cent), pose distances and interpolation.

#include <Eigen/Core>

namespace Quendrix {

/// Rotation R = Rz(rz)·Ry(ry)·Rx(rx) (degrees) with the given translation.
Eigen::Matrix4d rigidMatrix(const Eigen::Vector3d& translation, const Eigen::Vector3d& angles);

/// rigidMatrix(translation, angles) · Shear · Scale; scale factors are e^(logScale/100),
/// shear entries (0,1), (0,2), (1,2) are shear/100.
Eigen::Matrix4d composeMatrix(const Eigen::Vector3d& translation, const Eigen::Vector3d& angles,
                              const Eigen::Vector3d& logScale, const Eigen::Vector3d& shear);

/// Inverse of composeMatrix for matrices with a positive determinant.
void decomposeMatrix(const Eigen::Matrix4d& matrix, Eigen::Vector3d& translation, Eigen::Vector3d& angles,
                     Eigen::Vector3d& logScale, Eigen::Vector3d& shear);

/// (tx, ty, tz, rx, ry, rz) with the angles taken directly from the upper 3x3.
Eigen::Matrix<double, 6, 1> poseParameters(const Eigen::Matrix4d& matrix);

/// Distance between two poses: length of the translation and rotation angle (degrees) of a·b⁻¹;
/// perAxis receives the absolute pose parameters of a·b⁻¹ when given.
void poseDifference(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double& translation, double& angle,
                    double* perAxis = nullptr);

/// Interpolates rotation spherically and translation, log-scale and shear linearly; t is not clamped.
Eigen::Matrix4d interpolatePose(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b, double t);

} // namespace Quendrix
