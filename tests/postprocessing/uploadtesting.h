#pragma once
// What the upload suites share: a fixture with a loopback server, a temporary settings folder, the
// message boxes and opened addresses caught, the log captured and an in-memory credential store;
// and helpers for meshes of a given PLY size, reading back the uploaded PLY and trusting the
// loopback certificate.

#include "core/mesh.h"
#include "core/messagebox.h"
#include "core/platform.h"
#include "httptestserver.h"
#include "logcapture.h"
#include "mesh/plyfile.h"
#include "postprocessing/credentialstore.h"
#include "settingsfolder.h"
#include "testing.h"
#include "urlrecorder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace QxTest {

struct ShownBox
{
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class UploadTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Nothing from the environment stands between the uploads and the loopback server.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        ASSERT_TRUE(server.isListening());
    }

    void TearDown() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    static void setSetting(const QString& key, const QString& value)
    {
        Quendrix::userSettings().setValue(key, value);
    }

    /// Every byte of every file in the settings folder.
    QByteArray settingsFiles() const
    {
        QByteArray all;
        QDirIterator it(m_settings.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    /// Sends every later request through the loopback server as an HTTP proxy: an upload that
    /// tried to reach another machine would show up there as a connection, and nothing leaves.
    void routeEverythingThroughServer()
    {
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    }

    ScopedSettingsFolder m_settings;
    HttpTestServer server;
    QList<ShownBox> boxes;
    Quendrix::ScopedMessageBoxHook boxHook{[this](QMessageBox& box) {
        boxes.append({box.windowTitle(), box.text(), box.textFormat(), box.icon()});
        return int(QMessageBox::Ok);
    }};
    UrlRecorder urls;
    LogCapture log;
    Quendrix::MemoryCredentialStore keys;
    Quendrix::ScopedCredentialStore keyStore{keys};
};

/// Size of the PLY file the uploads write for mesh.
inline qint64 plySize(const Quendrix::Mesh& mesh)
{
    std::ostringstream out;
    return Quendrix::writePLY(mesh, out, true, true) ? qint64(out.str().size()) : 0;
}

/// A mesh of separate triangles whose PLY file (without colours) has exactly bytes bytes.
inline Quendrix::Mesh meshWithPlySize(qint64 bytes)
{
    auto build = [](int vertices, int faces) {
        Quendrix::Mesh mesh;
        for (int i = 0; i < vertices; ++i)
            mesh.vertices.emplace_back(i % 97, i / 97, i % 7);
        for (int f = 0; f < faces; ++f)
            mesh.faces.emplace_back((3 * f) % vertices, (3 * f + 1) % vertices, (3 * f + 2) % vertices);
        mesh.updateBoundingBox();
        return mesh;
    };
    // Each vertex adds 12 bytes, each face 13, the header a few more per digit of the counts.
    int vertices = int(bytes / 12), faces = 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const qint64 size = plySize(build(vertices, faces));
        if (size == bytes)
            return build(vertices, faces);
        const qint64 header = size - 12 * qint64(vertices) - 13 * qint64(faces);
        const qint64 room = bytes - header - 13 * qint64(faces);
        if (room % 12 == 0 && room / 12 >= 3 && room / 12 != vertices)
            vertices = int(room / 12);
        else
            ++faces;
    }
    ADD_FAILURE() << "no mesh with a PLY file of " << bytes << " bytes";
    return {};
}

/// The uploaded PLY file read back through the project's reader; null when it does not read.
inline std::unique_ptr<Quendrix::Mesh> readUploadedPly(const QByteArray& bytes)
{
    const std::string path = makeTempDir() + "/upload.ply";
    if (!writeFile(path, bytes.toStdString()))
        return nullptr;
    return std::unique_ptr<Quendrix::Mesh>(Quendrix::loadPLY(path));
}

/// Expects read to be original as the uploads store it: each vertex (x, y, z) as (x, z, -y) in
/// floats, the same faces and, when original has one colour per vertex, the same colour bytes.
inline void expectTurnedCopy(const Quendrix::Mesh& original, const Quendrix::Mesh& read)
{
    ASSERT_EQ(read.vertices.size(), original.vertices.size());
    ASSERT_EQ(read.faces.size(), original.faces.size());
    for (size_t i = 0; i < original.vertices.size(); ++i) {
        const Eigen::Vector3d& v = original.vertices[i];
        const Eigen::Vector3f turned(float(v.x()), float(v.z()), float(-v.y()));
        EXPECT_EQ(Eigen::Vector3f(read.vertices[i].cast<float>()), turned) << "vertex " << i;
    }
    for (size_t f = 0; f < original.faces.size(); ++f)
        EXPECT_EQ(read.faces[f], original.faces[f]) << "face " << f;
    if (original.colors.size() == original.vertices.size()) {
        ASSERT_EQ(read.colors.size(), original.colors.size());
        for (size_t i = 0; i < original.colors.size(); ++i)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(int(read.colors[i][c] * 255.0 + 0.5), int(original.colors[i][c] * 255.0))
                    << "colour " << i;
    }
}

/// Makes Qt trust the loopback test certificate for its lifetime.
class ScopedTrustedLoopbackCertificate
{
  public:
    ScopedTrustedLoopbackCertificate() : m_previous(QSslConfiguration::defaultConfiguration())
    {
        QSslConfiguration trusting = m_previous;
        trusting.addCaCertificates(QSslCertificate::fromPath(HttpTestServer::testCertificatePath()));
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    ~ScopedTrustedLoopbackCertificate() { QSslConfiguration::setDefaultConfiguration(m_previous); }

  private:
    QSslConfiguration m_previous;
};

} // namespace QxTest
