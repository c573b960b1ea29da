#pragma once
// Publishes a mesh on Sketchfab: one multipart form POST of the model's texts, the user's API key
// and the mesh as a binary PLY file to "/v1/models" of the endpoint in the user setting
// "sketchfab/endpoint".

#include "postprocessing/formuploader.h"

namespace Quendrix {

class SketchFabUploader : public FormUploader
{
    Q_OBJECT

  public:
    static constexpr const char* kEndpointKey = "sketchfab/endpoint";
    static constexpr const char* kDefaultEndpoint = "https://api.sketchfab.com";
    static constexpr const char* kWebsiteKey = "sketchfab/website";
    static constexpr const char* kDefaultWebsite = "https://sketchfab.com";

    explicit SketchFabUploader(const QString& token = QString(), QObject* parent = nullptr);

    /// Replaces the file with the mesh's PLY; false (logged, file empty) for a mesh without
    /// vertices or faces.
    bool exportMesh(const Mesh* mesh);

    /// Starts the POST; false when a request runs already or the endpoint is refused (which
    /// reports uploadFailed from the event loop, before any connection).
    bool upload(const QString& title, const QString& description, const QString& tags, bool isPrivate,
                const QString& password);

    QString token() const { return m_token; }
    void setToken(const QString& token) { m_token = token; }

    /// The endpoint and the service's web site, from the user settings.
    static QString endpoint();
    static QString website();

    /// The service's error word in an answer body: the text between the first two double quotes
    /// of the value of the second comma-separated item ("forbidden" in {..,"error":"forbidden"}).
    static QString errorWord(const QString& body);

  protected:
    void requestEnded(QNetworkReply& reply, QNetworkReply::NetworkError code,
                      const QByteArray& answer) override;

  private:
    QString m_token;
};

} // namespace Quendrix
