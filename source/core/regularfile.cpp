#include "core/regularfile.h"

#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Quendrix {

RegularFile::RegularFile(const std::string& path) : m_path(path)
{
    // Without O_NONBLOCK, opening a FIFO for reading waits until a writer opens it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (descriptor < 0) {
        m_error = errno;
        // A socket cannot be opened at all: what it is says more than why the opening failed.
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            m_status = Status::NotRegular;
        return;
    }
    const bool measured = ::fstat(descriptor, &info) == 0;
    if (!measured || !S_ISREG(info.st_mode)) {
        if (measured)
            m_status = Status::NotRegular;
        else
            m_error = errno;
        ::close(descriptor);
        return;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags != -1)
        ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    m_stream = ::fdopen(descriptor, "rb");
    if (!m_stream) {
        m_error = errno;
        ::close(descriptor);
        return;
    }
    m_size = static_cast<std::int64_t>(info.st_size);
    m_status = Status::Open;
}

RegularFile::~RegularFile()
{
    if (m_stream)
        std::fclose(m_stream);
}

std::string RegularFile::failure() const
{
    switch (m_status) {
    case Status::Open:
        return std::string();
    case Status::NotRegular:
        return "is not a regular file";
    case Status::CannotOpen:
        break;
    }
    return "could not be opened: " + std::string(m_error != 0 ? std::strerror(m_error) : "unknown reason");
}

RegularFileStream::RegularFileStream(const std::string& path) : std::iostream(nullptr), m_file(path)
{
    if (!m_file.isOpen()) {
        setstate(std::ios::failbit);
        return;
    }
    // Reads through the file's own stream, which keeps owning it.
    m_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(m_file.stream(), std::ios::in);
    rdbuf(m_buffer.get());
}

RegularFileStream::~RegularFileStream()
{
    // The buffer goes before the file it reads.
    rdbuf(nullptr);
    m_buffer.reset();
}

TextFile TextFile::read(const std::string& path, std::size_t maxBytes)
{
    TextFile result;
    RegularFile file(path);
    if (!file.isOpen()) {
        result.status =
            file.status() == RegularFile::Status::NotRegular ? Status::NotRegular : Status::CannotOpen;
        result.failure = file.failure();
        return result;
    }
    const std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
    if (file.size() < 0 || static_cast<std::uint64_t>(file.size()) > maxBytes) {
        result.status = Status::TooLarge;
        result.failure = tooLarge;
        return result;
    }
    // The size is where reading starts, not where it ends: the file may grow meanwhile (and some
    // regular files of the system state none).
    std::string text;
    char chunk[65536];
    errno = 0;
    try {
        text.reserve(static_cast<std::size_t>(file.size()));
        for (;;) {
            const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.stream());
            if (got > maxBytes - text.size()) {
                result.status = Status::TooLarge;
                result.failure = tooLarge;
                return result;
            }
            text.append(chunk, got);
            if (got < sizeof chunk)
                break;
        }
    } catch (const std::bad_alloc&) {
        result.status = Status::ReadFailed;
        result.failure = "does not fit in memory";
        return result;
    }
    if (std::ferror(file.stream())) {
        result.status = Status::ReadFailed;
        result.failure = "could not be read: " + std::string(std::strerror(errno));
        return result;
    }
    result.status = Status::Read;
    result.text = std::move(text);
    return result;
}

} // namespace Quendrix
