#pragma once
// Multi-sensor calibration: each sensor finds the same flat target (printed markers or a
// chessboard) in its colour image, the target's pose is corrected with the depth image, and
// the sensors are related to the first one.

#include <Eigen/Core>
#include <vector>

namespace Quendrix {

template <typename T> class TypedImage;
class MarkerConfiguration;

/// One calibration attempt. Poses are 4×4 rigid transformations from target coordinates into
/// a sensor's camera coordinates (millimetres, x right, y down, z along the view).
///
/// The colour and depth images of a sensor are taken to be registered: the same optical axis
/// through both image centres and a uniform scale between them.
class SensorCalibration
{
  public:
    using ColorImages = std::vector<const TypedImage<unsigned char>*>;
    using DepthImages = std::vector<const TypedImage<unsigned short>*>;

    int numberOfSensors = 0;
    std::vector<Eigen::Matrix3d> depthIntrinsics;
    std::vector<Eigen::Matrix3d> colorIntrinsics;
    /// Not owned; read in marker mode.
    const MarkerConfiguration* markerConfiguration = nullptr;
    bool useChessboard = false;
    /// Squares per row and per column (at least 4 each).
    int horizontalCells = 0;
    int verticalCells = 0;
    /// Side lengths of one square in millimetres.
    double cellWidth = 0.0;
    double cellHeight = 0.0;

    /// Relative transformations: entry i - 1 maps coordinates of the first sensor into those of
    /// sensor i. relative is untouched on failure. color holds one RGB or grey image per sensor;
    /// a null or missing depth entry leaves that sensor with its colour-only pose.
    bool calibrate(const ColorImages& color, const DepthImages& depth, std::vector<Eigen::Matrix4d>& relative,
                   std::vector<double>& areas) const;

    /// The target's pose in every sensor, and the target's area in each colour image (0 where
    /// the depth did not confirm it). False when a sensor does not find the target or the
    /// settings are unusable (logged).
    bool estimateTransforms(const ColorImages& color, const DepthImages& depth,
                            std::vector<Eigen::Matrix4d>& poses, std::vector<double>& areas) const;

    /// Id under which the chessboard's reference corners are kept.
    static constexpr int ChessboardId = 42;

  private:
    bool settingsUsable(const ColorImages& color) const;
};

} // namespace Quendrix
