#include "mesh/filereplacement.h"

#include "core/logging.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <streambuf>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quendrix {

namespace fs = std::filesystem;

namespace {

/// An output buffer straight on a file descriptor, so that the file can be synced before it is
/// closed and every write error (a full disk, a file size limit) is seen.
class DescriptorBuffer : public std::streambuf
{
  public:
    explicit DescriptorBuffer(int fd) : m_fd(fd), m_buffer(1 << 16)
    {
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    }

    bool failed() const { return m_failed; }
    /// errno of the failed write; 0 while none failed.
    int error() const { return m_error; }

  protected:
    int_type overflow(int_type ch) override
    {
        if (!drain())
            return traits_type::eof();
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        // Large blocks (the writers hand over whole vertex and face blocks) skip the buffer.
        if (count < std::streamsize(m_buffer.size()))
            return std::streambuf::xsputn(data, count);
        if (!drain() || !writeAll(data, size_t(count)))
            return 0;
        return count;
    }

    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain()
    {
        const size_t pending = size_t(pptr() - pbase());
        if (pending > 0 && !writeAll(pbase(), pending))
            return false;
        setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
        return !m_failed;
    }

    bool writeAll(const char* data, size_t count)
    {
        while (count > 0 && !m_failed) {
            const ssize_t written = ::write(m_fd, data, count);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                m_failed = true;
                m_error = errno;
                break;
            }
            data += written;
            count -= size_t(written);
        }
        return !m_failed;
    }

    int m_fd;
    std::vector<char> m_buffer;
    bool m_failed = false;
    int m_error = 0;
};

/// A name that no other writer picks: hidden, after the target, with a random tail.
std::string temporaryName(const std::string& targetName, std::mt19937_64& random)
{
    // Keep within the file-name limit of common file systems (255 bytes).
    const std::string base = targetName.substr(0, 200);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string tail(8, '0');
    for (char& c : tail)
        c = digits[random() % 36];
    return "." + base + ".tmp-" + tail;
}

std::mt19937_64& randomSource()
{
    static thread_local std::mt19937_64 random = [] {
        std::random_device device;
        return std::mt19937_64((std::uint64_t(device()) << 32) ^ device() ^ std::uint64_t(::getpid()));
    }();
    return random;
}

} // namespace

struct FileReplacement::Entry
{
    fs::path target;
    fs::path temporary;
    int fd = -1;
    std::unique_ptr<DescriptorBuffer> buffer;
    std::unique_ptr<std::ostream> stream;
    fs::path backup;            ///< hard link to the replaced file while the group is placed
    bool replacing = false;     ///< a file was at the target when the group was placed
    bool temporaryGone = false; ///< renamed into place or removed
    bool placed = false;        ///< renamed over the target
};

FileReplacement::FileReplacement() = default;

FileReplacement::~FileReplacement()
{
    discard();
}

std::ostream* FileReplacement::add(const std::string& path)
{
    if (m_finished)
        return nullptr;
    fs::path target = fs::u8path(path);
    std::error_code error;
    // Saving over a link updates the file it points to, as editing it in place would.
    if (fs::is_symlink(target, error) && fs::exists(target, error)) {
        const fs::path resolved = fs::canonical(target, error);
        if (!error)
            target = resolved;
    }
    if (target.filename().empty()) {
        LOG4CXX_ERROR(getLogger(), "Cannot write " << path << ": not a file name");
        return nullptr;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    auto entry = std::make_unique<Entry>();
    entry->target = target;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        entry->temporary = folder / temporaryName(target.filename().string(), randomSource());
        fd = ::open(entry->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (fd < 0) {
        LOG4CXX_ERROR(getLogger(), "Cannot write " << path << ": " << std::strerror(errno));
        return nullptr;
    }
    struct stat existing;
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);

    entry->fd = fd;
    entry->buffer = std::make_unique<DescriptorBuffer>(fd);
    entry->stream = std::make_unique<std::ostream>(entry->buffer.get());
    m_entries.push_back(std::move(entry));
    return m_entries.back()->stream.get();
}

bool FileReplacement::commit()
{
    if (m_finished)
        return false;
    m_finished = true;

    for (const std::unique_ptr<Entry>& e : m_entries) {
        e->stream->flush();
        const bool written = e->stream->good() && !e->buffer->failed();
        const int writeError = e->buffer->error();
        const bool synced = written && ::fsync(e->fd) == 0;
        const int closed = ::close(e->fd);
        e->fd = -1;
        if (!written || !synced || closed != 0) {
            const int code = !written ? writeError : errno;
            LOG4CXX_ERROR(getLogger(), "Could not write "
                                           << e->target.u8string()
                                           << (code ? std::string(": ") + std::strerror(code) : ""));
            discard();
            return false;
        }
    }

    // Until the whole group is in place, every replaced file stays reachable through a hard link,
    // so a rename that fails (a folder in a target's place) can put the earlier ones back.
    for (const std::unique_ptr<Entry>& e : m_entries) {
        struct stat existing;
        e->replacing = ::lstat(e->target.c_str(), &existing) == 0;
        if (e->replacing && S_ISREG(existing.st_mode)) {
            const fs::path backup =
                e->target.parent_path() / temporaryName(e->target.filename().string(), randomSource());
            if (::link(e->target.c_str(), backup.c_str()) == 0)
                e->backup = backup;
        }
        if (::rename(e->temporary.c_str(), e->target.c_str()) != 0) {
            LOG4CXX_ERROR(getLogger(),
                          "Could not replace " << e->target.u8string() << ": " << std::strerror(errno));
            restorePlaced();
            discard();
            return false;
        }
        e->temporaryGone = true;
        e->placed = true;
    }

    std::set<fs::path> folders;
    for (const std::unique_ptr<Entry>& e : m_entries) {
        if (!e->backup.empty())
            ::unlink(e->backup.c_str());
        e->backup.clear();
        folders.insert(e->target.has_parent_path() ? e->target.parent_path() : fs::path("."));
    }
    // The renames themselves reach the disk with the folder.
    for (const fs::path& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return true;
}

void FileReplacement::restorePlaced()
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        Entry& e = **it;
        if (e.placed) {
            if (!e.replacing)
                ::unlink(e.target.c_str());
            else if (!e.backup.empty() && ::rename(e.backup.c_str(), e.target.c_str()) == 0)
                e.backup.clear();
            // A replaced file without a backup cannot come back: the new one at least stays.
            e.placed = false;
        }
        if (!e.backup.empty()) {
            ::unlink(e.backup.c_str());
            e.backup.clear();
        }
    }
}

void FileReplacement::discard()
{
    m_finished = true;
    for (const std::unique_ptr<Entry>& e : m_entries) {
        if (e->fd >= 0) {
            ::close(e->fd);
            e->fd = -1;
        }
        if (!e->temporaryGone) {
            ::unlink(e->temporary.c_str());
            e->temporaryGone = true;
        }
    }
}

} // namespace Quendrix
