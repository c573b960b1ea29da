#pragma once
// The process's working folder moved for the lifetime of a test object, as when the application is
// started from another folder.

#include <QDir>
#include <QString>

namespace QxTest {

class ScopedWorkingFolder
{
  public:
    explicit ScopedWorkingFolder(const QString& folder)
        : m_previous(QDir::currentPath()), m_moved(QDir::setCurrent(folder))
    {
    }
    ~ScopedWorkingFolder() { QDir::setCurrent(m_previous); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

    /// The working folder is the one asked for.
    bool moved() const { return m_moved; }

  private:
    QString m_previous;
    bool m_moved;
};

} // namespace QxTest
