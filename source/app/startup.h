#pragma once
// The program's start: application identity, logging, command line, user-interface language,
// style sheet, the main window and the event loop. main() only calls runApplication; tests call
// startApplication on their own application object, and the steps one by one.

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QApplication;
class QTranslator;

namespace Quendrix {

class MainWindow;

/// What the command line asks of the main window.
struct StartOptions
{
    std::string workspace; ///< UTF-8 path of a workspace or sequence; empty when none was named
    bool nosensor = false;
    bool nocolor = false;
    bool lowrescolor = false;
};

struct CommandLine
{
    bool ok = false;
    StartOptions options;
    std::string error; ///< why the arguments were refused (empty when ok)
    std::string usage; ///< the "Supported options" text
};

/// Reads the arguments that follow the program name (Qt's own already taken out): the switches
/// "--nosensor", "--nocolor", "--lowrescolor" and "--workspace <path>", which every bare argument
/// also gives. An unknown option, a missing or extra value, or two paths refuse the whole line.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// The interface language: the user setting "language" (the user's store alone, "none" when
/// absent), or the machine-wide value when that is exactly "none".
QString languageCode();

struct TranslationCatalogues
{
    QString qt;          ///< Qt's own texts, installed first
    QString application; ///< the application's texts
};

/// The catalogues of a language code ("de-de", "fr-fr", "zh-cn"); empty for every other code.
TranslationCatalogues translationCatalogues(const QString& code);

/// Loads the code's catalogues into the translators and installs them on the application, Qt's
/// first. A catalogue that does not load is skipped without a word; one the application refuses
/// is logged.
void installTranslations(const QString& code, QTranslator& translatorQt, QTranslator& translator);

/// Console logging, and appending to the log file when the per-user folder is known.
void setUpLogging();

/// Makes ":/Design.qss" the application's style sheet; false (default look) when it cannot be read.
bool applyStyleSheet(QApplication& app);

/// What the start-up made before the event loop runs. Members go in the reverse order of their
/// making: the window, then Qt's translator, then the application's.
struct StartedApplication
{
    StartedApplication();
    StartedApplication(StartedApplication&&) noexcept;
    StartedApplication& operator=(StartedApplication&&) noexcept;
    ~StartedApplication();

    /// 0 with a shown window; 2 for a refused command line, 1 when the window's set-up failed
    /// (no window then).
    int exitCode = 0;
    std::unique_ptr<QTranslator> translator;   ///< the application's texts
    std::unique_ptr<QTranslator> translatorQt; ///< Qt's own texts
    std::unique_ptr<MainWindow> window;
};

/// Everything after the application object exists up to the shown window: identity, logging,
/// command line, language, style sheet, the window with the translators handed over.
StartedApplication prepareApplication(QApplication& app, const QStringList& arguments);

/// Everything after the application object exists, up to the end of the event loop; returns the
/// exit code: 2 for a refused command line (reported on standard error, no window), 1 when the
/// window's user-interface set-up failed (no window shown), else the event loop's.
int startApplication(QApplication& app, const QStringList& arguments);

/// The program: the application object from the process arguments, then startApplication.
int runApplication(int& argc, char** argv);

} // namespace Quendrix
