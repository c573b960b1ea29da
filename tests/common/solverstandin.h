#pragma once
// A stand-in for the Poisson solver's program while the object lives: a script that crashes as the
// solver library can, a given number of times, and then hands over to the real program; or that
// answers nothing at all. Counts its starts and notes the descriptors it was given.

#include "mesh/poissonprocess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace QxTest {

class SolverStandIn
{
  public:
    enum class Then {
        Solve,   ///< after the crashes, the real program
        Nothing, ///< after the crashes, exit 0 without a word
    };

    /// crashes: the first so many starts die of a segmentation fault (-1: every start).
    SolverStandIn(int crashes, Then then) : m_real(Quendrix::poissonSolverProgram())
    {
        const QString script = m_folder.filePath("solver");
        const QString starts = m_folder.filePath("starts");
        const QString descriptors = m_folder.filePath("descriptors");
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return;
        const std::string text = "#!/bin/sh\n"
                                 "echo started >> '" +
                                 starts.toStdString() +
                                 "'\n"
                                 "ls -l /proc/$$/fd > '" +
                                 descriptors.toStdString() +
                                 "'\n"
                                 "n=$(wc -l < '" +
                                 starts.toStdString() +
                                 "')\n"
                                 "if [ " +
                                 std::to_string(crashes) + " -lt 0 ] || [ \"$n\" -le " +
                                 std::to_string(crashes) +
                                 " ]; then\n"
                                 "  ulimit -c 0\n"
                                 "  kill -SEGV $$\n"
                                 "fi\n" +
                                 (then == Then::Solve ? "exec '" + m_real + "'\n" : std::string("exit 0\n"));
        file.write(text.c_str());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_script = script.toStdString();
        m_starts = starts;
        m_descriptors = descriptors;
        Quendrix::setPoissonSolverProgram(m_script);
    }

    /// A program that is not there.
    SolverStandIn() : m_real(Quendrix::poissonSolverProgram())
    {
        Quendrix::setPoissonSolverProgram(m_folder.filePath("absent").toStdString());
    }

    /// The program named before comes back.
    ~SolverStandIn() { Quendrix::setPoissonSolverProgram(m_real); }
    SolverStandIn(const SolverStandIn&) = delete;
    SolverStandIn& operator=(const SolverStandIn&) = delete;

    /// The real program was found to hand over to.
    bool ready() const { return m_folder.isValid() && !m_real.empty(); }
    /// The stand-in's path.
    const std::string& script() const { return m_script; }
    /// How often the stand-in was started.
    int starts() const
    {
        QFile file(m_starts);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    /// The descriptors its last start held, as `ls -l /proc/PID/fd` lists them.
    QString descriptors() const
    {
        QFile file(m_descriptors);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

  private:
    QTemporaryDir m_folder;
    std::string m_real;
    std::string m_script;
    QString m_starts;
    QString m_descriptors;
};

} // namespace QxTest
