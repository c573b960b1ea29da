#pragma once
// The application's single logger (the log4cxx root logger) and its set-up.

#include <log4cxx/logger.h>
#include <string>

namespace Quendrix {

/// Configures the console and, when withFile is set, the log file at path (UTF-8).
/// An existing file is appended to after one empty line unless truncate is set.
void initLogging(const std::string& pattern, bool withFile, bool truncate, const std::string& path);

/// Fallback configuration used when something logs before initLogging: plain messages,
/// warnings, errors and fatal messages with the prefixes "WARNING: ", "ERROR: ", "FATAL: ".
void configureLogging(bool withFile, const std::string& fileName);

/// The shared logger; configures the fallback on first use when nothing was configured.
log4cxx::LoggerPtr getLogger();

/// Path of the log file in the per-user application-data folder, or empty when that folder
/// cannot be determined (then only the console is logged to).
std::string defaultLogFilePath();

} // namespace Quendrix
