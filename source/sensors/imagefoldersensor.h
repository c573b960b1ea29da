#pragma once
// A sensor that plays a folder of image files: "color" (PNG or JPEG colour images and optional
// timestamp files), "depth" (16-bit PNG depth images and optional timestamp files) and "pose"
// (optional 4x4 camera poses as text, row by row). Frame k uses the k-th file of every list
// after sorting the paths byte-wise, so zero-padded numbers play in frame order.

#include "sensors/rgbdsensor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Quendrix {

enum class ImageFormat;
class RegularFile;

class FileSensor : public RGBDSensor
{
  public:
    /// The matrices are used as given (the folder's own files are not read); the depth scale is
    /// in percent, 100 leaves depth values unchanged.
    FileSensor(const std::string& folder, const Eigen::Matrix3d& depthIntrinsics,
               const Eigen::Matrix3d& colorIntrinsics, const Eigen::Matrix4d& depthToColorTransform,
               int depthScale);
    ~FileSensor() override;

    /// Scans the folder again; false without depth or colour images or when the first of them
    /// does not load. Refused while the capture thread runs. Every image's size is read from its
    /// header before it is decoded, here and for every frame: an image larger than a sequence file
    /// may hold is not decoded, and its frame does not load. Only regular files are read, here and
    /// for every frame: a frame whose file became a FIFO or device does not load.
    bool open() override;
    bool close() override;
    /// Plays the folder on a thread of its own at up to ten frames per second.
    bool start() override;
    bool stop() override;

    // Sizes come from the images: no video modes to offer or select.
    bool getDepthFormats(std::vector<SensorFormat>& formats) override;
    bool getColorFormats(std::vector<SensorFormat>& formats) override;
    bool setDepthFormat(const SensorFormat& format) override;
    bool setColorFormat(const SensorFormat& format) override;

    bool isOpen() override { return m_open; }
    bool hasColor() override { return true; }
    std::string getUuid() override { return m_folder; }
    std::string getName() override { return "File"; }
    bool getDepthIntrinsics(Eigen::Matrix3d& intrinsics) override;

    int getDepthWidth() override { return m_depthWidth; }
    int getDepthHeight() override { return m_depthHeight; }
    int getColorWidth() override { return m_colorWidth; }
    int getColorHeight() override { return m_colorHeight; }

    bool grab(void* depthBuffer, void* colorBuffer) override;
    /// Reads the current frame and advances to the next. Every output may be null. The mapping
    /// buffer takes two floats per depth pixel (colour column, row; +infinity where none) and is
    /// only written when all three calibration matrices are set. The pose is all zeros when the
    /// frame has no readable pose file.
    bool grab(void* depthBuffer, void* colorBuffer, float* mappingBuffer, std::uint64_t* depthTimestamp,
              std::uint64_t* colorTimestamp, Eigen::Matrix4d* pose);

    /// The number in depth timestamp file `index`; false when there is none or it does not parse.
    bool readTimestamp(int index, std::uint64_t& timestamp) const;
    int frameCount() const { return static_cast<int>(m_depthPaths.size()); }
    void setFrameIndex(int index) { m_frameIndex = index; }
    int frameIndex() const { return m_frameIndex; }

  private:
    void run();
    void joinCaptureThread();
    void applyDepthScale(TypedImage<unsigned short>& depth) const;
    void computeMapping(const TypedImage<unsigned short>& depth, float* mapping) const;
    /// The size and format an image file's header states, when the sensor may decode the file: false,
    /// with one warning naming the file, when it could not be opened (with the system's reason), is no
    /// regular file, no PNG or JPEG, a JPEG of more than MaxJpegSegments marker segments, its header
    /// gives no size, a side is larger than a sequence file may hold, or its size is not the expected
    /// one (when one is given, as for every image after the first of a list).
    static bool admittedSize(RegularFile& file, int& width, int& height, ImageFormat& format,
                             int expectedWidth = 0, int expectedHeight = 0);
    /// Loads colour or depth image k and checks it against the sizes found by open; a file whose header
    /// states another size is not decoded. Each is measured and decoded within one open file.
    TypedImage<unsigned char>* loadColor(int k) const;
    TypedImage<unsigned short>* loadDepth(int k) const;

    std::unique_ptr<std::thread> m_thread;
    std::string m_folder;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_running{false};
    Eigen::Matrix3d m_colorIntrinsics;
    Eigen::Matrix3d m_depthIntrinsics;
    int m_colorWidth = 0;
    int m_colorHeight = 0;
    int m_depthWidth = 0;
    int m_depthHeight = 0;
    double m_depthScale = 100.0;
    Eigen::Matrix4d m_depthToColor;
    std::vector<std::string> m_colorPaths;
    std::vector<std::string> m_depthPaths;
    std::vector<std::string> m_colorTimestampPaths;
    std::vector<std::string> m_depthTimestampPaths;
    std::vector<std::string> m_posePaths;
    std::atomic<int> m_frameIndex{0};
};

} // namespace Quendrix
