// The log window's appender, on real text views: colours, escaping, hand-over from other
// threads, the class registry, closing and views that go away while threads log.
#include "app/qtappender.h"

#include "testing.h"

#include <log4cxx/helpers/class.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/errorhandler.h>
#include <log4cxx/spi/loggerrepository.h>

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using log4cxx::QtAppender;
using log4cxx::QtAppenderPtr;

namespace {

// Records what the appender reports, from any thread.
class RecordingErrorHandler : public log4cxx::spi::ErrorHandler
{
  public:
    void setLogger(const log4cxx::LoggerPtr&) override {}
    void error(const log4cxx::LogString& message, const std::exception&, int) const override
    {
        record(message);
    }
    void error(const log4cxx::LogString& message) const override { record(message); }
    void error(const log4cxx::LogString& message, const std::exception&, int,
               const log4cxx::spi::LoggingEventPtr&) const override
    {
        record(message);
    }
    void setAppender(const log4cxx::AppenderPtr&) override {}
    void setBackupAppender(const log4cxx::AppenderPtr&) override {}
    void activateOptions(log4cxx::helpers::Pool&) override {}
    void setOption(const log4cxx::LogString&, const log4cxx::LogString&) override {}

    // Returns a copy made under the lock, so a test can read the result while worker threads are
    // still adding messages.
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

  private:
    void record(const log4cxx::LogString& message) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once the limit is reached, new messages are dropped and the earliest stay, so a test
        // that looks at the first message is not affected by the limit.
        if (m_messages.size() < 10000) // threads that keep logging report without end
            m_messages.push_back(message);
    }
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_messages;
};

// A logger of its own per test (not the root logger, which other code configures), with the
// appender attached and a recording error handler installed.
class AppenderTest : public ::testing::Test
{
  protected:
    // The name goes in first because the error messages quote it, and the error handler is in
    // place before the logger can pass on an event. Each call replaces the handler and the logger,
    // so after a second call in one test m_errors covers just the newer appender.
    void attach(const QtAppenderPtr& appender, const char* name = "log window")
    {
        // Counts over the whole test process. getLogger returns the same object for the same name,
        // so a repeated name would bring back a logger with the settings and appenders of an
        // earlier call.
        static int serial = 0;
        m_appender = appender;
        m_appender->setName(name);
        m_errors = std::make_shared<RecordingErrorHandler>();
        m_appender->setErrorHandler(m_errors);
        m_logger = log4cxx::Logger::getLogger("qxtest.qtappender." + std::to_string(++serial));
        m_logger->setAdditivity(false);
        m_logger->setLevel(log4cxx::Level::getAll());
        m_logger->addAppender(m_appender);
    }
    void TearDown() override
    {
        // m_logger is null in a test that does not call attach. Loggers stay in the log4cxx
        // repository after the test, so an appender left on one would stay alive with it.
        if (m_logger)
            m_logger->removeAllAppenders();
    }

    // Qt stores an HTML line break inside a paragraph as this character, so a message of two lines
    // is one block whose text contains it.
    static QString lineSeparator() { return QString(QChar(QChar::LineSeparator)); }

    // The paragraphs of the view (one per appended line), as shown.
    static QStringList paragraphs(const QTextEdit& view)
    {
        QStringList result;
        // An empty document still has one empty block; without this check the result would be one
        // empty string instead of an empty list.
        if (view.document()->isEmpty())
            return result;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
            result << block.text();
        return result;
    }

    // The colours the text of a paragraph is drawn in.
    static QSet<QString> colours(const QTextBlock& block)
    {
        // A set, so a paragraph in one colour gives exactly one name however many fragments it
        // has. Fragments of blanks are left out, since their colour cannot be seen.
        QSet<QString> result;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (!it.fragment().text().trimmed().isEmpty())
                result << it.fragment().charFormat().foreground().color().name();
        return result;
    }

    static bool anyBold(const QTextBlock& block)
    {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().fontWeight() > QFont::Normal)
                return true;
        return false;
    }

    QtAppenderPtr m_appender;
    std::shared_ptr<RecordingErrorHandler> m_errors;
    log4cxx::LoggerPtr m_logger;
};

} // namespace

// Each case is checked twice, first the HTML that fragment() returns and then the paragraph a real
// view makes of it, so a failure shows whether the text or its display is wrong.
TEST_F(AppenderTest, EachLevelGivesItsColouredEscapedFragment)
{
    const QString pre = "<pre style=\"padding:0;border:0;display:inline;\">%1</pre>";
    auto font = [](const char* colour, const QString& text) {
        return QString("<font style=\"color:%1;\">%2</font>").arg(colour, text);
    };
    struct Case
    {
        const char* name;
        log4cxx::LevelPtr level;
        std::string message;
        QString fragment; // what the view is handed (plain; preformatted wraps it)
        QString shown;    // the paragraph's text as displayed
        const char* colour;
    };
    const QString sep = lineSeparator();
    const QString sizeText = QString::fromUtf8("Größe 3 mm³");
    // One final line feed is removed and the others become line breaks: the first case shows two
    // lines, while "first" with two line feeds keeps one break. In the markup cases ampersands,
    // angle brackets and double quotes are escaped in the fragment and come back unchanged in the
    // display.
    const std::vector<Case> cases = {
        {"two lines and a final line feed", log4cxx::Level::getInfo(), "first\nsecond\n",
         font("#00ff00", "first<br>second"), "first" + sep + "second", "#00ff00"},
        {"two final line feeds keep one", log4cxx::Level::getInfo(), "first\n\n",
         font("#00ff00", "first<br>"), "first" + sep, "#00ff00"},
        {"warn", log4cxx::Level::getWarn(), "careful", font("#ffa500", "careful"), "careful", "#ffa500"},
        {"debug", log4cxx::Level::getDebug(), "detail", font("#ffffff", "detail"), "detail", "#ffffff"},
        {"trace", log4cxx::Level::getTrace(), "step", font("#00ff00", "step"), "step", "#00ff00"},
        {"info", log4cxx::Level::getInfo(), "done", font("#00ff00", "done"), "done", "#00ff00"},
        {"error", log4cxx::Level::getError(), "broken\nbadly", font("#ff0000", "broken<br>badly"),
         "broken" + sep + "badly", "#ff0000"},
        {"fatal", log4cxx::Level::getFatal(), "dead", font("#ff0000", "dead"), "dead", "#ff0000"},
        {"markup shows literally", log4cxx::Level::getInfo(), "<b>a</b> & b",
         font("#00ff00", "&lt;b&gt;a&lt;/b&gt; &amp; b"), "<b>a</b> & b", "#00ff00"},
        {"a file name that would fake a line", log4cxx::Level::getInfo(),
         "Saved C:/x</font><font style=\"color:#ff0000;\">Error.ply",
         font("#00ff00", "Saved C:/x&lt;/font&gt;&lt;font style=&quot;color:#ff0000;&quot;&gt;Error.ply"),
         "Saved C:/x</font><font style=\"color:#ff0000;\">Error.ply", "#00ff00"},
        {"utf-8", log4cxx::Level::getInfo(), "Größe 3 mm³", font("#00ff00", sizeText), sizeText, "#00ff00"},
    };
    for (bool preformatted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (preformatted ? ", preformatted" : ""));
            const QString expected = preformatted ? pre.arg(c.fragment) : c.fragment;
            EXPECT_EQ(QtAppender::fragment(c.level, c.message, preformatted), expected);

            QTextEdit view;
            attach(std::make_shared<QtAppender>(&view, "%m", preformatted));
            m_logger->log(c.level, c.message);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !view.document()->isEmpty(); }, 5000));
            ASSERT_EQ(paragraphs(view), QStringList{c.shown});
            const QTextBlock block = view.document()->firstBlock();
            // For the faked file name, a font tag that got through would add #ff0000 to the set
            // next to #00ff00.
            EXPECT_EQ(colours(block), QSet<QString>{c.colour});
            EXPECT_FALSE(anyBold(block));
            EXPECT_TRUE(m_errors->messages().empty());
            // The view goes away at the end of this pass, and TearDown would reach just the logger
            // of the last one.
            m_logger->removeAllAppenders();
        }
    }
}

TEST_F(AppenderTest, LinesFromWorkerThreadsArriveThroughTheEventLoopInOrder)
{
    QTextEdit view;
    attach(std::make_shared<QtAppender>(&view, "%m", false));

    // Joining first makes sure the event has been logged; the view is then still empty because no
    // event loop has run since.
    std::thread([&] { m_logger->warn("from a worker"); }).join();
    EXPECT_TRUE(view.document()->isEmpty()) << "the view was touched outside the GUI thread's event loop";
    QCoreApplication::processEvents();
    ASSERT_EQ(paragraphs(view), QStringList{"from a worker"});
    EXPECT_EQ(colours(view.document()->firstBlock()), QSet<QString>{"#ffa500"});

    // Clearing leaves one empty block, which the next line appended has to fill; an extra
    // paragraph would break the exact count of 2000 below.
    view.clear();
    const int threads = 4, lines = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i)
                m_logger->info("t" + std::to_string(t) + " " + std::to_string(i));
        });
    for (std::thread& w : workers)
        w.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.document()->blockCount() >= threads * lines; }, 20000));

    const QStringList shown = paragraphs(view);
    ASSERT_EQ(shown.size(), threads * lines);
    // The number expected next from each thread, starting at 0 because a map creates missing
    // values as zero. After "t2 0" the entry for 2 is 1, so "t2 1" must be the next line of that
    // thread.
    std::map<int, int> next;
    const QRegularExpression pattern("^t(\\d) (\\d+)$");
    for (const QString& line : shown) {
        const QRegularExpressionMatch match = pattern.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int t = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[t]) << "thread " << t << " out of order";
        // Continues from the number just seen, so one missing line reports one failure and not one
        // for each line after it.
        next[t] = match.captured(2).toInt() + 1;
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(next[t], lines);
    EXPECT_TRUE(m_errors->messages().empty());
}

TEST_F(AppenderTest, RegistryMakesAnAppenderWithoutViewThatReportsEveryEvent)
{
    const log4cxx::helpers::Class& clazz = log4cxx::helpers::Class::forName(LOG4CXX_STR("QtAppender"));
    EXPECT_EQ(clazz.getName(), "QtAppender");
    std::shared_ptr<log4cxx::helpers::Object> object(clazz.newInstance());
    QtAppenderPtr appender = log4cxx::cast<QtAppender>(object);
    ASSERT_TRUE(appender);
    EXPECT_EQ(&appender->getClass(), &QtAppender::getStaticClass());
    EXPECT_TRUE(appender->instanceof (QtAppender::getStaticClass()));
    EXPECT_TRUE(appender->instanceof (log4cxx::AppenderSkeleton::getStaticClass()));
    EXPECT_TRUE(appender->instanceof (log4cxx::Appender::getStaticClass()));
    EXPECT_FALSE(appender->instanceof (log4cxx::Layout::getStaticClass()));
    EXPECT_TRUE(appender->requiresLayout());
    EXPECT_EQ(appender->textEdit(), nullptr);
    EXPECT_FALSE(appender->isPreformatted());
    auto layout = log4cxx::cast<log4cxx::PatternLayout>(appender->getLayout());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->getConversionPattern(), "%m");

    attach(appender, "registry");
    for (int i = 0; i < 3; ++i)
        m_logger->info("nowhere to go");
    QCoreApplication::processEvents();
    // Three equal messages show that the appender reports again for each event and does not stop
    // after the first.
    EXPECT_EQ(m_errors->messages(),
              std::vector<std::string>(3, "No text edit set for the appender named [ registry ]."));
}

TEST_F(AppenderTest, ClosedOrDetachedAppenderShowsNothing)
{
    QTextEdit view;
    attach(std::make_shared<QtAppender>(&view, "%m", false));
    m_logger->info("before");
    // The line logged before is still expected in the view, while the later one must vanish
    // without an error report; closing differs in that from detaching below.
    m_appender->close();
    EXPECT_TRUE(m_appender->isClosed());
    m_logger->error("after close");
    // Nothing signals that a line did not arrive, so the test gives a stray one 50 ms of event
    // loop to show up.
    QTest::qWait(50);
    EXPECT_EQ(paragraphs(view), QStringList{"before"});
    EXPECT_TRUE(m_errors->messages().empty());

    // Detaching (what the window does at shut-down) sends later events to the error handler.
    QTextEdit other;
    attach(std::make_shared<QtAppender>(&other, "%m", false), "detached");
    m_appender->setTextEdit(nullptr);
    m_logger->info("after detach");
    QTest::qWait(50);
    EXPECT_TRUE(other.document()->isEmpty());
    EXPECT_EQ(m_errors->messages(),
              std::vector<std::string>{"No text edit set for the appender named [ detached ]."});
}

TEST_F(AppenderTest, ViewDeletedWhileThreadsLog)
{
    auto* view = new QTextEdit;
    QPointer<QTextEdit> watch(view);
    attach(std::make_shared<QtAppender>(view, "%m", false));

    std::atomic<bool> run{true};
    std::atomic<int> logged{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            while (run) {
                m_logger->info("busy");
                ++logged;
                // Slow enough for the GUI thread to keep up with the lines it is handed.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    // More than 100 blocks mean the workers are well under way and lines are flowing when the view
    // is deleted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->document()->blockCount() > 100; }, 10000));
    delete view;
    EXPECT_TRUE(watch.isNull());
    const int atDeletion = logged;
    // A thousand more events make sure the workers have gone through the appender many times since
    // the deletion.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged > atDeletion + 1000; }, 10000));
    QTest::qWait(50); // deliver anything still queued
    run = false;
    for (std::thread& w : workers)
        w.join();
    QCoreApplication::processEvents();

    // Nobody called setTextEdit, so the appender has to notice the deletion itself.
    EXPECT_EQ(m_appender->textEdit(), nullptr);
    const std::vector<std::string> errors = m_errors->messages();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "No text edit set for the appender named [ log window ].");
}

TEST_F(AppenderTest, RootLoggerHoldsTheOnlyLastingReference)
{
    QTextEdit view;
    auto appender = std::make_shared<QtAppender>(&view, "%m", false);
    std::weak_ptr<QtAppender> weak = appender;
    QtAppender::addAppenderToRootLogger(appender);
    // With the test's own reference gone, the object can live on only through what the call above
    // stored.
    appender.reset();
    EXPECT_FALSE(weak.expired());
    // Once the repository counts as configured, log4cxx does not set up its default configuration
    // on first use.
    EXPECT_TRUE(log4cxx::LogManager::getLoggerRepository()->isConfigured());

    log4cxx::Logger::getRootLogger()->info("through the root logger");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.document()->isEmpty(); }, 5000));
    EXPECT_TRUE(paragraphs(view).contains("through the root logger"));

    // lock() makes a temporary reference that ends with this statement, so the check after it
    // finds no owner unless someone else kept one.
    log4cxx::Logger::getRootLogger()->removeAppender(weak.lock());
    EXPECT_TRUE(weak.expired());
}
