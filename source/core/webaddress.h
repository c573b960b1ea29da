#pragma once
// Where the program may send a request: https anywhere, plain http only to this machine
// (127.0.0.0/8, ::1, localhost), which never leaves it. Anything else could be read or answered
// by whoever sits on the way.

#include <QString>
#include <QUrl>

namespace Quendrix {

/// A loopback address (127.0.0.0/8, ::1) or the name "localhost" in any case.
bool isLoopbackHost(const QString& host);

/// The address of path under endpoint (trimmed; trailing slashes of its path, its query and
/// fragment dropped), or an empty address when endpoint cannot be used: not a valid address with
/// a host, or neither https nor http to a loopback host.
QUrl serviceRequestUrl(const QString& endpoint, const QString& path);

} // namespace Quendrix
