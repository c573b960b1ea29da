/*
 * Sends a mesh as a multipart form and reports how the request ended. writeMesh must fill m_data
 * before post puts it into the form. A set m_reply marks the running request: post refuses
 * meanwhile, and onUploadFinished, cancelUpload and the destructor clear it. The error code and
 * the answer are gathered from the reply's signals and handed to requestEnded when it finishes.
 */
#include "postprocessing/formuploader.h"

#include "core/logging.h"
#include "core/mesh.h"
#include "core/webaddress.h"
#include "mesh/plyfile.h"

#include <QHttpMultiPart>
#include <QHttpPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>

#include <limits>
#include <ostream>
#include <streambuf>

namespace Quendrix {

namespace {

// Lets the PLY writer append straight to the byte array that becomes the file part.
class ByteArrayStreamBuf : public std::streambuf
{
  public:
    explicit ByteArrayStreamBuf(QByteArray& target) : m_target(target) {}

  protected:
    // The buffer has no put area, so single characters arrive here and blocks in xsputn.
    int_type overflow(int_type c) override
    {
        // An end-of-file argument brings no character to store; not_eof turns it into a value that
        // means success.
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        m_target.append(char(c));
        return c;
    }
    // Returning less than n makes the ostream set its error state, which writeMesh checks with
    // out.good().
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (n <= 0)
            return 0;
        // QByteArray holds at most 2^31 - 1 bytes: a larger file fails the stream.
        if (qint64(m_target.size()) + n > qint64(std::numeric_limits<int>::max()) - 1)
            return 0;
        // n fits an int here, since the check above keeps the total at 2,147,483,646 bytes or
        // less.
        m_target.append(s, int(n));
        return n;
    }

  private:
    QByteArray& m_target;
};

QHttpPart textPart(const QByteArray& name, const QString& value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"" + name + "\""));
    // Characters outside Latin-1 become '?'.
    part.setBody(value.toLatin1());
    return part;
}

} // namespace

FormUploader::FormUploader(const char* logName, QObject* parent)
    : QObject(parent), m_logName(logName), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

FormUploader::~FormUploader()
{
    if (QNetworkReply* reply = m_reply) {
        // Nothing of the service's class may run now: its part of the object is gone.
        m_reply = nullptr;
        // Done before abort(), which can emit the reply's signals before it returns; the
        // cancellation would otherwise still be logged as an error.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        emit uploadCanceled();
    }
}

QString FormUploader::megabytesText(qint64 bytes)
{
    // For example, 5,000,000 bytes give 5,001,000 / 1,048,576 = 4.769, shown as "4.77".
    return QString::number(double(bytes + 1000) / 1048576.0, 'f', 2);
}

QUrl FormUploader::requestUrl(const QString& endpoint, const QString& path)
{
    return serviceRequestUrl(endpoint, path);
}

bool FormUploader::writeMesh(const Mesh* mesh, const char* failureText)
{
    // The stream buffer only appends, so the previous file has to go first.
    m_data.clear();
    bool written = false;
    if (mesh) {
        ByteArrayStreamBuf buffer(m_data);
        std::ostream out(&buffer);
        written = writePLY(*mesh, out, true, true) && out.good();
    }
    if (!written) {
        m_data.clear();
        LOG4CXX_ERROR(getLogger(), failureText);
    }
    return written;
}

bool FormUploader::post(const QUrl& url, const TextParts& parts, const QByteArray& fileField)
{
    if (m_reply)
        return false;

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& part : parts)
        form->append(textPart(part.first, part.second));
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"" + fileField + "\"; filename=\"upload.ply\""));
    file.setBody(m_data);
    form->append(file);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Reset for each request: onUploadError runs only on an error, so a success would otherwise be
    // handed on with the code of an earlier failure.
    m_errorCode = QNetworkReply::NoError;
    m_answer.clear();
    m_requestedUrl = url;
    m_reply = m_manager->post(request, form);
    // The form has to live as long as the reply reads from it; as its child it is deleted with it.
    form->setParent(m_reply);
    connect(m_reply, &QNetworkReply::finished, this, &FormUploader::onUploadFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &FormUploader::onUploadError);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &FormUploader::onUploadProgress);
    connect(m_reply, &QNetworkReply::readyRead, this, &FormUploader::readAnswer);
    return true;
}

void FormUploader::failLater(const QString& message)
{
    // With this as the context object, the queued call is dropped if the uploader is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this, message] { emit uploadFailed(message); }, Qt::QueuedConnection);
}

// Runs on readyRead and once more from onUploadFinished, so that bytes still waiting at the end
// are not lost.
void FormUploader::readAnswer()
{
    if (!m_reply || !m_reply->isOpen())
        return;
    // The answer's start is all anyone reads; the rest is drained so the reply can end.
    const qint64 room = kMaxAnswerBytes - m_answer.size();
    if (room > 0)
        m_answer += m_reply->read(room);
    // With 60,000 bytes kept, room is 5,536: of 10,000 new bytes 5,536 are added and 4,464 skipped
    // here.
    while (m_reply->bytesAvailable() > 0)
        m_reply->skip(m_reply->bytesAvailable());
}

void FormUploader::cancelUpload()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // A receiver of the signals sent during abort() may delete this uploader, after which no
    // member may be touched.
    QPointer<FormUploader> self(this);
    // The aborted request ends at once as cancelled, through onUploadFinished.
    reply->abort();
    if (!self)
        return;
    m_reply = nullptr;
    // onUploadFinished may have asked for this already; a second deleteLater changes nothing.
    reply->deleteLater();
    emit uploadCanceled();
}

void FormUploader::onUploadFinished()
{
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    readAnswer();
    // Cleared before requestEnded, so isUploading() is false there and post would accept a new
    // request. The answer is moved into a local for the same reason, as post empties m_answer.
    m_reply = nullptr;
    const QByteArray answer = std::move(m_answer);
    m_answer.clear();
    // The deletion waits for the event loop, so the reference given to requestEnded stays valid
    // during the call.
    reply->deleteLater();
    requestEnded(*reply, m_errorCode, answer);
}

void FormUploader::onUploadError(QNetworkReply::NetworkError code)
{
    // Only remembered here; the request's end is handled in onUploadFinished, which passes the
    // code on.
    m_errorCode = code;
    if (code != QNetworkReply::NoError)
        LOG4CXX_ERROR(getLogger(), m_logName << " failed (" << int(code) << ")");
}

void FormUploader::onUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    emit uploadProgressChanged(int(bytesSent));
    emit uploadProgressMaximumChanged(int(bytesTotal));
}

} // namespace Quendrix
