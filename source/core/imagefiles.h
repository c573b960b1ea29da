#pragma once
// Image files: PNG through libpng, other formats through Qt, and 8-bit images as Qt images.
//
// 3-channel 8-bit images hold R, G, B; 4-channel 8-bit images hold the bytes of a 32-bit ARGB value in memory
// order (B, G, R, A). 16-bit samples are held little-endian in memory and big-endian in PNG files. Paths are
// UTF-8.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

class QImage;

namespace Quendrix {

class Image;
class MemImage;
class RegularFile;
template <typename T> class TypedImage;

/// A new QImage (owned by the caller) of a 2-D image with 8-bit elements: 1 channel as 8-bit indexed grey,
/// 3 as 24-bit RGB, 4 as 32-bit ARGB. Logs and returns false for anything else.
bool toQImage(const Image& image, QImage** out);

/// Loads any format Qt reads into a new 8-bit image of 1, 3 or 4 channels; *out is set to null first.
/// Only a regular file is read, a PNG's text and other ancillary chunks are never inflated and its
/// pixel data only as far as its rows reach, as by every reader below; a JPEG beyond MaxJpegScans
/// scans or MaxJpegSegments marker segments (below) is refused with a warning. A decode that fails
/// part way gives no image; like the loadImageQt below, its warning tells why when the pixel data of
/// a PNG is damaged ("Could not load image X: IDAT: CRC error").
bool loadImageQt(const std::string& path, TypedImage<unsigned char>** out);

/// The formats whose first header states the size that decoding gives (a GIF's screen or an icon's
/// directory need not): the only ones that readers of untrusted files decode.
enum class ImageFormat { Unknown, Png, Jpeg };

/// The most scans a JPEG may hold to be decoded. Every scan of a progressive JPEG is another pass
/// over the whole image; cameras write a handful, while a file that repeats one scan thousands of
/// times would take minutes to decode.
constexpr int MaxJpegScans = 100;

/// The most marker segments (comments, APPn metadata, tables, scans) a JPEG may hold to be decoded.
/// Qt's JPEG reader keeps every comment, APP1 and APP2 segment in a list that it walks anew for
/// each, so a 640 kB file of 160,000 empty comments takes a minute to read, its header alone as
/// long again; 5,000 cost some 0.05 s a read. Cameras write about ten segments, phones and editors
/// a few hundred at most: an ICC profile or FLIR data spans at most 255, and even 100 MB of
/// extended XMP (depth maps, an editor's history) some 1,500 of 64 kB each.
constexpr int MaxJpegSegments = 5000;

/// Whether the JPEG in data holds more than limit scans, counted by walking its markers without
/// decoding anything, over every segment that libjpeg reads (also after one whose length word is 0
/// or 1): the check against MaxJpegScans of every reader of untrusted JPEGs.
bool hasMoreJpegScansThan(const unsigned char* data, std::size_t size, int limit);

/// Whether the JPEG in data holds more than limit marker segments, counted by the same walk.
bool hasMoreJpegSegmentsThan(const unsigned char* data, std::size_t size, int limit);

/// Why every reader of untrusted JPEGs refuses the JPEG in data, found by one walk of its markers
/// without decoding anything: "holds more than 100 JPEG scans" or "holds more than 5000 JPEG
/// marker segments" (MaxJpegScans, MaxJpegSegments); empty when it is within both limits.
std::string jpegRefusal(const unsigned char* data, std::size_t size);

/// The width and height that the header of a PNG or JPEG file states, read without decoding any
/// pixel, and which of the two the content is by its signature, whatever the file's name: a PNG's
/// header directly, a JPEG's through Qt's JPEG reader alone. False when the file cannot be opened,
/// is no regular file, holds other content (format Unknown) or its header gives no size, and for a
/// JPEG of more than MaxJpegSegments marker segments, which is not given to Qt's reader (refusal then
/// tells why, when given). Logs nothing. Readers of untrusted files open the file once as a
/// RegularFile, check the size with this and decode the same open file with the loadImageQt or
/// loadPNG below.
bool readImageSize(const std::string& path, int& width, int& height, ImageFormat* format = nullptr);
bool readImageSize(RegularFile& file, int& width, int& height, ImageFormat* format = nullptr,
                   std::string* refusal = nullptr);

/// Loads a PNG or JPEG file as the loadImageQt above does, with the decoder of format alone (the
/// content does not pick another) and only when that decoder states the size width x height;
/// otherwise false with a warning, nothing decoded. A JPEG beyond MaxJpegScans scans or
/// MaxJpegSegments marker segments is refused with a warning of its own before any decoding.
bool loadImageQt(const std::string& path, ImageFormat format, int width, int height,
                 TypedImage<unsigned char>** out);
bool loadImageQt(RegularFile& file, ImageFormat format, int width, int height,
                 TypedImage<unsigned char>** out);

/// Encodes an 8-bit image in the named format ("png", "jpg", ...) and appends the bytes to the stream.
bool writeImageToStream(std::ostream& stream, const std::string& format,
                        const TypedImage<unsigned char>* image);

/// Loads a PNG as 1 channel (grey, grey with alpha) or 3 channels (RGB, RGB with alpha, palette) of unsigned
/// 8 bits, or unsigned 16 bits for 16-bit files; alpha is dropped and samples below 8 bits are expanded. *out
/// is written only on success.
bool loadPNG(const std::string& path, MemImage** out, bool bgr = false);
bool loadPNG(RegularFile& file, MemImage** out, bool bgr = false);

/// Writes a 2-D image of unsigned 8 or 16-bit elements, or of floats (0 to 1 mapped to 16 bits), with 1 to 4
/// channels. compression is the zlib level 0 to 9 (clamped with a warning).
bool savePNG(const std::string& path, const Image* image, int compression, bool bgr = false);

// The one libpng reader and writer; loadPNG, savePNG and the other PNG users of the product go through them.
// They log nothing: the callers report in their own words.

/// The pixels a PNG gives as loadPNG reads it.
struct PngLayout
{
    int width = 0;
    int height = 0;
    int channels = 0;       ///< 1 (grey) or 3 (colour, palette)
    int bytesPerSample = 0; ///< 1, or 2 for 16-bit files (host byte order)
    int fileBitDepth = 0;   ///< as stored: 1, 2, 4, 8 or 16
};

enum class PngReadResult { Ok, CannotOpen, NotRegularFile, NotPng, Refused, Corrupt };

/// Reads the PNG at path as loadPNG does into the pixels that destination gives for the file's layout: height
/// rows of width × channels × bytesPerSample bytes, one after another. destination returns null to refuse the
/// layout (PngReadResult::Refused). The header is checked against the file's size before destination is
/// asked. Only a regular file is read (NotRegularFile otherwise), and the chunks that carry no pixels (text,
/// profiles and every other ancillary chunk but transparency) are skipped unread. On Corrupt and
/// CannotOpen (the system's reason), reason says why.
PngReadResult readPNG(const std::string& path, bool bgr,
                      const std::function<void*(const PngLayout&)>& destination, std::string& reason);

/// Encodes a 2-D image of unsigned 8 or 16-bit elements, or of floats (0 to 1 mapped to 16 bits), with 1 to 4
/// channels as PNG with the zlib level compression (0 to 9), handing the bytes to write in order. write
/// returns false to end the encoding as failed. False with the reason when the image cannot be written
/// (reason empty when write ended it).
bool encodePNG(const Image& image, int compression, bool bgr,
               const std::function<bool(const unsigned char*, std::size_t)>& write, std::string& reason);

/// The wide form of a UTF-8 path.
std::wstring toWidePath(const std::string& path);

} // namespace Quendrix
