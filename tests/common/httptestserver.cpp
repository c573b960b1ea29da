/*
 * Turns each accepted socket into at most one parsed request and one scripted answer. The listener
 * adopts the descriptor, accept gives the socket a Connection record, and readFrom gathers bytes
 * there, parsing the whole buffer again on each arrival until a request is complete or invalid. A
 * complete request is stored, answerFor picks its response and send writes it; drop removes the
 * record once the socket disconnects. All of this runs through signals in the thread's event loop,
 * so the shared lists and counters have no lock.
 */
#include "httptestserver.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace QxTest {

namespace {

QByteArray standardReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // A status outside the table still gets a non-empty phrase, so any number can be scripted
    // without setting a reason.
    default:
        return "Status";
    }
}

// Serves header names and parameter names such as boundary alike; neither depends on case.
bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const HttpHeaders& headers, const QByteArray& name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const QPair<QByteArray, QByteArray>& h) { return sameName(h.first, name); });
}

// Incomplete means keep the bytes and parse again when more arrive; Invalid is final and ends in
// an error answer.
enum class Parse { Incomplete, Complete, Invalid };

// Decodes a chunked body starting at data[from]; sets end to the first byte after it.
Parse decodeChunked(const QByteArray& data, int from, QByteArray& body, int& end)
{
    body.clear();
    int pos = from;
    // For "4\r\nWiki\r\n0\r\n\r\n" from 0: the size line ends at 1, the data is 3 to 6 and its
    // line break ends at 9; the zero size moves pos to 12, where the empty line sets end to 14.
    for (;;) {
        int lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return Parse::Incomplete;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        // A chunk extension after the semicolon is ignored: "1a;x=1" is read as hexadecimal 1a,
        // which is 26 bytes.
        int semicolon = sizeText.indexOf(';');
        if (semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        // The upper bound also keeps size small enough for the casts to int below.
        if (!ok || size < 0 || size > HttpTestServer::kMaxRequestBytes)
            return Parse::Invalid;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer lines up to an empty line.
            for (;;) {
                int trailerEnd = data.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return Parse::Incomplete;
                // A line break right at pos is the empty line that ends the body; trailer lines
                // before it are skipped, not added to the request's headers.
                bool empty = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (empty) {
                    end = pos;
                    return Parse::Complete;
                }
            }
        }
        // Waits for the data and its closing line break together, so that the check after the
        // append has both bytes to look at and a short read is not taken for a malformed chunk.
        if (data.size() < pos + size + 2)
            return Parse::Incomplete;
        body.append(data.constData() + pos, int(size));
        pos += int(size);
        if (data.mid(pos, 2) != "\r\n")
            return Parse::Invalid;
        pos += 2;
    }
}

// Parses one request from the start of data; consumed is the number of bytes it took.
Parse parseRequest(const QByteArray& data, HttpRequest& request, int& consumed)
{
    // Nothing is judged before the empty line that ends the head has arrived; until then only the
    // size limit can reject the data.
    int headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return data.size() > HttpTestServer::kMaxRequestBytes ? Parse::Invalid : Parse::Incomplete;
    // Splitting at the line feed leaves a carriage return on the lines; trimmed() takes it off the
    // request line, and the loop below chops it from the headers.
    QList<QByteArray> lines = data.left(headEnd).split('\n');
    QList<QByteArray> first = lines.takeFirst().trimmed().split(' ');
    // Fields are split at single spaces, so a doubled space makes an empty fourth field and the
    // request is invalid.
    if (first.size() != 3)
        return Parse::Invalid;
    request = HttpRequest();
    request.method = first[0];
    request.target = first[1];
    request.version = first[2];
    for (const QByteArray& raw : lines) {
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        int colon = line.indexOf(':');
        // Rejects a line with no colon as well as one that starts with it, which would give an
        // empty name.
        if (colon <= 0)
            return Parse::Invalid;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    const int bodyStart = headEnd + 4;
    // Tested before Content-Length, so chunked coding decides where the body ends when a request
    // carries both.
    if (request.header("Transfer-Encoding").toLower().contains("chunked"))
        return decodeChunked(data, bodyStart, request.body, consumed);
    // Without a Content-Length the body is empty and the request is complete at the end of its
    // head.
    qint64 length = 0;
    if (request.hasHeader("Content-Length")) {
        bool ok = false;
        length = request.header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0 || length > HttpTestServer::kMaxRequestBytes)
            return Parse::Invalid;
    }
    // With the head ending at 30 and a length of 10, the body starts at 34 and 44 bytes are
    // needed; consumed is then 44.
    if (data.size() < bodyStart + length)
        return Parse::Incomplete;
    request.body = data.mid(bodyStart, int(length));
    consumed = bodyStart + int(length);
    return Parse::Complete;
}

} // namespace

QByteArray HttpRequest::path() const
{
    int query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const
{
    // The qualified name is needed: inside this member, plain hasHeader would find the member
    // itself and not the helper that takes a list.
    return QxTest::hasHeader(headers, name);
}

HttpResponse HttpResponse::ok(const QByteArray& body, const QByteArray& contentType)
{
    HttpResponse response;
    response.headers.append({"Content-Type", contentType});
    response.body = body;
    return response;
}

HttpResponse HttpResponse::error(int status, const QByteArray& body)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

HttpResponse HttpResponse::silent()
{
    HttpResponse response;
    // readFrom still records the request and emits its signal, but skips send, so the connection
    // is left for the peer or the destructor to close.
    response.noAnswer = true;
    return response;
}

QByteArray FormPart::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (sameName(h.first, name))
            return h.second;
    return {};
}

namespace {

// The value of parameter name in a header value such as `form-data; name="a"; filename="b"`.
QByteArray headerParameter(const QByteArray& value, const QByteArray& name)
{
    for (const QByteArray& raw : value.split(';')) {
        const QByteArray item = raw.trimmed();
        const int equals = item.indexOf('=');
        // Also passes over the leading value, such as form-data, which has no equals sign.
        if (equals <= 0 || !sameName(item.left(equals).trimmed(), name))
            continue;
        QByteArray text = item.mid(equals + 1).trimmed();
        // The length check keeps a single quote character from counting as both the opening and
        // the closing one.
        if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
            text = text.mid(1, text.size() - 2);
        return text;
    }
    return {};
}

} // namespace

std::optional<QList<FormPart>> parseFormData(const HttpRequest& request)
{
    const QByteArray type = request.header("Content-Type");
    if (!type.trimmed().toLower().startsWith("multipart/form-data"))
        return std::nullopt;
    const QByteArray boundary = headerParameter(type, "boundary");
    if (boundary.isEmpty())
        return std::nullopt;
    // The header gives the boundary without the two dashes that precede it in the body.
    const QByteArray delimiter = "--" + boundary;
    const QByteArray& body = request.body;
    // Whatever comes before the first delimiter is skipped.
    int pos = body.indexOf(delimiter);
    if (pos < 0)
        return std::nullopt;
    QList<FormPart> parts;
    // At the top of each round pos is at the first dash of a delimiter. Two dashes after it end
    // the list, a line break starts another part, and anything else makes the whole body
    // malformed.
    for (;;) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return parts;
        if (body.mid(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;
        // The line break before the next delimiter belongs to the delimiter, so searching for both
        // together keeps it out of the part's body.
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            return std::nullopt;
        const QByteArray data = body.mid(pos, next - pos);
        const int headEnd = data.indexOf("\r\n\r\n");
        FormPart part;
        // A part without an empty line is taken as headers alone, and its body stays empty.
        const QByteArray head = headEnd < 0 ? data : data.left(headEnd);
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray text = line.endsWith('\r') ? line.left(line.size() - 1) : line;
            if (text.isEmpty())
                continue;
            const int colon = text.indexOf(':');
            if (colon <= 0)
                return std::nullopt;
            part.headers.append({text.left(colon).trimmed(), text.mid(colon + 1).trimmed()});
        }
        if (headEnd >= 0)
            part.body = data.mid(headEnd + 4);
        const QByteArray disposition = part.header("Content-Disposition");
        part.name = headerParameter(disposition, "name");
        part.fileName = headerParameter(disposition, "filename");
        parts.append(part);
        // Steps over the line break only, which puts pos back on the dashes of the delimiter just
        // found.
        pos = next + 2;
    }
}

struct HttpTestServer::Connection
{
    // Becomes null when the socket is deleted, which the users of this record test before touching
    // it.
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool done = false; // answered or left silent: further bytes are ignored
    // Counts every byte read from this connection, including those ignored after done; the stall
    // limit is compared with it.
    qint64 received = 0;
    bool stalled = false; // read no further: the peer's upload stalls
};

struct HttpTestServer::TlsSettings
{
    QSslCertificate certificate;
    QSslKey key;
};

// Hands every incoming connection to the server, which wraps it in TLS when that is on.
class HttpTestServer::Listener : public QTcpServer
{
  public:
    explicit Listener(HttpTestServer* owner) : QTcpServer(owner), m_owner(owner) {}

  protected:
    // The base class would create a plain QTcpSocket here. Adding the socket to the pending ones
    // is what lets accept fetch it with nextPendingConnection; a null socket is left out.
    void incomingConnection(qintptr descriptor) override
    {
        if (QTcpSocket* socket = m_owner->incoming(descriptor))
            addPendingConnection(socket);
    }

  private:
    HttpTestServer* m_owner;
};

HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent), m_server(new Listener(this))
{
    m_default = HttpResponse::error(404);
    connect(m_server, &QTcpServer::newConnection, this, &HttpTestServer::accept);
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server->listen(QHostAddress::LocalHost, 0);
}

HttpTestServer::~HttpTestServer()
{
    m_server->close();
    for (auto& connection : m_connections)
        if (connection->socket) {
            // Must come before abort, which can emit disconnected at once: drop would then erase
            // from m_connections while this loop walks it.
            connection->socket->disconnect(this);
            connection->socket->abort();
            delete connection->socket;
        }
}

bool HttpTestServer::isListening() const
{
    return m_server->isListening();
}

quint16 HttpTestServer::port() const
{
    return m_server->serverPort();
}

QUrl HttpTestServer::url(const QString& path) const
{
    // The scheme follows the TLS state at the time of the call, so take the address after
    // enableTls.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(isTls() ? "https" : "http").arg(port()).arg(path));
}

QString HttpTestServer::testCertificatePath()
{
    return QStringLiteral(QX_TEST_CERT_DIR "/loopback.crt");
}

QString HttpTestServer::testKeyPath()
{
    return QStringLiteral(QX_TEST_CERT_DIR "/loopback.key");
}

bool HttpTestServer::enableTls(const QString& certificatePath, const QString& keyPath)
{
    if (!QSslSocket::supportsSsl())
        return false;
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    // Filled aside and stored only once both files have parsed, so a failed call leaves the
    // earlier settings in force.
    auto tls = std::make_unique<TlsSettings>();
    tls->certificate = QSslCertificate(&certificateFile, QSsl::Pem);
    // Only an RSA key is accepted; a key of another kind comes out null and the call fails.
    tls->key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (tls->certificate.isNull() || tls->key.isNull())
        return false;
    m_tls = std::move(tls);
    return true;
}

QTcpSocket* HttpTestServer::incoming(qintptr descriptor)
{
    QTcpSocket* socket = m_tls ? new QSslSocket(m_server) : new QTcpSocket(m_server);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    // The certificate and key must be in place before the handshake starts. The handshake itself
    // goes on in the event loop, so the socket is returned before it has finished.
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        tls->setLocalCertificate(m_tls->certificate);
        tls->setPrivateKey(m_tls->key);
        tls->setPeerVerifyMode(QSslSocket::VerifyNone);
        tls->startServerEncryption();
    }
    return socket;
}

void HttpTestServer::setReadStall(qint64 bytes)
{
    // readFrom applies the limit at every read, but accept bounds the buffers only of connections
    // it takes while a limit is set, so set it before the client connects.
    m_readStall = bytes;
}

void HttpTestServer::releaseReadStall()
{
    // Cleared first, so that the reads queued below take everything; a buffer size of 0 means
    // unbounded.
    m_readStall = -1;
    for (auto& connection : m_connections) {
        connection->stalled = false;
        if (connection->socket)
            connection->socket->setReadBufferSize(0);
    }
    // Reading may close and drop connections: go through a copy of the list.
    std::vector<QPointer<QTcpSocket>> sockets;
    for (auto& connection : m_connections)
        sockets.push_back(connection->socket);
    // Bytes already waiting in a socket may bring no new readyRead, so one is queued for each live
    // socket and readFrom runs later from the event loop.
    for (const auto& socket : sockets)
        if (socket)
            QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
}

void HttpTestServer::enqueue(const HttpResponse& response)
{
    m_queue.push_back(response);
}

void HttpTestServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void HttpTestServer::setDefaultResponse(const HttpResponse& response)
{
    m_default = response;
}

bool HttpTestServer::waitForRequests(int count, int timeoutMs)
{
    // The count is a total since the start or the last clearRequests, not a number of further
    // requests: after two requests, waiting for 3 needs one more.
    if (m_requests.size() >= count)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With the loop as context object, this connection ends with the loop and the lambda cannot
    // run after its captured locals are gone.
    connect(this, &HttpTestServer::requestReceived, &loop, [&] {
        if (m_requests.size() >= count)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return m_requests.size() >= count;
}

int HttpTestServer::openConnections() const
{
    // A record outlives the connected state until drop removes it, so a socket still closing is in
    // the list but not counted.
    return int(std::count_if(m_connections.begin(), m_connections.end(), [](const auto& c) {
        return c->socket && c->socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void HttpTestServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        // Stays valid while the vector grows, since that moves the owning pointers and not the
        // records; drop ends its life.
        Connection* raw = connection.get();
        m_connections.push_back(std::move(connection));
        ++m_accepted;
        // Bounded buffers (Qt's and the kernel's) let a stalled connection push back on its peer
        // after a few hundred kilobytes.
        if (m_readStall >= 0) {
            socket->setReadBufferSize(64 * 1024);
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, raw] { readFrom(*raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
        // Bytes that came in before readyRead was connected would otherwise wait for a later
        // arrival.
        if (socket->bytesAvailable() > 0)
            readFrom(*raw);
    }
}

void HttpTestServer::readFrom(Connection& connection)
{
    if (!connection.socket || connection.stalled)
        return;
    QByteArray incoming;
    if (m_readStall >= 0) {
        // With a limit of 1000 and 900 received, at most 100 more are read, and reaching 1000 sets
        // stalled. The maximum with 0 covers a limit lowered below what was already received.
        incoming = connection.socket->read(std::max<qint64>(0, m_readStall - connection.received));
        connection.stalled = connection.received + incoming.size() >= m_readStall;
    } else {
        incoming = connection.socket->readAll();
    }
    connection.received += incoming.size();
    m_bytesReceived += incoming.size();
    // Later bytes are still read and counted, but they start no second request.
    if (connection.done)
        return;
    connection.buffer.append(incoming);
    HttpRequest request;
    int consumed = 0;
    switch (parseRequest(connection.buffer, request, consumed)) {
    case Parse::Incomplete:
        return;
    case Parse::Invalid:
        connection.done = true;
        send(connection, HttpResponse::error(connection.buffer.size() > kMaxRequestBytes ? 413 : 400));
        return;
    case Parse::Complete:
        break;
    }
    connection.buffer.remove(0, consumed);
    connection.done = true;
    m_requests.append(request);
    // The answer is chosen before the signal goes out, so a slot that enqueues a response affects
    // the next request, not this one.
    const HttpResponse response = answerFor(request);
    emit requestReceived(m_requests.size() - 1);
    // Closing inside send may lead to drop, which frees the connection, so nothing may use it
    // after this call.
    if (!response.noAnswer)
        send(connection, response);
}

HttpResponse HttpTestServer::answerFor(const HttpRequest& request)
{
    // A queued answer is used up even when a handler is set; the handler sees only requests that
    // find the queue empty.
    if (!m_queue.empty()) {
        HttpResponse next = m_queue.front();
        m_queue.pop_front();
        return next;
    }
    if (m_handler)
        return m_handler(request);
    return m_default;
}

void HttpTestServer::send(Connection& connection, const HttpResponse& response)
{
    if (!connection.socket)
        return;
    QByteArray reason = response.reason.isEmpty() ? standardReason(response.status) : response.reason;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason + "\r\n";
    for (const auto& h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    // The length is that of the whole body even when the answer stalls: 10 bytes stalled after 4
    // announce 10, which keeps the client waiting. With Transfer-Encoding, the scripted body must
    // already be encoded.
    if (!hasHeader(response.headers, "Content-Length") && !hasHeader(response.headers, "Transfer-Encoding"))
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    // One request per connection keeps the script's order simple to follow.
    if (!hasHeader(response.headers, "Connection"))
        out += "Connection: close\r\n";
    out += "\r\n";
    // A stall point at or past the end of the body is no stall: the answer goes out whole and the
    // connection closes.
    const bool stall =
        response.stallAfterBodyBytes >= 0 && response.stallAfterBodyBytes < response.body.size();
    out += stall ? response.body.left(response.stallAfterBodyBytes) : response.body;
    connection.socket->write(out);
    // Closes only after the pending bytes are written, whereas abort would discard them.
    if (!stall)
        connection.socket->disconnectFromHost();
}

void HttpTestServer::drop(QTcpSocket* socket)
{
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [socket](const auto& c) { return c->socket == socket; });
    if (it != m_connections.end())
        m_connections.erase(it);
    // The readyRead lambda holds a pointer to the record just erased, so the signals are cut.
    // Deletion is deferred because this runs inside a signal of the same socket.
    socket->disconnect(this);
    socket->deleteLater();
    // Counted before the signal, so a slot already sees the new number.
    ++m_closed;
    emit connectionClosed();
}

} // namespace QxTest
