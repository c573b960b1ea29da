/*
 * Gives the test suites file, folder, polling, exception and locale helpers. File content moves as
 * raw bytes in std::string, and paths turn into QString where Qt needs them. A missing data folder
 * or unreadable file gives an empty result, not an exception, so callers check for emptiness. The
 * temporary folders and the process-wide locale are the state that outlasts a single call.
 */
#include "testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <clocale>
#include <fstream>
#include <iterator>
#include <locale>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace QxTest {

std::string sharedDataDir()
{
    QFileInfo info(QStringLiteral(QX_SHARED_DATA_DIR));
    // isDir() is false for a missing path and for a plain file, so both count as absent data.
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
    // QTemporaryDir deletes its folder when destroyed, so the static vector holds the objects
    // until the process shuts down.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path().toStdString();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> folderBytes(const std::string& dir)
{
    std::map<std::string, std::string> content;
    const QDir folder(QString::fromStdString(dir));
    // Hidden and system entries are listed too, so a stray dot file shows up in a comparison.
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        content[entry.fileName().toStdString()] =
            entry.isDir() ? std::string("<folder>") : readFile(entry.filePath().toStdString());
    return content;
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a late write error is seen by the fail() check after it.
    out.close();
    return !out.fail();
}

bool waitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 5000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
    // One more look, since the condition may have become true during the last sleep.
    return condition();
}

std::string thrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        // Exceptions not derived from std::runtime_error pass through to the caller.
        return error.what();
    }
    return "(nothing thrown)";
}

DecimalCommaLocale::DecimalCommaLocale()
{
    // A null name queries without changing; the text is copied because a later setlocale may
    // overwrite it.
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

} // namespace QxTest
