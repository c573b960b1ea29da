#pragma once
// A FIFO in place of a file that a reader expects, with a guard against the reader blocking on
// it: a test must fail, not hang, when the reader waits for a writer. A socket in place of a file,
// which cannot be opened at all. Or, where a file of any kind but a regular one should be refused,
// any of these or a link to a device that never ends.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace QxTest {

/// Puts a Unix socket at path (replacing what is there), which stays when this returns; false when
/// none could be made, for instance for a path longer than a socket address holds.
inline bool socketInPlace(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(socket);
    return bound;
}

/// Makes a FIFO at path (replacing what is there). Until the object is destroyed, a watchdog waits
/// for it to be dismissed; when that takes longer than a reader that does not block ever needs, it
/// notes that a reader blocked and opens the FIFO for writing again and again, each time closing
/// it at once, which lets a reader blocked in opening it go on and then meet the end of the file.
class FifoInPlace
{
  public:
    explicit FifoInPlace(const std::string& path) : m_path(path)
    {
        ::unlink(path.c_str());
        m_made = ::mkfifo(path.c_str(), 0600) == 0;
        m_watchdog = std::thread([this] { watch(); });
    }

    ~FifoInPlace()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_dismissed = true;
        }
        m_wake.notify_all();
        m_watchdog.join();
    }

    FifoInPlace(const FifoInPlace&) = delete;
    FifoInPlace& operator=(const FifoInPlace&) = delete;

    bool made() const { return m_made; }
    /// True once a reader waited on the FIFO past the watchdog's patience.
    bool readerBlocked() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_blocked;
    }

  private:
    void watch()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Ten seconds: a reader that does not block never comes near it, however loaded the machine.
        if (m_wake.wait_for(guard, std::chrono::seconds(10), [this] { return m_dismissed; }))
            return;
        m_blocked = true;
        while (!m_wake.wait_for(guard, std::chrono::milliseconds(2), [this] { return m_dismissed; })) {
            // Opening for writing without blocking succeeds only while a reader has the FIFO open.
            const int writer = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    }

    std::string m_path;
    bool m_made = false;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_dismissed = false;
    bool m_blocked = false;
    std::thread m_watchdog;
};

/// Something that is not a regular file in place of a file that a reader expects: a FIFO (guarded
/// as FifoInPlace is), a symbolic link to /dev/zero, which a reader that does not stop reads until
/// its memory runs out, or a socket (socketInPlace).
class NotRegularInPlace
{
  public:
    enum Kind { Fifo, EndlessDevice, Socket };
    static constexpr Kind kinds[] = {Fifo, EndlessDevice, Socket};

    NotRegularInPlace(const std::string& path, Kind kind) : m_kind(kind)
    {
        if (kind == Fifo) {
            m_fifo.emplace(path);
            m_made = m_fifo->made();
            return;
        }
        if (kind == EndlessDevice) {
            ::unlink(path.c_str());
            m_made = ::symlink("/dev/zero", path.c_str()) == 0;
            return;
        }
        m_made = socketInPlace(path);
    }

    NotRegularInPlace(const NotRegularInPlace&) = delete;
    NotRegularInPlace& operator=(const NotRegularInPlace&) = delete;

    bool made() const { return m_made; }
    /// True once a reader waited on the FIFO past the watchdog's patience.
    bool readerBlocked() const { return m_fifo && m_fifo->readerBlocked(); }
    const char* name() const
    {
        return m_kind == Fifo ? "a FIFO" : m_kind == EndlessDevice ? "a link to /dev/zero" : "a socket";
    }

  private:
    Kind m_kind;
    bool m_made = false;
    std::optional<FifoInPlace> m_fifo;
};

} // namespace QxTest
