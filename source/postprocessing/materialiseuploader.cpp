/*
 * Posts an exported mesh with its form fields to the configured endpoint and opens the page named
 * in the answer's Location header. exportMesh() has to run before upload(), since it fills the
 * file part and the extent that the print scale is derived from. requestEnded() then turns the
 * reply into one signal, uploadFinished or uploadFailed.
 */
#include "postprocessing/materialiseuploader.h"

#include "core/mesh.h"
#include "core/platform.h"

#include <QCoreApplication>
#include <QSettings>

#include <cmath>

namespace Quendrix {

namespace {

// Texts in the context "MaterialiseUploader" (a struct, so that lupdate finds them).
struct UploaderTr
{
    Q_DECLARE_TR_FUNCTIONS(MaterialiseUploader)
};

} // namespace

MaterialiseUploader::MaterialiseUploader(const QString& pluginId, const QString& reference, QObject* parent)
    : FormUploader("Materialise upload", parent), m_pluginId(pluginId), m_reference(reference)
{
}

bool MaterialiseUploader::exportMesh(const Mesh* mesh)
{
    if (!writeMesh(mesh, "MaterialiseUploader: Failed to export mesh!"))
        return false;
    // Taken only after a successful write, so that file and extent describe the same mesh.
    m_extent = mesh->bboxExtent;
    return true;
}

int MaterialiseUploader::scalePercent(const Eigen::Vector3d& extent)
{
    // An extent of 250 mm gives 10000 / 250 = 40 percent. 300 mm gives 33, since the fraction is
    // cut off, and 200 mm gives 0. Above 10000 mm the quotient falls below 1 and becomes 0 as
    // well.
    const double largest = extent.maxCoeff();
    // The negated comparison also turns away NaN, and the second test infinity; neither may reach
    // the cast to int.
    if (!(largest > 200.0) || !std::isfinite(largest))
        return 0;
    const int scale = int(10000.0 / largest);
    return scale >= 1 && scale <= 100 ? scale : 0;
}

bool MaterialiseUploader::upload()
{
    if (isUploading())
        return false;
    const QString endpoint = userSettings().value(QLatin1String(kEndpointKey)).toString();
    if (endpoint.trimmed().isEmpty()) {
        failLater(UploaderTr::tr("No upload address for i.Materialise is set"));
        return false;
    }
    const QUrl url = requestUrl(endpoint, QStringLiteral("/upload"));
    if (url.isEmpty()) {
        failLater(UploaderTr::tr("The upload address \"%1\" is not allowed: only https addresses are used")
                      .arg(endpoint));
        return false;
    }
    TextParts parts = {
        {"plugin", m_pluginId},
        {"forceEmbedding", QStringLiteral("false")},
        {"reference", m_reference},
        {"materialID", userSettings().value(QLatin1String(kMaterialKey)).toString()},
    };
    if (const int scale = scalePercent(m_extent))
        parts.append({"scale", QString::number(scale)});
    return post(url, parts, "file");
}

QUrl MaterialiseUploader::pageAddress(const QNetworkReply& reply) const
{
    const QUrl location(QString::fromUtf8(reply.rawHeader("Location")).trimmed(), QUrl::StrictMode);
    if (!location.isValid())
        return {};
    // Location may be relative: "/model/7" takes its scheme and host from the address of the
    // request.
    const QUrl page = requestedUrl().resolved(location);
    const QString scheme = page.scheme().toLower();
    // Plain http is accepted for the page only when the request itself went over http to a
    // loopback host, as with a local test server.
    const bool loopbackEndpoint =
        requestedUrl().scheme().toLower() == QLatin1String("http") && isLoopbackHost(requestedUrl().host());
    // Only a web page is opened: a "file:" or any other address from the network is not followed.
    const bool web =
        scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopbackEndpoint);
    return web && !page.host().isEmpty() ? page : QUrl();
}

void MaterialiseUploader::requestEnded(QNetworkReply& reply, QNetworkReply::NetworkError code,
                                       const QByteArray&)
{
    if (code == QNetworkReply::OperationCanceledError) {
        // Also when the headers had arrived: an aborted upload opens no page.
        emit uploadFinished();
        return;
    }
    if (code != QNetworkReply::NoError) {
        // Names the HTTP status; the body is the service's and is not shown.
        emit uploadFailed(reply.errorString());
        return;
    }
    // An answer without the header counts as success with no page to open; a header that is
    // present but unusable is a failure.
    if (reply.rawHeader("Location").trimmed().isEmpty()) {
        emit uploadFinished();
        return;
    }
    const QUrl page = pageAddress(reply);
    if (page.isEmpty()) {
        emit uploadFailed(UploaderTr::tr("The answer held no usable address"));
        return;
    }
    openAddress(page);
    emit uploadFinished();
}

} // namespace Quendrix
