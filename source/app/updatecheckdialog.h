#pragma once
// Once per start: asks the maker's version-check endpoint for the latest release and, when it
// is newer than the running version and the user has not asked to skip it, offers
// "Update available". Silent on every failure.

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QUrl>

#include <array>
#include <memory>

class QNetworkReply;

namespace Ui {
class UpdateCheckDialog;
}

namespace Quendrix {

class UpdateCheckDialog : public QDialog
{
    Q_OBJECT

  public:
    /// (major, minor, patch)
    using Version = std::array<int, 3>;

    /// Answers above this size, and answers that come compressed, are aborted.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;
    /// A request that moves no data for this long is given up.
    static constexpr int kTransferTimeoutMs = 30000;

    explicit UpdateCheckDialog(QWidget* parent = nullptr);
    ~UpdateCheckDialog() override;

    /// Sends the version request to the endpoint of the user setting "update/endpoint" (built-in
    /// default otherwise). False when no request was sent: no endpoint, or one that is neither
    /// https nor http to this machine.
    bool checkForUpdate();

    /// "Continue": stores the reminder choice, then accepts.
    void accept() override;

    QString downloadUrl() const { return m_downloadUrl; }
    QString latestVersion() const { return m_latestVersion; }
    bool answerReceived() const { return m_answerReceived; }

    /// The request address for an endpoint base address, or an empty address when the base is
    /// unusable or not allowed (only https, or http to a loopback address).
    static QUrl requestUrl(const QString& endpoint);
    /// Up to three "."-separated base-10 numbers; empty parts are skipped and the first part
    /// that is not a number ends the parse (it and the rest count as 0).
    static Version parseVersion(const QString& text);

  public slots:
    void onDownload();
    void requestFinished(QNetworkReply* reply);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void storeReminderChoice();
    void fillNotice();
    /// Moves what arrived into the answer; past the bound (or after one announced as larger) the
    /// request is ended.
    void readAnswer(QNetworkReply* reply);
    void refuseAnnouncedAnswer(QNetworkReply* reply);

    std::unique_ptr<Ui::UpdateCheckDialog> m_ui;
    QString m_downloadUrl;
    QString m_latestVersion;
    QString m_doNotRemindVersion;
    bool m_doNotRemind = false;
    bool m_answerReceived = false;
    bool m_noticeShown = false;
    /// The answer read so far, at most kMaxAnswerBytes.
    QByteArray m_answer;
    bool m_answerTooLarge = false;
};

} // namespace Quendrix
