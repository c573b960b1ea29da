#include "app/qtappender.h"

#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/errorhandler.h>
#include <log4cxx/spi/loggerrepository.h>
#include <log4cxx/spi/loggingevent.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QPointer>
#include <QTextEdit>

using namespace log4cxx;

// Registers "QtAppender" with the class registry during static initialisation.
IMPLEMENT_LOG4CXX_OBJECT(QtAppender)

namespace log4cxx {

// What the logging threads share with the GUI thread. The skeleton keeps its own mutex and
// closed flag private, so the appender has its own. Held through a shared pointer so that the
// view's destroyed() handler never outlives it.
struct QtAppender::View
{
    mutable std::mutex mutex;
    // For the GUI thread's getter only: the logging threads use `watched`, since converting the
    // guarded pointer to QTextEdit* while the view is half destroyed is an invalid downcast.
    QPointer<QTextEdit> textEdit;
    QObject* watched = nullptr;
    // Looked up once on attaching: the logging threads never ask a view for its meta-object
    // while the GUI thread might be destroying it.
    QMetaMethod appendMethod;
    QMetaObject::Connection watch;
    bool closed = false;
};

namespace {

LogString toLogString(const std::string& text)
{
    LogString result;
    helpers::Transcoder::decodeUTF8(text, result);
    return result;
}

} // namespace

QtAppender::QtAppender() : QtAppender(nullptr, "%m", false) {}

QtAppender::QtAppender(QTextEdit* textEdit, const std::string& pattern, bool preformatted)
    : m_view(std::make_shared<View>()), m_preformatted(preformatted)
{
    setLayout(std::make_shared<PatternLayout>(toLogString(pattern)));
    setTextEdit(textEdit);
}

QtAppender::~QtAppender()
{
    finalize();
    std::lock_guard<std::mutex> lock(m_view->mutex);
    QObject::disconnect(m_view->watch);
}

void QtAppender::setTextEdit(QTextEdit* textEdit)
{
    std::lock_guard<std::mutex> lock(m_view->mutex);
    QObject::disconnect(m_view->watch);
    m_view->textEdit = textEdit;
    m_view->watched = textEdit;
    m_view->appendMethod = QMetaMethod();
    if (!textEdit)
        return;
    const QMetaObject* meta = textEdit->metaObject();
    m_view->appendMethod = meta->method(meta->indexOfMethod("append(QString)"));
    std::weak_ptr<View> weak = m_view;
    m_view->watch = QObject::connect(textEdit, &QObject::destroyed, [weak](QObject* gone) {
        std::shared_ptr<View> view = weak.lock();
        if (!view)
            return;
        {
            std::lock_guard<std::mutex> lock(view->mutex);
            if (view->watched != gone)
                return;
            view->textEdit = nullptr;
            view->watched = nullptr;
            view->appendMethod = QMetaMethod();
        }
        // A line posted while the view was already being torn down must not be delivered.
        QCoreApplication::removePostedEvents(gone, QEvent::MetaCall);
    });
}

QTextEdit* QtAppender::textEdit() const
{
    std::lock_guard<std::mutex> lock(m_view->mutex);
    return m_view->textEdit.data();
}

bool QtAppender::isClosed() const
{
    std::lock_guard<std::mutex> lock(m_view->mutex);
    return m_view->closed;
}

void QtAppender::append(const spi::LoggingEventPtr& event, helpers::Pool& pool)
{
    LogString problem;
    {
        std::lock_guard<std::mutex> lock(m_view->mutex);
        if (m_view->closed)
            return;
        LayoutPtr layout = getLayout();
        if (!layout) {
            problem = LOG4CXX_STR("No layout set for the appender named [ ") + getName() + LOG4CXX_STR(" ].");
        } else if (!m_view->watched || !m_view->appendMethod.isValid()) {
            problem =
                LOG4CXX_STR("No text edit set for the appender named [ ") + getName() + LOG4CXX_STR(" ].");
        } else {
            LogString formatted;
            layout->format(formatted, event, pool);
            std::string text;
            helpers::Transcoder::encodeUTF8(formatted, text);
            // Posted under the mutex: once the view's destroyed() handler has run, nothing more
            // is posted to it, and lines leave in the order they were dispatched.
            m_view->appendMethod.invoke(m_view->watched, Qt::QueuedConnection,
                                        Q_ARG(QString, fragment(event->getLevel(), text, m_preformatted)));
            return;
        }
    }
    getErrorHandler()->error(problem);
}

void QtAppender::close()
{
    std::lock_guard<std::mutex> lock(m_view->mutex);
    m_view->closed = true;
}

bool QtAppender::requiresLayout() const
{
    return true;
}

void QtAppender::activateOptions(helpers::Pool&) {}

void QtAppender::addAppenderToRootLogger(const std::shared_ptr<QtAppender>& appender)
{
    LogManager::getLoggerRepository()->setConfigured(true);
    Logger::getRootLogger()->addAppender(appender);
}

QString QtAppender::fragment(const LevelPtr& level, const std::string& message, bool preformatted)
{
    QString text = QString::fromUtf8(message.data(), int(message.size()));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    // Shown as text: markup in a file or device name must neither hide nor fake a line.
    text = text.toHtmlEscaped();
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));

    const char* colour = "#00ff00";
    if (level->equals(Level::getError()) || level->equals(Level::getFatal()))
        colour = "#ff0000";
    else if (level->equals(Level::getWarn()))
        colour = "#ffa500";
    else if (level->equals(Level::getDebug()))
        colour = "#ffffff";

    QString html = QStringLiteral("<font style=\"color:%1;\">").arg(QLatin1String(colour)) + text +
                   QStringLiteral("</font>");
    if (preformatted)
        html = QStringLiteral("<pre style=\"padding:0;border:0;display:inline;\">") + html +
               QStringLiteral("</pre>");
    return html;
}

} // namespace log4cxx
