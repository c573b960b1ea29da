#pragma once
// Small helpers shared by the test suites.
#include <QString>

#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace QxTest {

/// Folder of the optional shared test data, or an empty string when it is absent.
std::string sharedDataDir();

/// Path of an item inside the shared test data; empty when the data folder is absent.
std::string sharedDataPath(const std::string& relative);

/// A fresh empty temporary folder that lives until the process ends.
std::string makeTempDir();

/// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

/// Replaces the file with the bytes; false when it cannot be written.
bool writeFile(const std::string& path, const std::string& bytes);

/// Every entry of the folder by name with its bytes ("<folder>" for a folder): a folder that
/// must stay as it was is compared with what it held before.
std::map<std::string, std::string> folderBytes(const std::string& dir);

/// Polls condition every 2 ms (processing Qt events between polls) for at most about ten seconds;
/// a guard against hangs, not a timing. Returns the last answer.
bool waitUntil(const std::function<bool()>& condition);

/// The text of the runtime error that action throws, or "(nothing thrown)".
std::string thrownText(const std::function<void()>& action);

/// Makes the numeric C and C++ locales use a decimal comma for the lifetime of the object,
/// when such a locale is installed; available() tells whether it was.
class DecimalCommaLocale
{
  public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    bool available() const { return m_available; }

  private:
    bool m_available = false;
    std::string m_previousC;
};

} // namespace QxTest

/// GoogleTest shows a QString in a failed expectation as its text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

/// Skips the current test when the shared test data (or one item of it) is absent.
#define QX_REQUIRE_SHARED_DATA(relative)                                                                     \
    do {                                                                                                     \
        if (QxTest::sharedDataPath(relative).empty())                                                        \
            GTEST_SKIP() << "shared test data not found: " << (relative);                                    \
    } while (0)
