#pragma once
// Files named from outside (frames of image folders and the like), read only when they are
// regular files.

#include <cstdint>
#include <cstdio>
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

  private:
    std::string m_path;
    std::FILE* m_stream = nullptr;
    Status m_status = Status::CannotOpen;
    int m_error = 0;
    std::int64_t m_size = 0;
};

} // namespace Quendrix
