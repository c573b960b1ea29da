#pragma once
// The sequences the scan benchmark reads: image folders, TUM folders and sequence files.

#include "trajectory.h"

#include <Eigen/Core>

#include <memory>
#include <string>

namespace Quendrix {
template <typename T> class TypedImage;
}

namespace ScanBench {

class FrameSource
{
  public:
    virtual ~FrameSource() = default;
    /// "image folder", "TUM folder" or "sequence file".
    virtual std::string kind() const = 0;
    virtual int frameCount() const = 0;
    virtual int depthWidth() const = 0;
    virtual int depthHeight() const = 0;
    virtual int colorWidth() const = 0;
    virtual int colorHeight() const = 0;
    /// The source's own depth intrinsics; false when it has none.
    virtual bool intrinsics(Eigen::Matrix3d& k) const = 0;
    /// Frame k into images of the source's sizes (depth in tenths of a millimetre, RGB colour).
    virtual bool read(int k, Quendrix::TypedImage<unsigned short>& depth,
                      Quendrix::TypedImage<unsigned char>& color) = 0;
    /// Ground truth per frame, if the source has any.
    const GroundTruth& groundTruth() const { return m_truth; }

  protected:
    GroundTruth m_truth;
};

/// Opens a folder (image-folder or TUM layout, detected) or a ".tvs" file; null with a one-line
/// reason in error otherwise.
std::unique_ptr<FrameSource> openFrameSource(const std::string& path, std::string& error);

/// Reads "intrinsics.K.txt" (a 3x3 matrix, row by row) from the folder; false when it is absent;
/// false with error set when it exists but does not hold a usable matrix.
bool readFolderIntrinsics(const std::string& folder, Eigen::Matrix3d& k, std::string& error);

} // namespace ScanBench
