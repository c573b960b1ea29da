#pragma once
// Collects the Qt messages (qWarning, qCritical, ...) emitted while a QtMessageCapture lives; the
// previous handler is restored at its end. One capture at a time.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace QxTest {

class QtMessageCapture
{
  public:
    QtMessageCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&QtMessageCapture::handle);
    }
    ~QtMessageCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QtMessageCapture(const QtMessageCapture&) = delete;
    QtMessageCapture& operator=(const QtMessageCapture&) = delete;

    /// Warnings, critical and fatal messages, in order.
    QStringList warnings() const
    {
        QMutexLocker lock(&m_mutex);
        return m_warnings;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_warnings.clear();
    }

  private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageCapture* capture = s_current;
        if (capture && type != QtDebugMsg && type != QtInfoMsg) {
            QMutexLocker lock(&capture->m_mutex);
            capture->m_warnings << message;
        }
        if (capture && capture->m_previous)
            capture->m_previous(type, context, message);
    }

    static inline QtMessageCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_warnings;
};

} // namespace QxTest
