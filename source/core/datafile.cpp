/*
 * Reads and writes a container file: a fixed header with magic, version and block count, then
 * blocks that each have a header with type id and payload size. The payloads belong to plugins,
 * which get the shared stream between beginBlock and endBlock, or between readBlock and
 * endReadBlock, one plugin at a time. Sizes and the block count are known only afterwards, so
 * writing puts zeros first and seeks back to fill them in. Reading finds a block by walking the
 * sizes from the first one, and checks each against the file's length.
 */
#include "core/datafile.h"

#include "core/logging.h"
#include "core/regularfile.h"

#include <cstring>
#include <limits>
#include <type_traits>

namespace Quendrix {

namespace {

const char Magic[8] = {'Q', 'u', 'e', 'n', 'd', 'r', 'i', 'x'};
constexpr std::streamoff BlockCountOffset = 12;

// The layout is little-endian on every host, so the bytes are composed explicitly.
template <typename T> void putLE(char* out, T value)
{
    using U = std::make_unsigned_t<T>;
    // Shifting is done on the unsigned type so that negative values keep their bit pattern. The
    // 16-bit value 0x0102 is stored as the bytes 02 01.
    U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

template <typename T> T getLE(const char* in)
{
    using U = std::make_unsigned_t<T>;
    U v = 0;
    // The cast to unsigned char comes first because a plain char may be signed, and a byte such as
    // 0xFF would otherwise spread ones over the higher bytes.
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<U>(static_cast<unsigned char>(in[i])) << (8 * i);
    return static_cast<T>(v);
}

} // namespace

DataFile::DataFile(const std::string& fileName) : m_fileName(fileName) {}

DataFile::~DataFile()
{
    // Only the stream is closed here. The block count is written by close(), so a file being
    // written needs that call for its blocks to be found again.
    closeStream();
}

bool DataFile::streamUsable() const
{
    return m_stream && m_stream->good();
}

bool DataFile::closeStream()
{
    // m_stream only points at one of the two stream members, so it is dropped before they are
    // closed. False means that closing the written file failed, for example on its last flush.
    m_stream = nullptr;
    m_readFile.reset();
    if (!m_writeFile.is_open())
        return true;
    m_writeFile.close();
    const bool closed = !m_writeFile.fail();
    m_writeFile.clear();
    return closed;
}

bool DataFile::open(int mode)
{
    if ((mode != Read && mode != Write) || m_stream)
        return false;

    // On Linux the UTF-8 name is the file system's byte string and goes through unchanged.
    if (mode == Write) {
        m_writeFile.clear();
        // Truncation discards an existing file and also lets the in and out combination create a
        // missing one.
        m_writeFile.open(m_fileName, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        if (!m_writeFile.is_open()) {
            m_writeFile.clear();
            LOG4CXX_WARN(getLogger(), "Could not open file " << m_fileName);
            return false;
        }
        m_stream = &m_writeFile;
    } else {
        m_readFile = std::make_unique<RegularFileStream>(m_fileName);
        if (!m_readFile->file().isOpen()) {
            if (m_readFile->file().status() == RegularFile::Status::NotRegular)
                LOG4CXX_WARN(getLogger(), "Could not open file " << m_fileName << ": not a regular file");
            else
                LOG4CXX_WARN(getLogger(), "Could not open file " << m_fileName);
            m_readFile.reset();
            return false;
        }
        m_stream = m_readFile.get();
    }
    m_currentPlugin = nullptr;
    m_blocksWritten = 0;

    if (mode == Write) {
        // The block count at offset 12 stays zero until close() fills it in.
        char header[HeaderSize] = {};
        std::memcpy(header, Magic, sizeof(Magic));
        putLE<uint16_t>(header + 8, Version);
        m_stream->write(header, HeaderSize);
        m_mode = Write;
        m_blocksInFile = 0;
        return m_stream->good();
    }

    char magic[8];
    m_stream->read(magic, sizeof(magic));
    if (m_stream->gcount() != static_cast<std::streamsize>(sizeof(magic)) ||
        strnlen(magic, sizeof(magic)) != sizeof(Magic) || std::memcmp(magic, Magic, sizeof(Magic)) != 0) {
        LOG4CXX_WARN(getLogger(), "File " << m_fileName << " is not an Quendrix file");
        closeStream();
        return false;
    }
    char rest[HeaderSize - 8];
    m_stream->read(rest, sizeof(rest));
    if (m_stream->gcount() != static_cast<std::streamsize>(sizeof(rest))) {
        closeStream();
        return false;
    }
    if (getLE<uint16_t>(rest) != Version) {
        LOG4CXX_WARN(getLogger(), "File " << m_fileName << " has unsupported version");
        closeStream();
        return false;
    }
    // The rest begins at file offset 8, so its byte 4 is BlockCountOffset, 12.
    const int32_t blocks = getLE<int32_t>(rest + 4);
    if (blocks < 0) {
        LOG4CXX_WARN(getLogger(), "File " << m_fileName << " has a corrupt block count");
        closeStream();
        return false;
    }
    m_blocksInFile = blocks;

    // The length is taken once here for payloadFits, then the position returns to the first block
    // header.
    m_stream->seekg(0, std::ios::end);
    m_fileSize = static_cast<int64_t>(m_stream->tellg());
    m_stream->seekg(HeaderSize, std::ios::beg);
    m_mode = Read;
    return m_stream->good();
}

bool DataFile::close()
{
    if (!m_stream || !m_stream->good())
        return false;

    bool ok = true;
    if (m_mode == Write) {
        // A full disk often shows only here, when the buffered data is flushed.
        char count[4];
        // Only blocks completed by endBlock are in this count; one still open is not.
        putLE<int32_t>(count, m_blocksWritten);
        m_stream->seekp(BlockCountOffset, std::ios::beg);
        m_stream->write(count, sizeof(count));
        m_stream->flush();
        ok = m_stream->good();
    }
    if (!closeStream())
        ok = false;
    m_currentPlugin = nullptr;
    return ok;
}

bool DataFile::beginBlock(QuendrixFilePlugin* plugin)
{
    if (!plugin || m_currentPlugin || m_mode != Write || !streamUsable())
        return false;

    // endBlock needs this position to find the header again. The size field at byte 8 of the block
    // header stays zero until then.
    m_blockStart = static_cast<int64_t>(m_stream->tellp());
    if (m_blockStart < 0)
        return false;
    char header[BlockHeaderSize] = {};
    putLE<int32_t>(header, plugin->typeId());
    m_stream->write(header, BlockHeaderSize);
    if (!m_stream->good())
        return false;

    if (!plugin->attachOutputStream(m_stream)) {
        // Drop the orphan header, or readers would take it for the next block.
        m_stream->seekp(m_blockStart, std::ios::beg);
        return false;
    }
    m_currentPlugin = plugin;
    return true;
}

int64_t DataFile::endBlock()
{
    if (!m_currentPlugin || m_mode != Write || !streamUsable())
        return -1;

    const int64_t size = m_currentPlugin->finishBlock();
    m_currentPlugin = nullptr;
    // The limit is rearranged into a subtraction so that the sum used for the last seek below
    // cannot overflow.
    if (size < 0 || size > std::numeric_limits<int64_t>::max() - m_blockStart - BlockHeaderSize) {
        // The payload's extent is unknown, so no later block could be placed correctly.
        m_stream->setstate(std::ios::failbit);
        return -1;
    }

    char sizeBytes[8];
    putLE<int64_t>(sizeBytes, size);
    m_stream->seekp(m_blockStart + 8, std::ios::beg);
    m_stream->write(sizeBytes, sizeof(sizeBytes));
    // The next block starts right behind the payload as reported by the plugin, wherever the
    // plugin left the stream. A reader adding up the sizes arrives at the same place.
    m_stream->seekp(m_blockStart + BlockHeaderSize + size, std::ios::beg);
    if (!m_stream->good())
        return -1;
    ++m_blocksWritten;
    return size;
}

bool DataFile::readBlockHeader(int32_t& typeId, int64_t& payloadSize)
{
    char header[BlockHeaderSize];
    m_stream->read(header, BlockHeaderSize);
    if (m_stream->gcount() != BlockHeaderSize || !m_stream->good())
        return false;
    typeId = getLE<int32_t>(header);
    payloadSize = getLE<int64_t>(header + 8);
    // A negative size would send the walk backwards, so it counts as a failed read.
    return payloadSize >= 0;
}

// Must be called right after readBlockHeader, while the stream stands at the payload's start.
// Comparing with the remaining bytes avoids adding an untested size: at position 900 of 1000, a
// payload of 100 fits and one of 101 does not.
bool DataFile::payloadFits(int64_t payloadSize)
{
    const int64_t position = static_cast<int64_t>(m_stream->tellg());
    return position >= 0 && payloadSize <= m_fileSize - position;
}

bool DataFile::readBlock(int index, QuendrixFilePlugin* plugin)
{
    if (!plugin || m_currentPlugin || m_mode != Read || !streamUsable() || index < 0 ||
        index >= m_blocksInFile)
        return false;

    // Each call walks from the first block, so blocks can be read in any order, at a cost that
    // grows with the index.
    m_stream->seekg(HeaderSize, std::ios::beg);
    int32_t typeId = 0;
    int64_t size = 0;
    for (int i = 0; i < index; ++i) {
        if (!readBlockHeader(typeId, size) || !payloadFits(size))
            return false;
        m_stream->seekg(size, std::ios::cur);
        if (!m_stream->good())
            return false;
    }
    if (!readBlockHeader(typeId, size) || typeId != plugin->typeId() || !payloadFits(size))
        return false;

    // The plugin becomes current only once it accepts the stream, so after a refusal another
    // readBlock may follow without endReadBlock.
    if (!plugin->attachInputStream(m_stream, size))
        return false;
    m_currentPlugin = plugin;
    return true;
}

// Gives 1 when the plugin reports success, 0 when it reports failure, and -1 when there is no
// block to end or the stream is unusable.
int32_t DataFile::endReadBlock()
{
    if (!m_currentPlugin || m_mode != Read || !streamUsable())
        return -1;
    const bool result = m_currentPlugin->endRead();
    m_currentPlugin = nullptr;
    return result ? 1 : 0;
}

int32_t DataFile::blockTable(std::vector<int32_t>& typeIds, std::vector<int64_t>& sizes)
{
    if (m_mode != Read || !streamUsable())
        return -1;

    // After a failure the vectors keep the entries read up to that point, so only a result other
    // than -1 makes them a full table.
    typeIds.clear();
    sizes.clear();
    m_stream->seekg(HeaderSize, std::ios::beg);
    for (int32_t i = 0; i < m_blocksInFile; ++i) {
        int32_t typeId = 0;
        int64_t size = 0;
        // A payload running past the end of the file means the file was truncated.
        if (!readBlockHeader(typeId, size) || !payloadFits(size))
            return -1;
        typeIds.push_back(typeId);
        sizes.push_back(size);
        // The last payload needs no skipping: its size has already been checked and no header
        // follows.
        if (i + 1 < m_blocksInFile) {
            m_stream->seekg(size, std::ios::cur);
            if (!m_stream->good())
                return -1;
        }
    }
    return m_blocksInFile;
}

} // namespace Quendrix
