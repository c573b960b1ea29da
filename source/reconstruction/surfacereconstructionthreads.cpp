#include "reconstruction/surfacereconstructionthreads.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Quendrix {

namespace {

// The automatic count is measured again after this long, so that a busy program is noticed within
// a fraction of a second.
constexpr double kMeasureSeconds = 0.25;
// The share of a core other threads may take without the engine leaving it to them.
constexpr double kIdleShare = 0.3;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#ifdef __linux__
/// User and system clock ticks of one of this process's threads and whether it is running, from
/// /proc/self/task/<tid>/stat; false when the thread has gone.
bool threadStat(int tid, std::uint64_t* ticks, bool* running)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", tid);
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char text[1024];
    const size_t size = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[size] = 0;
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const char* rest = std::strrchr(text, ')');
    if (!rest)
        return false;
    char state = 0;
    unsigned long long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf(rest + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &utime,
                    &stime) != 3)
        return false;
    *ticks = utime + stime;
    *running = state == 'R';
    return true;
}

/// Threads of every process that are running or ready to run, from /proc/loadavg.
int runnableThreads()
{
    int running = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        double averages[3];
        int total = 0;
        if (std::fscanf(file, "%lf %lf %lf %d/%d", &averages[0], &averages[1], &averages[2], &running,
                        &total) != 5)
            running = 0;
        std::fclose(file);
    }
    return running;
}

/// Threads of this process that are running or ready to run.
int ownRunnableThreads()
{
    int running = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            std::uint64_t ticks;
            bool isRunning = false;
            if (threadStat(std::atoi(entry->d_name), &ticks, &isRunning) && isRunning)
                ++running;
        }
        closedir(dir);
    }
    return running;
}
#endif

} // namespace

EngineThreads::EngineThreads()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                m_cpus.push_back(cpu);
#endif
    m_cores = std::max(1, omp_get_num_procs());
    m_current = std::max(1, std::min(omp_get_max_threads(), m_cores));
}

EngineThreads::~EngineThreads() = default;

int EngineThreads::update()
{
    m_current = m_fixed > 0 ? m_fixed : automaticCount();
    return m_current;
}

int EngineThreads::automaticCount()
{
    const int maxThreads = std::max(1, omp_get_max_threads());
#ifdef __linux__
    if (m_cpus.empty())
        return maxThreads;
    if (!m_started) {
        // The first step has no history: the threads of other processes that are running right
        // now stand for the load until a measurement exists.
        m_otherLoad = std::max(0, runnableThreads() - ownRunnableThreads());
        m_started = true;
        m_last = takeSample();
    } else if (steadySeconds() - m_last.seconds >= kMeasureSeconds) {
        const Sample sample = takeSample();
        const double engine = engineTicks(m_current);
        if (sample.valid && m_last.valid && sample.allTicks > m_last.allTicks) {
            // Ticks each core counted meanwhile: the elapsed time as /proc/stat sees it.
            const double elapsedTicks =
                static_cast<double>(sample.allTicks - m_last.allTicks) / static_cast<double>(m_cpus.size());
            const double busyTicks = static_cast<double>(sample.busyTicks - m_last.busyTicks);
            const double others = std::max(0.0, (busyTicks - engine) / elapsedTicks);
            // More load is taken at once, less only gradually: one core too few costs an eighth of
            // the speed, one too many most of it.
            m_otherLoad = others > m_otherLoad ? others : 0.5 * (m_otherLoad + others);
        }
        m_last = sample;
    }
    // A core counts as taken from about a third of its time on, which leaves the engine's threads
    // a core to themselves each.
    const int free = m_cores - static_cast<int>(std::ceil(m_otherLoad - kIdleShare));
    const int count = std::max(1, std::min(maxThreads, free));
    if (count != m_measuredTeam)
        engineTicks(count); // the next measurement starts with the threads of the new team
    return count;
#else
    return maxThreads;
#endif
}

double EngineThreads::engineTicks(int count)
{
    double ticks = 0.0;
    m_measuredTeam = count;
#ifdef __linux__
    // The threads the engine's loops run on: the caller and its team of count threads.
    std::vector<int> tids(static_cast<size_t>(count), 0);
#pragma omp parallel num_threads(count)
    {
        const int t = omp_get_thread_num();
        if (t < count)
            tids[static_cast<size_t>(t)] = static_cast<int>(syscall(SYS_gettid));
    }
    std::map<int, std::uint64_t> now;
    for (int tid : tids) {
        std::uint64_t value = 0;
        bool running = false;
        if (tid <= 0 || !threadStat(tid, &value, &running))
            continue;
        now[tid] = value;
        // A thread new to the team counts from here on.
        const auto before = m_threadTicks.find(tid);
        if (before != m_threadTicks.end() && value >= before->second)
            ticks += static_cast<double>(value - before->second);
    }
    m_threadTicks.swap(now);
#endif
    return ticks;
}

EngineThreads::Sample EngineThreads::takeSample() const
{
    Sample s;
#ifdef __linux__
    s.seconds = steadySeconds();
    std::FILE* file = std::fopen("/proc/stat", "r");
    if (!file)
        return s;
    char line[512];
    size_t found = 0;
    while (std::fgets(line, sizeof(line), file)) {
        int cpu = -1;
        unsigned long long v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        // cpuN user nice system idle iowait irq softirq steal
        if (std::strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9')
            continue;
        if (std::sscanf(line + 3, "%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2],
                        &v[3], &v[4], &v[5], &v[6], &v[7]) < 5)
            continue;
        if (!std::binary_search(m_cpus.begin(), m_cpus.end(), cpu))
            continue;
        const std::uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        s.busyTicks += busy;
        s.allTicks += busy + v[3] + v[4];
        ++found;
    }
    std::fclose(file);
    s.valid = found > 0;
#endif
    return s;
}

} // namespace Quendrix
