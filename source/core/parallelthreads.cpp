/*
 * Chooses thread counts for parallel loops from the load that other programs put on the machine.
 * The runnable threads of the machine and of this process are read from /proc, and their
 * difference feeds a smoothed estimate in one shared LoadWatch. parallelThreads samples only once
 * the interval has passed and otherwise uses the stored estimate, while longJobThreads takes
 * several samples with pauses between them. Sampling runs under m_sampling; the estimate is
 * atomic, so loops read it without waiting.
 */
#include "core/parallelthreads.h"

#include <dirent.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace Quendrix {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> fixedCount{false};

/// The start of a small /proc file, or empty.
std::string readStart(const char* path)
{
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return std::string();
    char text[512];
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    return length > 0 ? std::string(text, size_t(length)) : std::string();
}

/// Runnable threads of the whole machine, the reader's own included (/proc/loadavg: "0.52 0.41 0.30
/// 3/517 12345", runnable before the slash), or -1.
int machineRunnable()
{
    const std::string text = readStart("/proc/loadavg");
    const size_t slash = text.find('/');
    // Searches backwards from the slash: in "0.30 3/517" it finds the space before the 3, and atoi
    // then stops at the slash.
    const size_t space = text.rfind(' ', slash);
    if (slash == std::string::npos || space == std::string::npos)
        return -1;
    return std::atoi(text.c_str() + space + 1);
}

/// This process's runnable threads, the reader included, or -1.
int ownRunnable()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int runnable = 0;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9')
            continue;
        // A thread may end after readdir listed it; the text is then empty and the thread is not
        // counted.
        const std::string stat =
            readStart(("/proc/self/task/" + std::string(task->d_name) + "/stat").c_str());
        // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R')
            ++runnable;
    }
    ::closedir(tasks);
    return runnable;
}

LoadWatch& machineWatch()
{
    // Never destroyed: loops may still start while the process ends.
    static LoadWatch* watch = new LoadWatch(readRunnableThreads, std::chrono::milliseconds(200));
    return *watch;
}

} // namespace

int parallelThreads(int most)
{
    const int count = std::max(1, omp_get_max_threads());
    const int limit = most > 0 ? std::min(most, count) : count;
    if (fixedCount.load(std::memory_order_relaxed))
        return limit;
    return std::min(limit, machineWatch().threads(std::max(1, omp_get_num_procs()), Clock::now()));
}

RunnableThreads readRunnableThreads()
{
    RunnableThreads threads;
    threads.machine = machineRunnable();
    threads.own = ownRunnable();
    return threads;
}

// m_next starts at the earliest time there is, so the first call to threads() samples at once.
LoadWatch::LoadWatch(std::function<RunnableThreads()> read, Clock::duration interval)
    : m_read(std::move(read)), m_interval(interval),
      m_next(Clock::time_point::min().time_since_epoch().count())
{
}

int LoadWatch::threads(int processors, Clock::time_point now)
{
    const Clock::rep at = now.time_since_epoch().count();
    // With try_lock, a caller that finds a sample under way goes on with the old estimate. m_next
    // moves before the reading, so a failed one also waits out the interval.
    if (at >= m_next.load(std::memory_order_relaxed) && m_sampling.try_lock()) {
        m_next.store(at + m_interval.count(), std::memory_order_relaxed);
        sample();
        m_sampling.unlock();
    }
    return threadsLeft(processors, runnableElsewhere());
}

// The caller must hold m_sampling, which also guards the plain m_sampled. A failed reading leaves
// the estimate as it was.
double LoadWatch::sample()
{
    const RunnableThreads read = m_read();
    if (read.machine < 0 || read.own < 0)
        return -1;
    // The two counts are read one after the other, so own can exceed machine; the difference then
    // counts as 0.
    const double elsewhere = std::max(0, read.machine - read.own);
    // The first reading is stored whole, since averaging it with the initial 0 would halve it.
    m_runnable.store(m_sampled ? smoothedRunnable(runnableElsewhere(), elsewhere) : elsewhere,
                     std::memory_order_relaxed);
    m_sampled = true;
    return elsewhere;
}

double LoadWatch::readAgain(int readings, Clock::duration apart)
{
    // The two busiest readings so far.
    double busiest = -1, next = -1;
    for (int reading = 0; reading < readings; ++reading) {
        if (reading > 0)
            std::this_thread::sleep_for(apart);
        // Locked after the pause and released each round, so other loops are not kept from
        // sampling during the sleep.
        std::lock_guard<std::mutex> lock(m_sampling);
        const double elsewhere = sample();
        if (elsewhere > busiest) {
            next = busiest;
            busiest = elsewhere;
        } else if (elsewhere > next) {
            next = elsewhere;
        }
    }
    // Readings 0, 3, 1, 6, 2 give 3, passing over the lone peak of 6. If all fail, the estimate
    // decides.
    return std::max(readings > 1 ? next : busiest, runnableElsewhere());
}

int longJobThreads(int most)
{
    const int count = std::max(1, omp_get_max_threads());
    const int limit = most > 0 ? std::min(most, count) : count;
    // A limit of one thread leaves nothing to choose, so the 100 ms of pauses are spared.
    if (limit == 1 || fixedCount.load(std::memory_order_relaxed))
        return limit;
    const double elsewhere = machineWatch().readAgain(5, std::chrono::milliseconds(25));
    return std::min(limit, longJobThreadsLeft(std::max(1, omp_get_num_procs()), elsewhere));
}

// With 8 processors, 0.5 elsewhere still gives 8, while 1 elsewhere leaves 7, halved to 3.
int longJobThreadsLeft(int processors, double runnableElsewhere)
{
    const int left = threadsLeft(processors, runnableElsewhere);
    return left == std::max(1, processors) ? left : std::max(1, left / 2);
}

int threadsLeft(int processors, double runnableElsewhere)
{
    // Written as a negation so that NaN becomes 0 too, not just negative values.
    if (!(runnableElsewhere > 0))
        runnableElsewhere = 0;
    // Half a processor wanted elsewhere is left to the loop.
    const double taken = std::ceil(std::min(runnableElsewhere, double(processors)) - 0.5);
    // With 8 processors, 2.5 elsewhere takes 2 and leaves 6; 2.6 takes 3 and leaves 5. The inner
    // max keeps the upper bound from falling below the lower one.
    return std::clamp(processors - int(taken), 1, std::max(1, processors));
}

double smoothedRunnable(double previous, double latest)
{
    return (previous + latest) / 2;
}

void setParallelThreadsFixed(bool fixed)
{
    fixedCount.store(fixed, std::memory_order_relaxed);
}

} // namespace Quendrix
