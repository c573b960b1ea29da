/*
 * Makes asynchronous keychain jobs look synchronous: readEntry and writeEntry set up a job, runJob
 * waits for it in a nested event loop, and the JobResult then becomes a text or a bool. Because
 * that loop runs, other events of the thread are handled during a call. Which store callers get is
 * decided by one unlocked global pointer, which ScopedCredentialStore sets and puts back.
 */
#include "postprocessing/credentialstore.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace Quendrix {

namespace {

// Not owned; null means that credentialStore falls back to the keychain.
CredentialStore* g_installedStore = nullptr;

struct JobResult
{
    // Tells a timeout from a success: after a timeout error still has its initial NoError.
    bool answered = false;
    QKeychain::Error error = QKeychain::NoError;
    QString errorText;
    QString text;
};

// Runs the job and waits for its answer in a local event loop (libsecret answers through the
// GLib main loop, which Qt's default dispatcher runs). The job deletes itself once it ends, also
// when it ends after the wait was given up, so its results are taken inside the handler.
JobResult runJob(QKeychain::Job* job, int timeoutMs)
{
    JobResult result;
    QEventLoop loop;
    // The loop is the context object, so the connection ends with it and a late answer cannot
    // write into the result of a call that has returned.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&result, &loop](QKeychain::Job* finished) {
        result.answered = true;
        result.error = finished->error();
        result.errorText = finished->errorString();
        // The cast gives null for a write job, which has no text to fetch.
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
            result.text = read->textData();
        loop.quit();
    });
    // Bound to the loop too, so after an early answer the pending timer goes with it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->start();
    // If the job answered inside start(), its quit() came before the loop ran and had no effect;
    // exec() would then wait out the whole timeout.
    if (!result.answered)
        loop.exec();
    return result;
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(const QString& service, int timeoutMs)
    : m_service(service), m_timeoutMs(timeoutMs)
{
}

QString KeychainCredentialStore::service() const
{
    // Resolved at each call, so the application's name may be set after the store was constructed.
    return m_service.isEmpty() ? QCoreApplication::applicationName() : m_service;
}

QString KeychainCredentialStore::readEntry(const QString& name)
{
    auto* job = new QKeychain::ReadPasswordJob(service());
    job->setInsecureFallback(false);
    job->setKey(name);
    const JobResult result = runJob(job, m_timeoutMs);
    if (!result.answered) {
        LOG4CXX_WARN(getLogger(), "The keychain did not answer within "
                                      << m_timeoutMs << " ms when reading \"" << name.toStdString() << "\"");
        return {};
    }
    // An absent entry is an ordinary answer, so it is not logged.
    if (result.error == QKeychain::EntryNotFound)
        return {};
    if (result.error != QKeychain::NoError) {
        LOG4CXX_WARN(getLogger(), "Could not read \"" << name.toStdString() << "\" from the keychain: "
                                                      << result.errorText.toStdString());
        return {};
    }
    return result.text;
}

bool KeychainCredentialStore::writeEntry(const QString& name, const QString& secret)
{
    auto* job = new QKeychain::WritePasswordJob(service());
    job->setInsecureFallback(false);
    job->setKey(name);
    job->setTextData(secret);
    const JobResult result = runJob(job, m_timeoutMs);
    if (!result.answered) {
        LOG4CXX_WARN(getLogger(), "The keychain did not answer within "
                                      << m_timeoutMs << " ms when storing \"" << name.toStdString() << "\"");
        return false;
    }
    if (result.error != QKeychain::NoError) {
        LOG4CXX_WARN(getLogger(), "Could not store \"" << name.toStdString() << "\" in the keychain: "
                                                       << result.errorText.toStdString());
        return false;
    }
    return true;
}

QString MemoryCredentialStore::readEntry(const QString& name)
{
    return m_failing ? QString() : m_entries.value(name);
}

bool MemoryCredentialStore::writeEntry(const QString& name, const QString& secret)
{
    if (m_failing)
        return false;
    // Counts a replacement as well as a new entry, but not a refused write.
    ++m_writes;
    m_entries.insert(name, secret);
    return true;
}

CredentialStore& credentialStore()
{
    // Tested at each call, so a store installed after the keychain was first used still takes
    // over.
    if (g_installedStore)
        return *g_installedStore;
    static KeychainCredentialStore keychain;
    return keychain;
}

ScopedCredentialStore::ScopedCredentialStore(CredentialStore& store) : m_previous(g_installedStore)
{
    g_installedStore = &store;
}

ScopedCredentialStore::~ScopedCredentialStore()
{
    // Puts back the store of the enclosing scope, or null at the outermost one; this holds only if
    // scopes end in reverse order.
    g_installedStore = m_previous;
}

} // namespace Quendrix
