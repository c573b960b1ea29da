#pragma once
// Files named from outside (workspaces, sequences, meshes, lists, frames of image folders and the
// like), read only when they are regular files.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace Quendrix {

/// A file opened for reading, kept open only when it is a regular file. The open never blocks: a
/// FIFO, device or socket put where a file was expected is refused at once instead of holding the
/// reader until a writer comes. Everything read through one object comes from the one file it
/// opened, whatever happens to the name meanwhile.
class RegularFile
{
  public:
    enum class Status { Open, CannotOpen, NotRegular };

    /// path is UTF-8 (the file system's byte string on Linux).
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    const std::string& path() const { return m_path; }
    /// NotRegular also when the open failed on something that is no regular file (a socket).
    Status status() const { return m_status; }
    /// The system's error number when the file could not be opened (errno), 0 otherwise.
    int error() const { return m_error; }
    bool isOpen() const { return m_stream != nullptr; }
    /// The open file, null unless open. Its position is wherever the last reader left it: readers
    /// seek to where they start.
    std::FILE* stream() const { return m_stream; }
    /// The size in bytes when it was opened.
    std::int64_t size() const { return m_size; }
    /// Why the file is not open, to follow its name in a message ("is not a regular file",
    /// "could not be opened: " and the system's reason); empty when it is open.
    std::string failure() const;

  private:
    std::string m_path;
    std::FILE* m_stream = nullptr;
    Status m_status = Status::CannotOpen;
    int m_error = 0;
    std::int64_t m_size = 0;
};

/// A RegularFile read through a seekable std::iostream, for readers written for streams. Only
/// reading: writes fail. Not open (the stream failed) unless the file is a regular file.
class RegularFileStream : public std::iostream
{
  public:
    explicit RegularFileStream(const std::string& path);
    ~RegularFileStream() override;

    const RegularFile& file() const { return m_file; }

  private:
    RegularFile m_file;
    std::unique_ptr<std::streambuf> m_buffer;
};

/// The whole of a text file, read only when it is a regular file of at most a given size. The
/// formats kept as text are small; a larger file is not one of them, and a device or a file that
/// grows while it is read would otherwise cost memory without end.
struct TextFile
{
    enum class Status { Read, CannotOpen, NotRegular, TooLarge, ReadFailed };

    Status status = Status::CannotOpen;
    /// The file's bytes; empty unless read.
    std::string text;
    /// Why it was not read, to follow the file's name in a message ("is not a regular file",
    /// "is larger than N bytes", "does not fit in memory", ...); empty when read.
    std::string failure;

    static TextFile read(const std::string& path, std::size_t maxBytes);
    bool isRead() const { return status == Status::Read; }
};

} // namespace Quendrix
