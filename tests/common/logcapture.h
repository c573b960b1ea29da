/*
 * Gathers log messages in memory for a test to inspect. A LogCapture attaches its own appender to
 * the shared logger when built and detaches it when destroyed. Logged events reach the appender,
 * which stores their text and level under a mutex; the queries work on copies taken under the same
 * mutex, so logging may go on while a test reads.
 */
#pragma once
// Collects what is logged through the shared logger while a LogCapture lives.

#include "core/logging.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/spi/loggingevent.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace QxTest {

struct LoggedLine
{
    std::string text;
    int level = 0; ///< log4cxx level value (Level::WARN_INT, ...)
};

class CaptureAppender : public log4cxx::AppenderSkeleton
{
  public:
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        std::string text;
        // Converted before the lock is taken, so the mutex covers only the push.
        log4cxx::helpers::Transcoder::encode(event->getMessage(), text);
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({text, event->getLevel()->toInt()});
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    std::mutex mutex;
    std::vector<LoggedLine> lines;
};

class LogCapture
{
  public:
    LogCapture() : m_appender(std::make_shared<CaptureAppender>())
    {
        Quendrix::getLogger()->addAppender(m_appender);
    }
    // The logger shares ownership of the appender, so without this it would go on collecting after
    // the capture is gone.
    ~LogCapture() { Quendrix::getLogger()->removeAppender(m_appender); }
    // A copy would share the appender, and the first of the two destroyed would detach it for
    // both.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy: a reference would outlive the lock, and a later append may reallocate the
    // vector.
    std::vector<LoggedLine> lines() const
    {
        std::lock_guard<std::mutex> lock(m_appender->mutex);
        return m_appender->lines;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> result;
        for (const LoggedLine& line : lines())
            result.push_back(line.text);
        return result;
    }
    bool empty() const { return lines().empty(); }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_appender->mutex);
        m_appender->lines.clear();
    }
    /// Number of messages that contain part.
    int count(const std::string& part) const
    {
        // A message counts once however often part occurs in it; an empty part matches every
        // message.
        int n = 0;
        for (const LoggedLine& line : lines())
            if (line.text.find(part) != std::string::npos)
                ++n;
        return n;
    }
    bool contains(const std::string& part) const { return count(part) > 0; }
    /// Position of the first message containing part, or -1.
    int indexOf(const std::string& part) const
    {
        std::vector<LoggedLine> all = lines();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].text.find(part) != std::string::npos)
                return int(i);
        return -1;
    }
    /// The first message containing part.
    std::optional<LoggedLine> find(const std::string& part) const
    {
        int i = indexOf(part);
        if (i < 0)
            return std::nullopt;
        // The index comes from an earlier copy. It still fits after further appends, which only
        // add at the end, but clear must not run in between.
        return lines()[size_t(i)];
    }
    /// True when a message containing part was logged at error level.
    bool hasError(const std::string& part) const
    {
        // Compares for exactly ERROR_INT, so a fatal message does not count.
        for (const LoggedLine& line : lines())
            if (line.level == log4cxx::Level::ERROR_INT && line.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    /// Every message, one per line (for failure output).
    std::string all() const
    {
        std::string text;
        for (const LoggedLine& line : lines())
            text += line.text + "\n";
        return text;
    }

  private:
    std::shared_ptr<CaptureAppender> m_appender;
};

} // namespace QxTest
