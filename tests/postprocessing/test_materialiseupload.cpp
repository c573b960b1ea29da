// The i.Materialise dialog against a loopback server: the form and its print scale, which answers
// open the service's page (and which never do), failures, abort and the endpoint setting.
#include "postprocessing/materialisedialog.h"

#include "findchild.h"
#include "meshshapes.h"
#include "uploadtesting.h"

#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

using namespace Quendrix;
using QxTest::HttpResponse;

namespace {

// The plugin id and reference reach the dialog through its constructor, the material through the
// settings; the first test expects all three back as form fields.
const QString kPluginId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString kReference = QStringLiteral("Trellovan Dovra 1.1 (test)");
const QString kMaterial = QStringLiteral("a1b2c3d4-0000-4000-8000-000000000001");

// A 302 answer whose Location header goes out exactly as given, so tests can send relative paths
// and schemes other than http(s).
HttpResponse redirectTo(const QByteArray& location)
{
    HttpResponse response = HttpResponse::error(302);
    response.headers.append(qMakePair(QByteArray("Location"), location));
    return response;
}

// Runs the real dialog against the base fixture's loopback server. A test queues the answer first,
// then opens the dialog and clicks; message boxes, opened addresses and log lines are recorded in
// boxes, urls and log for checking afterwards.
class MaterialiseUploadTest : public QxTest::UploadTest
{
  protected:
    // The endpoint points at the loopback server by default; tests that need another one overwrite
    // the setting before they open their dialog.
    void SetUp() override
    {
        UploadTest::SetUp();
        setSetting("materialise/endpoint", server.url().toString());
        setSetting("materialise/materialID", kMaterial);
    }

    std::unique_ptr<MaterialiseDialog> open(const Mesh& mesh)
    {
        auto dialog = std::make_unique<MaterialiseDialog>(&mesh, kPluginId, kReference, nullptr,
                                                          Qt::FramelessWindowHint);
        dialog->show();
        // EXPECT instead of ASSERT, because a fatal gtest assertion returns without a value and
        // cannot be used in a function that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    static QPushButton* button(MaterialiseDialog& dialog, const char* name)
    {
        return QxTest::child<QPushButton>(dialog, name);
    }

    // Sends a mouse click instead of calling a slot, so a button left disabled makes the test
    // fail.
    static void click(MaterialiseDialog& dialog, const char* name)
    {
        QTest::mouseClick(button(dialog, name), Qt::LeftButton);
    }

    // The state a failed upload must leave: the dialog still open, with the upload controls back
    // in place of the progress display.
    static void expectReady(MaterialiseDialog& dialog)
    {
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.findChild<QWidget*>("uploadBox")->isVisible());
        EXPECT_FALSE(dialog.findChild<QWidget*>("progressBox")->isVisible());
    }

    // The complete text of the failure box. Callers that know just the beginning of msg use
    // chopped(1) to drop the closing quote and compare the rest as a prefix.
    static QString failureText(const QString& msg)
    {
        return "The upload has failed. Materialise returned error: '" + msg + "'";
    }
};

TEST_F(MaterialiseUploadTest, PostsTheFormWithTheScaleOfTheLargestExtent)
{
    struct Case
    {
        double largest;   ///< mm, along y, which the PLY writer turns into z
        QByteArray scale; ///< empty: no "scale" part
    };
    // The expected scales are 10000 / largest cut to a whole number: 201 gives 49.75, so 49, and
    // 400 gives 25. Up to 200 no scale is sent, and 10001 would give 0, so the part is left out
    // there too.
    const Case cases[] = {{150, ""}, {200, ""}, {201, "49"}, {400, "25"}, {10000, "1"}, {10001, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.largest);
        // Requests from the previous case are dropped, so the count of 1 below belongs to this
        // upload alone.
        server.clearRequests();
        server.enqueue(HttpResponse::ok("", "text/plain"));
        // The other two sides are 50 and 80, so y is the largest extent even in the smallest case,
        // 150.
        const Mesh mesh = QxTest::boxMesh({-20, 0, 0}, {30, c.largest, 80});
        auto dialog = open(mesh);
        // The extent is known before the click, so the mesh has been exported by the time the
        // dialog is shown. It is given in the mesh's own axes, not in the turned ones of the
        // uploaded file.
        EXPECT_EQ(dialog->uploader().extent(), Eigen::Vector3d(50, c.largest, 80));
        click(*dialog, "uploadButton");
        ASSERT_TRUE(QxTest::waitUntil([&] { return !dialog->isVisible(); }));
        EXPECT_TRUE(boxes.isEmpty());
        EXPECT_TRUE(urls.urls().isEmpty()); // no Location, no page

        ASSERT_EQ(server.requestCount(), 1);
        const QxTest::HttpRequest request = server.requests().first();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path(), "/upload");
        const auto parts = QxTest::parseFormData(request);
        ASSERT_TRUE(parts.has_value());
        QList<QByteArray> names, bodies;
        for (const auto& part : *parts) {
            names.append(part.name);
            bodies.append(part.body);
        }
        // Names and bodies are compared as lists, so the order of the parts counts as well: scale,
        // when present, sits between materialID and the file, which comes last.
        QList<QByteArray> expectedNames{"plugin", "forceEmbedding", "reference", "materialID"};
        QList<QByteArray> expectedBodies{kPluginId.toLatin1(), "false", kReference.toLatin1(),
                                         kMaterial.toLatin1()};
        if (!c.scale.isEmpty()) {
            expectedNames.append("scale");
            expectedBodies.append(c.scale);
        }
        expectedNames.append("file");
        ASSERT_EQ(names, expectedNames);
        // The file's body is taken out of the text comparison and checked below by reading it back
        // as a mesh.
        bodies.removeLast();
        EXPECT_EQ(bodies, expectedBodies);
        const QxTest::FormPart& file = parts->last();
        EXPECT_EQ(file.fileName, "upload.ply");
        EXPECT_EQ(file.header("Content-Type"), "application/octet-stream");
        const auto uploaded = QxTest::readUploadedPly(file.body);
        ASSERT_TRUE(uploaded);
        QxTest::expectTurnedCopy(mesh, *uploaded);
        const QProgressBar* bar = dialog->findChild<QProgressBar*>("progressBar");
        // A bar still at 0 of 0 would pass the comparison below, so the maximum is checked first.
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());
    }
}

TEST_F(MaterialiseUploadTest, ThePageOpensOnlyForAWebAddressInTheAnswer)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "this Qt has no TLS (libssl3 missing?)";
    // A second server beside the plain one, because a relative address takes its scheme from the
    // request it answers, and because an http address must also be refused when it arrives over
    // https.
    QxTest::HttpTestServer tlsServer;
    ASSERT_TRUE(tlsServer.enableTls());
    QxTest::ScopedTrustedLoopbackCertificate trust;
    const QString tlsBase = tlsServer.url().toString();
    // Relative addresses resolve against the upload's own address: "print/3" in the answer to
    // /upload becomes /print/3 on the same server.
    const QString plainBase = server.url().toString();

    struct Case
    {
        const char* name;
        bool overTls;
        HttpResponse response;
        QString opened;  ///< empty: nothing opens
        QString failure; ///< empty: the dialog closes without a box
    };
    // A page address counts in a plain 200 answer too, not just in a redirect.
    HttpResponse okWithPage = HttpResponse::ok("{}");
    okWithPage.headers.append(
        qMakePair(QByteArray("Location"), QByteArray("https://i.materialise.test/print/4")));
    // Carries a usable address and a recognisable body: the error status must keep the page from
    // opening, and the body must not show up in the message box.
    HttpResponse serverError = HttpResponse::error(500, "secret-body-text");
    serverError.headers.append(
        qMakePair(QByteArray("Location"), QByteArray("https://i.materialise.test/print/5")));
    const QString noAddress = "The answer held no usable address";
    // A case fills either opened or failure, except "no address", where both stay empty: the
    // upload succeeded and the dialog closes quietly. Plain http passes for the loopback server
    // and is refused for another host.
    const Case cases[] = {
        {"absolute https", false, redirectTo("https://i.materialise.test/print/1?m=2"),
         "https://i.materialise.test/print/1?m=2", ""},
        {"relative under https", true, redirectTo("/print/2?s=1"), tlsBase + "/print/2?s=1", ""},
        {"relative http to this machine", false, redirectTo("print/3"), plainBase + "/print/3", ""},
        {"2xx with an address", false, okWithPage, "https://i.materialise.test/print/4", ""},
        {"no address", false, HttpResponse::ok("{}"), "", ""},
        {"file", false, redirectTo("file:///etc/passwd"), "", noAddress},
        {"ftp", false, redirectTo("ftp://i.materialise.test/print/6"), "", noAddress},
        {"script", false, redirectTo("javascript:alert(1)"), "", noAddress},
        {"http elsewhere", true, redirectTo("http://i.materialise.test/print/7"), "", noAddress},
        {"server error", false, serverError, "", "Internal Server Error"},
    };
    const Mesh mesh = QxTest::boxMesh({0, 0, 0}, {10, 10, 10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxTest::HttpTestServer& target = c.overTls ? tlsServer : server;
        setSetting("materialise/endpoint", target.url().toString());
        // The recorders keep their entries between cases, so they are emptied before the sizes are
        // compared with 0 or 1.
        urls.clear();
        boxes.clear();
        log.clear();
        target.enqueue(c.response);
        auto dialog = open(mesh);
        click(*dialog, "uploadButton");
        // Success closes the dialog and failure raises a box, so waiting for either one ends the
        // wait in both kinds of case.
        ASSERT_TRUE(QxTest::waitUntil([&] { return !dialog->isVisible() || !boxes.isEmpty(); }));
        // Gives a late page or a second box time to appear before the counts are checked.
        QTest::qWait(20);
        if (c.opened.isEmpty()) {
            // The streamed message is evaluated just when the expectation fails, and then the list
            // has a first element.
            EXPECT_TRUE(urls.urls().isEmpty()) << urls.urls().first().toString().toStdString();
        } else {
            ASSERT_EQ(urls.urls().size(), 1);
            EXPECT_EQ(urls.urls().first().toString(), c.opened);
        }
        if (c.failure.isEmpty()) {
            EXPECT_FALSE(dialog->isVisible());
            EXPECT_TRUE(boxes.isEmpty());
        } else {
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_EQ(boxes.last().icon, QMessageBox::Critical);
            EXPECT_EQ(boxes.last().title, "Upload failed!");
            // failureText("") ends in two quotes; without the last one it is the fixed start
            // shared by the failure messages.
            EXPECT_TRUE(boxes.last().text.startsWith(failureText("").chopped(1)));
            EXPECT_TRUE(boxes.last().text.contains(c.failure)) << boxes.last().text.toStdString();
            EXPECT_FALSE(boxes.last().text.contains("secret-body-text"));
            EXPECT_EQ(boxes.last().format, Qt::PlainText);
            expectReady(*dialog);
        }
        // The log records a failure for error statuses. A refused address comes with status 302,
        // so it raises a box but leaves no such log line.
        EXPECT_EQ(log.hasError("Materialise upload failed"), c.response.status >= 400) << log.all();
    }
}

TEST_F(MaterialiseUploadTest, AFailureLetsTheUserTryAgain)
{
    const Mesh mesh = QxTest::boxMesh({0, 0, 0}, {10, 10, 10});
    auto dialog = open(mesh);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        server.enqueue(HttpResponse::error(503, "busy"));
        click(*dialog, "uploadButton");
        // The boxes are not cleared between attempts, so the attempt number is also the expected
        // total.
        ASSERT_TRUE(QxTest::waitUntil([&] { return boxes.size() == attempt; }));
        // A failure reported twice would show up as an extra box during this wait.
        QTest::qWait(50);
        EXPECT_EQ(boxes.size(), attempt);
        EXPECT_TRUE(boxes.last().text.contains("Service Unavailable")) << boxes.last().text.toStdString();
        expectReady(*dialog);
    }
    server.enqueue(redirectTo("https://i.materialise.test/print/9"));
    click(*dialog, "uploadButton");
    ASSERT_TRUE(QxTest::waitUntil([&] { return !dialog->isVisible(); }));
    // Exactly one address after three requests: the two failed attempts opened nothing.
    EXPECT_EQ(urls.urls(), QList<QUrl>{QUrl("https://i.materialise.test/print/9")});
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(MaterialiseUploadTest, AnAbortAfterTheHeadersOpensNothing)
{
    // The server sends the complete head but stops after 16 of 4096 body bytes, so the reply stays
    // unfinished and the abort falls between the address arriving and the upload ending.
    HttpResponse cutShort = redirectTo("https://i.materialise.test/print/8");
    cutShort.body = QByteArray(4096, 'x');
    cutShort.stallAfterBodyBytes = 16;
    server.enqueue(cutShort);
    const Mesh mesh = QxTest::boxMesh({0, 0, 0}, {10, 10, 10});
    auto dialog = open(mesh);
    click(*dialog, "uploadButton");
    ASSERT_TRUE(server.waitForRequests(1));
    // The answer's head has arrived: the reply knows the status and the address.
    ASSERT_TRUE(QxTest::waitUntil([&] {
        // The running reply is found as a child of the uploader; once it reports 302, the head has
        // been parsed.
        const auto* reply = dialog->uploader().findChild<QNetworkReply*>();
        return reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 302;
    }));
    QSignalSpy canceled(&dialog->uploader(), &FormUploader::uploadCanceled);
    click(*dialog, "abortButton");
    // Checked without waiting: the abort closes the dialog within the click itself.
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(canceled.count(), 1);
    // An address already received must not be opened later, when pending events are handled.
    QTest::qWait(50);
    EXPECT_TRUE(urls.urls().isEmpty());
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(QxTest::waitUntil([&] { return server.closedConnections() == 1; }));
}

TEST_F(MaterialiseUploadTest, DestroyingTheDialogDuringTheUploadEndsTheConnection)
{
    // With no answer coming, the upload is still running when the dialog is destroyed.
    server.enqueue(HttpResponse::silent());
    const Mesh mesh = QxTest::boxMesh({0, 0, 0}, {10, 10, 10});
    auto dialog = open(mesh);
    QSignalSpy canceled(&dialog->uploader(), &FormUploader::uploadCanceled);
    // The dialog aborts while it is whole: the uploader's end no longer reaches it (it would
    // close, and so finish, a dialog that is being destroyed).
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    click(*dialog, "uploadButton");
    ASSERT_TRUE(server.waitForRequests(1));
    dialog.reset();
    // The spy keeps its records after the uploader is gone, so the signal can still be counted
    // here.
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(QxTest::waitUntil([&] { return server.closedConnections() == 1; }));
    EXPECT_TRUE(urls.urls().isEmpty());
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(MaterialiseUploadTest, MissingOrUnsafeEndpointFailsAtOnce)
{
    // With traffic routed through the test server, an attempt to reach the refused host would show
    // in its connection count at the end.
    routeEverythingThroughServer();
    struct Case
    {
        const char* endpoint;
        QString message;
    };
    // An endpoint of blanks counts as unset. The third case has a well-formed address but uses
    // plain http to a host other than this machine.
    const Case cases[] = {
        {"", "No upload address for i.Materialise is set"},
        {"   ", "No upload address for i.Materialise is set"},
        {"http://i.materialise.test", "The upload address \"http://i.materialise.test\" is not allowed"},
    };
    const Mesh mesh = QxTest::boxMesh({0, 0, 0}, {10, 10, 10});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        boxes.clear();
        setSetting("materialise/endpoint", c.endpoint);
        auto dialog = open(mesh);
        click(*dialog, "uploadButton");
        ASSERT_TRUE(QxTest::waitUntil([&] { return boxes.size() == 1; }));
        EXPECT_TRUE(boxes.last().text.startsWith(failureText(c.message).chopped(1)))
            << boxes.last().text.toStdString();
        expectReady(*dialog);
    }
    // Never set at all: the same refusal.
    Quendrix::userSettings().remove("materialise/endpoint");
    boxes.clear();
    auto dialog = open(mesh);
    click(*dialog, "uploadButton");
    ASSERT_TRUE(QxTest::waitUntil([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes.last().text, failureText("No upload address for i.Materialise is set"));
    QTest::qWait(50);
    // The count covers the three cases and the unset one: the refusal comes before a connection is
    // made.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(MaterialiseUploadTest, CaptionAndExportFailure)
{
    // 1048576 is 1024 * 1024, which pins the caption's unit: with a megabyte of 1000000 bytes it
    // would read 1.05.
    const Mesh exactlyOneMegabyte = QxTest::meshWithPlySize(1048576);
    {
        auto dialog = open(exactlyOneMegabyte);
        EXPECT_EQ(dialog->uploader().data().size(), 1048576);
        EXPECT_EQ(button(*dialog, "uploadButton")->text(), "Upload (1.00 MB)");
        EXPECT_FALSE(log.hasError("MaterialiseUploader: Failed to export mesh!"));
    }
    // A failed export keeps the extent of the last good one and sends no scale.
    MaterialiseUploader uploader(kPluginId, kReference);
    // The first export must succeed and leave an extent of 400, so that a failed export that
    // changed it would be noticed.
    const Mesh large = QxTest::boxMesh({0, 0, 0}, {400, 10, 10});
    ASSERT_TRUE(uploader.exportMesh(&large));
    const Mesh empty;
    EXPECT_FALSE(uploader.exportMesh(&empty));
    EXPECT_TRUE(log.hasError("MaterialiseUploader: Failed to export mesh!")) << log.all();
    EXPECT_EQ(uploader.extent(), Eigen::Vector3d(400, 10, 10));
    // Unlike the extent, the exported bytes are not kept, so the earlier mesh cannot be sent in
    // place of the failed one.
    EXPECT_TRUE(uploader.data().isEmpty());

    // The dialog still opens and uploads for a mesh that could not be exported; the caption shows
    // a size of zero.
    auto dialog = open(empty);
    EXPECT_EQ(button(*dialog, "uploadButton")->text(), "Upload (0.00 MB)");
    server.enqueue(HttpResponse::ok(""));
    click(*dialog, "uploadButton");
    ASSERT_TRUE(QxTest::waitUntil([&] { return !dialog->isVisible(); }));
    ASSERT_EQ(server.requestCount(), 1);
    const auto parts = QxTest::parseFormData(server.requests().first());
    ASSERT_TRUE(parts.has_value());
    // The five are plugin, forceEmbedding, reference, materialID and file; the file part is
    // present although its body is empty.
    EXPECT_EQ(parts->size(), 5); // no scale
    EXPECT_TRUE(parts->last().body.isEmpty());
}

} // namespace
