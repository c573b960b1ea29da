/*
 * Starts the running test executable a second time with a GoogleTest filter and turns the way that
 * run ended into an assertion result. The variable set for the child is the one isChildProcess
 * looks for, so a test that checks it first takes its other branch in the child instead of
 * starting a further process.
 */
#include "childprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

namespace QxTest {

bool isChildProcess()
{
    return qEnvironmentVariableIsSet(kChildProcessVariable);
}

::testing::AssertionResult passesInChildProcess(const std::string& filter,
                                                const std::vector<std::pair<QString, QString>>& environment,
                                                int timeoutMs)
{
    QProcess child;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert(QLatin1String(kChildProcessVariable), QString::fromStdString(filter));
    // Inserted last, so a given variable replaces an inherited one of the same name.
    for (const auto& variable : environment)
        variables.insert(variable.first, variable.second);
    child.setProcessEnvironment(variables);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromStdString("--gtest_filter=" + filter)});
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        // Reaps the killed child and takes in its remaining output before the message below reads
        // it.
        child.waitForFinished(5000);
        return ::testing::AssertionFailure()
               << "the child process running " << filter << " did not end within " << timeoutMs << " ms:\n"
               << child.readAll().toStdString();
    }
    const std::string output = QString::fromLocal8Bit(child.readAll()).toStdString();
    if (child.exitStatus() != QProcess::NormalExit)
        return ::testing::AssertionFailure() << "the child process crashed:\n" << output;
    if (child.exitCode() != 0)
        return ::testing::AssertionFailure()
               << "the child process ended with status " << child.exitCode() << ":\n"
               << output;
    // A filter that matches no test also ends with status 0, so only the summary line shows that
    // one ran.
    if (output.find("[  PASSED  ] 1 test") == std::string::npos)
        return ::testing::AssertionFailure() << "the child process did not pass one test:\n" << output;
    return ::testing::AssertionSuccess();
}

} // namespace QxTest
