// Logging is configured once per process, so each scenario runs in a child process of its own.
#include "core/logging.h"
#include "core/paths.h"
#include "testing.h"

#include <log4cxx/logmanager.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace Quendrix;

namespace {

// In log4cxx patterns %-5p pads the level to five characters on the right, so INFO is followed by
// two blanks before the dash and ERROR by one. %d without a format prints what kStamp matches,
// with a comma before the milliseconds.
const char* const kPattern = "%d %-5p - %m%n";
const char* const kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";

using QxTest::readFile;

// Tests by opening for reading, so a file that exists but cannot be read counts as absent.
bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// Runs a scenario in a child process; the scenario returns an empty text on success or a
// description of what went wrong, which the parent shows.
void runScenario(const std::function<std::string()>& scenario)
{
    // The exit code alone decides, since the empty pattern accepts whatever stands on stderr.
    // _exit skips static destructors and does not flush stdio buffers, so logging is shut down and
    // stderr flushed by hand before it.
    EXPECT_EXIT(
        {
            std::string problem = scenario();
            log4cxx::LogManager::shutdown();
            if (!problem.empty())
                std::fprintf(stderr, "%s\n", problem.c_str());
            std::fflush(stderr);
            _exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string expectMatch(const std::string& text, const std::string& pattern)
{
    // regex_match must cover the whole text, so one extra, missing or doubled line makes a
    // scenario fail.
    if (std::regex_match(text, std::regex(pattern)))
        return {};
    return "text:\n[" + text + "]\ndoes not match:\n[" + pattern + "]";
}

std::string logEveryLevel()
{
    log4cxx::LoggerPtr logger = getLogger();
    LOG4CXX_TRACE(logger, "trace message");
    LOG4CXX_DEBUG(logger, "debug message");
    LOG4CXX_INFO(logger, "info message");
    LOG4CXX_WARN(logger, "warn message");
    LOG4CXX_ERROR(logger, "error message");
    LOG4CXX_FATAL(logger, "fatal message");
    return {};
}

// Builds a regular expression, not plain text: {"INFO  - one"} becomes the stamp expression, a
// blank, the entry and a newline. Callers put the empty line that may precede a run in front
// themselves.
std::string patternLines(const std::vector<std::string>& levelsAndMessages)
{
    std::string result;
    for (const std::string& line : levelsAndMessages)
        result += std::string(kStamp) + " " + line + "\n";
    return result;
}

// TRACE is left out although logEveryLevel() sends one. As the whole text is compared, a trace
// line in the output would fail the test.
const std::vector<std::string> kAllLevels = {"DEBUG - debug message", "INFO  - info message",
                                             "WARN  - warn message", "ERROR - error message",
                                             "FATAL - fatal message"};

class Logging : public ::testing::Test
{
  protected:
    // In this style the child starts the test binary afresh and runs the test again up to
    // EXPECT_EXIT, so it begins with logging unconfigured and builds its own fixture.
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
    std::string dir = QxTest::makeTempDir();
};

} // namespace

TEST_F(Logging, BeforeSetUpTheFallbackPrefixesAreUsed)
{
    runScenario([this] {
        // Moves into the temporary folder so that a file opened by the relative name log.log would
        // land where exists() looks below.
        if (chdir(dir.c_str()) != 0)
            return std::string("chdir failed");
        ::testing::internal::CaptureStdout();
        logEveryLevel();
        std::string out = ::testing::internal::GetCapturedStdout();
        // The fallback prints an empty line first, gives debug and info no prefix, and drops the
        // trace message.
        std::string problem = expectMatch(out, "\ndebug message\ninfo message\nWARNING: warn message\n"
                                               "ERROR: error message\nFATAL: fatal message\n");
        if (problem.empty() && exists(dir + "/log.log"))
            problem = "log.log was created";
        return problem;
    });
}

TEST_F(Logging, ConsoleAndPerUserLogFileUseThePattern)
{
    runScenario([this] {
        // Must come before defaultLogFilePath(), whose result is expected to lie below this
        // folder.
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        std::string path = defaultLogFilePath();
        if (path != dir + "/Quendrix/Trellovan Dovra/Trellovan Dovra.log")
            return "unexpected log path " + path;
        {
            // std::ofstream creates no folders, so the file match below also requires that the
            // folder exists once defaultLogFilePath() has returned.
            std::ofstream old(path);
            old << "previous run\n";
        }
        ::testing::internal::CaptureStdout();
        initLogging(kPattern, true, false, path);
        logEveryLevel();
        std::string out = ::testing::internal::GetCapturedStdout();
        // Closes the log file before it is read back.
        log4cxx::LogManager::shutdown();
        // The console output starts with an empty line. In the file an empty line separates the
        // earlier content from the new run.
        std::string problem = expectMatch(out, "\n" + patternLines(kAllLevels));
        if (problem.empty())
            problem = expectMatch(readFile(path), "previous run\n\n" + patternLines(kAllLevels));
        return problem;
    });
}

TEST_F(Logging, NewFileGetsNoEmptyLineAndTruncateRewrites)
{
    runScenario([this] {
        std::string fresh = dir + "/fresh.log";
        std::string truncated = dir + "/truncated.log";
        {
            std::ofstream old(truncated);
            old << "old content\n";
        }
        initLogging(kPattern, true, false, fresh);
        // The second call adds to the first instead of replacing it: the one message below must
        // arrive in both files, once in each.
        initLogging(kPattern, true, true, truncated);
        LOG4CXX_INFO(getLogger(), "one");
        log4cxx::LogManager::shutdown();
        std::string problem = expectMatch(readFile(fresh), patternLines({"INFO  - one"}));
        if (problem.empty())
            problem = expectMatch(readFile(truncated), patternLines({"INFO  - one"}));
        return problem;
    });
}

TEST_F(Logging, EveryLineIsInTheFileAsSoonAsItIsLogged)
{
    // Read while logging is still configured, as the settings dialog's "Open log file" shows it
    // and as a crash would leave it.
    runScenario([this] {
        std::string path = dir + "/running.log";
        initLogging(kPattern, true, false, path);
        LOG4CXX_INFO(getLogger(), "one");
        // No shutdown comes before this read, so the line must already have been flushed by the
        // logging call itself.
        std::string problem = expectMatch(readFile(path), patternLines({"INFO  - one"}));
        LOG4CXX_ERROR(getLogger(), "two");
        if (problem.empty())
            problem = expectMatch(readFile(path), patternLines({"INFO  - one", "ERROR - two"}));
        return problem;
    });
}

TEST_F(Logging, ConsoleKeepsLoggingWhenTheFileCannotBeOpened)
{
    runScenario([this] {
        std::string path = dir + "/missing/folder/x.log";
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The folder missing/folder was not created by the test. Stderr is captured and dropped,
        // so the check rests on stdout alone.
        initLogging(kPattern, true, false, path);
        LOG4CXX_WARN(getLogger(), "still here");
        std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        return expectMatch(out, "\n" + patternLines({"WARN  - still here"}));
    });
}

TEST_F(Logging, WithoutAFileOnlyTheConsoleIsWritten)
{
    runScenario([this] {
        if (chdir(dir.c_str()) != 0)
            return std::string("chdir failed");
        ::testing::internal::CaptureStdout();
        // The first flag is false here, so the file name is passed but must not be used.
        initLogging(kPattern, false, false, "log.log");
        LOG4CXX_INFO(getLogger(), "console only");
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string problem = expectMatch(out, "\n" + patternLines({"INFO  - console only"}));
        if (problem.empty() && exists(dir + "/log.log"))
            problem = "log.log was created";
        return problem;
    });
}

TEST_F(Logging, SetUpAfterAnEarlyMessageLogsInBothForms)
{
    runScenario([] {
        ::testing::internal::CaptureStdout();
        // Logging before initLogging() brings the fallback output into use, and it stays active
        // afterwards.
        LOG4CXX_WARN(getLogger(), "early");
        initLogging(kPattern, false, false, "log.log");
        LOG4CXX_WARN(getLogger(), "late");
        std::string out = ::testing::internal::GetCapturedStdout();
        // The second empty line comes from initLogging(). After it "late" appears twice, in
        // fallback and in pattern form, and the alternation accepts either order.
        return expectMatch(out, "\nWARNING: early\n\n(WARNING: late\n" + patternLines({"WARN  - late"}) +
                                    "|" + patternLines({"WARN  - late"}) + "WARNING: late\n)");
    });
}
