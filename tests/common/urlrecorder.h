#pragma once
// Catches every address handed to the desktop's default handlers (QDesktopServices) while it
// lives, so tests see what would have been opened and nothing is ever launched.

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace QxTest {

class UrlRecorder : public QObject
{
    Q_OBJECT

  public:
    /// Takes over the given schemes; the default covers every scheme the application could meet.
    explicit UrlRecorder(const QStringList& schemes = defaultSchemes());
    ~UrlRecorder() override;

    static QStringList defaultSchemes();

    QList<QUrl> urls() const { return m_urls; }
    void clear() { m_urls.clear(); }

  public slots:
    void open(const QUrl& url);

  private:
    QStringList m_schemes;
    QList<QUrl> m_urls;
};

} // namespace QxTest
