/*
 * Answers questions about the host system and passes requests on to Qt's desktop services. The
 * memory query reads small kernel text files whole, hands them to parsers that work on plain text,
 * and takes the smallest figure it finds. Missing or malformed input becomes an empty optional, an
 * empty string or 0 rather than an exception. Two file-level variables let scope objects take over
 * the memory figure and the bell. Each scope remembers the value it replaced, so nested scopes
 * must end in the reverse order of their creation.
 */
#include "core/platform.h"

#include "core/paths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <limits>

namespace Quendrix {

namespace {

// -1: no override, the real query answers.
std::atomic<std::int64_t> g_memoryOverride{-1};

// The innermost live counter, or null when beeps really sound. It is a plain pointer without
// locking, so it relies on beep() and the counters staying on one thread.
ScopedBeepCounter* g_beepCounter = nullptr;

// The files read here are a few kilobytes; the bound keeps a strange file from costing memory.
constexpr std::size_t kMaxTextFile = 1 << 20;

std::optional<std::string> readSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    // The last chunk is usually short, which makes read() fail although bytes arrived; gcount()
    // keeps that chunk from being lost. Reading to the end also avoids asking for the size first,
    // which files under /proc report as 0.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, std::size_t(in.gcount()));
        // Checked after each append, so the text exceeds the bound by at most one buffer before
        // the file is given up. A file of exactly the bound is still accepted.
        if (text.size() > kMaxTextFile)
            return std::nullopt;
    }
    if (in.bad())
        return std::nullopt;
    return text;
}

std::string_view trimmed(std::string_view text)
{
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text)
{
    text = trimmed(text);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12x" stops early and is refused, and a figure beyond 64 bits
    // reports an error. A sign is refused too, since from_chars takes none for unsigned types.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits a text into lines without copying.
template <typename Visit> void forEachLine(std::string_view text, Visit visit)
{
    // The visitor returns false to stop the walk. A last line without a newline is still visited,
    // while a newline at the very end adds no empty line after it.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!visit(line))
            return;
        if (end == std::string_view::npos)
            return;
        text.remove_prefix(end + 1);
    }
}

} // namespace

// --- Memory -----------------------------------------------------------------------------------

std::uint64_t parseMemAvailable(std::string_view meminfo)
{
    std::uint64_t bytes = 0;
    forEachLine(meminfo, [&](std::string_view line) {
        constexpr std::string_view key = "MemAvailable:";
        if (line.substr(0, key.size()) != key)
            return true;
        std::string_view rest = trimmed(line.substr(key.size()));
        // The kernel writes the figure in kibibytes: "MemAvailable:   123456 kB".
        std::size_t space = rest.find(' ');
        // A figure without the expected unit ends the search with 0, because scaling it by 1024
        // would be a guess.
        if (space == std::string_view::npos || trimmed(rest.substr(space)) != "kB")
            return false;
        std::optional<std::uint64_t> kib = parseUnsigned(rest.substr(0, space));
        // The bound keeps the multiplication from wrapping. For example, "2048 kB" gives 2048 *
        // 1024 = 2097152 bytes.
        if (kib && *kib <= std::numeric_limits<std::uint64_t>::max() / 1024)
            bytes = *kib * 1024;
        return false;
    });
    return bytes;
}

std::string parseCgroupV2Path(std::string_view selfCgroup)
{
    std::string path;
    forEachLine(selfCgroup, [&](std::string_view line) {
        // cgroup v2 is the hierarchy with id 0 and no controller list.
        if (line.substr(0, 3) != "0::")
            return true;
        std::string_view rest = trimmed(line.substr(3));
        if (!rest.empty() && rest.front() == '/')
            path = std::string(rest);
        return false;
    });
    return path;
}

std::optional<std::uint64_t> parseCgroupRoom(std::string_view memoryMax, std::string_view memoryCurrent)
{
    std::optional<std::uint64_t> limit = parseUnsigned(memoryMax);
    std::optional<std::uint64_t> used = parseUnsigned(memoryCurrent);
    // A limit of "max" is not a number, so an unlimited group ends here with no value, which
    // differs from a room of 0.
    if (!limit || !used)
        return std::nullopt;
    // The comparison comes first because the unsigned difference would wrap to a huge room when
    // usage exceeds the limit. A limit of 1000 with 400 used leaves 600; with 1200 used it leaves
    // 0.
    return *limit > *used ? *limit - *used : 0;
}

std::uint64_t availablePhysicalMemory(const std::string& meminfoPath, const std::string& selfCgroupPath,
                                      const std::string& cgroupMount)
{
    std::optional<std::string> meminfo = readSmallFile(meminfoPath);
    std::uint64_t available = meminfo ? parseMemAvailable(*meminfo) : 0;
    if (available == 0)
        return 0;

    std::optional<std::string> selfCgroup = readSmallFile(selfCgroupPath);
    std::string path = selfCgroup ? parseCgroupV2Path(*selfCgroup) : std::string();
    // Without a cgroup v2 entry there is no limit to look up, so the system-wide figure stands.
    if (path.empty())
        return available;

    // A limit may sit on any ancestor (a container's or a user slice's), so the tightest room
    // from the process's own group up to the root counts.
    QString group = QDir::cleanPath(QString::fromStdString(path));
    const QString mount = QString::fromStdString(cgroupMount);
    // Climbs one level per round: "/a/b", then "/a", then "/". The root is examined too before the
    // break, and the depth bound ends the loop whatever the path looks like.
    for (int depth = 0; depth < 64 && group.startsWith('/'); ++depth) {
        const std::string folder = QDir::cleanPath(mount + group).toStdString();
        std::optional<std::string> max = readSmallFile(folder + "/memory.max");
        std::optional<std::string> current = readSmallFile(folder + "/memory.current");
        // A level lacking either file is skipped and the climb goes on, since a parent may still
        // carry a limit.
        if (max && current) {
            if (std::optional<std::uint64_t> room = parseCgroupRoom(*max, *current))
                available = std::min(available, *room);
        }
        if (group == "/")
            break;
        group = QFileInfo(group).path();
    }
    return available;
}

std::uint64_t availablePhysicalMemory()
{
    // Zero is a valid override, so only a negative value means that the real query answers.
    const std::int64_t forced = g_memoryOverride.load();
    if (forced >= 0)
        return std::uint64_t(forced);
    return availablePhysicalMemory("/proc/meminfo", "/proc/self/cgroup", "/sys/fs/cgroup");
}

// The figure is capped at the largest signed 64-bit value, since a larger one would turn negative
// in the cast and read as "no override". The exchange installs it and fetches the previous one in
// a single atomic step.
ScopedAvailableMemoryOverride::ScopedAvailableMemoryOverride(std::uint64_t bytes)
    : m_previous(g_memoryOverride.exchange(std::int64_t(
          std::min<std::uint64_t>(bytes, std::uint64_t(std::numeric_limits<std::int64_t>::max())))))
{
}

ScopedAvailableMemoryOverride::~ScopedAvailableMemoryOverride()
{
    g_memoryOverride.store(m_previous);
}

// --- Bell -------------------------------------------------------------------------------------

void beep()
{
    if (g_beepCounter) {
        ++g_beepCounter->m_count;
        return;
    }
    // The bell needs a GUI application object. With a plain QCoreApplication, or none at all, the
    // cast gives null and the call does nothing.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::beep();
}

ScopedBeepCounter::ScopedBeepCounter() : m_previous(g_beepCounter)
{
    g_beepCounter = this;
}

ScopedBeepCounter::~ScopedBeepCounter()
{
    g_beepCounter = m_previous;
}

int ScopedBeepCounter::count() const
{
    return m_count;
}

// --- Folders ----------------------------------------------------------------------------------

QString documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return QDir::cleanPath(QDir::fromNativeSeparators(documents));
    return QDir::cleanPath(QDir::fromNativeSeparators(QDir::homePath()));
}

QString applicationFolder()
{
    return QDir::cleanPath(QDir::fromNativeSeparators(QCoreApplication::applicationDirPath()));
}

// --- Settings ---------------------------------------------------------------------------------

QSettings userSettings()
{
    // QSettings cannot be copied, so the object has to be built directly in the return expression,
    // which places it in the caller's variable.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(kOrganizationName),
                     QString::fromUtf8(kApplicationName));
}

QString machineLanguage()
{
    QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, QString::fromUtf8(kOrganizationName),
                      QString::fromUtf8(kApplicationName));
    // A missing key yields an invalid variant, whose string is empty.
    return machine.value(QStringLiteral("language")).toString();
}

// --- Desktop handlers -------------------------------------------------------------------------

bool openLocalFile(const QString& path)
{
    // fromLocalFile gives "file:///home/..."; pasting "file:///" before an absolute path would
    // give four slashes.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool openAddress(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace Quendrix
