#include "app/sequencetempfolder.h"

#include "core/logging.h"
#include "core/paths.h"
#include "core/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace Quendrix {

namespace {

const char* const kSettingKey = "sequenceTempLocation";

bool makeFolder(const QString& folder)
{
    return !folder.isEmpty() && QDir().mkpath(folder) && QFileInfo(folder).isDir();
}

} // namespace

QString sequenceTempFolder(const QString& defaultFolder)
{
    if (defaultFolder.isEmpty())
        return {};
    QSettings settings = userSettings();
    const QString chosen = settings.value(QString::fromLatin1(kSettingKey), defaultFolder).toString();
    // Made and used as the system reaches it: making folders cleans "link/.." to the link's own
    // folder, where the system goes to its target's.
    if (const QString folder = resolvedPath(chosen); makeFolder(folder))
        return folder;
    LOG4CXX_WARN(getLogger(), "The folder for temporary sequences " << chosen.toStdString()
                                                                    << " cannot be made; using "
                                                                    << defaultFolder.toStdString());
    settings.setValue(QString::fromLatin1(kSettingKey), defaultFolder);
    if (makeFolder(defaultFolder))
        return QDir::fromNativeSeparators(QDir::cleanPath(defaultFolder));
    return {};
}

} // namespace Quendrix
