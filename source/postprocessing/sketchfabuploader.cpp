/*
 * Sends an exported mesh and its texts to the web service as one form post and turns the reply
 * into a finished or a failed signal. exportMesh comes first, because upload only names the form
 * field of the file and relies on its content being there. The token must also be set by then,
 * since upload copies it into the form. When the request ends, requestEnded sorts the outcome and
 * uses errorWord to find a readable reason in the answer.
 */
#include "postprocessing/sketchfabuploader.h"

#include "core/platform.h"

#include <QCoreApplication>
#include <QSettings>

namespace Quendrix {

SketchFabUploader::SketchFabUploader(const QString& token, QObject* parent)
    : FormUploader("SketchFabUpload", parent), m_token(token)
{
}

bool SketchFabUploader::exportMesh(const Mesh* mesh)
{
    return writeMesh(mesh, "SketchFabUploader: Failed to export mesh!");
}

QString SketchFabUploader::endpoint()
{
    return userSettings().value(QLatin1String(kEndpointKey), QLatin1String(kDefaultEndpoint)).toString();
}

QString SketchFabUploader::website()
{
    return userSettings().value(QLatin1String(kWebsiteKey), QLatin1String(kDefaultWebsite)).toString();
}

bool SketchFabUploader::upload(const QString& title, const QString& description, const QString& tags,
                               bool isPrivate, const QString& password)
{
    if (isUploading())
        return false;
    const QString base = endpoint();
    // An empty URL means the base address was refused. The base is kept in a local so that the
    // message quotes the very text that was checked.
    const QUrl url = requestUrl(base, QStringLiteral("/v1/models"));
    if (url.isEmpty()) {
        // The form holds the API key: it goes nowhere but over https (or to this machine).
        failLater(QCoreApplication::translate(
                      "SketchFabUploader",
                      "The upload address \"%1\" is not allowed: only https addresses are used")
                      .arg(base));
        return false;
    }
    const TextParts parts = {
        {"title", title},
        {"description", description},
        {"tags", tags},
        {"token", m_token},
        {"private", isPrivate ? QStringLiteral("1") : QStringLiteral("0")},
        {"password", password},
    };
    return post(url, parts, "fileModel");
}

QString SketchFabUploader::errorWord(const QString& body)
{
    // For {"success":false,"error":"forbidden"} the second item is "error":"forbidden"} and its
    // value "forbidden"}. The quotes stand at 0 and 10, so nine characters from 1 are taken:
    // forbidden. A body without a comma gives an empty word.
    const QStringList items = body.split(QLatin1Char(','));
    const QString item = items.size() > 1 ? items[1] : QString();
    const QStringList pair = item.split(QLatin1Char(':'));
    const QString value = pair.size() > 1 ? pair[1] : QString();
    const int first = value.indexOf(QLatin1Char('"'));
    if (first < 0)
        return value;
    const int second = value.indexOf(QLatin1Char('"'), first + 1);
    return second < 0 ? value.mid(first + 1) : value.mid(first + 1, second - first - 1);
}

void SketchFabUploader::requestEnded(QNetworkReply& reply, QNetworkReply::NetworkError code,
                                     const QByteArray& answer)
{
    // A canceled request ends as finished, not failed, so the user who stopped it sees no error
    // message.
    if (code == QNetworkReply::OperationCanceledError) {
        emit uploadFinished();
        return;
    }
    if (code == QNetworkReply::NoError) {
        // Qt reports a redirect (which is never followed) as no error; only 2xx is a success.
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300) {
            emit uploadFinished();
        } else {
            // A redirect, for instance, is reported as "302 Found"; trimmed() drops the trailing
            // space when the server sends no reason phrase.
            const QString reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            emit uploadFailed(QStringLiteral("%1 %2").arg(status).arg(reason).trimmed());
        }
        return;
    }
    // Without any answer (refused connection, TLS failure) there is no word of the service: the
    // network's own description tells the user what went wrong.
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        emit uploadFailed(reply.errorString());
        return;
    }
    QString word = errorWord(QString::fromUtf8(answer));
    if (word == QLatin1String("forbidden"))
        word =
            QCoreApplication::translate("SketchFabUploader", "Forbidden. Check if your API Key is correct");
    emit uploadFailed(word);
}

} // namespace Quendrix
