// The API key's store through the real Secret Service: QtKeychain writes and reads the entry in a
// gnome-keyring that run_in_keyring_session.sh unlocked in a throw-away home, and nothing lands
// in a plain file. Skips, saying why, when no Secret Service answers.
#include "postprocessing/credentialstore.h"

#include "logcapture.h"
#include "testing.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace Quendrix;

namespace {

// Every file under folder except the keyrings themselves (which hold the secrets encrypted).
QByteArray plainFilesUnder(const QString& folder)
{
    QByteArray all;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QLatin1String("/keyrings/")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

TEST(Keychain, EntryRoundTripsThroughTheSecretService)
{
    if (qgetenv("QX_KEYRING_SESSION") != "1")
        GTEST_SKIP()
            << "runs only through run_in_keyring_session.sh (ctest), never against the user's own keychain";
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus: " << bus.lastError().message().toStdString();
    // The daemon may still be taking its name on the bus when the test starts on a busy machine.
    const bool registered = QxTest::waitUntil([&bus] {
        return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
    });
    if (!registered)
        GTEST_SKIP() << "no Secret Service (org.freedesktop.secrets) on the session bus";

    QxTest::LogCapture log;
    const QString entry = QStringLiteral("SketchFab_API_Keys");
    KeychainCredentialStore store;
    EXPECT_EQ(store.service(), QCoreApplication::applicationName());
    EXPECT_EQ(store.readEntry(entry), QString()); // a fresh keyring: nothing, and no warning

    ASSERT_TRUE(store.writeEntry(entry, QStringLiteral("first-key-5d2a")));
    EXPECT_EQ(store.readEntry(entry), "first-key-5d2a");
    const QString second = QString::fromUtf8("second-key-ü-8c1e");
    ASSERT_TRUE(store.writeEntry(entry, second));
    EXPECT_EQ(KeychainCredentialStore().readEntry(entry), second);
    EXPECT_EQ(KeychainCredentialStore(QStringLiteral("Another application")).readEntry(entry), QString());

    EXPECT_TRUE(log.empty()) << log.all();
    const QByteArray plain = plainFilesUnder(QDir::homePath());
    EXPECT_FALSE(plain.contains("first-key-5d2a"));
    EXPECT_FALSE(plain.contains(second.toUtf8()));
}

} // namespace
