/*
 * Builds request addresses from an endpoint, with isLoopbackHost deciding whether plain http is
 * acceptable.
 */
#include "core/webaddress.h"

#include <QHostAddress>

namespace Quendrix {

bool isLoopbackHost(const QString& host)
{
    QHostAddress address;
    // Literal addresses are judged by value. Names are not looked up, so only localhost itself
    // passes.
    if (address.setAddress(host))
        return address.isLoopback();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

QUrl serviceRequestUrl(const QString& endpoint, const QString& path)
{
    QUrl url(endpoint.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return {};
    QString base = url.path();
    // A base of /api// with /v1 gives /api/v1, so path must bring its own leading slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace Quendrix
