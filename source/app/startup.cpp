/*
 * Takes the process from a bare QApplication to the end of its event loop. prepareApplication sets
 * identity, logging, command line, language, style sheet and window, in that order;
 * startApplication adds the event loop and runApplication the application object. A refused
 * command line or a failed window set-up returns early with a non-zero exit code and no window, so
 * the loop runs only for exit code 0. The translators and the window travel together in one
 * StartedApplication.
 */
#include "app/startup.h"

#include "app/mainwindow.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/platform.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTranslator>

#include <boost/program_options.hpp>

#include <iostream>
#include <memory>
#include <sstream>

namespace Quendrix {

namespace po = boost::program_options;

namespace {

const char* const kLogPattern = "%d %-5p - %m%n";

// The parser and the usage text are both built from this description, so a new option appears in
// both; parseCommandLine must still copy its value into the result.
po::options_description supportedOptions()
{
    po::options_description options("Supported options", 80, 40);
    options.add_options()("nosensor", "start without sensor")("nocolor", "only use depth sensor")(
        "lowrescolor", "use low resolution color image")("workspace", po::value<std::string>(), "workspace");
    return options;
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine result;
    const po::options_description options = supportedOptions();
    // The usage text is made before parsing, so that a refused line carries it too.
    std::ostringstream usage;
    usage << options;
    result.usage = usage.str();

    po::positional_options_description positional;
    // The -1 maps any number of bare arguments to "workspace". That option holds a single string,
    // so a second path makes the parse throw instead of replacing the first.
    positional.add("workspace", -1);
    po::variables_map values;
    try {
        po::store(po::command_line_parser(arguments).options(options).positional(positional).run(), values);
        po::notify(values);
    } catch (const std::exception& error) {
        result.error = error.what();
        return result;
    }
    result.options.nosensor = values.count("nosensor") > 0;
    result.options.nocolor = values.count("nocolor") > 0;
    result.options.lowrescolor = values.count("lowrescolor") > 0;
    // as() throws on an absent value, and here no handler would catch it, so presence is tested
    // first.
    if (values.count("workspace"))
        result.options.workspace = values["workspace"].as<std::string>();
    result.ok = true;
    return result;
}

QString languageCode()
{
    QSettings settings = userSettings();
    // The user's own value only: the machine-wide file is read as the fallback below, and only
    // for "none".
    settings.setFallbacksEnabled(false);
    // An absent key and a stored "none" take the same way to the machine-wide value. The
    // comparison is exact: "None" would be returned as a code without catalogues.
    const QString code = settings.value(QStringLiteral("language"), QStringLiteral("none")).toString();
    if (code == QLatin1String("none"))
        return machineLanguage();
    return code;
}

TranslationCatalogues translationCatalogues(const QString& code)
{
    if (code == QLatin1String("de-de"))
        return {QStringLiteral(":/qt_de.qm"), QStringLiteral(":/German.qm")};
    if (code == QLatin1String("fr-fr"))
        return {QStringLiteral(":/qt_fr.qm"), QStringLiteral(":/French.qm")};
    if (code == QLatin1String("zh-cn"))
        return {QStringLiteral(":/qt_zh_CN.qm"), QStringLiteral(":/Chinese.qm")};
    return {};
}

void installTranslations(const QString& code, QTranslator& translatorQt, QTranslator& translator)
{
    const TranslationCatalogues catalogues = translationCatalogues(code);
    if (catalogues.qt.isEmpty())
        return;
    // Qt searches the translator installed last first, so the application's texts win where both
    // catalogues hold the same one.
    if (translatorQt.load(catalogues.qt) && !QCoreApplication::installTranslator(&translatorQt))
        LOG4CXX_ERROR(getLogger(), "Could not load Qt translation");
    if (translator.load(catalogues.application) && !QCoreApplication::installTranslator(&translator))
        LOG4CXX_ERROR(getLogger(), "Could not load translation");
}

void setUpLogging()
{
    const std::string path = defaultLogFilePath();
    if (path.empty())
        initLogging(kLogPattern, false, false, "log.log");
    else
        initLogging(kLogPattern, true, false, path);
}

bool applyStyleSheet(QApplication& app)
{
    QFile file(QStringLiteral(":/Design.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    app.setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

// Defined here, where MainWindow and QTranslator are complete types: the header only declares
// them, and unique_ptr needs the full type to delete.
StartedApplication::StartedApplication() = default;
StartedApplication::StartedApplication(StartedApplication&&) noexcept = default;
StartedApplication& StartedApplication::operator=(StartedApplication&&) noexcept = default;
StartedApplication::~StartedApplication() = default;

StartedApplication prepareApplication(QApplication& app, const QStringList& arguments)
{
    StartedApplication started;
    // Qt derives default settings and per-user locations from these names, so they are set before
    // the steps that look up paths and settings.
    QCoreApplication::setOrganizationName(QString::fromUtf8(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationName));

    setUpLogging();

    std::vector<std::string> words;
    for (const QString& argument : arguments)
        words.push_back(argument.toUtf8().toStdString());
    const CommandLine commandLine = parseCommandLine(words);
    if (!commandLine.ok) {
        std::cerr << commandLine.error << "\n" << commandLine.usage << std::flush;
        started.exitCode = 2;
        return started;
    }
    const StartOptions& options = commandLine.options;

    const QString language = languageCode();
    started.translator = std::make_unique<QTranslator>();
    started.translatorQt = std::make_unique<QTranslator>();
    // Installed before the window exists, so that texts set while it is built already come out
    // translated.
    installTranslations(language, *started.translatorQt, *started.translator);

    applyStyleSheet(app);

    started.window = std::make_unique<MainWindow>(options.workspace, options.nosensor, options.nocolor,
                                                  options.lowrescolor);
    if (started.window->initFailed()) {
        started.window.reset();
        started.exitCode = 1;
        return started;
    }
    started.window->setTranslator(started.translator.get(), started.translatorQt.get());
    started.window->show();
    return started;
}

int startApplication(QApplication& app, const QStringList& arguments)
{
    // This local lives until exec returns, so the window goes after the loop but before the
    // QApplication that widgets need.
    const StartedApplication started = prepareApplication(app, arguments);
    if (started.exitCode != 0)
        return started.exitCode;
    return app.exec();
}

int runApplication(int& argc, char** argv)
{
    QApplication app(argc, argv);
    // Qt has taken its own options out of the arguments by now.
    return startApplication(app, QCoreApplication::arguments().mid(1));
}

} // namespace Quendrix
