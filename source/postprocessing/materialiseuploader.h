#pragma once
// Sends a mesh to the i.Materialise 3D-printing service: one multipart form POST of the
// application's identifier, a reference, the material, the print scale and the mesh as a binary
// PLY file to "/upload" of the endpoint in the user setting "materialise/endpoint". The service
// answers with the address of its page for the model, which is opened in the web browser.

#include "postprocessing/formuploader.h"

#include <Eigen/Core>

namespace Quendrix {

class MaterialiseUploader : public FormUploader
{
    Q_OBJECT

  public:
    static constexpr const char* kEndpointKey = "materialise/endpoint";
    static constexpr const char* kMaterialKey = "materialise/materialID";

    MaterialiseUploader(const QString& pluginId, const QString& reference, QObject* parent = nullptr);

    /// Replaces the file with the mesh's PLY and keeps the mesh's stored box extent; false
    /// (logged, file empty, extent unchanged) for a mesh without vertices or faces.
    bool exportMesh(const Mesh* mesh);

    /// Starts the POST; false when a request runs already or the endpoint is missing or refused
    /// (which reports uploadFailed from the event loop, before any connection).
    bool upload();

    QString pluginId() const { return m_pluginId; }
    QString reference() const { return m_reference; }
    Eigen::Vector3d extent() const { return m_extent; }

    /// The print scale in percent that brings the largest extent (mm) down to 100 mm: sent only
    /// for an extent above 200 mm and a result of 1 to 100; 0 means no "scale" part.
    static int scalePercent(const Eigen::Vector3d& extent);

  protected:
    void requestEnded(QNetworkReply& reply, QNetworkReply::NetworkError code,
                      const QByteArray& answer) override;

  private:
    QUrl pageAddress(const QNetworkReply& reply) const;

    QString m_pluginId;
    QString m_reference;
    Eigen::Vector3d m_extent = Eigen::Vector3d::Zero();
};

} // namespace Quendrix
