#include "mesh/poissonprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

extern char** environ;

namespace Quendrix {

namespace {

const char programName[] = "trellovan-dovra-poisson";
// The descriptor the program reads its socket from.
const int connection = 3;

std::mutex& programMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& programOverride()
{
    static std::string path;
    return path;
}

bool executable(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

std::string besideThisProgram()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    const std::string self(path, size_t(length));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string() : self.substr(0, slash + 1) + programName;
}

std::string describeEnd(int status)
{
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = ::strsignal(signal);
        return "was killed by signal " + std::to_string(signal) +
               (name ? std::string(" (") + name + ")" : "");
    }
    if (WIFEXITED(status))
        return "ended with status " + std::to_string(WEXITSTATUS(status)) + " without a surface";
    return "ended without a surface";
}

/// Spawn attributes that give the program the default signal handling and no blocked signals,
/// whatever the calling thread has.
struct SpawnSettings
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    explicit SpawnSettings(int socket)
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, socket, connection);
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

} // namespace

std::string poissonSolverProgram()
{
    {
        std::lock_guard<std::mutex> lock(programMutex());
        if (!programOverride().empty())
            return programOverride();
    }
    const std::string beside = besideThisProgram();
    if (executable(beside))
        return beside;
#ifdef QX_POISSON_SOLVER_PROGRAM
    if (executable(QX_POISSON_SOLVER_PROGRAM))
        return QX_POISSON_SOLVER_PROGRAM;
#endif
    return std::string();
}

void setPoissonSolverProgram(const std::string& path)
{
    std::lock_guard<std::mutex> lock(programMutex());
    programOverride() = path;
}

std::vector<std::string> poissonSolverEnvironment(const std::vector<std::string>& environment)
{
    std::vector<std::string> result = environment;
    auto find = [&](const char* name) {
        return std::find_if(result.begin(), result.end(), [&](const std::string& entry) {
            return entry.compare(0, std::strlen(name), name) == 0;
        });
    };
    if (find("OMP_WAIT_POLICY=") == result.end() && find("GOMP_SPINCOUNT=") == result.end())
        result.push_back("GOMP_SPINCOUNT=10000");
    const auto tunables = find("GLIBC_TUNABLES=");
    if (tunables == result.end())
        result.push_back("GLIBC_TUNABLES=glibc.malloc.hugetlb=1");
    else if (tunables->find("glibc.malloc.hugetlb=") == std::string::npos)
        *tunables += (tunables->back() == '=' ? "" : ":") + std::string("glibc.malloc.hugetlb=1");
    return result;
}

SolverRun solveInSolverProgram(const std::string& program, const PoissonRequest& request,
                               PoissonSurface& surface, std::string& why)
{
    surface = PoissonSurface();
    why.clear();
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = std::strerror(errno);
        return SolverRun::NotStarted;
    }
    // Duplicated onto the program's descriptor, the socket loses its close-on-exec flag; one that is
    // that descriptor already would keep it, so it moves out of the way first.
    int theirs = sockets[1], spawned = 0;
    if (theirs == connection) {
        theirs = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, connection + 1);
        spawned = theirs < 0 ? errno : 0;
        ::close(sockets[1]);
    }
    const int ours = sockets[0];

    std::vector<std::string> current;
    for (char** entry = environ; entry && *entry; ++entry)
        current.emplace_back(*entry);
    const std::vector<std::string> environment = poissonSolverEnvironment(current);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    pid_t pid = -1;
    if (spawned == 0) {
        SpawnSettings settings(theirs);
        spawned =
            ::posix_spawn(&pid, program.c_str(), &settings.actions, &settings.attributes, argv, envp.data());
    }
    if (theirs >= 0)
        ::close(theirs);
    if (spawned != 0) {
        ::close(ours);
        why = program + ": " + std::strerror(spawned);
        return SolverRun::NotStarted;
    }

    // A program that dies while it reads makes the sending fail; what it said, if anything, is read
    // all the same.
    PoissonWire::writeRequest(ours, request);
    ::shutdown(ours, SHUT_WR);
    std::string message;
    const PoissonWire::Reply reply = PoissonWire::readReply(ours, surface, message);
    ::close(ours);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    switch (reply) {
    case PoissonWire::Reply::Surface:
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return SolverRun::Solved;
        surface = PoissonSurface();
        why = describeEnd(status);
        return SolverRun::Ended;
    case PoissonWire::Reply::Failure:
        why = message;
        return SolverRun::Failed;
    case PoissonWire::Reply::Broken:
        break;
    }
    why = describeEnd(status);
    return SolverRun::Ended;
}

} // namespace Quendrix
