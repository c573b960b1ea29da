// The update check against a loopback server: which answers give the notice, what leaving it
// stores, what "Go to webpage" opens, and which endpoints are asked at all.
#include "app/updatecheckdialog.h"

#include "core/platform.h"
#include "findchild.h"
#include "httptestserver.h"
#include "qtmessagecapture.h"
#include "testing.h"
#include "urlrecorder.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace Quendrix;
using QxTest::child;
using QxTest::HttpResponse;

namespace {

QByteArray answer(const QByteArray& version, const QByteArray& url = "https://www.quendrix.com/download")
{
    // The values are inserted without any escaping, so a quote or backslash in the version or the
    // address would break the JSON.
    return "{\"success\":true,\"version\":\"" + version + "\",\"released\":\"2024-05-02\",\"url\":\"" + url +
           "\"}";
}

QByteArray gzip(const QByteArray& data)
{
    z_stream stream{};
    // 16 + window bits: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() gives the largest size the output can reach with the settings just
    // initialised, so one deflate() call with Z_FINISH is enough and no loop has to refill the
    // buffer.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    // zlib declares its input pointer non-const but doesn't write through it, so casting the
    // constness away changes nothing in the data.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    // Shrinks the buffer from the upper bound to the bytes really written; without it the tail
    // would be uninitialised.
    out.resize(int(stream.total_out));
    // Frees zlib's state after a failed run too, and the result is then an empty array.
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

QString plainText(const QString& html)
{
    // Parsing the label's HTML turns tags into formatting and entities into characters, so the
    // result is what a user reads.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText().trimmed();
}

class UpdateCheckTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Each test gets its own empty settings folder, so the user's own settings stay untouched
        // and no reminder passes from one test to the next.
        const QString folder = QString::fromStdString(QxTest::makeTempDir());
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, folder);
        // Nothing from the environment stands between the check and the loopback server.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // The endpoint can be stored once the server listens, because the address contains its
        // port.
        ASSERT_TRUE(m_server.isListening());
        setEndpoint(m_server.url().toString());
    }

    static void setEndpoint(const QString& endpoint) { userSettings().setValue("update/endpoint", endpoint); }
    static void clearReminder()
    {
        // The keys are removed and not set to false, because the tests tell a reminder that was
        // never stored from one that is stored by asking contains(). They are siblings, so
        // removing one leaves the other.
        QSettings settings = userSettings();
        settings.remove("update/doNotRemind");
        settings.remove("update/doNotRemindVersion");
    }

    // Creates the dialog as the window does, asks once and waits until the answer was handled
    // (or, for a server that stays silent, until the request arrived and a while passed).
    std::unique_ptr<UpdateCheckDialog> check(const HttpResponse& response)
    {
        // Queued before the dialog asks, so that the answer is ready when the request arrives.
        m_server.enqueue(response);
        auto dialog = std::make_unique<UpdateCheckDialog>();
        bool handled = false;
        // True means that a request was sent. A plain EXPECT is used because ASSERT can't return
        // from a function with a return value.
        EXPECT_TRUE(dialog->checkForUpdate());
        // The manager is looked up after asking, since a dialog that doesn't ask has none, as the
        // endpoint test checks.
        auto* manager = dialog->findChild<QNetworkAccessManager*>();
        EXPECT_TRUE(manager);
        // Both results belong to this one check, so whatever an earlier call left is cleared
        // first.
        m_lastError.reset();
        m_bytesDelivered = 0;
        if (manager) {
            // Connecting after the request was sent loses no signal: they arrive through the event
            // loop, which first runs in the waits below.
            QObject::connect(manager, &QNetworkAccessManager::finished, dialog.get(),
                             [&](QNetworkReply* reply) {
                                 handled = true;
                                 m_lastError = reply->error();
                             });
            // What the reply handed on, after any decoding of its own.
            if (auto* reply = manager->findChild<QNetworkReply*>())
                QObject::connect(reply, &QNetworkReply::downloadProgress, dialog.get(),
                                 [this](qint64 received, qint64) {
                                     // The signal reports the running total, not the size of the
                                     // last piece, so the largest value is kept and nothing is
                                     // added up.
                                     m_bytesDelivered = std::max(m_bytesDelivered, received);
                                 });
        }
        if (response.noAnswer) {
            // A silent server finishes no reply, so waiting for the finished signal would run into
            // the timeout. The arrival of one more request is awaited instead.
            EXPECT_TRUE(m_server.waitForRequests(m_server.requestCount() + 1));
            // Gives a dialog that wrongly shows itself without an answer the time to do so.
            QTest::qWait(300);
        } else {
            // Ten seconds is the upper limit; the wait ends as soon as the reply has finished.
            EXPECT_TRUE(QTest::qWaitFor([&] { return handled; }, 10000)) << "no answer handled";
        }
        // Lets events that the handling posted run before the caller looks at the dialog.
        QCoreApplication::processEvents();
        return dialog;
    }

    // A dialog showing the notice for 1.2.0.
    std::unique_ptr<UpdateCheckDialog> notice(const QByteArray& url = "https://www.quendrix.com/download")
    {
        // 1.2.0 is above the running 1.1.1, so the notice appears, provided no reminder for 1.2.0
        // is stored. A caller that may have stored one has to clear it first.
        auto dialog = check(HttpResponse::ok(answer("1.2.0", url)));
        EXPECT_TRUE(dialog->isVisible());
        // Clicks and keys need an exposed window. For a hidden dialog the wait would just run
        // until its timeout, so it is left out.
        if (dialog->isVisible()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        }
        return dialog;
    }

    QxTest::HttpTestServer m_server;
    QxTest::UrlRecorder m_urls;
    // Empty until a reply has finished, which keeps "no reply yet" apart from NoError.
    std::optional<QNetworkReply::NetworkError> m_lastError;
    // The largest number of bytes the reply reported in the last check.
    qint64 m_bytesDelivered = 0;
};

} // namespace

TEST_F(UpdateCheckTest, AnswersThatGiveTheNoticeAndAnswersThatDoNot)
{
    // The two sizes lie on either side of the 64 KiB bound: with the 95 bytes of JSON around the
    // padding the bodies are 102495 and 61535 bytes, against 65536.
    const QByteArray padding(100 * 1024, 'a');
    const QByteArray nearLimit(60 * 1024, 'a');
    struct Case
    {
        const char* name;
        HttpResponse response;
        bool notice;
        // Three states: no value leaves the settings without a reminder, while true and false are
        // stored explicitly.
        std::optional<bool> storedDoNotRemind = std::nullopt;
        QString storedVersion = QString();
    };
    // The running version is 1.1.1, so 1.1.2 gives the notice. "1.x.5" reads as 1.0.0 and is
    // older. A skipped version stored as an empty text acts like 0.0.0: 1.1.2 is shown, but 1.1.1
    // stays silent because it is not newer than the running one.
    const Case cases[] = {
        {"running version", HttpResponse::ok(answer("1.1.1")), false},
        {"1.x.5 is 1.0.0", HttpResponse::ok(answer("1.x.5")), false},
        {"patch above", HttpResponse::ok(answer("1.1.2")), true},
        {"two parts", HttpResponse::ok(answer("1.2")), true},
        {"one part", HttpResponse::ok(answer("2")), true},
        {"1.2.x is 1.2.0", HttpResponse::ok(answer("1.2.x")), true},
        {"empty parts dropped", HttpResponse::ok(answer("..1..2..")), true},
        {"released empty",
         HttpResponse::ok(R"({"success":true,"version":"2.0.0","released":"","url":"https://q.example/d"})"),
         false},
        {"released missing",
         HttpResponse::ok(R"({"success":true,"version":"2.0.0","url":"https://q.example/d"})"), false},
        {"url missing", HttpResponse::ok(R"({"success":true,"version":"2.0.0","released":"2024-05-02"})"),
         false},
        {"version not a text",
         HttpResponse::ok(
             R"({"success":true,"version":2,"released":"2024-05-02","url":"https://q.example/d"})"),
         false},
        {"success false",
         HttpResponse::ok(
             R"({"success":false,"version":"2.0.0","released":"2024-05-02","url":"https://q.example/d"})"),
         false},
        {"success missing",
         HttpResponse::ok(R"({"version":"2.0.0","released":"2024-05-02","url":"https://q.example/d"})"),
         false},
        {"success as text",
         HttpResponse::ok(
             R"({"success":"true","version":"2.0.0","released":"2024-05-02","url":"https://q.example/d"})"),
         false},
        {"array", HttpResponse::ok("[" + answer("2.0.0") + "]"), false},
        {"not JSON", HttpResponse::ok("<html>Service unavailable</html>", "text/html"), false},
        {"empty body", HttpResponse::ok(""), false},
        {"HTTP 404", HttpResponse::error(404, answer("2.0.0")), false},
        {"HTTP 500", HttpResponse::error(500, answer("2.0.0")), false},
        {"100 KiB answer",
         HttpResponse::ok(
             R"({"success":true,"version":"2.0.0","released":"2024-05-02","url":"https://q.example/d","pad":")" +
             padding + "\"}"),
         false},
        {"60 KiB answer",
         HttpResponse::ok(
             R"({"success":true,"version":"2.0.0","released":"2024-05-02","url":"https://q.example/d","pad":")" +
             nearLimit + "\"}"),
         true},
        {"no answer", HttpResponse::silent(), false},
        {"markup in the version", HttpResponse::ok(answer("2.0.0<b>x</b>")), true},
        // The reminder: silent up to the version the user skipped, shown again above it.
        {"skipped version", HttpResponse::ok(answer("1.2.0")), false, true, "1.2.0"},
        {"above the skipped version", HttpResponse::ok(answer("1.2.1")), true, true, "1.2.0"},
        {"below the skipped version", HttpResponse::ok(answer("1.1.5")), false, true, "1.2.0"},
        {"skipped without a version", HttpResponse::ok(answer("1.1.2")), true, true, ""},
        {"skipped without a version, running one", HttpResponse::ok(answer("1.1.1")), false, true, ""},
        {"reminder switched off again", HttpResponse::ok(answer("1.2.0")), true, false, "1.2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the settings of the test, so a reminder stored for one would silence the
        // next.
        clearReminder();
        if (c.storedDoNotRemind) {
            QSettings settings = userSettings();
            settings.setValue("update/doNotRemind", *c.storedDoNotRemind);
            settings.setValue("update/doNotRemindVersion", c.storedVersion);
        }
        // Forgets the requests of earlier cases, so that the count below belongs to this one.
        m_server.clearRequests();
        std::unique_ptr<UpdateCheckDialog> dialog = check(c.response);

        // Exactly one request, for failing answers too: a 404 or 500 is not followed by another
        // try. The assertion also guards the access to the first element.
        ASSERT_EQ(m_server.requestCount(), 1);
        const QxTest::HttpRequest request = m_server.requests()[0];
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/v1/latestVersionDovra.php");
        EXPECT_TRUE(request.body.isEmpty());
        EXPECT_EQ(request.header("host"), "127.0.0.1:" + QByteArray::number(m_server.port()));

        EXPECT_EQ(dialog->isVisible(), c.notice);
        if (c.notice) {
            // The expected version is read back from the body just sent, so it follows the case.
            // For "2.0.0<b>x</b>" the plain text must still show the tags, which means that the
            // label has to escape them and not render them.
            const QJsonValue version = QJsonDocument::fromJson(c.response.body).object().value("version");
            EXPECT_EQ(plainText(child<QLabel>(*dialog, "label")->text()),
                      "Trellovan version " + version.toString() + " is now available for download.");
            EXPECT_EQ(dialog->windowTitle(), "Update available");
            EXPECT_TRUE(dialog->isModal());
            EXPECT_FALSE(dialog->isSizeGripEnabled());
            EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "fixed to its size hint";
            EXPECT_EQ(dialog->latestVersion(), version.toString());
            EXPECT_FALSE(dialog->downloadUrl().isEmpty());
        } else {
            // The label exists without a notice too, but stays empty.
            EXPECT_TRUE(child<QLabel>(*dialog, "label")->text().isEmpty());
        }
        EXPECT_TRUE(m_urls.urls().isEmpty());
        // Merely asking never changes the reminder.
        EXPECT_EQ(userSettings().contains("update/doNotRemind"), c.storedDoNotRemind.has_value());
    }
}

TEST_F(UpdateCheckTest, OversizedAnswersAreCutOffWhileArriving)
{
    const QByteArray json =
        R"({"success":true,"version":"2.0.0","released":"2024-05-02","url":"https://q.example/d","pad":")" +
        QByteArray(100 * 1024, 'a') + "\"}";
    // Announced as far larger than it is: the size alone ends the transfer.
    HttpResponse announced = HttpResponse::ok(json);
    // Announces 104857600 bytes, while the body really holds 102495.
    announced.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(100 * 1024 * 1024)));
    // The server then holds the connection as if more were coming: closed early, the transport
    // would report an end of its own that races the client's.
    announced.stallAfterBodyBytes = int(json.size());
    // No announced size, the answer in blocks each below the bound (40000 + 40000 + the rest):
    // the transfer ends once more than 64 KiB have arrived.
    QByteArray blocks;
    // The 102495 bytes are cut into 40000, 40000 and 22495. The first block stays below 65536 and
    // the second brings the total to 80000, so the bound is passed there.
    for (int start = 0; start < json.size(); start += 40000) {
        const QByteArray block = json.mid(start, 40000);
        // HTTP's chunked form: the size in hexadecimal, a line end, the data and another line end.
        // 40000 is written as "9c40", and a chunk of size 0 closes the body.
        blocks += QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n";
    }
    HttpResponse chunked = HttpResponse::ok(blocks + "0\r\n\r\n");
    chunked.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
    // One chunk of gzip, itself below the bound, that inflates past 64 MiB; the last chunk never
    // comes. Left to itself, Qt asks for gzip and inflates such a chunk before any size is seen.
    const QByteArray bomb = gzip(
        R"({"success":true,"version":"2.0.0","released":"2024-05-02","url":"https://q.example/d","pad":")" +
        QByteArray(64 * 1024 * 1024, 'a') + "\"}");
    ASSERT_FALSE(bomb.isEmpty());
    // If the compressed chunk were larger than the bound, the bytes on the wire alone would end
    // the transfer and the case would show nothing about inflating.
    ASSERT_LT(bomb.size(), UpdateCheckDialog::kMaxAnswerBytes);
    const QByteArray bombChunk = QByteArray::number(bomb.size(), 16) + "\r\n" + bomb + "\r\n";
    HttpResponse compressed = HttpResponse::ok(bombChunk + "0\r\n\r\n");
    compressed.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
    compressed.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    // Stops just after the first chunk, before the closing one, so the transfer can't end as a
    // complete answer.
    compressed.stallAfterBodyBytes = int(bombChunk.size());
    const struct
    {
        const char* name;
        HttpResponse response;
    } cases[] = {{"announced", announced}, {"in blocks", chunked}, {"compressed", compressed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures the messages of this case alone, since a new object is made in each pass.
        QxTest::QtMessageCapture messages;
        m_server.clearRequests();
        std::unique_ptr<UpdateCheckDialog> dialog = check(c.response);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(dialog->answerReceived());
        // Must hold before the value is read; it is empty if no reply finished.
        ASSERT_TRUE(m_lastError.has_value());
        // This error is what aborting a reply gives, so it shows that the client ended the
        // transfer and the server did not close it.
        EXPECT_EQ(*m_lastError, QNetworkReply::OperationCanceledError);
        // The answer is asked for uncompressed, and nothing beyond what came over the wire is
        // handed on.
        ASSERT_EQ(m_server.requestCount(), 1);
        // Qt inflates by itself only while it sets this header on its own; a request that sets it
        // turns that off.
        EXPECT_EQ(m_server.requests()[0].header("accept-encoding").toStdString(), "identity");
        // In the compressed case, inflated data would run to about 64 MiB and far exceed the
        // length of the body.
        EXPECT_LE(m_bytesDelivered, c.response.body.size());
        // The reply is ended once, quietly.
        QCoreApplication::processEvents();
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join('\n').toStdString();
    }

    // A small answer that still comes compressed is not ours either, though it would inflate to
    // one that gives the notice.
    HttpResponse small = HttpResponse::ok(gzip(answer("2.0.0")));
    // The body is far below the bound, so here the refusal depends on the encoding and not on the
    // size.
    small.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    std::unique_ptr<UpdateCheckDialog> dialog = check(small);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->answerReceived());
}

TEST_F(UpdateCheckTest, LeavingTheNoticeStoresTheReminderOnlyWhenTickedAndNotOnEscape)
{
    using Leave = std::function<void(UpdateCheckDialog&)>;
    struct Case
    {
        const char* name;
        bool tick;
        Leave leave;
        bool stored;
        bool opened;
    };
    // The buttons are found by their object names; "pushButton_2" is the one captioned "Continue",
    // as the end of this test checks.
    const Leave continueButton = [](UpdateCheckDialog& d) {
        QTest::mouseClick(d.findChild<QPushButton*>("pushButton_2"), Qt::LeftButton);
    };
    // close() takes the same way through the dialog as the button in the window's title bar.
    const Leave closeButton = [](UpdateCheckDialog& d) { d.close(); };
    // QDialog answers Escape with reject() and not with close(), so this way of leaving needs a
    // case of its own.
    const Leave escape = [](UpdateCheckDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); };
    const Leave webpage = [](UpdateCheckDialog& d) {
        QTest::mouseClick(d.findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    };
    // The tick decides for Continue, the close button and the webpage button alike. Escape drops
    // it: ticked and left with Escape, nothing is stored.
    const Case cases[] = {
        {"Continue, unticked", false, continueButton, false, false},
        {"Continue, ticked", true, continueButton, true, false},
        {"close button, unticked", false, closeButton, false, false},
        {"close button, ticked", true, closeButton, true, false},
        {"Escape, ticked", true, escape, false, false},
        {"Go to webpage, unticked", false, webpage, false, true},
        {"Go to webpage, ticked", true, webpage, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed before each notice: once a ticked case has stored 1.2.0, the same version would
        // not be shown again.
        clearReminder();
        m_urls.clear();
        std::unique_ptr<UpdateCheckDialog> dialog = notice();
        ASSERT_TRUE(dialog->isVisible());
        auto* box = child<QCheckBox>(*dialog, "checkBoxDontRemind");
        // A new dialog starts unticked, so a single click below is enough to tick the box.
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(box->text(), "Don't remind me again");
        if (c.tick)
            QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(box->isChecked(), c.tick);

        c.leave(*dialog);
        EXPECT_FALSE(dialog->isVisible());
        QSettings settings = userSettings();
        EXPECT_EQ(settings.contains("update/doNotRemind"), c.stored);
        // Both keys are written together or not at all.
        EXPECT_EQ(settings.contains("update/doNotRemindVersion"), c.stored);
        if (c.stored) {
            EXPECT_TRUE(settings.value("update/doNotRemind").toBool());
            // The version stored is the one offered, 1.2.0, not the running 1.1.1, so the notice
            // returns with the next version above it.
            EXPECT_EQ(settings.value("update/doNotRemindVersion").toString(), "1.2.0");
        }
        EXPECT_EQ(m_urls.urls().size(), c.opened ? 1 : 0);
    }

    // Form: captions, default button and tab order.
    clearReminder();
    // The reminder was cleared just before, as the last case of the table left one behind that
    // would keep this notice hidden.
    std::unique_ptr<UpdateCheckDialog> dialog = notice();
    auto* webpageButton = child<QPushButton>(*dialog, "pushButton");
    EXPECT_EQ(webpageButton->text(), "Go to webpage");
    EXPECT_TRUE(webpageButton->isDefault());
    EXPECT_EQ(child<QPushButton>(*dialog, "pushButton_2")->text(), "Continue");
    // The next widget in the focus chain is the one that Tab reaches from the check box.
    EXPECT_EQ(child<QCheckBox>(*dialog, "checkBoxDontRemind")->nextInFocusChain(), webpageButton);
}

TEST_F(UpdateCheckTest, GoToWebpageOpensOnlyHttpsAddresses)
{
    struct Case
    {
        QByteArray url;
        bool opened;
    };
    const Case cases[] = {
        {"https://www.quendrix.com/download/trellovan-dovra?from=1.1.1", true},
        {"HTTPS://www.quendrix.com/d", true},
        {"file:///etc/passwd", false},
        {"file:///usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"http://www.quendrix.com/download", false},
        {"ftp://www.quendrix.com/setup.bin", false},
        {"https://", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        m_urls.clear();
        // No case ticks the box, so no reminder is stored and the notice appears again in each
        // pass without clearing.
        std::unique_ptr<UpdateCheckDialog> dialog = notice(c.url);
        // The notice appears for an address that will not be opened, too: the address has no say
        // in whether the user hears of the version.
        ASSERT_TRUE(dialog->isVisible());
        QTest::mouseClick(child<QPushButton>(*dialog, "pushButton"), Qt::LeftButton);
        EXPECT_FALSE(dialog->isVisible()) << "Go to webpage always closes the notice";
        // Asserted, not just expected, because the first element is read next.
        ASSERT_EQ(m_urls.urls().size(), c.opened ? 1 : 0);
        if (c.opened) {
            EXPECT_EQ(m_urls.urls()[0], QUrl(QString::fromLatin1(c.url)));
        }
    }
}

TEST_F(UpdateCheckTest, OnlyHttpsOrLoopbackEndpointsAreAsked)
{
    const QString port = QString::number(m_server.port());
    struct Case
    {
        QString endpoint;
        QString request; // empty: no request
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"https://updates.quendrix.com", "https://updates.quendrix.com/v1/latestVersionDovra.php"},
        {"https://updates.quendrix.com/api/", "https://updates.quendrix.com/api/v1/latestVersionDovra.php"},
        {"https://updates.quendrix.com/api?x=1#y",
         "https://updates.quendrix.com/api/v1/latestVersionDovra.php"},
        {"http://updates.quendrix.com", ""},
        {"http://203.0.113.7:" + port, ""},
        {"http://127.0.0.1.quendrix.com", ""},
        {"http://127.0.0.1:" + port, "http://127.0.0.1:" + port + "/v1/latestVersionDovra.php"},
        {"http://127.0.0.2:" + port + "/base/",
         "http://127.0.0.2:" + port + "/base/v1/latestVersionDovra.php"},
        {"http://[::1]:" + port, "http://[::1]:" + port + "/v1/latestVersionDovra.php"},
        {"http://localhost:" + port, "http://localhost:" + port + "/v1/latestVersionDovra.php"},
        {"ftp://127.0.0.1:" + port, ""},
        {"file:///tmp/version.json", ""},
        {"127.0.0.1:" + port, ""},
        {"https:///v1", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateCheckDialog::requestUrl(c.endpoint).toString(), c.request)
            << c.endpoint.toStdString();

    // Live: an empty endpoint and plain http to another machine send nothing at all.
    for (const QString& endpoint : {QString(), QString("http://203.0.113.7:" + port)}) {
        setEndpoint(endpoint);
        UpdateCheckDialog dialog;
        EXPECT_FALSE(dialog.checkForUpdate()) << endpoint.toStdString();
        // The refusal comes before any network object is made, so there is nothing that could send
        // later.
        EXPECT_FALSE(dialog.findChild<QNetworkAccessManager*>());
    }
    // Without a user setting the built-in default (empty in test builds) applies.
    userSettings().remove("update/endpoint");
    {
        UpdateCheckDialog dialog;
        EXPECT_FALSE(dialog.checkForUpdate());
    }
    // Leaves time for a stray request to arrive, as the count would otherwise be zero simply
    // because it was read too early.
    QTest::qWait(100);
    EXPECT_EQ(m_server.requestCount(), 0);

    // A base path is kept.
    setEndpoint(m_server.url("/base/").toString());
    // Set as the default answer and not queued, since this part calls the dialog directly and not
    // through check(). 1.1.1 is the running version, so no notice opens.
    m_server.setDefaultResponse(HttpResponse::ok(answer("1.1.1")));
    UpdateCheckDialog dialog;
    EXPECT_TRUE(dialog.checkForUpdate());
    // The count was zero up to here, so the first request is the one just sent.
    ASSERT_TRUE(m_server.waitForRequests(1));
    EXPECT_EQ(m_server.requests()[0].target, "/base/v1/latestVersionDovra.php");
}

TEST(UpdateCheckVersion, ParsesUpToThreeNumbers)
{
    using V = UpdateCheckDialog::Version;
    struct Case
    {
        const char* text;
        V version;
    };
    // Reading stops at the first part that is not a number: "1.x.5" gives 1.0.0 and not 1.0.5.
    // Empty parts are passed over, so "..1..2.." gives 1.2.0, missing parts count as zero, and a
    // fourth part is ignored.
    const Case cases[] = {
        {"1.1.1", {1, 1, 1}},
        {"1.2", {1, 2, 0}},
        {"2", {2, 0, 0}},
        {"1.x.5", {1, 0, 0}},
        {"1.2.x", {1, 2, 0}},
        {"..1..2..", {1, 2, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"", {0, 0, 0}},
        {"x", {0, 0, 0}},
        {"10.20.30", {10, 20, 30}},
        {"2.0.0<b>x</b>", {2, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateCheckDialog::parseVersion(c.text), c.version) << c.text;
}
