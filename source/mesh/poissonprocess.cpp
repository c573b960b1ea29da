/*
 * Runs a Poisson solve in a separate program, so that a crash there does not take this process
 * down. solveSurface drives it: it tries the program route from solverRoutes, repeats on one
 * thread if the program ended without a surface, and solves in this process if the program could
 * not be started. solveInSolverProgram does one such run: it spawns the program with one end of a
 * socket pair, sends the request, reads the reply and collects the exit status. The path override
 * is state shared between threads and is guarded by programMutex.
 */
#include "mesh/poissonprocess.h"

#include "core/logging.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace Quendrix {

namespace {

const char programName[] = "trellovan-dovra-poisson";
// The descriptor the program reads its socket from.
const int connection = 3;

std::mutex& programMutex()
{
    // Made on first use, which the language guarantees to happen once even with several threads,
    // so it also works during static initialisation.
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference, so the caller must hold programMutex for as long as it uses it.
std::string& programOverride()
{
    static std::string path;
    return path;
}

/// A regular file that this process may run.
bool executable(const std::string& path)
{
    // stat follows symbolic links, so a link to a program counts. The test for a regular file
    // keeps directories out, for which X_OK means permission to search.
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string runningExecutable()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path, for which solverProgramBeside finds nothing.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

// Gives the end of a sentence that the callers begin, such as "was killed by signal 9 (Killed)" or
// "ended with status 1 without a surface".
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

/// Spawn settings that give the program its socket as its only descriptor beside 0 to 2 (the
/// caller's files and pipe ends would stay open for the minutes of a solve otherwise), the default
/// signal handling and no blocked signals, whatever the calling thread has.
struct SpawnSettings
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    /// error: 0, or why the settings could not be made.
    SpawnSettings(int socket, int& error)
    {
        // Both objects are initialised before the first step that can fail, so the destructor may
        // destroy them however far the constructor got.
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // The actions run in the child in the order they are added. The socket has to be copied to
        // its place before everything above that descriptor is closed, the original among it.
        error = posix_spawn_file_actions_adddup2(&actions, socket, connection);
        if (error == 0)
            error = posix_spawn_file_actions_addclosefrom_np(&actions, connection + 1);
        if (error == 0)
            error = posix_spawnattr_setsigmask(&attributes, &none);
        // Signals that this process ignores would stay ignored across the exec; handlers are reset
        // anyway.
        if (error == 0)
            error = posix_spawnattr_setsigdefault(&attributes, &all);
        // The mask and the default set take effect only when their flags are set.
        if (error == 0)
            error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

/// The program while it runs: whichever way the solve ends, its socket is closed and the program
/// ended and reaped, so that no failure leaves it asleep with its memory.
class RunningSolver
{
  public:
    // Takes over both the process and the socket; the caller must neither close nor wait for them
    // itself.
    RunningSolver(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}
    ~RunningSolver()
    {
        closeSocket();
        // After finish the pid is -1 and must not get here: kill with -1 signals every process
        // this one may signal. SIGKILL cannot be caught, so the wait that follows comes to an end.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            reap();
        }
    }
    RunningSolver(const RunningSolver&) = delete;
    RunningSolver& operator=(const RunningSolver&) = delete;

    /// Closes the socket and waits for the program to end; its status.
    int finish()
    {
        // Closed before the wait: a program still blocked in writing its reply then gets an error,
        // instead of both sides waiting for each other.
        closeSocket();
        return reap();
    }

  private:
    void closeSocket()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        // Marks the socket as closed, so that the destructor does not close a number that may have
        // been given to another file since.
        m_socket = -1;
    }
    int reap()
    {
        int status = 0;
        // A signal handled by this thread can interrupt the wait; without the retry the program
        // would stay behind as a zombie.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

    pid_t m_pid;
    int m_socket;
};

} // namespace

std::string solverProgramBeside(const std::string& application)
{
    // "/opt/app/main" gives "/opt/app/" and the program's name; the + 1 keeps the slash. A path
    // without a slash names no directory and gives nothing.
    const size_t slash = application.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    const std::string program = application.substr(0, slash + 1) + programName;
    return executable(program) ? program : std::string();
}

std::string poissonSolverProgram()
{
    {
        // The block ends the lock before the file system is searched. An override is returned
        // without a check, so a wrong one shows up as a program that cannot be started.
        std::lock_guard<std::mutex> lock(programMutex());
        if (!programOverride().empty())
            return programOverride();
    }
    return solverProgramBeside(runningExecutable());
}

void setPoissonSolverProgram(const std::string& path)
{
    std::lock_guard<std::mutex> lock(programMutex());
    // An empty path brings back the search beside the running executable.
    programOverride() = path;
}

std::vector<std::string> poissonSolverEnvironment(const std::vector<std::string>& environment)
{
    std::vector<std::string> result = environment;
    // The names are passed with their "=", so a variable whose name merely begins the same does
    // not match.
    auto find = [&](const char* name) {
        return std::find_if(result.begin(), result.end(), [&](const std::string& entry) {
            return entry.compare(0, std::strlen(name), name) == 0;
        });
    };
    if (find("OMP_WAIT_POLICY=") == result.end() && find("GOMP_SPINCOUNT=") == result.end())
        result.push_back("GOMP_SPINCOUNT=10000");
    // Searched after the push above, which may move the entries and would invalidate an earlier
    // iterator. Settings are joined by colons: "GLIBC_TUNABLES=a=1" becomes
    // "GLIBC_TUNABLES=a=1:glibc.malloc.hugetlb=1". An empty value gets no colon, and a hugetlb
    // setting already there is kept.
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
    std::vector<std::string> current;
    for (char** entry = environ; entry && *entry; ++entry)
        current.emplace_back(*entry);
    // envp points into these strings, so they must stay alive and unchanged until the program is
    // spawned.
    const std::vector<std::string> environment = poissonSolverEnvironment(current);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    int sockets[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile; a stray
    // copy would hide the end of the connection.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        why = std::strerror(errno);
        return SolverRun::NotStarted;
    }
    // Duplicated onto the program's descriptor, the socket loses its close-on-exec flag; one that is
    // that descriptor already would keep it, so it moves out of the way first.
    int theirs = sockets[1], spawned = 0;
    if (theirs == connection) {
        // The copy gets a number of 4 or higher. Its errno is saved before the close, which could
        // change it.
        theirs = ::fcntl(sockets[1], F_DUPFD_CLOEXEC, connection + 1);
        spawned = theirs < 0 ? errno : 0;
        ::close(sockets[1]);
    }
    const int ours = sockets[0];

    pid_t pid = -1;
    if (spawned == 0) {
        SpawnSettings settings(theirs, spawned);
        if (spawned == 0)
            spawned = ::posix_spawn(&pid, program.c_str(), &settings.actions, &settings.attributes, argv,
                                    envp.data());
    }
    // The program has its own copy by now. Kept open here, this end would stop readReply from
    // seeing the end of the stream when the program dies.
    if (theirs >= 0)
        ::close(theirs);
    // posix_spawn returns its error number instead of setting errno, so spawned holds the reason
    // from whichever step failed.
    if (spawned != 0) {
        ::close(ours);
        why = program + ": " + std::strerror(spawned);
        return SolverRun::NotStarted;
    }
    // From here on process and socket are cleaned up by the destructor, also when sending or
    // reading throws.
    RunningSolver solver(pid, ours);

    // A program that dies while it reads makes the sending fail; what it said, if anything, is read
    // all the same.
    PoissonWire::writeRequest(ours, request);
    ::shutdown(ours, SHUT_WR);
    std::string message;
    const PoissonWire::Reply reply = PoissonWire::readReply(ours, surface, message);
    // Collected before the reply is judged, because a surface counts only together with exit
    // status 0; otherwise it is discarded and the run reported as Ended.
    const int status = solver.finish();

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

SolverRoutes solverRoutes()
{
    SolverRoutes routes;
    const std::string program = poissonSolverProgram();
    // Without a program the route stays empty, which solveSurface treats like a failed start. The
    // lambda holds its own copy of the path, as it outlives this function.
    if (!program.empty())
        routes.program = [program](const PoissonRequest& request, PoissonSurface& surface, std::string& why) {
            return solveInSolverProgram(program, request, surface, why);
        };
    routes.inProcess = solvePoisson;
    return routes;
}

PoissonSurface solveSurface(PoissonRequest& request, const SolverRoutes& routes)
{
    PoissonSurface surface;
    std::string why;
    SolverRun run = routes.program ? routes.program(request, surface, why) : SolverRun::NotStarted;
    // Only a run that broke off is repeated. Failed is the program's own answer and is final. The
    // caller's request keeps the lowered thread count, and a repeat that cannot be started falls
    // through to the solve in this process.
    if (run == SolverRun::Ended && request.threads > 1) {
        LOG4CXX_WARN(getLogger(), "The Poisson solver's program " << why << " on " << request.threads
                                                                  << " threads; solving again on one thread");
        request.threads = 1;
        run = routes.program(request, surface, why);
    }
    switch (run) {
    case SolverRun::Solved:
        break;
    case SolverRun::NotStarted:
        LOG4CXX_WARN(getLogger(), "The Poisson solver's program could not be started"
                                      << (why.empty() ? std::string() : " (" + why + ")")
                                      << "; solving in this process on one thread");
        request.threads = 1;
        surface = routes.inProcess(request);
        break;
    case SolverRun::Failed:
        throw std::runtime_error(why);
    case SolverRun::Ended:
        LOG4CXX_ERROR(getLogger(), "The Poisson solver's program " << why);
        // The text reads, for instance, "its program was killed by signal 9 (Killed)".
        throw std::runtime_error("its program " + why);
    }
    return surface;
}

} // namespace Quendrix
