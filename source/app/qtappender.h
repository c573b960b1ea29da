#pragma once
// The log window's appender: each event becomes a coloured HTML fragment that is appended to a
// text view on the GUI thread, so any thread may log.

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/object.h>
#include <log4cxx/level.h>

#include <QString>

#include <memory>
#include <mutex>
#include <string>

class QTextEdit;

namespace log4cxx {

class QtAppender : public AppenderSkeleton
{
  public:
    DECLARE_LOG4CXX_OBJECT(QtAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(QtAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    /// No text view, layout "%m", plain (what the class registry creates).
    QtAppender();
    /// textEdit may be null; pattern is the PatternLayout pattern (UTF-8).
    QtAppender(QTextEdit* textEdit, const std::string& pattern, bool preformatted);
    ~QtAppender() override;

    void append(const spi::LoggingEventPtr& event, helpers::Pool& pool) override;
    void close() override;
    bool requiresLayout() const override;
    void activateOptions(helpers::Pool& pool) override;

    /// Attaches the view (null detaches it). The appender forgets a view that is destroyed;
    /// the window also detaches it before its widgets go.
    void setTextEdit(QTextEdit* textEdit);
    QTextEdit* textEdit() const;
    bool isPreformatted() const { return m_preformatted; }
    bool isClosed() const;

    /// Marks the logger repository configured and adds the appender to the root logger, which
    /// then holds the only lasting reference.
    static void addAppenderToRootLogger(const std::shared_ptr<QtAppender>& appender);

    /// The fragment shown for a formatted message at that level: the text HTML-escaped, one
    /// final line feed dropped, the others as "<br>", inside the level's colour.
    static QString fragment(const LevelPtr& level, const std::string& message, bool preformatted);

  private:
    struct View;

    std::shared_ptr<View> m_view;
    bool m_preformatted = false;
};

LOG4CXX_PTR_DEF(QtAppender);

} // namespace log4cxx
