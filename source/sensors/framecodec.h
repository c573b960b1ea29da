#pragma once
// Turns one image into a compact byte string and back: a zlib stream (three-channel images
// plane by plane) or, for encoding only, a PNG image in memory.

#include <cstdint>
#include <memory>

namespace Quendrix {

class Image;
class ImageSetSource;

class FrameCodec
{
  public:
    enum Method {
        ZlibDefault = 0, ///< zlib stream, default strategy
        ZlibHuffman = 1, ///< zlib stream, Huffman coding only
        ZlibRle = 2,     ///< zlib stream, run-length encoding (what sequence files use)
        Png = 3,         ///< PNG image, encoding only
    };

    FrameCodec();
    /// Keeps a copy of the set's focus image geometry and its number of images.
    explicit FrameCodec(const ImageSetSource* source);
    ~FrameCodec();

    FrameCodec(const FrameCodec&) = delete;
    FrameCodec& operator=(const FrameCodec&) = delete;

    /// Codes the image's pixels into buffer. size is the buffer's capacity in bytes on entry and
    /// the number of bytes produced on success; it is left unchanged on failure.
    static bool encode(const Image* image, int method, int level, unsigned char* buffer, std::int64_t& size);
    /// Decodes a zlib stream (methods 0 to 2) into the pixels of an image that already has the
    /// coded type, size and channels; the data must decode to exactly the image's byte size.
    static bool decode(const unsigned char* data, std::int64_t count, int method, Image* image);

    /// Geometry of the source's focus image (no pixels), or null without a source.
    const Image* geometry() const { return m_geometry.get(); }
    /// Number of images of the source; 0 without one.
    int imageCount() const { return m_imageCount; }

  private:
    std::unique_ptr<Image> m_geometry;
    int m_imageCount = 0;
};

} // namespace Quendrix
