/*
 * Writes and reads a recording of depth and colour frames as one binary block: a header with image
 * sizes and optional matrices, the frame count, one record per frame, and a table of record
 * positions at the end. Writing runs through attachOutputStream, beginWrite, writeFrame per frame
 * and endWrite, which appends the table and goes back to fill in the count. Reading runs through
 * attachInputStream and beginRead, which checks the header and loads the table, after which
 * readFrame takes frames in any order. Both directions share the stream position, one JPEG handle
 * and one buffer for compressed data, so calls on an object must not overlap.
 */
#include "sensors/sequencestream.h"

#include "core/imagefiles.h"
#include "core/logging.h"
#include "core/typedimage.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <type_traits>

namespace Quendrix {

namespace {

// Each bit announces one matrix after the image sizes, and the matrices follow in the order of the
// bits. Flags of 5, for example, mean nine doubles of depth intrinsics and then sixteen of the
// depth-to-colour transform, 200 bytes together.
enum HeaderFlags : std::uint32_t {
    FlagDepthIntrinsics = 1u << 0,
    FlagColorIntrinsics = 1u << 1,
    FlagDepthToColor = 1u << 2,
};

// The reader hands this same method to the decoder and neither the header nor a record stores it,
// so changing it here alone would make existing recordings undecodable.
constexpr int ZlibMethod = FrameCodec::ZlibRle;
// Level and JPEG quality matter to the writer only; they can change without affecting how existing
// files are read.
constexpr int ZlibLevel = 1;
constexpr int JpegQuality = 90;

// The file is little-endian on every host, so the bytes are composed explicitly.
template <typename T> void putLE(unsigned char* out, T value)
{
    using U = std::make_unsigned_t<T>;
    // Going through the unsigned type keeps the shifts well defined for negative values. An int32
    // of 300 becomes the bytes 2C 01 00 00, and -1 becomes four times FF.
    const U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

template <typename T> T getLE(const unsigned char* in)
{
    using U = std::make_unsigned_t<T>;
    // Each byte is widened to the full unsigned type before it is shifted; as a plain int, the
    // shifts by 32 and more that 64-bit values need would be undefined.
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<U>(in[i]) << (8 * i);
    return static_cast<T>(v);
}

template <typename T> void append(std::vector<unsigned char>& out, T value)
{
    unsigned char bytes[sizeof(T)];
    putLE(bytes, value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

void appendDouble(std::vector<unsigned char>& out, double value)
{
    // The bit pattern is copied rather than converted, so a double takes the same byte order as
    // the integers and comes back exactly, NaN and infinity included.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    append(out, bits);
}

// Matrices are stored column by column, as Eigen keeps them.
template <typename Matrix> void appendMatrix(std::vector<unsigned char>& out, const Matrix& m)
{
    for (Eigen::Index i = 0; i < m.size(); ++i)
        appendDouble(out, m.data()[i]);
}

bool readBytes(std::istream& in, unsigned char* out, std::int64_t count)
{
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
    // A read that ends exactly at the end of the file still counts as good, because the stream
    // reports the end only when bytes are missing. The frame table, which is the last thing in the
    // file, depends on this.
    return in.good() && in.gcount() == static_cast<std::streamsize>(count);
}

template <typename T> bool readValue(std::istream& in, T& value)
{
    unsigned char bytes[sizeof(T)];
    if (!readBytes(in, bytes, sizeof(T)))
        return false;
    value = getLE<T>(bytes);
    return true;
}

template <typename Matrix> bool readMatrix(std::istream& in, Matrix& m)
{
    // A failure part way leaves the first elements overwritten, which is why beginRead reads into
    // local matrices and copies them out only on success.
    for (Eigen::Index i = 0; i < m.size(); ++i) {
        std::uint64_t bits;
        if (!readValue(in, bits))
            return false;
        std::memcpy(m.data() + i, &bits, sizeof(bits));
    }
    return true;
}

bool validSize(int size)
{
    return size >= 1 && size <= TrellovanFilePlugin::MaxImageSize;
}

// Deflate turns at most about 1032 bytes into one (a 258-byte match coded in two bits), so the
// zlib data of an image cannot be smaller than its size divided by this.
constexpr std::int64_t MaxDeflateRatio = 1032;

// Room for the compressed depth and colour of one frame: 10 bytes per pixel of the larger
// image, plus 8. Writer and reader use the same bound, so every written frame reads back.
std::int64_t frameBufferBytes(int depthWidth, int depthHeight, int colorWidth, int colorHeight)
{
    // Width and height are maximised separately, so the bound covers a rectangle enclosing both
    // images: depth 512 x 424 with colour 400 x 600 gives 512 * 600 * 10 + 8 = 3072008. The cast
    // comes first so that the product is formed in 64 bits.
    return static_cast<std::int64_t>(std::max(depthWidth, colorWidth)) * std::max(depthHeight, colorHeight) *
               10 +
           8;
}

} // namespace

TrellovanFilePlugin::TrellovanFilePlugin(int version) : m_version(version) {}

// Destruction does not complete a recording: without endWrite or finishBlock beforehand, the table
// is missing and the count in the header stays zero.
TrellovanFilePlugin::~TrellovanFilePlugin()
{
    releaseJpeg();
}

int TrellovanFilePlugin::versionOfTypeId(std::int32_t typeId)
{
    // Subtracting in 64 bits keeps extreme type ids from overflowing. A result of 0 stands for an
    // id outside the supported versions.
    const std::int64_t version = static_cast<std::int64_t>(typeId) - BaseTypeId;
    return version >= MinVersion && version <= MaxVersion ? static_cast<int>(version) : 0;
}

std::int32_t TrellovanFilePlugin::typeId()
{
    return BaseTypeId + m_version;
}

bool TrellovanFilePlugin::attachOutputStream(std::iostream* stream)
{
    // The stream is borrowed and has to outlive its use here. A null stream is stored as well, so
    // that a later beginWrite refuses instead of using the previous one.
    m_stream = stream;
    if (!stream || !stream->good())
        return false;
    m_blockStart = static_cast<std::int64_t>(stream->tellp());
    return stream->good();
}

std::int64_t TrellovanFilePlugin::finishBlock()
{
    if (isWriting())
        endWrite();
    return m_bytesWritten;
}

bool TrellovanFilePlugin::attachInputStream(std::iostream* stream, std::int64_t)
{
    m_stream = stream;
    if (!stream || !stream->good())
        return false;
    m_blockStart = static_cast<std::int64_t>(stream->tellg());
    return stream->good();
}

// Nothing is released here: the buffer, table and JPEG handle stay, and frames can still be read
// until the next beginRead or the destruction of the object.
bool TrellovanFilePlugin::endRead()
{
    return true;
}

void TrellovanFilePlugin::releaseJpeg()
{
    // The same member holds a compressor while writing and a decompressor while reading, so
    // beginWrite and beginRead both release it before creating their own kind.
    if (m_jpeg) {
        tjDestroy(static_cast<tjhandle>(m_jpeg));
        m_jpeg = nullptr;
    }
}

bool TrellovanFilePlugin::allocateBuffer(std::int64_t size)
{
    // The old buffer goes first, so two large buffers never exist at once. After a failure, or for
    // a size of zero or less, the pointer is null and the recorded size is 0.
    freeBuffer();
    if (size > 0 && static_cast<std::uint64_t>(size) <= std::numeric_limits<std::size_t>::max())
        m_buffer.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (!m_buffer) {
        LOG4CXX_ERROR(getLogger(), "Cannot allocate buffer");
        return false;
    }
    m_bufferSize = size;
    return true;
}

void TrellovanFilePlugin::freeBuffer()
{
    m_buffer.reset();
    m_bufferSize = 0;
}

// A null image passes this test. writeFrame then refuses it on its own, whereas readFrame takes it
// as a request to skip that part of the record.
bool TrellovanFilePlugin::fitsImage(const TypedImage<unsigned short>* depth,
                                    const TypedImage<unsigned char>* color) const
{
    // Channels and slices matter too: the codecs read and write exactly width × height pixels.
    if (depth && (depth->width() != m_depthWidth || depth->height() != m_depthHeight ||
                  depth->channels() != 1 || depth->slices() != 1 || !depth->pixels()))
        return false;
    if (color && (color->width() != m_colorWidth || color->height() != m_colorHeight ||
                  color->channels() != 3 || color->slices() != 1 || !color->pixels()))
        return false;
    return true;
}

bool TrellovanFilePlugin::beginWrite(int depthWidth, int depthHeight, int colorWidth, int colorHeight,
                                     const Eigen::Matrix3d* depthIntrinsics,
                                     const Eigen::Matrix3d* colorIntrinsics,
                                     const Eigen::Matrix4d* depthToColor)
{
    // A second start while a recording is open would discard the positions collected so far.
    if (m_open || !m_stream)
        return false;
    if (m_version < MinVersion || m_version > MaxVersion)
        return false;
    // A file the reader would refuse is not started at all.
    if (!validSize(depthWidth) || !validSize(depthHeight) || !validSize(colorWidth) ||
        !validSize(colorHeight)) {
        LOG4CXX_ERROR(getLogger(), "Invalid image size " << depthWidth << " x " << depthHeight << " / "
                                                         << colorWidth << " x " << colorHeight);
        return false;
    }
    // The header of these versions has room for one size only, and beginRead uses it for both
    // images, so a different colour size could not be recovered.
    if (!hasFlagsHeader() && (colorWidth != depthWidth || colorHeight != depthHeight)) {
        LOG4CXX_ERROR(getLogger(),
                      "Invalid image size: this sequence version needs equal depth and color sizes");
        return false;
    }
    m_frameCount = 0;
    releaseJpeg();
    m_jpeg = tjInitCompress();
    if (!m_jpeg)
        return false;

    const std::int64_t start = static_cast<std::int64_t>(m_stream->tellp());
    std::vector<unsigned char> header;
    if (!hasFlagsHeader()) {
        // Without flags there is no way to mark the matrix as absent, so it is mandatory here.
        // Colour intrinsics and the depth-to-colour transform are not stored in these versions.
        if (!depthIntrinsics)
            return false;
        append<std::int32_t>(header, depthWidth);
        append<std::int32_t>(header, depthHeight);
        appendMatrix(header, *depthIntrinsics);
    } else {
        std::uint32_t flags = 0;
        if (depthIntrinsics)
            flags |= FlagDepthIntrinsics;
        if (colorIntrinsics)
            flags |= FlagColorIntrinsics;
        if (depthToColor)
            flags |= FlagDepthToColor;
        append<std::uint32_t>(header, flags);
        append<std::int32_t>(header, depthWidth);
        append<std::int32_t>(header, depthHeight);
        append<std::int32_t>(header, colorWidth);
        append<std::int32_t>(header, colorHeight);
        if (depthIntrinsics)
            appendMatrix(header, *depthIntrinsics);
        if (colorIntrinsics)
            appendMatrix(header, *colorIntrinsics);
        if (depthToColor)
            appendMatrix(header, *depthToColor);
    }
    m_stream->write(reinterpret_cast<const char*>(header.data()),
                    static_cast<std::streamsize>(header.size()));
    // endWrite returns to this position to enter the real count. It lies 80 bytes after the header
    // start without flags, and 20 + 72 + 72 + 128 = 292 bytes after it with flags and all three
    // matrices. Until then the zero makes beginRead reject the unfinished file, as it does one
    // that ended without frames.
    m_frameCountPosition = static_cast<std::int64_t>(m_stream->tellp());
    unsigned char zero[4] = {};
    m_stream->write(reinterpret_cast<const char*>(zero), sizeof(zero));
    if (!m_stream->good()) {
        LOG4CXX_ERROR(getLogger(), "Stream error");
        return false;
    }
    m_bytesWritten = static_cast<std::int64_t>(m_stream->tellp()) - start;

    m_frameTable.clear();
    m_bufferLimit = frameBufferBytes(depthWidth, depthHeight, colorWidth, colorHeight);
    if (!allocateBuffer(m_bufferLimit))
        return false;
    m_depthWidth = depthWidth;
    m_depthHeight = depthHeight;
    m_colorWidth = colorWidth;
    m_colorHeight = colorHeight;
    // The state changes only after every step has succeeded, so a failed start does not leave the
    // object open.
    m_writing = true;
    m_open = true;
    return true;
}

// The whole record is assembled in the buffer and written with one call, so an image that cannot
// be compressed leaves the stream untouched and the next frame can still be written.
bool TrellovanFilePlugin::writeFrame(const TypedImage<unsigned short>* depth,
                                     const TypedImage<unsigned char>* color, std::uint64_t depthTimestamp,
                                     std::uint64_t colorTimestamp)
{
    if (!isWriting() || !fitsImage(depth, color))
        return false;

    // Record: D [depth timestamp] depth data, C [colour timestamp] colour data.
    const std::int64_t partHeader = hasTimestamps() ? 12 : 4;
    const std::int64_t recordOverhead = 2 * partHeader;
    unsigned char* buffer = m_buffer.get();

    // Passed to the encoder as the room available and used afterwards as the size produced. Space
    // for both part headers is set aside first, so the colour header always fits behind the depth
    // data.
    std::int64_t depthSize = m_bufferSize - recordOverhead;
    if (!depth || !FrameCodec::encode(depth, ZlibMethod, ZlibLevel, buffer + partHeader, depthSize) ||
        depthSize < 1 || depthSize > std::numeric_limits<std::int32_t>::max()) {
        LOG4CXX_ERROR(getLogger(), "Could not compress depth image");
        return false;
    }

    // The colour part can be placed only once the compressed depth size is known. With 12-byte
    // headers and 1000 bytes of depth, it starts at offset 1012 and its data at 1024.
    unsigned char* colorPart = buffer + partHeader + depthSize;
    unsigned char* colorData = colorPart + partHeader;
    const std::int64_t colorCapacity = m_bufferSize - depthSize - recordOverhead;
    std::int64_t colorSize = colorCapacity;
    bool colorOk = false;
    if (color) {
        if (!jpegColor()) {
            colorOk = FrameCodec::encode(color, ZlibMethod, ZlibLevel, colorData, colorSize);
        } else {
            // Compressed in place: the room left must hold the library's worst case.
            const unsigned long worstCase = tjBufSize(color->width(), color->height(), TJSAMP_444);
            // The sign is tested before the cast, since a negative capacity would turn into a huge
            // unsigned number. The library reports a size it cannot compute as -1, which is
            // excluded for the same reason.
            if (worstCase != static_cast<unsigned long>(-1) && colorCapacity >= 0 &&
                static_cast<std::uint64_t>(colorCapacity) >= worstCase) {
                unsigned char* jpeg = colorData;
                unsigned long jpegSize = static_cast<unsigned long>(colorCapacity);
                // Derived from the real byte size, so rows with padding are handled too; an
                // unpadded row of 640 RGB pixels gives 1920.
                const int pitch = static_cast<int>(color->byteSize() / color->height());
                if (tjCompress2(static_cast<tjhandle>(m_jpeg), color->pixels(), color->width(), pitch,
                                color->height(), TJPF_RGB, &jpeg, &jpegSize, TJSAMP_444, JpegQuality,
                                TJFLAG_NOREALLOC) == 0 &&
                    jpeg == colorData) {
                    colorSize = static_cast<std::int64_t>(jpegSize);
                    colorOk = true;
                }
            }
        }
    }
    if (!colorOk || colorSize < 1 || colorSize > colorCapacity) {
        LOG4CXX_ERROR(getLogger(), "Could not compress color image");
        return false;
    }

    putLE<std::int32_t>(buffer, static_cast<std::int32_t>(depthSize));
    putLE<std::int32_t>(colorPart, static_cast<std::int32_t>(colorSize));
    if (hasTimestamps()) {
        putLE<std::uint64_t>(buffer + 4, depthTimestamp);
        putLE<std::uint64_t>(colorPart + 4, colorTimestamp);
    }

    // This is a position in the whole stream, not relative to the block, and readFrame seeks to it
    // as it stands. Moving a finished block to another offset would therefore invalidate its
    // table.
    const std::int64_t position = static_cast<std::int64_t>(m_stream->tellp());
    const std::int64_t recordSize = recordOverhead + depthSize + colorSize;
    m_stream->write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(recordSize));
    if (!m_stream->good() || position < 0) {
        LOG4CXX_ERROR(getLogger(), "Stream error");
        return false;
    }
    // Table and count grow only after a successful write, so they stay in step and endWrite lists
    // no record that failed.
    m_frameTable.push_back(position);
    ++m_frameCount;
    m_bytesWritten += recordSize;
    return true;
}

bool TrellovanFilePlugin::endWrite()
{
    if (!isWriting())
        return false;
    // The recording is closed before anything can fail, so every outcome ends it and a second call
    // returns false.
    m_open = false;
    m_writing = false;
    freeBuffer();
    if (!m_stream->good()) {
        LOG4CXX_ERROR(getLogger(), "Stream error");
        releaseJpeg();
        return false;
    }
    std::vector<unsigned char> table;
    table.reserve(m_frameTable.size() * 8);
    for (std::int64_t position : m_frameTable)
        append<std::int64_t>(table, position);
    m_stream->write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    if (!m_stream->good()) {
        LOG4CXX_ERROR(getLogger(), "Couldn't write frame table: Stream error");
        releaseJpeg();
        return false;
    }
    // The count written below is not added, because its four bytes were already included as zeros
    // in beginWrite.
    m_bytesWritten += static_cast<std::int64_t>(table.size());

    unsigned char count[4];
    putLE<std::int32_t>(count, m_frameCount);
    m_stream->seekp(m_frameCountPosition, std::ios::beg);
    m_stream->write(reinterpret_cast<const char*>(count), sizeof(count));
    releaseJpeg();
    return m_stream->good();
}

bool TrellovanFilePlugin::beginRead(int& depthWidth, int& depthHeight, int& colorWidth, int& colorHeight,
                                    Eigen::Matrix3d& depthIntrinsics, Eigen::Matrix3d& colorIntrinsics,
                                    Eigen::Matrix4d& depthToColor, int& frameCount)
{
    // Resetting first means that any failure below leaves the object closed, even if it was
    // reading successfully before.
    m_open = false;
    m_writing = false;
    freeBuffer();
    releaseJpeg();
    m_jpeg = tjInitDecompress();
    if (!m_jpeg || !m_stream)
        return false;
    if (m_version < MinVersion || m_version > MaxVersion)
        return false;

    std::istream& in = *m_stream;
    // Reading may begin anew after frames were read: the header is at the block start.
    in.clear();
    in.seekg(m_blockStart, std::ios::beg);
    std::int32_t dw = 0, dh = 0, cw = 0, ch = 0, count = 0;
    Eigen::Matrix3d depthK = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d colorK = Eigen::Matrix3d::Zero();
    Eigen::Matrix4d transform = Eigen::Matrix4d::Zero();
    bool ok = true;
    if (!hasFlagsHeader()) {
        ok = readValue(in, dw) && readValue(in, dh) && readMatrix(in, depthK);
        cw = dw;
        ch = dh;
    } else {
        std::uint32_t flags = 0;
        ok = readValue(in, flags) && readValue(in, dw) && readValue(in, dh) && readValue(in, cw) &&
             readValue(in, ch);
        // A matrix whose bit is clear takes no bytes in the file and stays all zero, which the
        // caller can recognise as not set.
        if (ok && (flags & FlagDepthIntrinsics))
            ok = readMatrix(in, depthK);
        if (ok && (flags & FlagColorIntrinsics))
            ok = readMatrix(in, colorK);
        if (ok && (flags & FlagDepthToColor))
            ok = readMatrix(in, transform);
    }
    ok = ok && readValue(in, count);
    if (!ok || dw < 1 || dh < 1 || cw < 1 || ch < 1 || count < 1) {
        LOG4CXX_ERROR(getLogger(), "Invalid file format");
        return false;
    }
    // Checked before anything is allocated from these numbers.
    if (!validSize(dw) || !validSize(dh) || !validSize(cw) || !validSize(ch)) {
        LOG4CXX_ERROR(getLogger(), "Invalid file format: image size " << dw << " x " << dh << " / " << cw
                                                                      << " x " << ch << " above "
                                                                      << MaxImageSize);
        return false;
    }

    const std::int64_t dataStart = static_cast<std::int64_t>(in.tellg());
    // The table is located from the end of the stream, so the block has to be the last thing in
    // it.
    in.seekg(0, std::ios::end);
    const std::int64_t fileEnd = static_cast<std::int64_t>(in.tellg());
    if (dataStart < 0 || fileEnd < 0 || !in.good()) {
        LOG4CXX_ERROR(getLogger(), "Invalid file format");
        return false;
    }
    // Every frame needs its table entry and a record of at least its size fields and one byte
    // of depth and of colour.
    const std::int64_t minimalFrameBytes = 8 + 2 * (hasTimestamps() ? 12 : 4) + 2;
    const std::int64_t tableBytes = 8 * static_cast<std::int64_t>(count);
    if (static_cast<std::int64_t>(count) * minimalFrameBytes > fileEnd - dataStart) {
        LOG4CXX_ERROR(getLogger(),
                      "Cannot build frame offset table: " << count << " frames do not fit into the file");
        return false;
    }
    // Every frame holds zlib data of its depth image (and, in versions 1 and 2, of its colour
    // image), which cannot be smaller than deflate's best ratio allows: a header declaring
    // images the file could not hold is refused before anything is allocated for them.
    std::int64_t leastFrameData = static_cast<std::int64_t>(dw) * dh * 2 / MaxDeflateRatio;
    if (!jpegColor())
        leastFrameData += static_cast<std::int64_t>(cw) * ch * 3 / MaxDeflateRatio;
    // For depth of 640 x 480, 614400 / 1032 adds 595 bytes per frame; with timestamps the minimum
    // is then 34 + 595 = 629. The division rounds down, so the estimate never exceeds what a valid
    // file needs.
    if (static_cast<std::int64_t>(count) * (minimalFrameBytes + leastFrameData) > fileEnd - dataStart) {
        LOG4CXX_ERROR(getLogger(), "Invalid file format: " << count << " frames of " << dw << " x " << dh
                                                           << " depth images cannot fit into the file");
        return false;
    }

    // The checks above guarantee that this does not reach back into the header. Ten frames in a
    // file of 100000 bytes put the table at 99920.
    in.seekg(fileEnd - tableBytes, std::ios::beg);
    std::vector<unsigned char> table(static_cast<std::size_t>(tableBytes));
    if (!readBytes(in, table.data(), tableBytes)) {
        LOG4CXX_ERROR(getLogger(), "Cannot build frame offset table");
        return false;
    }

    // The buffer never exceeds the frame data actually present in the file.
    m_bufferLimit = frameBufferBytes(dw, dh, cw, ch);
    if (!allocateBuffer(std::min(m_bufferLimit, fileEnd - tableBytes - dataStart)))
        return false;

    m_frameTable.resize(static_cast<std::size_t>(count));
    // Positions are taken over unchecked. readFrame tests each one when it is used, so a bad entry
    // costs only its own frame.
    for (std::int32_t i = 0; i < count; ++i)
        m_frameTable[static_cast<std::size_t>(i)] = getLE<std::int64_t>(table.data() + 8 * i);

    in.seekg(m_blockStart, std::ios::beg);
    m_dataStart = dataStart;
    m_dataEnd = fileEnd - tableBytes;
    m_depthWidth = dw;
    m_depthHeight = dh;
    m_colorWidth = cw;
    m_colorHeight = ch;
    m_frameCount = count;

    depthWidth = dw;
    depthHeight = dh;
    colorWidth = cw;
    colorHeight = ch;
    depthIntrinsics = depthK;
    // Versions without flags carry neither matrix, so the caller's values are left as they were.
    if (hasFlagsHeader()) {
        colorIntrinsics = colorK;
        depthToColor = transform;
    }
    frameCount = count;
    m_open = true;
    return true;
}

// The depth part is always walked through, even when only colour is wanted, because its size
// determines where colour begins. Timestamps are delivered for skipped images too, and on a false
// result some outputs may already have been filled.
bool TrellovanFilePlugin::readFrame(int index, TypedImage<unsigned short>* depth,
                                    TypedImage<unsigned char>* color, std::uint64_t* depthTimestamp,
                                    std::uint64_t* colorTimestamp)
{
    if (index < 0 || index >= m_frameCount || !m_open || m_writing || !fitsImage(depth, color))
        return false;

    std::istream& in = *m_stream;
    // A frame that failed before must not spoil the reading of the next.
    in.clear();
    const std::int64_t partHeader = hasTimestamps() ? 12 : 4;
    const std::int64_t position = m_frameTable[static_cast<std::size_t>(index)];
    // Subtracting on the right-hand side avoids overflow for a huge stored position, and
    // guarantees that at least the first part header lies before the table.
    if (position < m_dataStart || position > m_dataEnd - partHeader) {
        LOG4CXX_ERROR(getLogger(), "Invalid frame offset " << position << " for frame " << index);
        return false;
    }
    in.seekg(position, std::ios::beg);

    std::int32_t depthSize = 0;
    std::uint64_t timestamp = 0;
    if (!readValue(in, depthSize)) {
        LOG4CXX_ERROR(getLogger(), "Stream error (depth)(trying to read " << 4 << " bytes)");
        return false;
    }
    // The buffer may be smaller than this limit when the file is short. Only together with the
    // later test against the end of the frame data does the size surely fit the buffer; the colour
    // part relies on the same pair of tests.
    if (depthSize < 1 || depthSize > m_bufferLimit) {
        LOG4CXX_ERROR(getLogger(), "Buffer too small (depth): " << depthSize << " bytes needed / "
                                                                << m_bufferLimit << " bytes available");
        return false;
    }
    if (hasTimestamps()) {
        if (!readValue(in, timestamp)) {
            LOG4CXX_ERROR(getLogger(), "Stream error (depth)(trying to read " << 8 << " bytes)");
            return false;
        }
        if (depthTimestamp)
            *depthTimestamp = timestamp;
    }
    // The colour size field must follow the depth data before the frame table.
    if (depthSize > m_dataEnd - position - 2 * partHeader) {
        LOG4CXX_ERROR(getLogger(), "Stream error (depth)(trying to read " << depthSize << " bytes)");
        return false;
    }
    if (depth) {
        if (!readBytes(in, m_buffer.get(), depthSize)) {
            LOG4CXX_ERROR(getLogger(), "Stream error (depth)(trying to read " << depthSize << " bytes)");
            return false;
        }
        if (!FrameCodec::decode(m_buffer.get(), depthSize, ZlibMethod, depth)) {
            LOG4CXX_ERROR(getLogger(), "Cannot uncompress depth data");
            return false;
        }
    } else {
        // Seeking beyond the end need not fail, so it is the bounds test above that ensures the
        // skipped bytes exist.
        in.seekg(depthSize, std::ios::cur);
        if (!in.good()) {
            LOG4CXX_ERROR(getLogger(), "Stream error (depth)(trying to read " << depthSize << " bytes)");
            return false;
        }
    }

    std::int32_t colorSize = 0;
    if (!readValue(in, colorSize)) {
        LOG4CXX_ERROR(getLogger(), "Stream error (color)(trying to read " << 4 << " bytes)");
        return false;
    }
    if (hasTimestamps()) {
        if (!readValue(in, timestamp)) {
            LOG4CXX_ERROR(getLogger(), "Stream error (color)(trying to read " << 8 << " bytes)");
            return false;
        }
        if (colorTimestamp)
            *colorTimestamp = timestamp;
    }
    if (colorSize < 1 || colorSize > m_bufferLimit) {
        LOG4CXX_ERROR(getLogger(), "Buffer too small (color): " << colorSize << " bytes needed / "
                                                                << m_bufferLimit << " bytes available");
        return false;
    }
    // With a record at 1000, 12-byte headers and 5000 bytes of depth, the colour data starts at
    // 6024.
    const std::int64_t colorStart = position + 2 * partHeader + depthSize;
    if (colorSize > m_dataEnd - colorStart) {
        LOG4CXX_ERROR(getLogger(), "Stream error (color)(trying to read " << colorSize << " bytes)");
        return false;
    }
    if (!color) {
        in.seekg(colorSize, std::ios::cur);
        if (!in.good()) {
            LOG4CXX_ERROR(getLogger(), "Stream error (color)(trying to read " << colorSize << " bytes)");
            return false;
        }
        return true;
    }
    // The buffer is reused here, which is possible because the depth data has already been decoded
    // into its image.
    if (!readBytes(in, m_buffer.get(), colorSize)) {
        LOG4CXX_ERROR(getLogger(), "Stream error (color)(trying to read " << colorSize << " bytes)");
        return false;
    }
    bool decoded = false;
    if (!jpegColor()) {
        decoded = FrameCodec::decode(m_buffer.get(), colorSize, ZlibMethod, color);
    } else {
        auto handle = static_cast<tjhandle>(m_jpeg);
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        // The size inside the JPEG is compared with the image before decompressing, since the
        // decoder writes that many rows and columns into it. A mismatch leaves decoded false and
        // ends in the error below.
        if (tjDecompressHeader3(handle, m_buffer.get(), static_cast<unsigned long>(colorSize), &width,
                                &height, &subsampling, &colorspace) == 0 &&
            width == color->width() && height == color->height()) {
            // Every scan is a pass over the whole image: a frame of thousands would take minutes. The
            // same limits as for every JPEG bound the work of its metadata segments.
            const std::string refusal = jpegRefusal(m_buffer.get(), static_cast<std::size_t>(colorSize));
            if (!refusal.empty()) {
                LOG4CXX_ERROR(getLogger(), "Cannot uncompress color data: frame " << index << " " << refusal);
                return false;
            }
            const int pitch = static_cast<int>(color->byteSize() / color->height());
            decoded = tjDecompress2(handle, m_buffer.get(), static_cast<unsigned long>(colorSize),
                                    color->pixels(), width, pitch, height, TJPF_RGB, 0) == 0;
        }
    }
    if (!decoded) {
        LOG4CXX_ERROR(getLogger(), "Cannot uncompress color data");
        return false;
    }
    return true;
}

} // namespace Quendrix
