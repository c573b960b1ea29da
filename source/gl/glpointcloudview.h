#pragma once
// The live depth frames of all sensors as coloured point clouds (one point per depth pixel) in
// the first sensor's camera frame, with the listed objects (such as the volume box) on top.

#include "gl/glview.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Quendrix {

class GlImage;
class GlProgram;
class Image;
class MemImage;

class GlPointCloudView : public GlView
{
  public:
    /// Builds the point-cloud program (GL context current).
    GlPointCloudView();
    /// Deletes programs, grid buffers, textures and stored frames.
    ~GlPointCloudView() override;

    std::string typeName() const override;
    /// Nothing (false) while no depth frame was handed over; otherwise background, camera
    /// (fovy 25), one point draw per sensor, then the listed objects. Uploads new frames first.
    bool render() override;
    int getViewType() const override;
    void setViewportSize(int width, int height) override;

    /// Copies a sensor's latest frame (any thread). depth is 16-bit, tenths of a millimetre;
    /// colour RGB, optional; depthToColorMap, optional, two float channels of colour pixel
    /// coordinates per depth pixel. K are the depth intrinsics (pixels); sensorT maps the
    /// sensor's camera frame to the first sensor's. A null depth image changes nothing.
    void setFrame(const Image* depth, const Image* color, const Image* depthToColorMap,
                  const Eigen::Matrix3f& K, const Eigen::Matrix4d& sensorT, int sensor);
    /// Drops all stored frames (any thread); nothing is drawn until the next setFrame.
    void clear();

    // Depth values are raw samples / 65535 (millimetres * 10 / 65535).
    void setDepthRange(float volMinDepth, float volMaxDepth);
    /// Edge lengths of the volume (mm); points outside it are dimmed. Zero: no volume.
    void setVolumeSize(const Eigen::Vector3f& size);
    /// Depth samples above the cut-off are not drawn; the list grows with 0 entries as needed.
    void setDepthCutOff(float cutOff, int sensor);
    /// From the first sensor's camera frame into the volume frame.
    void setVolumeTransform(const Eigen::Matrix4f& T);

    double aspectRatio() const { return m_aspectRatio; }
    float volMinDepth() const { return m_volMinDepth; }
    float volMaxDepth() const { return m_volMaxDepth; }
    const Eigen::Vector3f& volumeSize() const { return m_volSize; }
    std::vector<float> depthCutOffs() const;
    const Eigen::Matrix4f& volumeTransform() const { return m_T; }
    /// Sensors handed over so far (the highest index + 1); 0 after clear.
    int sensorCount() const;
    /// The program variant of a preamble (null before its first use).
    GlProgram* program(const std::string& defines) const;
    /// Number of pixel grids built (one per depth image size).
    int gridBuildCount() const { return m_gridBuildCount; }

    /// (depthWidth * s / colorWidth, depthHeight * s / colorHeight), s = min(colorHeight /
    /// depthHeight, colorWidth / depthWidth): the centred part of the colour image that the depth
    /// image covers.
    static Eigen::Vector2f depthToColorScale(int depthWidth, int depthHeight, int colorWidth,
                                             int colorHeight);

    static constexpr double kFieldOfView = 25.0;
    /// Cut-off of a sensor added by setFrame: above every sample, so nothing is cut.
    static constexpr float kNoCutOff = 1.1f;

  private:
    /// A sensor's latest frame as handed over (guarded by the mutex).
    struct Frame;
    /// A sensor's textures and what its draw uses, taken from its frame at the upload (GUI
    /// thread only).
    struct Drawn;
    struct Grid
    {
        unsigned int positions = 0;
        unsigned int texCoords = 0;
    };

    /// Takes sensor's new frame into its textures (mutex held); false when it has none.
    bool upload(size_t sensor);
    const Grid& grid(int width, int height);
    GlProgram* programFor(const std::string& defines);
    void drawSensor(const Drawn& drawn, float cutOff);

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Frame>> m_frames;
    std::vector<std::unique_ptr<Drawn>> m_drawn;
    std::vector<float> m_depthCutOff;
    std::map<std::pair<int, int>, Grid> m_grids;
    std::map<std::string, std::unique_ptr<GlProgram>> m_programs;
    double m_aspectRatio = 1.0;
    float m_volMinDepth = 0.0f;
    float m_volMaxDepth = 1.0f;
    Eigen::Vector3f m_volSize = Eigen::Vector3f::Zero();
    Eigen::Matrix4f m_T = Eigen::Matrix4f::Identity();
    int m_gridBuildCount = 0;
};

} // namespace Quendrix
