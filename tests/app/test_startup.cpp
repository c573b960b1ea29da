// The program's start without a window: the command line, the interface language with small test
// catalogues under the application's names, the log file, the style sheet, and a refused command
// line ending the start with code 2.
#include "app/startup.h"

#include "core/logging.h"
#include "core/paths.h"
#include "core/platform.h"
#include "logcapture.h"
#include "qtmessagecapture.h"
#include "testcatalogues.h"
#include "testing.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QResource>
#include <QSettings>
#include <QTranslator>

#include <log4cxx/logmanager.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <unistd.h>

using namespace Quendrix;

namespace {

// --- Command line --------------------------------------------------------------------------------

TEST(StartUpCommandLine, OptionsSwitchesAndBarePaths)
{
    // The arguments leave out the program name: parseCommandLine takes its first element as the
    // first real argument.
    struct Case
    {
        std::vector<std::string> arguments;
        std::string workspace;
        bool nosensor, nocolor, lowrescolor;
    };
    // A bare path and both spellings of --workspace must end in the same field, and a switch may
    // stand before or after the path. The path with a blank shows that an element is taken whole,
    // not split again.
    const Case cases[] = {
        {{}, "", false, false, false},
        {{"scan.tvw"}, "scan.tvw", false, false, false},
        {{"--workspace", "/data/a b/scan.tvs"}, "/data/a b/scan.tvs", false, false, false},
        {{"--workspace=multi.tvms"}, "multi.tvms", false, false, false},
        {{"--nosensor"}, "", true, false, false},
        {{"--nocolor", "--lowrescolor"}, "", false, true, true},
        {{"--nosensor", "Fläche/scan.tvw"}, "Fläche/scan.tvw", true, false, false},
        {{"scan.tvw", "--nocolor"}, "scan.tvw", false, true, false},
    };
    for (const Case& c : cases) {
        // The joined line only labels a failure; the parser gets the vector itself.
        std::string line;
        for (const std::string& a : c.arguments)
            line += a + " ";
        SCOPED_TRACE(line);
        const CommandLine parsed = parseCommandLine(c.arguments);
        // A fatal check, since the options of a refused line say nothing worth comparing.
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.options.workspace, c.workspace);
        EXPECT_EQ(parsed.options.nosensor, c.nosensor);
        EXPECT_EQ(parsed.options.nocolor, c.nocolor);
        EXPECT_EQ(parsed.options.lowrescolor, c.lowrescolor);
    }
}

TEST(StartUpCommandLine, RefusedLinesAndTheUsageText)
{
    // Unknown switches, an option without its value, a switch given a value, and two workspaces.
    // In the fourth row a.tvw is the value of --workspace, so the bare b.tvw is one path too many.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"},      {"--workspace"}, {"first.tvw", "second.tvw"}, {"--workspace", "a.tvw", "b.tvw"},
        {"--nosensor=1"}, {"-x"},
    };
    for (const auto& arguments : refused) {
        const CommandLine parsed = parseCommandLine(arguments);
        // front() needs at least one element, so an empty line cannot join the refused table.
        EXPECT_FALSE(parsed.ok) << arguments.front();
        EXPECT_FALSE(parsed.error.empty()) << arguments.front();
    }
    // The usage text is filled for an accepted line too. Searching backwards from position 0 can
    // only match at the very start, so the result is 0 or npos.
    const std::string usage = parseCommandLine({}).usage;
    EXPECT_EQ(usage.rfind("Supported options:", 0), 0u) << usage;
    for (const char* part : {"--nosensor", "start without sensor", "--nocolor", "only use depth sensor",
                             "--lowrescolor", "use low resolution color image", "--workspace"})
        EXPECT_NE(usage.find(part), std::string::npos) << part;
}

// Each start runs in a child process whose exit status is the value startApplication returns.
// _exit passes it on without running the test program's own exit handlers.
TEST(StartUpCommandLine, ARefusedLineEndsTheStartWithCodeTwo)
{
    const std::string dataHome = QxTest::makeTempDir();
    // Set in the parent so that the child inherits it, and anything stored under the data home
    // lands in the temporary folder.
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // The pattern is searched for in the child's error output, and its order counts: the reason
    // comes first, then the usage text.
    EXPECT_EXIT(_exit(startApplication(*qApp, {QStringLiteral("--bogus")})), ::testing::ExitedWithCode(2),
                "unrecognised option '--bogus'.*Supported options:.*--nosensor");
    EXPECT_EXIT(_exit(startApplication(*qApp, {QStringLiteral("a.tvw"), QStringLiteral("b.tvw")})),
                ::testing::ExitedWithCode(2), "workspace.*Supported options:");
    unsetenv("XDG_DATA_HOME");
}

TEST(StartUpCommandLine, TheProgramLeavesQtsOwnOptionsToQt)
{
    // The real program: Qt takes "-style fusion" out before the line is read, so only the unknown
    // switch is refused.
    QProcess program;
    // A process environment replaces the inherited one completely, so it starts as a copy of the
    // system's and changes just three entries.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_DATA_HOME", QString::fromStdString(QxTest::makeTempDir()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(QxTest::makeTempDir()));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QX_PROGRAM_PATH),
                  {QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("--bogus")});
    // False also when the program could not be started, in which case the exit code below would
    // mean nothing.
    ASSERT_TRUE(program.waitForFinished(30000));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2) << errors.toStdString();
    EXPECT_TRUE(errors.contains("unrecognised option '--bogus'")) << errors.toStdString();
    // The usage text goes to the same stream, so it must not contain this word either.
    EXPECT_FALSE(errors.contains("style")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("Supported options:")) << errors.toStdString();
}

// --- Language ------------------------------------------------------------------------------------

// The test catalogues take the application's names (testcatalogues.h).
class StartUpLanguage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const QString user = QString::fromStdString(QxTest::makeTempDir());
        m_system = QString::fromStdString(QxTest::makeTempDir());
        // setPath affects only QSettings objects created later, so both scopes are redirected
        // before a test first calls userSettings().
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, user);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_system);
    }
    // All rows of a test share one settings folder, so no value means removing the key; otherwise
    // the previous row's language would still be found.
    void setUserLanguage(const std::optional<QString>& code)
    {
        QSettings settings = userSettings();
        if (code)
            settings.setValue("language", *code);
        else
            settings.remove("language");
    }
    // Returns void because ASSERT_TRUE needs it. A failure here leaves this function, not the
    // calling test.
    void setMachineLanguage(const std::optional<QString>& code)
    {
        QDir().mkpath(m_system + "/Quendrix");
        QFile file(m_system + "/Quendrix/Trellovan Dovra.conf");
        // Truncating matters when there is no code: the file is left empty and the previous row's
        // language is gone. With a code, the key goes under [General], where QSettings looks for
        // keys without a group.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (code)
            file.write("[General]\nlanguage=" + code->toUtf8() + "\n");
    }

  private:
    QxTest::ScopedTestCatalogues m_catalogues;
    // Kept because setMachineLanguage writes below it; the user's folder is reached through
    // userSettings() instead.
    QString m_system;
};

TEST_F(StartUpLanguage, UserValueMachineFallbackAndTheCataloguesLoaded)
{
    struct Case
    {
        const char* name;
        std::optional<QString> user, machine;
        QString code;
        // One text for each source: the application's catalogue, Qt's catalogue, and a text found
        // in both.
        QString testString, qtText, shared;
    };
    // translate() hands back the source text when no translator knows it, so this is what a row
    // without a catalogue expects.
    const QString untranslated = QStringLiteral("Test string");
    // "none" counts as no choice and falls through to the machine's de-de, while the unknown xx-yy
    // is still a choice: it hides de-de and leaves every text untranslated.
    const Case cases[] = {
        {"user French, offered nowhere in the dialog", QString("fr-fr"), std::nullopt, "fr-fr",
         QString::fromUtf8("Texte d'essai"), "Texte de Qt", QString::fromUtf8("Partagé (application)")},
        {"no user value, machine German", std::nullopt, QString("de-de"), "de-de", "Testtext", "Qt-Text",
         "Geteilt (Anwendung)"},
        {"user \"none\", machine German", QString("none"), QString("de-de"), "de-de", "Testtext", "Qt-Text",
         "Geteilt (Anwendung)"},
        {"user English beats machine German", QString("en-us"), QString("de-de"), "en-us", untranslated,
         "Qt text", "Shared"},
        {"user Chinese: no catalogue, skipped", QString("zh-cn"), std::nullopt, "zh-cn", untranslated,
         "Qt text", "Shared"},
        {"nothing anywhere", std::nullopt, std::nullopt, "", untranslated, "Qt text", "Shared"},
        {"an unknown code", QString("xx-yy"), QString("de-de"), "xx-yy", untranslated, "Qt text", "Shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setUserLanguage(c.user);
        setMachineLanguage(c.machine);
        EXPECT_EQ(languageCode(), c.code);

        // Both captures start before the translations are installed, so a complaint about the
        // absent Chinese catalogue would be caught. Skipping it has to be silent.
        QxTest::LogCapture log;
        QxTest::QtMessageCapture messages;
        {
            // A QTranslator removes itself from the application when destroyed, so the inner block
            // keeps one row's texts from answering in the next. Both arguments have the same type:
            // swapping them would compile but reverse which catalogue wins.
            QTranslator translator;
            QTranslator translatorQt;
            installTranslations(languageCode(), translatorQt, translator);
            EXPECT_EQ(QCoreApplication::translate("MainWindow", "Test string"), c.testString);
            EXPECT_EQ(QCoreApplication::translate("QtTest", "Qt text"), c.qtText);
            // Both catalogues have it: the application's, installed last, is asked first.
            EXPECT_EQ(QCoreApplication::translate("MainWindow", "Shared"), c.shared);
        }
        // Gone with the translators.
        EXPECT_EQ(QCoreApplication::translate("MainWindow", "Test string"), untranslated);
        EXPECT_TRUE(log.empty()) << log.all();
        EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join("\n").toStdString();
    }
}

// The two names follow different schemes: Qt's carries a locale, with the country kept only for
// Chinese, and the application's carries the language in English.
TEST(StartUpLanguageCatalogues, NamesPerCode)
{
    EXPECT_EQ(translationCatalogues("de-de").qt, ":/qt_de.qm");
    EXPECT_EQ(translationCatalogues("de-de").application, ":/German.qm");
    EXPECT_EQ(translationCatalogues("fr-fr").qt, ":/qt_fr.qm");
    EXPECT_EQ(translationCatalogues("fr-fr").application, ":/French.qm");
    EXPECT_EQ(translationCatalogues("zh-cn").qt, ":/qt_zh_CN.qm");
    EXPECT_EQ(translationCatalogues("zh-cn").application, ":/Chinese.qm");
    // The whole code has to match, case included: neither "DE-DE" nor "de" selects German.
    for (const char* other : {"en-us", "none", "", "DE-DE", "de"})
        EXPECT_TRUE(translationCatalogues(other).application.isEmpty()) << other;
}

// --- Log file and style sheet --------------------------------------------------------------------

// Logging is configured once per process: each case runs in a child.
TEST(StartUpLogging, TheLogFileIsAppendedToAfterAnEmptyLine)
{
    const std::string dataHome = QxTest::makeTempDir();
    const std::string folder = dataHome + "/Quendrix/Trellovan Dovra";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string path = folder + "/Trellovan Dovra.log";
    // An earlier entry makes appending distinguishable from starting the file afresh.
    ASSERT_TRUE(QxTest::writeFile(path, "2024-01-01 10:00:00,000 INFO  - earlier run\n"));
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // The shutdown closes the log before _exit, which runs no destructors. The empty pattern
    // accepts whatever the child prints.
    EXPECT_EXIT(
        {
            setUpLogging();
            LOG4CXX_INFO(getLogger(), "started");
            LOG4CXX_ERROR(getLogger(), "went wrong");
            log4cxx::LogManager::shutdown();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("XDG_DATA_HOME");
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3})";
    const std::string text = QxTest::readFile(path);
    // regex_match covers the whole file, so extra lines fail too. Of the two line breaks after the
    // earlier run, the first ends its line and the second is the empty line. Levels are padded to
    // five characters, hence two blanks after INFO.
    EXPECT_TRUE(std::regex_match(text, std::regex("2024-01-01 10:00:00,000 INFO  - earlier run\n\n" + stamp +
                                                  " INFO  - started\n" + stamp + " ERROR - went wrong\n")))
        << text;
}

TEST(StartUpLogging, WithoutADataFolderOnlyTheConsoleIsLogged)
{
    // A data location below a plain file cannot be created.
    const std::string blocker = QxTest::makeTempDir() + "/file";
    // A plain file in the way stops folder creation even for a user whom permissions would not
    // stop.
    ASSERT_TRUE(QxTest::writeFile(blocker, "x"));
    setenv("XDG_DATA_HOME", (blocker + "/data").c_str(), 1);
    // A failed expectation inside the child would not reach the parent, so the child reports
    // through its exit code: 0 if the default log path is empty, otherwise 1.
    EXPECT_EXIT(
        {
            setUpLogging();
            LOG4CXX_ERROR(getLogger(), "console only");
            log4cxx::LogManager::shutdown();
            _exit(defaultLogFilePath().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(blocker + "/data")));
}

TEST(StartUpStyleSheet, TheApplicationsSheetFromTheResourceTree)
{
    ASSERT_TRUE(applyStyleSheet(*qApp));
    const QString sheet = qApp->styleSheet();
    EXPECT_TRUE(sheet.contains("QMainWindow")) << sheet.left(200).toStdString();
    EXPECT_TRUE(sheet.contains("#textEditLog"));
    // The sheet belongs to the shared application object. Clearing it here lets the emptiness
    // check below show that a failed load applies nothing.
    qApp->setStyleSheet(QString());

    // Without the resource tree the default look stays.
    qxUseApplicationResources(false);
    EXPECT_FALSE(applyStyleSheet(*qApp));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // The resources serve the whole process, so later tests need them back. The two checks before
    // this are non-fatal, and a failure there still gets here.
    qxUseApplicationResources(true);
}

} // namespace
