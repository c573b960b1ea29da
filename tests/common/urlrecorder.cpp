/*
 * Registers itself as Qt's handler for the given schemes, appends the URLs delivered to it to a
 * list, and unregisters the same schemes when destroyed.
 */
#include "urlrecorder.h"

#include <QDesktopServices>

namespace QxTest {

UrlRecorder::UrlRecorder(const QStringList& schemes) : m_schemes(schemes)
{
    // Qt invokes open by its name, so it must stay a slot taking a QUrl.
    for (const QString& scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder()
{
    for (const QString& scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

QStringList UrlRecorder::defaultSchemes()
{
    return {"http", "https", "file", "ftp", "mailto", "javascript", "data", "about"};
}

void UrlRecorder::open(const QUrl& url)
{
    m_urls.append(url);
}

} // namespace QxTest
