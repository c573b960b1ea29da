#pragma once
// Block data file: a fixed header followed by typed blocks whose payloads are written and read by plug-ins.
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Quendrix {

class RegularFileStream;

/// Writes or reads the payload of one block through the data file's stream.
class QuendrixFilePlugin
{
  public:
    virtual ~QuendrixFilePlugin() = default;

    /// Block type id of this plug-in.
    virtual int32_t typeId() = 0;
    /// Takes the stream, positioned at the start of the payload, for writing; true when ready.
    virtual bool attachOutputStream(std::iostream* stream) = 0;
    /// Completes the payload and returns its size in bytes, counted from where the stream was attached.
    virtual int64_t finishBlock() = 0;
    /// Takes the stream, positioned at the start of the payload, for reading; true when ready.
    virtual bool attachInputStream(std::iostream* stream, int64_t payloadSize) = 0;
    /// The block's reading is finished.
    virtual bool endRead() = 0;
};

/// Container file of typed blocks. All integers of the file are little-endian.
class DataFile
{
  public:
    enum Mode : int32_t { Read = 0, Write = 1 };

    /// Size of the file header and of each block header in bytes.
    static constexpr int HeaderSize = 24;
    static constexpr int BlockHeaderSize = 16;
    static constexpr uint16_t Version = 1;

    /// fileName is UTF-8; nothing is opened yet.
    explicit DataFile(const std::string& fileName);
    /// Closes the stream without writing the block count.
    ~DataFile();

    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    /// Mode 0 opens an existing file for reading (a regular file only: anything else is refused at
    /// once, with a warning), mode 1 creates or truncates it for writing.
    bool open(int mode);
    /// Writes the block count (write mode) and closes the file; false when anything of that failed.
    bool close();

    bool beginBlock(QuendrixFilePlugin* plugin);
    /// Payload size of the ended block, -1 on failure.
    int64_t endBlock();

    bool readBlock(int index, QuendrixFilePlugin* plugin);
    /// 1 or 0 as the plug-in's endRead result, -1 on failure.
    int32_t endReadBlock();

    /// Type ids and payload sizes of all blocks in file order; number of blocks, -1 on failure.
    int32_t blockTable(std::vector<int32_t>& typeIds, std::vector<int64_t>& sizes);

    const std::string& fileName() const { return m_fileName; }
    int32_t mode() const { return m_mode; }
    /// Blocks in the file (read mode) as the header says.
    int32_t blocksInFile() const { return m_blocksInFile; }
    /// Blocks ended since the file was opened (write mode).
    int32_t blocksWritten() const { return m_blocksWritten; }

  private:
    bool streamUsable() const;
    /// Closes whichever file is open; false when closing the written file failed.
    bool closeStream();
    /// Reads a block header at the current position; false on a short read or a corrupt size.
    bool readBlockHeader(int32_t& typeId, int64_t& payloadSize);
    /// Whether a payload starting at the current position fits into the file.
    bool payloadFits(int64_t payloadSize);

    std::string m_fileName;
    /// The stream of the open file: m_writeFile's, or m_readFile when reading; null when closed.
    std::iostream* m_stream = nullptr;
    std::fstream m_writeFile;
    /// Only a regular file is read, and opening one never waits (see RegularFile).
    std::unique_ptr<RegularFileStream> m_readFile;
    int32_t m_mode = Read;
    QuendrixFilePlugin* m_currentPlugin = nullptr;
    int32_t m_blocksWritten = 0;
    int32_t m_blocksInFile = 0;
    int64_t m_blockStart = 0;
    int64_t m_fileSize = 0;
};

} // namespace Quendrix
