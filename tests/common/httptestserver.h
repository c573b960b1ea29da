#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for network tests: each case scripts the answers
// (status, headers, body, or no answer at all) and reads back every request it received.
// It runs in the thread that created it; tests wait with waitForRequests or their own loop.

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

    QByteArray path() const;  ///< the target without its query
    /// The first header of that name (case-insensitive), or an empty value.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray reason;    ///< empty: the standard phrase of the status
    HttpHeaders headers;  ///< sent as given; Content-Length and Connection are added unless present
    QByteArray body;
    bool noAnswer = false;  ///< read the request and keep the connection open without answering

    static HttpResponse ok(const QByteArray& body, const QByteArray& contentType = "application/json");
    static HttpResponse error(int status, const QByteArray& body = QByteArray());
    static HttpResponse silent();  ///< no answer
};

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
    /// "http://127.0.0.1:<port>" followed by path.
    QUrl url(const QString& path = QString()) const;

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

    /// Largest request the server reads (head and body); bigger ones get 413 and a close.
    static constexpr int kMaxRequestBytes = 64 * 1024 * 1024;

  signals:
    void requestReceived(int index);

  private:
    struct Connection;

    void accept();
    void readFrom(Connection& connection);
    HttpResponse answerFor(const HttpRequest& request);
    void send(Connection& connection, const HttpResponse& response);
    void drop(QTcpSocket* socket);

    QTcpServer* m_server;
    std::deque<HttpResponse> m_queue;
    Handler m_handler;
    HttpResponse m_default;
    QList<HttpRequest> m_requests;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace QxTest
