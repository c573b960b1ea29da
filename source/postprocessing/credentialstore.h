#pragma once
// Secrets the user asked us to remember (an upload service's API key), kept in the desktop's
// keychain and nowhere else: never in the settings, never in the log.

#include <QHash>
#include <QString>

namespace Quendrix {

class CredentialStore
{
  public:
    virtual ~CredentialStore() = default;

    /// The secret stored under name; empty when there is none or the store failed.
    virtual QString readEntry(const QString& name) = 0;
    /// Replaces the secret under name; false when the store failed.
    virtual bool writeEntry(const QString& name, const QString& secret) = 0;
};

/// The Secret Service (through QtKeychain, with its insecure fallback off) under the service name
/// given, by default the application's name. Each call waits for the keychain in a local event
/// loop for at most timeoutMs; a failure is logged as a warning that never holds the secret.
class KeychainCredentialStore : public CredentialStore
{
  public:
    static constexpr int kDefaultTimeoutMs = 5000;

    explicit KeychainCredentialStore(const QString& service = QString(), int timeoutMs = kDefaultTimeoutMs);

    QString readEntry(const QString& name) override;
    bool writeEntry(const QString& name, const QString& secret) override;

    QString service() const;

  private:
    QString m_service;
    int m_timeoutMs;
};

/// Keeps the secrets in memory (tests); a failing store answers every call as a broken keychain.
class MemoryCredentialStore : public CredentialStore
{
  public:
    QString readEntry(const QString& name) override;
    bool writeEntry(const QString& name, const QString& secret) override;

    void setFailing(bool failing) { m_failing = failing; }
    bool contains(const QString& name) const { return m_entries.contains(name); }
    int writeCount() const { return m_writes; }
    QHash<QString, QString> entries() const { return m_entries; }

  private:
    QHash<QString, QString> m_entries;
    int m_writes = 0;
    bool m_failing = false;
};

/// The store the application uses: the one installed by a ScopedCredentialStore, else the
/// keychain under the application's name. GUI thread only.
CredentialStore& credentialStore();

/// Makes store the application's credential store for its lifetime (tests install a
/// MemoryCredentialStore so that no test reads or writes the user's keychain); scopes nest.
class ScopedCredentialStore
{
  public:
    explicit ScopedCredentialStore(CredentialStore& store);
    ~ScopedCredentialStore();
    ScopedCredentialStore(const ScopedCredentialStore&) = delete;
    ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

  private:
    CredentialStore* m_previous;
};

} // namespace Quendrix
