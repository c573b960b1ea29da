#pragma once
// Sequence files (".tvs"): one block of a block data file holding a header with the image sizes
// and calibration, one record per frame (zlib depth, zlib or JPEG colour, from version 5 with
// timestamps) and a table with the file position of every frame at the very end.

#include "core/datafile.h"
#include "sensors/framecodec.h"

#include <Eigen/Core>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace Quendrix {

template <typename T> class TypedImage;

class TrellovanFilePlugin : public QuendrixFilePlugin
{
  public:
    static constexpr int MinVersion = 1;
    static constexpr int MaxVersion = 5;
    /// Block type id = BaseTypeId + version.
    static constexpr std::int32_t BaseTypeId = 10999;
    /// Largest width or height a file may declare: above every RGB-D sensor's images.
    static constexpr int MaxImageSize = 4096;

    explicit TrellovanFilePlugin(int version);
    ~TrellovanFilePlugin() override;

    TrellovanFilePlugin(const TrellovanFilePlugin&) = delete;
    TrellovanFilePlugin& operator=(const TrellovanFilePlugin&) = delete;

    /// Stream version of a sequence block type id, 0 when the id is not one.
    static int versionOfTypeId(std::int32_t typeId);

    std::int32_t typeId() override;
    bool attachOutputStream(std::iostream* stream) override;
    /// Ends the writing when it is still open; the payload size.
    std::int64_t finishBlock() override;
    bool attachInputStream(std::iostream* stream, std::int64_t payloadSize) override;
    bool endRead() override;

    /// Writes the header. Matrices are passed only when set; versions 1 to 3 need the depth
    /// intrinsics and a colour size equal to the depth size.
    bool beginWrite(int depthWidth, int depthHeight, int colorWidth, int colorHeight,
                    const Eigen::Matrix3d* depthIntrinsics, const Eigen::Matrix3d* colorIntrinsics,
                    const Eigen::Matrix4d* depthToColor);
    /// Both images are required and must have the header's sizes. Versions below 5 do not
    /// store the timestamps.
    bool writeFrame(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color,
                    std::uint64_t depthTimestamp, std::uint64_t colorTimestamp);
    /// Writes the frame table and the frame count.
    bool endWrite();

    /// Reads the header and the frame table. Absent matrices of versions 4 and 5 come back as
    /// zeros; versions 1 to 3 leave the colour intrinsics and the transform untouched.
    bool beginRead(int& depthWidth, int& depthHeight, int& colorWidth, int& colorHeight,
                   Eigen::Matrix3d& depthIntrinsics, Eigen::Matrix3d& colorIntrinsics,
                   Eigen::Matrix4d& depthToColor, int& frameCount);
    /// Decodes one frame into images of the header's sizes; a null image or timestamp skips it. A JPEG
    /// colour frame of more than MaxJpegScans scans or MaxJpegSegments marker segments is refused
    /// before any decoding.
    bool readFrame(int index, TypedImage<unsigned short>* depth, TypedImage<unsigned char>* color,
                   std::uint64_t* depthTimestamp, std::uint64_t* colorTimestamp);

    int version() const { return m_version; }
    bool isOpen() const { return m_open; }
    bool isWriting() const { return m_open && m_writing; }
    int frameCount() const { return m_frameCount; }
    std::int64_t bytesWritten() const { return m_bytesWritten; }
    /// Largest depth or colour part of a frame: 10 bytes per pixel of the larger size, plus 8.
    std::int64_t frameBufferLimit() const { return m_bufferLimit; }
    /// Bytes of the frame buffer held now (reading: never more than the frame data in the file).
    std::int64_t frameBufferSize() const { return m_bufferSize; }

  private:
    bool hasTimestamps() const { return m_version >= 5; }
    bool hasFlagsHeader() const { return m_version >= 4; }
    bool jpegColor() const { return m_version >= 3; }
    /// Frees the TurboJPEG handle, whichever kind it is.
    void releaseJpeg();
    /// Allocates the frame buffer; false (with the message) when memory runs out.
    bool allocateBuffer(std::int64_t size);
    void freeBuffer();
    bool fitsImage(const TypedImage<unsigned short>* depth, const TypedImage<unsigned char>* color) const;

    std::iostream* m_stream = nullptr;
    FrameCodec m_codec;
    bool m_open = false;
    bool m_writing = false;
    std::int32_t m_frameCount = 0;
    std::int64_t m_bytesWritten = 0;
    std::vector<std::int64_t> m_frameTable;
    std::int64_t m_blockStart = 0;
    std::int64_t m_bufferLimit = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::int64_t m_bufferSize = 0;
    int m_version;
    int m_depthWidth = 0;
    int m_depthHeight = 0;
    int m_colorWidth = 0;
    int m_colorHeight = 0;
    std::int64_t m_frameCountPosition = 0;
    // Reading: where frame data may lie, between the header and the table.
    std::int64_t m_dataStart = 0;
    std::int64_t m_dataEnd = 0;
    void* m_jpeg = nullptr;
};

} // namespace Quendrix
