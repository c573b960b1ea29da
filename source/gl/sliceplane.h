#pragma once
// A bounded rectangle in space (axes, normal, centre and half extents) and the plane
// computations of the slice display. Pure double-precision geometry in world millimetres.

#include <Eigen/Core>

namespace Quendrix {

class SlicePlane
{
  public:
    /// The plane of orientation 0 through the origin, without extent.
    SlicePlane();
    /// Columns of matrix: in-plane x axis, in-plane y axis, normal, centre. width and height are
    /// half extents along the x and y axes. The axes are used as given (not normalised).
    SlicePlane(const Eigen::Matrix4d& matrix, double width, double height);

    const Eigen::Matrix4d& matrix() const { return m_matrix; }
    double width() const { return m_width; }
    double height() const { return m_height; }

    Eigen::Vector3d xAxis() const { return m_matrix.block<3, 1>(0, 0); }
    Eigen::Vector3d yAxis() const { return m_matrix.block<3, 1>(0, 1); }
    Eigen::Vector3d normal() const { return m_matrix.block<3, 1>(0, 2); }
    Eigen::Vector3d center() const { return m_matrix.block<3, 1>(0, 3); }

    /// The axis (0 x, 1 y, 2 z) along which the normal is largest in magnitude.
    int getDominantAxis() const;
    /// The same rule for any vector; ties go to the lower axis.
    static int dominantAxis(const Eigen::Vector3d& vector);

    /// The segment where this bounded plane meets other. False for parallel planes, with p1 and
    /// p2 untouched. When the rectangles do not give a segment, p1 is a point of the intersection
    /// line and p2 = p1 + its unit direction.
    bool intersectPlane(const SlicePlane& other, Eigen::Vector3d& p1, Eigen::Vector3d& p2) const;

    /// Crossing of the segment a-b with this plane taken as unbounded. False without writing
    /// anything when the segment is (nearly) parallel; otherwise point and t are written and the
    /// result tells whether 0 <= t <= 1.
    bool intersectSegment(const Eigen::Vector3d& a, const Eigen::Vector3d& b, Eigen::Vector3d& point,
                          double& t) const;

  private:
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    double m_width = 0.0;
    double m_height = 0.0;
};

/// Default plane of a view orientation (0 axial, 1 sagittal, 2 coronal; other values as 0):
/// centre at the origin, no extent.
SlicePlane slicePlaneForOrientation(int orientation);

} // namespace Quendrix
