/*
 * Sends messages through the log4cxx root logger to the console and, on request, to a file. One
 * set-up gives every message the same pattern; the other splits messages by level so that each
 * band gets its own prefix. Both raise the same flag, and asking for the logger while it is down
 * installs the split console set-up. Both set-ups add appenders and remove none, so initLogging
 * belongs before the first getLogger call.
 */
#include "core/logging.h"

#include "core/paths.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/filter/levelrangefilter.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/loggerrepository.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace Quendrix {

namespace {

std::atomic<bool> g_configured{false};

log4cxx::LogString toLogString(const std::string& text)
{
    log4cxx::LogString result;
    log4cxx::helpers::Transcoder::decode(text, result);
    return result;
}

log4cxx::LoggerPtr configuredRoot()
{
    std::cout << std::endl;
    // Done before the root logger is fetched, so that log4cxx does not run its own automatic
    // configuration.
    log4cxx::LogManager::getLoggerRepository()->setConfigured(true);
    return log4cxx::Logger::getRootLogger();
}

// Appends the empty line that separates this run from the previous one in an existing file.
void separateFromPreviousRun(const std::string& path)
{
    // On a first run there is no file yet; returning here keeps the log from starting with an
    // empty line.
    if (!std::ifstream(path).good())
        return;
    std::ofstream out(path, std::ios::app);
    out << '\n';
}

// Both ends are inclusive. A match is accepted outright and a level outside the range is denied.
log4cxx::filter::LevelRangeFilterPtr levelRange(const log4cxx::LevelPtr& min, const log4cxx::LevelPtr& max)
{
    auto filter = std::make_shared<log4cxx::filter::LevelRangeFilter>();
    filter->setLevelMin(min);
    filter->setLevelMax(max);
    filter->setAcceptOnMatch(true);
    return filter;
}

struct PrefixedAppender
{
    log4cxx::LevelPtr min;
    log4cxx::LevelPtr max;
    const char* pattern;
};

// The bands do not overlap, so a standard level passes exactly one entry: "disk full" logged as a
// warning comes out once, as "WARNING: disk full". Debug falls between trace and info, in the
// first band.
const PrefixedAppender kFallbackAppenders[] = {
    {log4cxx::Level::getTrace(), log4cxx::Level::getInfo(), "%m%n"},
    {log4cxx::Level::getWarn(), log4cxx::Level::getWarn(), "WARNING: %m%n"},
    {log4cxx::Level::getError(), log4cxx::Level::getError(), "ERROR: %m%n"},
    {log4cxx::Level::getFatal(), log4cxx::Level::getFatal(), "FATAL: %m%n"},
};

} // namespace

void initLogging(const std::string& pattern, bool withFile, bool truncate, const std::string& path)
{
    log4cxx::LoggerPtr root = configuredRoot();
    log4cxx::helpers::Pool pool;

    auto consoleLayout = std::make_shared<log4cxx::PatternLayout>(toLogString(pattern));
    auto console = std::make_shared<log4cxx::ConsoleAppender>(consoleLayout);
    root->addAppender(console);

    if (withFile) {
        // Has to run before the appender opens the file, so that the empty line precedes this
        // run's output.
        if (!truncate)
            separateFromPreviousRun(path);
        auto fileLayout = std::make_shared<log4cxx::PatternLayout>(toLogString(pattern));
        // A file that cannot be opened is reported by log4cxx itself; the console stays in force.
        // Unbuffered: every line is in the file as soon as it is logged, so that the file opened
        // from the settings dialog is complete and a crash loses nothing of the run.
        auto file = std::make_shared<log4cxx::FileAppender>(fileLayout, toLogString(path), !truncate);
        root->addAppender(file);
    }
    g_configured = true;
}

void configureLogging(bool withFile, const std::string& fileName)
{
    log4cxx::LoggerPtr root = configuredRoot();
    log4cxx::helpers::Pool pool;

    for (const PrefixedAppender& spec : kFallbackAppenders) {
        auto layout = std::make_shared<log4cxx::PatternLayout>(toLogString(spec.pattern));
        auto console = std::make_shared<log4cxx::ConsoleAppender>(layout);
        console->addFilter(levelRange(spec.min, spec.max));
        root->addAppender(console);
    }
    if (withFile) {
        separateFromPreviousRun(fileName);
        for (const PrefixedAppender& spec : kFallbackAppenders) {
            auto layout = std::make_shared<log4cxx::PatternLayout>(toLogString(spec.pattern));
            // The four appenders share one file, so each opens it in append mode; truncating would
            // wipe the earlier runs.
            auto file = std::make_shared<log4cxx::FileAppender>(layout, toLogString(fileName), true);
            file->addFilter(levelRange(spec.min, spec.max));
            root->addAppender(file);
        }
    }
    g_configured = true;
}

log4cxx::LoggerPtr getLogger()
{
    if (!g_configured)
        configureLogging(false, "log.log");
    // The root logger is one shared object, so this kept pointer also reaches appenders added
    // later.
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getRootLogger();
    return logger;
}

std::string defaultLogFilePath()
{
    std::string folder = appDataLocation();
    if (folder.empty())
        return {};
    return folder + "/" + kApplicationName + ".log";
}

} // namespace Quendrix
