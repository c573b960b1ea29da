#pragma once
// Helpers of the OpenCL layer tests: log capture and a skip when no OpenCL device is present.

#include "core/logging.h"
#include "reconstruction/clcontext.h"

#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/spi/loggingevent.h>

#include <memory>
#include <string>
#include <vector>

namespace QxClTest {

struct LoggedLine
{
    std::string text;
    int level; // log4cxx level value
};

class CaptureAppender : public log4cxx::AppenderSkeleton
{
  public:
    std::vector<LoggedLine> lines;
    void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override
    {
        std::string text;
        log4cxx::helpers::Transcoder::encode(event->getMessage(), text);
        lines.push_back({text, event->getLevel()->toInt()});
    }
    void close() override {}
    bool requiresLayout() const override { return false; }
};

/// Collects what is logged while it lives.
class LogCapture
{
  public:
    LogCapture() : m_appender(std::make_shared<CaptureAppender>())
    {
        Quendrix::getLogger()->addAppender(m_appender);
    }
    ~LogCapture() { Quendrix::getLogger()->removeAppender(m_appender); }

    const std::vector<LoggedLine>& lines() const { return m_appender->lines; }
    bool empty() const { return m_appender->lines.empty(); }
    /// The first line containing part, or null.
    const LoggedLine* find(const std::string& part) const
    {
        for (const auto& line : m_appender->lines)
            if (line.text.find(part) != std::string::npos)
                return &line;
        return nullptr;
    }
    bool contains(const std::string& part) const { return find(part) != nullptr; }
    bool hasError(const std::string& part) const
    {
        const LoggedLine* line = find(part);
        return line && line->level == log4cxx::Level::ERROR_INT;
    }

  private:
    std::shared_ptr<CaptureAppender> m_appender;
};

/// The default context, or null when this machine offers no OpenCL device.
inline Quendrix::ClContext* defaultContextOrNull()
{
    try {
        return Quendrix::ClContext::defaultContext();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace QxClTest

/// Skips the current test when no OpenCL context can be created.
#define QX_REQUIRE_OPENCL()                                                                                  \
    do {                                                                                                     \
        if (!QxClTest::defaultContextOrNull())                                                               \
            GTEST_SKIP() << "no OpenCL device available";                                                    \
    } while (0)
