#include "testing.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <clocale>
#include <locale>
#include <memory>
#include <vector>

namespace QxTest {

std::string sharedDataDir()
{
    QFileInfo info(QStringLiteral(QX_SHARED_DATA_DIR));
    if (!info.isDir())
        return {};
    return info.absoluteFilePath().toStdString();
}

std::string sharedDataPath(const std::string& relative)
{
    std::string dir = sharedDataDir();
    if (dir.empty())
        return {};
    std::string path = dir + "/" + relative;
    if (!QFileInfo::exists(QString::fromStdString(path)))
        return {};
    return path;
}

std::string makeTempDir()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path().toStdString();
}

DecimalCommaLocale::DecimalCommaLocale()
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    m_previousC = previous ? previous : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            try {
                std::locale::global(std::locale(name));
            } catch (...) {
            }
            m_available = true;
            return;
        }
    }
}

DecimalCommaLocale::~DecimalCommaLocale()
{
    std::setlocale(LC_ALL, m_previousC.c_str());
    std::locale::global(std::locale::classic());
}

}  // namespace QxTest
