#pragma once
// The application's settings in a fresh temporary folder for the lifetime of a test object.

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace QxTest {

/// The application's settings (user and system scope, native and INI format) live in a fresh
/// temporary folder while this object lives.
class ScopedSettingsFolder
{
  public:
    ScopedSettingsFolder()
    {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, m_folder.path());
    }
    ~ScopedSettingsFolder()
    {
        // Later settings must not reach the folder being deleted.
        const QString gone = m_folder.path() + "/gone";
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, gone);
    }
    ScopedSettingsFolder(const ScopedSettingsFolder&) = delete;
    ScopedSettingsFolder& operator=(const ScopedSettingsFolder&) = delete;

    QString path() const { return m_folder.path(); }

    /// Writes one user setting of the application.
    static void set(const QString& key, const QVariant& value)
    {
        QSettings settings;
        settings.setValue(key, value);
        settings.sync();
    }

  private:
    QTemporaryDir m_folder;
};

} // namespace QxTest
