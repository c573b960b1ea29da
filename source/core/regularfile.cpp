#include "core/regularfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quendrix {

RegularFile::RegularFile(const std::string& path) : m_path(path)
{
    // Without O_NONBLOCK, opening a FIFO for reading waits until a writer opens it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        m_error = errno;
        // A socket cannot be opened at all: it is told apart by its type.
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            m_status = Status::NotRegular;
        return;
    }
    struct stat info;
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

} // namespace Quendrix
