#pragma once
// The few operating-system services the application uses, done the Linux way: available
// memory, the bell, the user's folders, the settings stores and the desktop's default handlers.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QSettings;
class QUrl;

namespace Quendrix {

// --- Memory -----------------------------------------------------------------------------------

/// Physical memory that the process can still use, in bytes: "MemAvailable" of /proc/meminfo,
/// lowered to the room left under the tightest memory limit of the process's cgroup (v2) and
/// its parents. 0 when unknown. A ScopedAvailableMemoryOverride replaces the figure.
std::uint64_t availablePhysicalMemory();

/// The same, read from the given files and cgroup mount (tests feed a folder tree; a missing
/// or unreadable file counts as absent).
std::uint64_t availablePhysicalMemory(const std::string& meminfoPath, const std::string& selfCgroupPath,
                                      const std::string& cgroupMount);

/// "MemAvailable" of a /proc/meminfo text in bytes; 0 when absent or malformed.
std::uint64_t parseMemAvailable(std::string_view meminfo);

/// The cgroup v2 path ("0::<path>") of a /proc/self/cgroup text; empty when there is none.
std::string parseCgroupV2Path(std::string_view selfCgroup);

/// Room left under one cgroup level from its "memory.max" and "memory.current" texts: max −
/// current (0 when the usage is above the limit); no value when no limit is set ("max"), a
/// text is missing or malformed.
std::optional<std::uint64_t> parseCgroupRoom(std::string_view memoryMax, std::string_view memoryCurrent);

/// While it lives, availablePhysicalMemory() answers with the given figure (tests).
/// Scopes nest; the previous figure (or the real query) comes back at the end of the scope.
class ScopedAvailableMemoryOverride
{
  public:
    explicit ScopedAvailableMemoryOverride(std::uint64_t bytes);
    ~ScopedAvailableMemoryOverride();
    ScopedAvailableMemoryOverride(const ScopedAvailableMemoryOverride&) = delete;
    ScopedAvailableMemoryOverride& operator=(const ScopedAvailableMemoryOverride&) = delete;

  private:
    std::int64_t m_previous;
};

// --- Bell -------------------------------------------------------------------------------------

/// Sounds the desktop's bell (the X bell: pitch and length are the user's, not ours).
/// While a ScopedBeepCounter lives, beeps are counted instead. GUI thread.
void beep();

class ScopedBeepCounter
{
  public:
    ScopedBeepCounter();
    ~ScopedBeepCounter();
    ScopedBeepCounter(const ScopedBeepCounter&) = delete;
    ScopedBeepCounter& operator=(const ScopedBeepCounter&) = delete;

    int count() const;

  private:
    ScopedBeepCounter* m_previous;
    int m_count = 0;
    friend void beep();
};

// --- Folders ----------------------------------------------------------------------------------
// The per-user application-data folder (log file, default temporary-sequence folder) is
// appDataLocation() of core/paths.h. Paths use "/".

/// The user's documents folder when it exists, else the home folder.
QString documentsFolder();

/// The folder of the running program.
QString applicationFolder();

// --- Settings ---------------------------------------------------------------------------------

/// The user's settings store (~/.config/Quendrix/Trellovan Dovra.conf).
QSettings userSettings();

/// The machine-wide "language" value (system scope, /etc/xdg or the folders of
/// XDG_CONFIG_DIRS, under the same names), read only; empty when absent.
QString machineLanguage();

// --- Desktop handlers -------------------------------------------------------------------------

/// Opens a local file with the desktop's default viewer. False when no handler took it.
bool openLocalFile(const QString& path);

/// Opens an address with the desktop's default handler (the web browser for https).
bool openAddress(const QUrl& url);

} // namespace Quendrix
