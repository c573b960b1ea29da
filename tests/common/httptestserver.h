#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for network tests: each case scripts the answers
// (status, headers, body, or no answer at all) and reads back every request it received.
// It runs in the thread that created it; tests wait with waitForRequests or their own loop.
// It can also stall (stop reading an upload, or stop in the middle of an answer) and speak TLS
// with the loopback certificate kept beside it (certs/, valid for 127.0.0.1 and localhost).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace QxTest {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method;   ///< "GET", "POST", ...
    QByteArray target;   ///< as sent: path and query, "/v1/x.php?a=1"
    QByteArray version;  ///< "HTTP/1.1"
    HttpHeaders headers; ///< in the order received, names as sent
    QByteArray body;     ///< decoded when it came chunked

    QByteArray path() const; ///< the target without its query
    /// The first header of that name (case-insensitive), or an empty value.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray reason;   ///< empty: the standard phrase of the status
    HttpHeaders headers; ///< sent as given; Content-Length and Connection are added unless present
    QByteArray body;
    bool noAnswer = false; ///< read the request and keep the connection open without answering
    /// >= 0: send the head and only this many bytes of the body, then keep the connection open
    /// without finishing the answer (the client has the headers and waits for the rest).
    int stallAfterBodyBytes = -1;

    static HttpResponse ok(const QByteArray& body, const QByteArray& contentType = "application/json");
    static HttpResponse error(int status, const QByteArray& body = QByteArray());
    static HttpResponse silent(); ///< no answer
};

/// One part of a multipart/form-data body.
struct FormPart
{
    QByteArray name;     ///< from Content-Disposition
    QByteArray fileName; ///< from Content-Disposition; empty for a text field
    HttpHeaders headers; ///< the part's own headers, in order
    QByteArray body;

    QByteArray header(const QByteArray& name) const; ///< first header of that name, or empty
};

/// The parts of a multipart/form-data request in order; no value when the request is not one
/// or its body does not follow the form (missing boundary, part or closing delimiter).
std::optional<QList<FormPart>> parseFormData(const HttpRequest& request);

class HttpTestServer : public QObject
{
    Q_OBJECT

  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    /// Listens on 127.0.0.1 at a free port; isListening() tells whether that worked.
    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    bool isListening() const;
    quint16 port() const;
    /// "http://127.0.0.1:<port>" (https once TLS is on) followed by path.
    QUrl url(const QString& path = QString()) const;

    /// Serves TLS from now on with the PEM certificate and key; false when they cannot be read
    /// or this Qt has no TLS. The defaults are the loopback test pair.
    bool enableTls(const QString& certificatePath = testCertificatePath(),
                   const QString& keyPath = testKeyPath());
    bool isTls() const { return m_tls != nullptr; }
    /// The self-signed loopback certificate and its key (PEM; 127.0.0.1, ::1 and localhost).
    static QString testCertificatePath();
    static QString testKeyPath();

    /// Every connection stops being read once it has delivered bytes bytes (head and body), so
    /// the peer's upload stalls once the socket buffers are full; its request is never complete
    /// and never answered. A stalled connection notices no close until releaseReadStall, which
    /// reads on (dropping nothing) and ends the stall. Negative: no stall.
    void setReadStall(qint64 bytes);
    void releaseReadStall();
    /// Bytes read so far from all connections.
    qint64 bytesReceived() const { return m_bytesReceived; }

    /// Answers are taken in this order: queued answers one per request, then the handler when
    /// set, else the default answer (404 with an empty body until set).
    void enqueue(const HttpResponse& response);
    void setHandler(Handler handler);
    void setDefaultResponse(const HttpResponse& response);

    /// Every complete request received so far, in arrival order.
    QList<HttpRequest> requests() const { return m_requests; }
    int requestCount() const { return m_requests.size(); }
    void clearRequests() { m_requests.clear(); }

    /// Runs the event loop until count requests have arrived or timeoutMs have passed.
    bool waitForRequests(int count, int timeoutMs = 5000);

    /// Connections currently open (answered ones close after the answer is written).
    int openConnections() const;
    /// Connections accepted so far (TLS ones also when their handshake failed).
    int connectionCount() const { return m_accepted; }
    /// Connections whose peer (or the server after answering) has closed them so far.
    int closedConnections() const { return m_closed; }

    /// Largest request the server reads (head and body); bigger ones get 413 and a close.
    static constexpr int kMaxRequestBytes = 64 * 1024 * 1024;

  signals:
    void requestReceived(int index);
    void connectionClosed();

  private:
    struct Connection;

    void accept();
    void readFrom(Connection& connection);
    HttpResponse answerFor(const HttpRequest& request);
    void send(Connection& connection, const HttpResponse& response);
    void drop(QTcpSocket* socket);

    class Listener;
    struct TlsSettings;

    QTcpSocket* incoming(qintptr descriptor); ///< the socket of a new connection, or null

    QTcpServer* m_server;
    std::unique_ptr<TlsSettings> m_tls;
    qint64 m_readStall = -1;
    qint64 m_bytesReceived = 0;
    int m_accepted = 0;
    int m_closed = 0;
    std::deque<HttpResponse> m_queue;
    Handler m_handler;
    HttpResponse m_default;
    QList<HttpRequest> m_requests;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace QxTest
