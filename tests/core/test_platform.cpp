#include "core/platform.h"

#include "core/paths.h"
#include "testing.h"
#include "urlrecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace Quendrix;

namespace {

// The 64-bit type matters: 8 * GiB is 8589934592, which does not fit 32 bits.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t GiB = 1024 * MiB;

// Creates missing parent folders and replaces an existing file. It has to return void because
// ASSERT_TRUE leaves the function with a plain return; a failure therefore ends only this helper,
// and the calling test runs on.
void writeText(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text.data(), qint64(text.size()));
}

// Sets or clears an environment variable for the lifetime of the object.
class ScopedEnv
{
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        // The old value is copied into a string at once, because the pointer from getenv may no
        // longer be valid after setenv or unsetenv.
        if (const char* old = std::getenv(name))
            m_old = old;
        // No value means that the variable is removed, which is different from setting it to an
        // empty string.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // A variable that did not exist before is removed again and not left behind empty.
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* m_name;
    std::optional<std::string> m_old;
};

// 8388608 kB times 1024 is exactly 8 GiB. The other fields hold different figures, so reading the
// wrong line would show.
const char* const kMeminfo8G = "MemTotal:       16318796 kB\n"
                               "MemFree:         1034220 kB\n"
                               "MemAvailable:    8388608 kB\n"
                               "Buffers:          403544 kB\n";

} // namespace

TEST(PlatformMemory, ParsesMeminfo)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::uint64_t bytes;
    };
    // A result of 0 stands for every text without a usable figure. The largest case is 2^64 - 1,
    // which fits 64 bits as a number but overflows when multiplied by 1024. The line without a
    // line feed must still count: 6291456 kB is 6 GiB.
    const Case cases[] = {
        {"typical", kMeminfo8G, 8 * GiB},
        {"last line without line feed", "MemTotal: 1 kB\nMemAvailable: 6291456 kB", 6 * GiB},
        {"kernel without the field", "MemTotal: 16318796 kB\nMemFree: 1034220 kB\n", 0},
        {"similar key only", "XMemAvailable: 100 kB\nMemAvailableX: 100 kB\n", 0},
        {"not a number", "MemAvailable: lots kB\n", 0},
        {"no unit", "MemAvailable: 100\n", 0},
        {"other unit", "MemAvailable: 100 MB\n", 0},
        {"negative", "MemAvailable: -100 kB\n", 0},
        {"too large for bytes", "MemAvailable: 18446744073709551615 kB\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseMemAvailable(c.text), c.bytes) << c.name;
}

TEST(PlatformMemory, ParsesCgroupPathAndRoom)
{
    EXPECT_EQ(parseCgroupV2Path("0::/user.slice/user-1000.slice/session-2.scope\n"),
              "/user.slice/user-1000.slice/session-2.scope");
    // Hybrid layout: v1 controllers listed first, the unified hierarchy last.
    EXPECT_EQ(parseCgroupV2Path("4:memory:/docker/abc\n1:cpu:/\n0::/\n"), "/");
    // Without a line for the unified hierarchy the path is empty, which differs from "/", the root
    // group.
    EXPECT_EQ(parseCgroupV2Path("4:memory:/docker/abc\n1:cpu:/\n"), "");
    EXPECT_EQ(parseCgroupV2Path(""), "");

    struct Case
    {
        const char* max;
        const char* current;
        // No value means no limit or unreadable text, while 0 means a limit that is used up.
        std::optional<std::uint64_t> room;
    };
    // The room is the limit minus the usage: 1073741824 - 268435456 is 768 MiB. Usage of 4000
    // against a limit of 1000 must give 0, since the unsigned difference would wrap to a huge
    // number.
    const Case cases[] = {
        {"1073741824\n", "268435456\n", 768 * MiB},
        {"max\n", "268435456\n", std::nullopt},
        {"1000", "1000", 0},
        {"1000", "4000", 0}, // usage above the limit (reclaim pending)
        {"", "1", std::nullopt},
        {"1000", "", std::nullopt},
        {"1000", "many", std::nullopt},
        {"12ab", "1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCgroupRoom(c.max, c.current), c.room) << c.max << " / " << c.current;
}

TEST(PlatformMemory, TakesTheTightestRoomOfTheProcessGroupAndItsParents)
{
    struct Level
    {
        const char* group; // below the mount
        const char* max;   // nullptr: no files at that level
        const char* current;
    };
    struct Case
    {
        const char* name;
        const char* meminfo; // nullptr: file missing
        const char* selfCgroup;
        std::vector<Level> levels;
        std::uint64_t expected;
    };
    // The expected figure is the smallest of the machine's memory and the room at each level. With
    // a tighter parent, the group has 1024 - 100 = 924 MiB left and its parent 512 - 256 = 256
    // MiB, so 256 MiB counts. The looser limit leaves 31 GiB, so the machine's 8 GiB stands.
    // Without a usable meminfo the answer is 0, even where a group has room.
    const Case cases[] = {
        {"limit on the own group",
         kMeminfo8G,
         "0::/app.slice/scan.scope\n",
         {{"/app.slice/scan.scope", "1073741824", "268435456"}},
         768 * MiB},
        {"no limit (max)",
         kMeminfo8G,
         "0::/app.slice/scan.scope\n",
         {{"/app.slice/scan.scope", "max", "268435456"}, {"/app.slice", "max", "1000"}},
         8 * GiB},
        {"tighter limit on a parent",
         kMeminfo8G,
         "0::/box/inner\n",
         {{"/box/inner", "1073741824", "104857600"}, {"/box", "536870912", "268435456"}},
         256 * MiB},
        {"limit looser than the machine",
         kMeminfo8G,
         "0::/big\n",
         {{"/big", "34359738368", "1073741824"}},
         8 * GiB},
        {"container at the root of its namespace",
         kMeminfo8G,
         "0::/\n",
         {{"/", "2147483648", "1073741824"}},
         1 * GiB},
        {"cgroup files missing", kMeminfo8G, "0::/app.slice/scan.scope\n", {}, 8 * GiB},
        {"only cgroup v1", kMeminfo8G, "4:memory:/docker/abc\n", {{"/docker/abc", "1000", "10"}}, 8 * GiB},
        {"self cgroup missing", kMeminfo8G, nullptr, {{"/", "1000", "10"}}, 8 * GiB},
        {"meminfo missing", nullptr, "0::/a\n", {{"/a", "1073741824", "0"}}, 0},
        {"meminfo without the field", "MemTotal: 1 kB\n", "0::/a\n", {{"/a", "1073741824", "0"}}, 0},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps files of an earlier case from being found.
        const QString root = QString::fromStdString(QxTest::makeTempDir());
        const QString meminfo = root + "/proc/meminfo";
        const QString self = root + "/proc/self/cgroup";
        const QString mount = root + "/sys/fs/cgroup";
        QDir().mkpath(mount);
        if (c.meminfo)
            writeText(meminfo, c.meminfo);
        if (c.selfCgroup)
            writeText(self, c.selfCgroup);
        for (const Level& level : c.levels) {
            if (!level.max)
                continue;
            // For the group "/" this gives a doubled slash, which the file system treats as one.
            writeText(mount + level.group + "/memory.max", level.max);
            writeText(mount + level.group + "/memory.current", level.current);
        }
        // The three paths take the place of the system's own files, so the result does not depend
        // on the machine running the test.
        EXPECT_EQ(availablePhysicalMemory(meminfo.toStdString(), self.toStdString(), mount.toStdString()),
                  c.expected)
            << c.name;
    }
}

TEST(PlatformMemory, OverrideHoldsForItsScopeAndNests)
{
    // Read before any override exists, to show that the real query works here at all.
    const std::uint64_t real = availablePhysicalMemory();
    EXPECT_GT(real, 0u) << "this machine reports no available memory";
    {
        ScopedAvailableMemoryOverride outer(6144 * MiB);
        EXPECT_EQ(availablePhysicalMemory(), 6144 * MiB);
        // The callers' rule: megabytes, 90 %, truncated.
        EXPECT_EQ(int((availablePhysicalMemory() >> 20) * 0.9), 5529);
        {
            // A forced 0 must count as a figure of its own and not as the absence of an override.
            ScopedAvailableMemoryOverride inner(0);
            EXPECT_EQ(availablePhysicalMemory(), 0u);
        }
        // The end of the inner scope brings back the outer override and not the real query.
        EXPECT_EQ(availablePhysicalMemory(), 6144 * MiB);
    }
    // Back to the real query (the figure moves, but it is never the forced one).
    EXPECT_NE(availablePhysicalMemory(), 6144 * MiB);
    EXPECT_GT(availablePhysicalMemory(), 0u);
}

TEST(PlatformBeep, CounterCatchesBeepsForItsScope)
{
    ScopedBeepCounter outer;
    beep();
    {
        ScopedBeepCounter inner;
        beep();
        beep();
        EXPECT_EQ(inner.count(), 2);
    }
    beep();
    // The two beeps inside the inner scope belong to the inner counter alone, so the outer one has
    // the first and the last: 2 and not 4.
    EXPECT_EQ(outer.count(), 2);
}

TEST(PlatformSettings, UserStoreAndMachineLanguageFollowTheRedirectedScopes)
{
    const QString user = QString::fromStdString(QxTest::makeTempDir());
    const QString system = QString::fromStdString(QxTest::makeTempDir());
    // Both formats and both scopes are redirected before any settings object is made, so the test
    // neither reads nor changes the real settings of the user or the machine.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, user);
        QSettings::setPath(format, QSettings::SystemScope, system);
    }

    {
        // The block ends the object's life before the next read; its destructor writes pending
        // changes to the file.
        QSettings settings = userSettings();
        EXPECT_EQ(QFileInfo(settings.fileName()).absoluteFilePath(),
                  QFileInfo(user + "/Quendrix/Trellovan Dovra.conf").absoluteFilePath());
        settings.setValue("language", "fr-fr");
    }
    // A second object reads the value back, which shows that it was stored and not just held by
    // the first.
    EXPECT_EQ(userSettings().value("language").toString(), "fr-fr");

    // No machine-wide file: empty; the user's value never leaks into the machine's.
    EXPECT_EQ(machineLanguage(), "");

    // Keys in the [General] section are read without a group prefix, so this is the plain key
    // "language".
    writeText(system + "/Quendrix/Trellovan Dovra.conf", "[General]\nlanguage=de-de\n");
    EXPECT_EQ(machineLanguage(), "de-de");

    // The file is replaced as a whole, so the language entry is gone though the file still exists.
    writeText(system + "/Quendrix/Trellovan Dovra.conf", "[General]\nother=1\n");
    EXPECT_EQ(machineLanguage(), "");
}

TEST(PlatformFolders, DocumentsFallBackToHome)
{
    const QString home = QString::fromStdString(QxTest::makeTempDir());
    // Home points to an empty folder, so the test decides which subfolders exist. Both variables
    // get their old values back at the end.
    ScopedEnv homeEnv("HOME", home.toStdString());
    // No user-dirs.dirs: the documents folder is "~/Documents".
    ScopedEnv configEnv("XDG_CONFIG_HOME", home.toStdString() + "/.config");

    // "Documents" has not been created yet, so the home folder itself is the answer.
    EXPECT_EQ(documentsFolder(), QDir::cleanPath(home));

    ASSERT_TRUE(QDir(home).mkdir("Documents"));
    EXPECT_EQ(documentsFolder(), QDir::cleanPath(home + "/Documents"));

    // A folder named in user-dirs.dirs that does not exist falls back as well.
    writeText(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(documentsFolder(), QDir::cleanPath(home));
    ASSERT_TRUE(QDir(home).mkdir("Papers"));
    // Once the named folder exists it takes precedence, although "Documents" exists as well.
    EXPECT_EQ(documentsFolder(), QDir::cleanPath(home + "/Papers"));

    EXPECT_EQ(applicationFolder(), QDir::cleanPath(QCoreApplication::applicationDirPath()));
    EXPECT_FALSE(applicationFolder().contains('\\'));
}

TEST(PlatformHandlers, LocalFilesAndAddressesReachTheDesktopHandler)
{
    // Takes the addresses that would otherwise go to the desktop, so no program is started while
    // it lives.
    QxTest::UrlRecorder recorder;
    // Names with spaces, "#" and "%" break an address pasted together from "file:///" + path.
    const QStringList paths = {
        "/home/user/.local/share/Quendrix/Trellovan Dovra/Trellovan Dovra.log",
        "/opt/trellovan/TrellovanDovraUserGuide.pdf",
        "/tmp/scan #3/100% done.log",
    };
    for (const QString& path : paths)
        EXPECT_TRUE(openLocalFile(path));
    // The loop below indexes both lists, so a count that differs has to stop the test here.
    ASSERT_EQ(recorder.urls().size(), paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        const QUrl url = recorder.urls()[i];
        EXPECT_EQ(url.scheme(), "file");
        // Converting back must give the same path: an unescaped "#" would start a fragment and cut
        // the name short, and "%" would begin an escape.
        EXPECT_EQ(url.toLocalFile(), paths[i]);
        EXPECT_FALSE(url.toString(QUrl::FullyEncoded).startsWith("file:////"))
            << url.toString().toStdString();
    }

    // Forgets the file addresses, so that the next count covers just the web address.
    recorder.clear();
    EXPECT_TRUE(openAddress(QUrl("https://www.quendrix.com/download?v=1.2.0")));
    ASSERT_EQ(recorder.urls().size(), 1);
    EXPECT_EQ(recorder.urls()[0], QUrl("https://www.quendrix.com/download?v=1.2.0"));
}
