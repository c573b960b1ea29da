// The Sketchfab dialog against a loopback server: the form it posts, how the service's failures
// reach the user, TLS and the address policy, abort and Escape during a transfer, and where the
// API key goes (the credential store, never the settings or the log).
#include "postprocessing/sketchfabdialog.h"

#include "findchild.h"
#include "meshshapes.h"
#include "uploadtesting.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <utility>

using namespace Quendrix;
using QxTest::child;
using QxTest::HttpResponse;

namespace {

// Tests seed and read back the key under this exact entry name, so it has to equal the one the
// dialog uses; otherwise a seeded key would not show up in the field.
const QString kKeyEntry = QStringLiteral("SketchFab_API_Keys");

// The answer for an accepted upload. The status is overwritten with 201 after ok() has set the
// body, so each test using it also shows that a 201 counts as success and closes the dialog.
HttpResponse created()
{
    HttpResponse response = HttpResponse::ok(R"({"uid":"0a1b2c3d"})");
    response.status = 201;
    return response;
}

// Tests queue the server's answer, open a dialog, click, and then wait on what becomes visible:
// the dialog hiding itself means success, a new entry in boxes means failure. The server, boxes,
// log and key store are shared by all cases inside one test, so loops clear them or compare
// against a count taken before.
class SketchFabUploadTest : public QxTest::UploadTest
{
  protected:
    void SetUp() override
    {
        // The base fixture runs first, because the next line already needs its server and its
        // settings.
        UploadTest::SetUp();
        // This address holds until a test changes it. The TLS test has to write it again, since
        // the server's URL changes when TLS is switched on.
        setSetting("sketchfab/endpoint", server.url().toString());
    }

    // A shown dialog on mesh, with the key field filled unless key is null.
    std::unique_ptr<SketchFabDialog> open(const Mesh& mesh, const QString& key = QStringLiteral("0123abcd"))
    {
        // No title is typed here, yet several tests upload right after this call: they rely on a
        // new dialog already holding a title that is not empty.
        auto dialog = std::make_unique<SketchFabDialog>(&mesh, nullptr, Qt::FramelessWindowHint);
        dialog->show();
        // The tests send simulated keys and clicks straight afterwards, so the window has to be on
        // screen first.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        // Null and empty differ here: QString() leaves whatever the dialog loaded from the store,
        // while "" clears the field, which is what the "no key" case needs.
        if (!key.isNull()) {
            // The field can already hold a stored key. Without this, the second case of a loop
            // that uploads "0123abcd" twice would send the key doubled.
            child<QLineEdit>(*dialog, "apiKey")->clear();
            QTest::keyClicks(child<QLineEdit>(*dialog, "apiKey"), key);
        }
        return dialog;
    }

    // Types text into the field; what QTest cannot type (beyond ASCII) is inserted as a paste would.
    static void type(SketchFabDialog& dialog, const char* field, const QString& text)
    {
        QLineEdit* edit = child<QLineEdit>(dialog, field);
        edit->clear();
        for (const QChar c : text) {
            // Typed characters go through one byte, so the limit is ASCII: 'B' (66) is a key
            // click, while 'ü' (252) and '€' (8364) are inserted at the cursor, which keeps the
            // text in order.
            if (c.unicode() < 128)
                QTest::keyClick(edit, c.toLatin1());
            else
                edit->insert(QString(c));
        }
    }

    // The press and release are delivered before this returns, so whatever the button does
    // directly has happened by then. Several tests check boxes or visibility on the very next line
    // because of that.
    static void click(SketchFabDialog& dialog, const char* button)
    {
        QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
    }

    // The form is back for another try.
    static void expectEditing(SketchFabDialog& dialog)
    {
        // This comes first because a child of a hidden window also reports itself as not visible;
        // the check on progressBox would then pass for the wrong reason.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(child<QWidget>(dialog, "uploadBox")->isVisible());
        EXPECT_FALSE(child<QWidget>(dialog, "progressBox")->isVisible());
        EXPECT_TRUE(child<QWidget>(dialog, "infoBox")->isEnabled());
    }

    // The word is inserted as it is, without escaping. An empty word leaves two adjacent quotes at
    // the end, which is the expected text for an answer without a usable word.
    static QString failureText(const QString& word)
    {
        return "The upload has failed. SketchFab returned error: '" + word + "'";
    }
};

TEST_F(SketchFabUploadTest, PostsTheFormInOrderWithTheTurnedMesh)
{
    // The first five values are typed into the form; the sent ones are the exact bytes expected in
    // the request, kept as QByteArray so that the encoding is compared too.
    struct Case
    {
        const char* name;
        QString title, description, tags;
        bool isPrivate;
        QString password;
        QByteArray sentTitle, sentDescription, sentTags, sentPrivate, sentPassword;
    };
    // Text goes out as Latin-1: 'ü' becomes the byte FC, '€' has no place there and becomes '?'.
    // The tags get " trellovan 3Dscan" appended and are then trimmed: the space typed after
    // "marble" plus the joining one give two spaces, and an empty field gives just "trellovan
    // 3Dscan". When adding text, note that a hex escape swallows following hex digits: "\xfc"
    // before 's' ends correctly, before 'c' it would not.
    const Case cases[] = {
        {"outside Latin-1 becomes ?", QString::fromUtf8("Büste €1"), "Marble, 3 kg", "  statue  marble ",
         true, QString::fromUtf8("pässwort€"), "B\xfcste ?1", "Marble, 3 kg",
         "statue  marble  trellovan 3Dscan", "1", "p\xe4sswort?"},
        {"optional fields empty", "My scan", "", "", false, "", "My scan", "", "trellovan 3Dscan", "0", ""},
    };
    const Mesh mesh = QxTest::coloredGrid(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server lives through both cases, and the checks below expect exactly one request and
        // take the first.
        server.clearRequests();
        server.enqueue(created());
        auto dialog = open(mesh, QStringLiteral("0123abcd"));
        type(*dialog, "title", c.title);
        type(*dialog, "description", c.description);
        type(*dialog, "tags", c.tags);
        type(*dialog, "password", c.password);
        child<QCheckBox>(*dialog, "private_2")->setChecked(c.isPrivate);
        click(*dialog, "uploadButton");

        // The dialog hides on success but is not destroyed, since the unique_ptr keeps it. That is
        // why its uploader and progress bar can still be examined below.
        ASSERT_TRUE(QxTest::waitUntil([&] { return !dialog->isVisible(); }));
        EXPECT_TRUE(boxes.isEmpty());
        ASSERT_EQ(server.requestCount(), 1);
        const QxTest::HttpRequest request = server.requests().first();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path(), "/v1/models");
        const auto parts = QxTest::parseFormData(request);
        ASSERT_TRUE(parts.has_value());
        QList<QByteArray> names;
        for (const auto& part : *parts)
            names.append(part.name);
        // This has to be an ASSERT: the indexes 0 to 5 and 6 used below are valid only when
        // exactly these seven parts arrived.
        ASSERT_EQ(names, (QList<QByteArray>{"title", "description", "tags", "token", "private", "password",
                                            "fileModel"}));
        const QByteArray sent[] = {c.sentTitle, c.sentDescription, c.sentTags,
                                   "0123abcd",  c.sentPrivate,     c.sentPassword};
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ((*parts)[i].body, sent[i]) << names[i].constData();
            // A text part carries its Content-Disposition and nothing else, so no content type or
            // charset is announced for it. The file part at index 6 has its own checks.
            ASSERT_EQ((*parts)[i].headers.size(), 1) << names[i].constData();
            EXPECT_EQ((*parts)[i].header("Content-Disposition"), "form-data; name=\"" + names[i] + "\"");
        }
        const QxTest::FormPart& file = (*parts)[6];
        EXPECT_EQ(file.fileName, "upload.ply");
        EXPECT_EQ(file.header("Content-Type"), "application/octet-stream");
        // The bytes received are first tied to the uploader's own buffer, then read back as a mesh
        // and compared with the source, so a transfer error and an export error fail at different
        // lines.
        EXPECT_EQ(file.body, dialog->uploader().data());
        const auto uploaded = QxTest::readUploadedPly(file.body);
        ASSERT_TRUE(uploaded);
        QxTest::expectTurnedCopy(mesh, *uploaded);

        const QProgressBar* bar = child<QProgressBar>(*dialog, "progressBar");
        // A bar with range 0 to 0 and value 0 would satisfy the next check without any progress
        // having been shown.
        EXPECT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_EQ(keys.readEntry(kKeyEntry), "0123abcd");

        // The finished request is forgotten: a late abort does nothing.
        QSignalSpy canceled(&dialog->uploader(), &FormUploader::uploadCanceled);
        dialog->uploader().cancelUpload();
        EXPECT_EQ(canceled.count(), 0);
        EXPECT_FALSE(dialog->uploader().isUploading());
    }
}

TEST_F(SketchFabUploadTest, CaptionShowsTheFileSize)
{
    // 1048576 is 1024 * 1024, so the caption reads 1.00 only if a megabyte is counted in powers of
    // two; dividing by 1,000,000 would give 1.05.
    const Mesh exactlyOneMegabyte = QxTest::meshWithPlySize(1048576);
    const Mesh empty;
    struct Case
    {
        const char* name;
        // A reference, so both meshes must be declared before the table and outlive it.
        const Mesh& mesh;
        qint64 bytes;
        QString caption;
    };
    const Case cases[] = {
        {"1,048,576 bytes", exactlyOneMegabyte, 1048576, "Upload (1.00 MB)"},
        {"nothing to write", empty, 0, "Upload (0.00 MB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check below also requires the message to be absent for a mesh that exports, so a
        // line left by an earlier case would spoil it.
        log.clear();
        auto dialog = open(c.mesh);
        EXPECT_EQ(dialog->uploader().data().size(), c.bytes);
        EXPECT_EQ(child<QPushButton>(*dialog, "uploadButton")->text(), c.caption);
        // The export error is expected exactly when there are no bytes. The dialog still opens
        // then and shows a size of 0.00 MB.
        EXPECT_EQ(log.hasError("SketchFabUploader: Failed to export mesh!"), c.bytes == 0) << log.all();

        // A language change translates the form again; the size and the typed title stay.
        type(*dialog, "title", "Bust");
        QEvent change(QEvent::LanguageChange);
        // sendEvent delivers at once, so the translated texts can be read on the next line without
        // running an event loop.
        QCoreApplication::sendEvent(dialog.get(), &change);
        EXPECT_EQ(child<QPushButton>(*dialog, "uploadButton")->text(), c.caption);
        EXPECT_EQ(child<QLineEdit>(*dialog, "title")->text(), "Bust");
    }
}

TEST_F(SketchFabUploadTest, FailuresShowTheServiceWordAsTextAndTheFormReturns)
{
    // The target is on the same server, so a client that followed the redirect would show up as an
    // extra request in the count below.
    HttpResponse redirect = HttpResponse::error(302);
    redirect.headers.append({"Location", server.url("/v1/models/elsewhere").toEncoded()});
    struct Case
    {
        const char* name;
        HttpResponse response;
        QString word;
        // Whether the failure is also logged as an error. A redirect that is not followed is no
        // network error to Qt, so that case expects the message box but no log line.
        bool networkError;
    };
    // A 403 gets a fixed hint in place of the body's word. Otherwise the word is the value after
    // the comma, whatever its key: "invalid_token" stands under "error", "<b>x</b>" under "b". A
    // body without a comma yields an empty word.
    const Case cases[] = {
        {"forbidden", HttpResponse::error(403, R"({"status":403,"error":"forbidden"})"),
         "Forbidden. Check if your API Key is correct", true},
        {"the service's word", HttpResponse::error(400, R"({"detail":"bad form","error":"invalid_token"})"),
         "invalid_token", true},
        {"no comma", HttpResponse::error(500, "Internal trouble"), "", true},
        {"markup shown as written", HttpResponse::error(400, R"({"a":1,"b":"<b>x</b>"})"), "<b>x</b>", true},
        {"a redirect is not followed", redirect, "302 Found", false},
    };
    const Mesh mesh = QxTest::coloredGrid(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        log.clear();
        server.clearRequests();
        auto dialog = open(mesh);
        // The second round uses the same dialog, which proves that the returned form really can
        // upload again. Boxes and requests are not cleared in between, so both counts must equal
        // the attempt number.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            server.enqueue(c.response);
            click(*dialog, "uploadButton");
            ASSERT_TRUE(QxTest::waitUntil([&] { return boxes.size() == attempt; }));
            QTest::qWait(50); // nothing further arrives: no second box, no followed redirect
            ASSERT_EQ(boxes.size(), attempt);
            EXPECT_EQ(server.requestCount(), attempt);
            const QxTest::ShownBox& box = boxes.last();
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_EQ(box.title, "Upload failed!");
            EXPECT_EQ(box.text, failureText(c.word));
            // With automatic format detection the box would render "<b>x</b>" as a bold x instead
            // of showing what the service sent.
            EXPECT_EQ(box.format, Qt::PlainText);
            expectEditing(*dialog);
        }
        EXPECT_EQ(log.hasError("SketchFabUpload failed"), c.networkError) << log.all();
    }
}

TEST_F(SketchFabUploadTest, TlsIsCheckedAndNeverIgnored)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "this Qt has no TLS (libssl3 missing?)";
    ASSERT_TRUE(server.enableTls());
    // The endpoint stored in SetUp still has the old URL, so it is replaced after TLS is on. The
    // ASSERT below keeps the test from passing over plain http, where it would prove nothing.
    setSetting("sketchfab/endpoint", server.url().toString());
    ASSERT_TRUE(server.url().toString().startsWith("https://127.0.0.1:"));
    const Mesh mesh = QxTest::coloredGrid(3);

    // The self-signed certificate is refused before anything of the form is sent.
    {
        auto dialog = open(mesh);
        click(*dialog, "uploadButton");
        ASSERT_TRUE(QxTest::waitUntil([&] { return boxes.size() == 1; }));
        // A connection without a request shows that the client reached the server and gave up
        // during the handshake, rather than not trying at all.
        EXPECT_GE(server.connectionCount(), 1);
        EXPECT_EQ(server.requestCount(), 0);
        // failureText("") ends in two quotes; cutting both leaves the fixed beginning up to
        // "error: ", which any reason can follow.
        EXPECT_TRUE(boxes.last().text.startsWith(failureText("").chopped(2)));
        EXPECT_NE(boxes.last().text, failureText("")); // the reason is given
        expectEditing(*dialog);
    }
    // The same server once its certificate is trusted: the channel itself works.
    {
        // Declared before the dialog, so it is destroyed after it and the trust covers the whole
        // upload. It ends with this block.
        QxTest::ScopedTrustedLoopbackCertificate trust;
        server.enqueue(created());
        auto dialog = open(mesh);
        click(*dialog, "uploadButton");
        ASSERT_TRUE(QxTest::waitUntil([&] { return !dialog->isVisible(); }));
        // The one box is still that of the refused attempt; this upload adds none.
        EXPECT_EQ(boxes.size(), 1);
        ASSERT_EQ(server.requestCount(), 1);
        const auto parts = QxTest::parseFormData(server.requests().first());
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->size(), 7);
    }
}

TEST_F(SketchFabUploadTest, OnlyHttpsOrThisMachineIsAsked)
{
    struct Address
    {
        QString endpoint;
        QString request; ///< empty: refused
    };
    const Address addresses[] = {
        {"https://api.sketchfab.com", "https://api.sketchfab.com/v1/models"},
        {" https://api.example.test/base/ ", "https://api.example.test/base/v1/models"},
        {"http://127.0.0.5:8080", "http://127.0.0.5:8080/v1/models"},
        {"http://[::1]:8080/", "http://[::1]:8080/v1/models"},
        {"http://LocalHost:8080", "http://localhost:8080/v1/models"},
        {"http://upload.example.test", ""},
        {"http://10.1.2.3:8080", ""},
        {"ftp://127.0.0.1/", ""},
        {"file:///tmp/upload", ""},
        {"https://", ""},
        {"", ""},
    };
    for (const Address& a : addresses)
        EXPECT_EQ(FormUploader::requestUrl(a.endpoint, "/v1/models").toString(), a.request)
            << a.endpoint.toStdString();

    // A refused endpoint fails the upload before any connection; the proxy would have caught one.
    routeEverythingThroughServer();
    const Mesh mesh = QxTest::coloredGrid(3);
    for (const char* endpoint : {"http://upload.example.test", "http://10.1.2.3:8080/", "ftp://127.0.0.1/"}) {
        SCOPED_TRACE(endpoint);
        boxes.clear();
        setSetting("sketchfab/endpoint", endpoint);
        auto dialog = open(mesh);
        click(*dialog, "uploadButton");
        ASSERT_TRUE(QxTest::waitUntil([&] { return boxes.size() == 1; }));
        // The message names the endpoint as it was configured, including its trailing slash, so
        // the user can find the wrong setting.
        EXPECT_TRUE(boxes.last().text.contains(endpoint)) << boxes.last().text.toStdString();
        expectEditing(*dialog);
        // Gives a late connection time to arrive. The count is never reset, so zero covers all
        // endpoints tried so far.
        QTest::qWait(50);
        EXPECT_EQ(server.connectionCount(), 0);
    }
}

TEST_F(SketchFabUploadTest, AbortDuringAStalledTransferClosesWithoutAMessage)
{
    struct Case
    {
        const char* name;
        bool stallUpload; ///< the server stops reading the body; otherwise it reads all and stays silent
    };
    const Case cases[] = {{"upload stalled", true}, {"answer stalled", false}};
    // About 14 MB: more than the loopback socket buffers hold while the server reads nothing.
    const Mesh big = QxTest::coloredGrid(600);
    const Mesh small = QxTest::coloredGrid(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server counts closed connections over the whole test, so each case compares with its
        // own starting value and must add exactly one.
        const int closedBefore = server.closedConnections();
        server.clearRequests();
        auto dialog = open(c.stallUpload ? big : small);
        // Either behaviour has to be in place before the click, because the transfer starts with
        // it.
        if (c.stallUpload)
            server.setReadStall(256 * 1024);
        else
            server.enqueue(HttpResponse::silent());
        click(*dialog, "uploadButton");
        if (c.stallUpload) {
            ASSERT_TRUE(QxTest::waitUntil([&] { return server.bytesReceived() >= 256 * 1024; }));
            // After the server stops at 262,144 bytes the client can still fill the socket
            // buffers. The pause lets that settle, so the bar is compared while the transfer is
            // really stuck.
            QTest::qWait(100);
            const QProgressBar* bar = child<QProgressBar>(*dialog, "progressBar");
            EXPECT_LT(bar->value(), bar->maximum());
        } else {
            ASSERT_TRUE(server.waitForRequests(1));
        }
        EXPECT_TRUE(child<QWidget>(*dialog, "progressBox")->isVisible());

        QSignalSpy canceled(&dialog->uploader(), &FormUploader::uploadCanceled);
        click(*dialog, "abortButton");
        // This and the next two checks run without waiting: the abort is complete when the click
        // returns. The pause after them is for a message box that might still follow.
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(canceled.count(), 1);
        EXPECT_FALSE(dialog->uploader().isUploading());
        QTest::qWait(50);
        EXPECT_TRUE(boxes.isEmpty());
        if (c.stallUpload) {
            // The server never got the whole body, so it has not counted a request.
            EXPECT_EQ(server.requestCount(), 0);
            // The server has to read on before it can notice that the client has gone, which the
            // last check waits for.
            server.releaseReadStall();
        }
        EXPECT_TRUE(QxTest::waitUntil([&] { return server.closedConnections() == closedBefore + 1; }));
    }
}

TEST_F(SketchFabUploadTest, EscapeDuringTheModalUploadClosesItAndTheConnectionEnds)
{
    const Mesh mesh = QxTest::coloredGrid(3);
    server.enqueue(HttpResponse::silent());
    // A plain pointer, because the checks below need the state between exec() returning and the
    // destruction.
    auto* dialog = new SketchFabDialog(&mesh, nullptr, Qt::FramelessWindowHint);
    dialog->setObjectName("topWidget");
    QSignalSpy canceled(&dialog->uploader(), &FormUploader::uploadCanceled);
    QSignalSpy finished(dialog, &QDialog::finished);
    bool requested = false;
    // exec() blocks, so the user's actions are queued beforehand and run inside its event loop.
    // The captured locals stay valid, as exec() returns only after the dialog is closed.
    QTimer::singleShot(0, dialog, [&] {
        QTest::keyClicks(child<QLineEdit>(*dialog, "apiKey"), "0123abcd");
        click(*dialog, "uploadButton");
        // Kept in a variable rather than asserted: an ASSERT would leave the lambda before Escape
        // is sent, and exec() would not return.
        requested = server.waitForRequests(1);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // As the panel runs it: modal until closed, then destroyed with its running upload.
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
    EXPECT_TRUE(requested);
    // Escape closes the dialog but leaves the upload running; it is the destruction below that
    // aborts it and ends the connection.
    EXPECT_EQ(server.openConnections(), 1);
    EXPECT_EQ(finished.count(), 1);
    delete dialog;
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_EQ(finished.count(), 1); // the abort at destruction no longer reaches the dialog
    EXPECT_TRUE(QxTest::waitUntil([&] { return server.closedConnections() == 1; }));
    EXPECT_TRUE(boxes.isEmpty());

    // Destroyed while still shown: the abort does not reach the dialog being destroyed.
    server.enqueue(HttpResponse::silent());
    auto shown = open(mesh);
    QSignalSpy shownFinished(shown.get(), &QDialog::finished);
    click(*shown, "uploadButton");
    // The first request is still counted, hence 2 here and 2 closed connections at the end.
    ASSERT_TRUE(server.waitForRequests(2));
    shown.reset();
    EXPECT_EQ(shownFinished.count(), 0);
    EXPECT_TRUE(QxTest::waitUntil([&] { return server.closedConnections() == 2; }));
}

TEST_F(SketchFabUploadTest, TheApiKeyGoesToTheStoreOnlyAndOnlyOnUpload)
{
    keys.writeEntry(kKeyEntry, "stored-key-41");
    // Taken after seeding, so the comparison below counts only writes made by the dialogs.
    const int writesBefore = keys.writeCount();
    const Mesh mesh = QxTest::coloredGrid(3);
    {
        // The null key makes open() leave the field alone, so the text seen is what the dialog
        // loaded itself.
        auto dialog = open(mesh, QString());
        EXPECT_EQ(child<QLineEdit>(*dialog, "apiKey")->text(), "stored-key-41");
    }

    struct Missing
    {
        const char* name;
        QString key, title;
    };
    // A key of blanks counts as missing. Each row lacks one of the two values, which shows that
    // either alone is enough to refuse the upload.
    const Missing missing[] = {
        {"no key", "", "My scan"}, {"blank key", "   ", "My scan"}, {"no title", "k-1", ""}};
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.name);
        boxes.clear();
        auto dialog = open(mesh, m.key);
        type(*dialog, "title", m.title);
        click(*dialog, "uploadButton");
        // No waiting is needed: the input is checked during the click, before anything is stored
        // or sent.
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes.last().icon, QMessageBox::Information);
        EXPECT_EQ(boxes.last().title, "Enter API key and a title");
        EXPECT_EQ(boxes.last().text, "Please enter a valid API key and a title first");
        expectEditing(*dialog);
    }
    QTest::qWait(50);
    EXPECT_EQ(keys.writeCount(), writesBefore);
    EXPECT_EQ(keys.readEntry(kKeyEntry), "stored-key-41");
    EXPECT_EQ(server.connectionCount(), 0);

    // A successful upload stores the new key, and only there.
    boxes.clear();
    server.enqueue(created());
    auto dialog = open(mesh, "new-secret-key-7f3e");
    click(*dialog, "uploadButton");
    ASSERT_TRUE(QxTest::waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(keys.readEntry(kKeyEntry), "new-secret-key-7f3e");
    EXPECT_FALSE(settingsFiles().contains("new-secret-key-7f3e"));
    EXPECT_FALSE(settingsFiles().isEmpty()); // the endpoint is there, so the right files were read
    EXPECT_FALSE(log.contains("new-secret-key-7f3e")) << log.all();
}

TEST_F(SketchFabUploadTest, ClosingTheDialogWhileTheKeychainStoresTheKeySendsNothing)
{
    // The keychain answers in a local event loop; what the user does meanwhile runs inside it.
    class WaitingStore : public MemoryCredentialStore
    {
      public:
        std::function<void()> duringWrite;
        bool writeEntry(const QString& name, const QString& secret) override
        {
            QEventLoop wait;
            QTimer::singleShot(0, &wait, [&] {
                // The action is taken out before it runs, so it happens once even if another write
                // starts while it is running.
                if (auto user = std::exchange(duringWrite, nullptr))
                    user();
                wait.quit();
            });
            wait.exec();
            // The write itself goes through after the user's action, so the key is stored although
            // the dialog was closed meanwhile. That is why one write is expected below.
            return MemoryCredentialStore::writeEntry(name, secret);
        }
    };
    using Action = std::function<void(SketchFabDialog&)>;
    const struct
    {
        const char* name;
        Action action;
    } cases[] = {
        {"Cancel", [](SketchFabDialog& d) { click(d, "cancelButton"); }},
        {"Escape", [](SketchFabDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"window closed", [](SketchFabDialog& d) { d.close(); }},
    };
    const Mesh mesh = QxTest::coloredGrid(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store comes before the scope that installs it, so it is destroyed after that scope
        // has ended. Both must exist before the dialog is created.
        WaitingStore store;
        ScopedCredentialStore useStore(store);
        const int connections = server.connectionCount();
        auto* dialog = new SketchFabDialog(&mesh, nullptr, Qt::FramelessWindowHint);
        // Starts as true so that the check below also fails if the write, and with it this probe,
        // never happens.
        bool uploadEnabledDuringWait = true;
        store.duringWrite = [&] {
            // Read before the action, which closes the dialog and so could change the button's
            // state.
            uploadEnabledDuringWait = child<QPushButton>(*dialog, "uploadButton")->isEnabled();
            c.action(*dialog);
        };
        QTimer::singleShot(0, dialog, [&] {
            QTest::keyClicks(child<QLineEdit>(*dialog, "apiKey"), "0123abcd");
            click(*dialog, "uploadButton");
        });
        bool stayedOpen = false;
        // A guard against hanging: if closing during the wait were ignored, exec() would not
        // return. The dialog is the timer's context, so deleting it in a normal run cancels the
        // timer before the captured locals are gone.
        QTimer::singleShot(10000, dialog, [&] {
            stayedOpen = true;
            dialog->uploader().cancelUpload();
            dialog->reject();
        });
        // As the panel runs it: modal until closed, then destroyed.
        EXPECT_EQ(dialog->exec(), QDialog::Rejected);
        EXPECT_FALSE(stayedOpen) << "the dialog was still open 10 s after it was closed";
        EXPECT_FALSE(uploadEnabledDuringWait) << "Upload is locked while the key is stored";
        EXPECT_FALSE(dialog->uploader().isUploading()) << "an upload started after the dialog was closed";
        EXPECT_EQ(store.writeCount(), 1);
        delete dialog;
        // Lets work still queued after the destruction run, so that a connection started late
        // would be counted below.
        QCoreApplication::processEvents();
        EXPECT_EQ(server.connectionCount(), connections);
        EXPECT_TRUE(boxes.isEmpty());
    }
}

TEST_F(SketchFabUploadTest, AnUnreachableKeychainGivesAnEmptyKeyAndAWarningWithoutIt)
{
    // No session bus answers here, whatever desktop the suite runs in.
    const QByteArray previousBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The path lies in a new temporary directory where nothing listens, so connecting to the bus
    // fails.
    const QString noBus = QString::fromStdString(QxTest::makeTempDir()) + "/no-bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + noBus.toUtf8());
    {
        KeychainCredentialStore keychain(QStringLiteral("Trellovan Dovra tests"), 3000);
        ScopedCredentialStore useKeychain(keychain);
        server.enqueue(created());
        auto dialog = open(QxTest::coloredGrid(3), QString());
        EXPECT_EQ(child<QLineEdit>(*dialog, "apiKey")->text(), "");
        QTest::keyClicks(child<QLineEdit>(*dialog, "apiKey"), "unstorable-key-93ac");
        click(*dialog, "uploadButton");
        ASSERT_TRUE(QxTest::waitUntil([&] { return !dialog->isVisible(); }));
        EXPECT_TRUE(boxes.isEmpty());
        ASSERT_EQ(server.requestCount(), 1);
        // Failing to store the key does not stop the upload: it is still posted with the form.
        EXPECT_TRUE(server.requests().first().body.contains("unstorable-key-93ac"));
    }
    if (previousBus.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", previousBus);

    int warnings = 0;
    for (const QxTest::LoggedLine& line : log.lines())
        warnings +=
            line.level == log4cxx::Level::WARN_INT && QString::fromStdString(line.text).contains("keychain");
    EXPECT_EQ(warnings, 2) << log.all(); // the read at construction and the write on upload
    EXPECT_FALSE(log.contains("unstorable-key-93ac")) << log.all();
    EXPECT_FALSE(settingsFiles().contains("unstorable-key-93ac"));
}

TEST_F(SketchFabUploadTest, HelpShowsWhereTheServiceKeepsTheKey)
{
    setSetting("sketchfab/website", "https://dashboard.example.test/?a=1&b=2");
    const Mesh mesh = QxTest::coloredGrid(3);
    auto dialog = open(mesh);
    click(*dialog, "apiHelp");
    // A QPointer turns null when the window is destroyed, which the check after closing relies on.
    QPointer<QDialog> help = dialog->findChild<QDialog*>("topWidget");
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isVisible());
    // The click has returned while the help window is still open, so it is modal without blocking
    // its caller in an event loop of its own.
    EXPECT_NE(help->windowModality(), Qt::NonModal);
    EXPECT_TRUE(help->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(help->styleSheet(), "QWidget#topWidget { border:2px solid white; }");

    const QLabel* picture = child<QLabel>(*help, "apiHelpPicture");
    EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).size(), QSize(1024, 558));
    const QLabel* text = child<QLabel>(*help, "apiHelpText");
    EXPECT_TRUE(text->openExternalLinks());
    // The address is put into HTML, so its '&' has to appear as "&amp;": "?a=1&b=2" becomes
    // "?a=1&amp;b=2".
    EXPECT_TRUE(text->text().startsWith("Goto <a href=\"https://dashboard.example.test/?a=1&amp;b=2\">"))
        << text->text().toStdString();
    EXPECT_TRUE(text->text().endsWith("you can find your private API key on the right hand side"));

    QDialogButtonBox* buttons = help->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
    // A window deleted with deleteLater() goes away only when the event loop handles it, and this
    // test does not return to one. Delivering the pending deletions here makes the next check
    // meaningful.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(help);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(urls.urls().isEmpty());
}

} // namespace
