#include "core/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Quendrix {

std::string appDataLocation()
{
    // Built from the generic location, so the result does not depend on whether the
    // application object has set its names yet.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    QString folder = QDir::cleanPath(base + "/" + kOrganizationName + "/" + kApplicationName);
    if (!QDir().mkpath(folder))
        return {};
    return QDir::fromNativeSeparators(folder).toStdString();
}

QString resolvedPath(const QString& path)
{
    if (path.isEmpty())
        return path;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // QFileInfo's absolute paths are cleaned already: join by hand to keep every "..".
    QString absolute = QDir::fromNativeSeparators(path);
    if (QDir::isRelativePath(absolute))
        absolute = QDir::currentPath() + QLatin1Char('/') + absolute;
    // The rest after the deepest part that exists names nothing the system could resolve.
    for (int cut = absolute.lastIndexOf(QLatin1Char('/')); cut > 0;
         cut = absolute.lastIndexOf(QLatin1Char('/'), cut - 1)) {
        const QString existing = QFileInfo(absolute.left(cut)).canonicalFilePath();
        if (!existing.isEmpty())
            return QDir::cleanPath(existing + absolute.mid(cut));
    }
    return QDir::cleanPath(absolute);
}

QString resolvedFolderPath(const QString& path)
{
    if (path.isEmpty())
        return path;
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return resolvedPath(path);
    // path() is the text before the last "/", not cleaned.
    return QDir::cleanPath(resolvedPath(info.path()) + QLatin1Char('/') + name);
}

} // namespace Quendrix
