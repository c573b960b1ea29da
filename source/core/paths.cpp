#include "core/paths.h"

#include <QDir>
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

} // namespace Quendrix
