#pragma once
// What the two upload services share: the mesh as a PLY file in memory, one multipart form POST
// at a time with its progress, abort, and the end of the request handed to the service's class.
//
// Only https addresses are asked, or plain http to this machine (127.0.0.0/8, ::1, localhost),
// which never leaves it. TLS errors are never ignored and redirects are never followed (a
// followed redirect would send the form again, with whatever secret it holds).

#include "core/webaddress.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace Quendrix {

class Mesh;

class FormUploader : public QObject
{
    Q_OBJECT

  public:
    /// Bytes of a service's answer kept for reading; the rest is read and dropped.
    static constexpr int kMaxAnswerBytes = 64 * 1024;

    ~FormUploader() override;

    /// The PLY file as last exported (empty before an export and after a failed one).
    const QByteArray& data() const { return m_data; }
    bool isUploading() const { return m_reply != nullptr; }

    /// "x.yz": the size of a file of that many bytes in MB as the upload buttons show it
    /// ((bytes + 1000) / 1,048,576, two decimals, C locale).
    static QString megabytesText(qint64 bytes);

    /// The address of path under endpoint, or an empty address when endpoint cannot be used
    /// (serviceRequestUrl: https, or http to a loopback host).
    static QUrl requestUrl(const QString& endpoint, const QString& path);

  signals:
    void uploadProgressChanged(int bytesSent);
    void uploadProgressMaximumChanged(int bytesTotal);
    /// The service accepted the upload, or the request was cancelled.
    void uploadFinished();
    /// The network or the service reported an error; message is meant for the user, as plain text.
    void uploadFailed(const QString& message);
    /// The request was aborted by cancelUpload or by destroying the uploader.
    void uploadCanceled();

  public slots:
    /// Aborts the running request (which then ends as cancelled); nothing without one.
    void cancelUpload();
    /// Handles the end of the running request.
    void onUploadFinished();
    /// Remembers the code of the running request; logs the failure when it is not 0.
    void onUploadError(QNetworkReply::NetworkError code);
    void onUploadProgress(qint64 bytesSent, qint64 bytesTotal);

  protected:
    using TextParts = QList<QPair<QByteArray, QString>>;

    /// logName starts the log lines of failures ("SketchFabUpload", "Materialise upload").
    explicit FormUploader(const char* logName, QObject* parent = nullptr);

    /// Replaces the file with the mesh as PLY, y and z turned so that (x, y, z) is stored as
    /// (x, z, -y); on failure logs failureText at error level, leaves the file empty, false.
    bool writeMesh(const Mesh* mesh, const char* failureText);

    /// Starts the POST of the text parts (Latin-1, in order) and then the file as fileField
    /// "upload.ply" to url, which requestUrl made. False when a request runs already.
    bool post(const QUrl& url, const TextParts& parts, const QByteArray& fileField);

    /// Emits uploadFailed from the event loop, so the caller of upload sees its own call end
    /// first (the form has switched to its uploading state by then).
    void failLater(const QString& message);

    /// The request ended: code is the one remembered for it, answer the first kMaxAnswerBytes
    /// of the body. The reply is released after the call.
    virtual void requestEnded(QNetworkReply& reply, QNetworkReply::NetworkError code,
                              const QByteArray& answer) = 0;

    QUrl requestedUrl() const { return m_requestedUrl; }

  private:
    void readAnswer();

    const char* m_logName;
    QByteArray m_data;
    QNetworkAccessManager* m_manager;
    QNetworkReply* m_reply = nullptr;
    QNetworkReply::NetworkError m_errorCode = QNetworkReply::NoError;
    QByteArray m_answer;
    QUrl m_requestedUrl;
};

} // namespace Quendrix
