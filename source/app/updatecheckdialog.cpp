#include "app/updatecheckdialog.h"

#include "app/version.h"
#include "core/platform.h"
#include "core/webaddress.h"
#include "ui_updatecheckdialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSettings>

#ifndef QX_UPDATE_ENDPOINT
#define QX_UPDATE_ENDPOINT ""
#endif

namespace Quendrix {

namespace {

const char* const kEndpointKey = "update/endpoint";
const char* const kDoNotRemindKey = "update/doNotRemind";
const char* const kDoNotRemindVersionKey = "update/doNotRemindVersion";
const char* const kRequestPath = "/v1/latestVersionDovra.php";

} // namespace

UpdateCheckDialog::UpdateCheckDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::UpdateCheckDialog>())
{
    m_ui->setupUi(this);
    setSizeGripEnabled(false);
    setModal(true);
    QSettings settings = userSettings();
    m_doNotRemindVersion = settings.value(QLatin1String(kDoNotRemindVersionKey), QString()).toString();
    m_doNotRemind = settings.value(QLatin1String(kDoNotRemindKey), false).toBool();
}

UpdateCheckDialog::~UpdateCheckDialog() = default;

QUrl UpdateCheckDialog::requestUrl(const QString& endpoint)
{
    return serviceRequestUrl(endpoint, QLatin1String(kRequestPath));
}

UpdateCheckDialog::Version UpdateCheckDialog::parseVersion(const QString& text)
{
    Version version{0, 0, 0};
    const QStringList parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        const int value = parts[i].toInt(&ok, 10);
        if (!ok)
            break;
        version[std::size_t(i)] = value;
    }
    return version;
}

bool UpdateCheckDialog::checkForUpdate()
{
    const QString endpoint =
        userSettings().value(QLatin1String(kEndpointKey), QStringLiteral(QX_UPDATE_ENDPOINT)).toString();
    const QUrl url = requestUrl(endpoint);
    if (url.isEmpty())
        return false;

    auto* manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &UpdateCheckDialog::requestFinished);
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    // Left to itself, Qt asks for gzip and inflates whatever arrives before anything here can
    // count it; a small compressed answer can inflate to gigabytes.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = manager->get(request);
    // The answer is a few hundred bytes; a bigger one is not ours and is not read into memory:
    // what arrives is taken out at once, and the transfer ends as soon as its announced or its
    // received size passes the bound. Qt's own buffer stays small and never holds back the rest.
    // An answer that comes encoded all the same is not ours either.
    m_answer.clear();
    m_answerTooLarge = false;
    reply->setReadBufferSize(kMaxAnswerBytes + 1);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > kMaxAnswerBytes ||
            reply->hasRawHeader("Content-Encoding"))
            refuseAnnouncedAnswer(reply);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readAnswer(reply); });
    return true;
}

void UpdateCheckDialog::requestFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    auto release = qScopeGuard([reply] { reply->deleteLater(); });
    if (reply->error() != QNetworkReply::NoError)
        return;
    readAnswer(reply);
    if (m_answerTooLarge)
        return;
    const QByteArray body = std::move(m_answer);
    m_answer.clear();

    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull() || !document.isObject())
        return;
    const QJsonObject answer = document.object();
    if (!answer.value(QLatin1String("success")).toBool(false))
        return;
    const QString version = answer.value(QLatin1String("version")).toString();
    const QString released = answer.value(QLatin1String("released")).toString();
    const QString url = answer.value(QLatin1String("url")).toString();
    if (version.isEmpty() || released.isEmpty() || url.isEmpty())
        return;

    m_latestVersion = version;
    m_answerReceived = true;
    const Version latest = parseVersion(version);
    const Version skipped = parseVersion(m_doNotRemindVersion);
    const Version running = parseVersion(QString::fromLatin1(kApplicationVersion));
    const bool wanted = !m_doNotRemind || latest > skipped;
    if (!wanted || !(latest > running))
        return;

    m_downloadUrl = url;
    m_noticeShown = true;
    fillNotice();
    setFixedSize(sizeHint());
    show();
}

void UpdateCheckDialog::readAnswer(QNetworkReply* reply)
{
    if (!reply->isOpen())
        return;
    if (!m_answerTooLarge) {
        m_answer += reply->readAll();
        if (m_answer.size() <= kMaxAnswerBytes)
            return;
        m_answerTooLarge = true;
        m_answer.clear();
    }
    reply->abort();
    // What the transfer had posted to the reply before the abort (a closed connection's error)
    // would report a second end.
    QCoreApplication::removePostedEvents(reply, QEvent::MetaCall);
}

void UpdateCheckDialog::refuseAnnouncedAnswer(QNetworkReply* reply)
{
    m_answerTooLarge = true;
    m_answer.clear();
    // Aborted inside its metaDataChanged, the reply would go on to report an error of its own:
    // the first arriving data ends it, or else the event loop.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void UpdateCheckDialog::fillNotice()
{
    // The version comes from the network: shown as text, never as markup.
    m_ui->label->setText(
        tr("<html><body><p>Trellovan version %1 is now available for download.<br></p></body></html>")
            .arg(m_latestVersion.toHtmlEscaped()));
}

void UpdateCheckDialog::onDownload()
{
    // Only a web page is opened: a "file:" or other address from the network is not followed.
    const QUrl url(m_downloadUrl, QUrl::StrictMode);
    if (url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        !url.host().isEmpty())
        openAddress(url);
    close();
}

void UpdateCheckDialog::accept()
{
    storeReminderChoice();
    QDialog::accept();
}

void UpdateCheckDialog::closeEvent(QCloseEvent* event)
{
    storeReminderChoice();
    event->accept();
}

void UpdateCheckDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        if (m_noticeShown)
            fillNotice();
    }
    QDialog::changeEvent(event);
}

void UpdateCheckDialog::storeReminderChoice()
{
    if (!m_ui->checkBoxDontRemind->isChecked() || !m_answerReceived)
        return;
    QSettings settings = userSettings();
    settings.setValue(QLatin1String(kDoNotRemindKey), true);
    settings.setValue(QLatin1String(kDoNotRemindVersionKey), m_latestVersion);
}

} // namespace Quendrix
