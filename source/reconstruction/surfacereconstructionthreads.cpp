#include "reconstruction/surfacereconstructionthreads.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Quendrix {

namespace {

// The automatic count is measured again after this long, so that a busy program is noticed within
// a fraction of a second.
constexpr double kMeasureSeconds = 0.25;
// Cores' worth of waiting (summed over the team) that make the count go down: a thread that gets
// only part of its core holds all the others up at every loop's end.
constexpr double kTooMuchWait = 0.5;
// So much waiting that the count goes down at once; less has to last two measurements (a thread
// of another program that ran for a moment is no reason).
constexpr double kCollapsingWait = 1.0;
// A try of one more thread is kept when the steps got at least this much faster.
constexpr double kTryGain = 0.97;
// Per measurement the waiting a kept try came with counts a little less: it makes the count go
// down again only as long as the conditions it was measured in may last.
constexpr double kToleranceDecay = 0.97;
// The longest pause between tries of one more thread after tries that failed.
constexpr double kLongestBackoff = 8.0;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#ifdef __linux__
/// Nanoseconds one of this process's threads ran and waited for a core, from
/// /proc/self/task/<tid>/schedstat; false when the thread has gone or the system keeps no such
/// figures.
bool threadTimes(int tid, std::uint64_t* run, std::uint64_t* wait)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", tid);
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    unsigned long long r = 0, w = 0;
    const bool ok = std::fscanf(file, "%llu %llu", &r, &w) == 2;
    std::fclose(file);
    *run = r;
    *wait = w;
    return ok;
}

int currentThreadId()
{
    return static_cast<int>(syscall(SYS_gettid));
}
#endif

} // namespace

EngineThreads::EngineThreads()
{
    m_cores = std::max(1, omp_get_num_procs());
    m_current = std::max(1, std::min(omp_get_max_threads(), m_cores));
#ifdef __linux__
    std::uint64_t run, wait;
    m_measurable = threadTimes(currentThreadId(), &run, &wait);
#endif
}

EngineThreads::~EngineThreads() = default;

int EngineThreads::update()
{
    m_current = m_fixed > 0 ? m_fixed : automaticCount();
    return m_current;
}

void EngineThreads::stepDone(double milliseconds)
{
    if (m_fixed > 0 || !(milliseconds >= 0.0))
        return;
    m_stepMs += milliseconds;
    ++m_steps;
}

int EngineThreads::automaticCount()
{
    const int maxThreads = std::max(1, omp_get_max_threads());
    if (!m_measurable)
        return maxThreads;
    const double now = steadySeconds();
    if (m_count <= 0) {
        // No history: all threads; the first measurement takes away the cores they do not get.
        m_count = maxThreads;
        m_lastSeconds = now;
        m_stepMs = 0.0;
        m_steps = 0;
        teamTimes(m_count);
        return m_count;
    }
    if (m_count > maxThreads) {
        m_count = maxThreads;
        m_triedFrom = 0;
    }
    if (now - m_lastSeconds < kMeasureSeconds || m_steps < 2)
        return m_count;
    const TeamTimes t = teamTimes(m_count);
    const double meanMs = m_stepMs / m_steps;
    m_lastSeconds = now;
    m_stepMs = 0.0;
    m_steps = 0;
    if (!(t.run + t.wait > 0.0))
        return m_count;
    m_waitShare = t.wait / (t.run + t.wait);
    const double waitingCores = m_count * m_waitShare;
    m_toleratedWait *= kToleranceDecay;
    const bool tooMuch = waitingCores > std::max(kTooMuchWait, 1.5 * m_toleratedWait + 0.25);
    const bool waitedBefore = m_waitedBefore;
    m_waitedBefore = false; // a try or a new count is judged afresh
    if (m_triedFrom > 0) {
        // The last measurement ran with one more thread: kept when the steps got faster.
        if (meanMs < kTryGain * m_triedFromMs) {
            m_backoff = 0.0;
            m_toleratedWait = waitingCores;
        } else {
            m_count = m_triedFrom;
            m_backoff = std::min(kLongestBackoff, std::max(1.0, 2.0 * m_backoff));
            m_probeAfter = now + m_backoff;
        }
        m_triedFrom = 0;
    } else if (m_count > 1 && tooMuch &&
               (waitedBefore || waitingCores > kCollapsingWait * std::max(1.0, m_toleratedWait))) {
        // Waiting much more than the count was kept with, twice in a row or so much at once that
        // the steps collapse: as many threads as the cores the team got, one fewer at least.
        const int got = static_cast<int>(std::floor(m_count * (1.0 - m_waitShare) + 0.5));
        m_count = std::max(1, std::min(m_count - 1, got));
        m_toleratedWait = 0.0;
        m_backoff = std::min(kLongestBackoff, std::max(1.0, 2.0 * m_backoff));
        m_probeAfter = now + m_backoff;
    } else if (tooMuch) {
        m_waitedBefore = true;
    } else if (m_count < maxThreads && now >= m_probeAfter) {
        // Little enough waiting: one more thread is tried, and judged by the speed of the steps.
        m_triedFrom = m_count;
        m_triedFromMs = meanMs;
        ++m_count;
    }
    teamTimes(m_count); // the next measurement starts with the threads of the team it judges
    return m_count;
}

EngineThreads::TeamTimes EngineThreads::teamTimes(int count)
{
    TeamTimes times;
#ifdef __linux__
    // The threads the engine's loops run on: the caller and its team of count threads.
    std::vector<int> tids(static_cast<size_t>(count), 0);
#pragma omp parallel num_threads(count)
    {
        const int t = omp_get_thread_num();
        if (t < count)
            tids[static_cast<size_t>(t)] = currentThreadId();
    }
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> now;
    for (int tid : tids) {
        std::uint64_t run = 0, wait = 0;
        if (tid <= 0 || now.count(tid) || !threadTimes(tid, &run, &wait))
            continue;
        now[tid] = {run, wait};
        // A thread new to the team counts from here on.
        const auto before = m_threadTimes.find(tid);
        if (before != m_threadTimes.end() && run >= before->second.first && wait >= before->second.second) {
            times.run += static_cast<double>(run - before->second.first);
            times.wait += static_cast<double>(wait - before->second.second);
        }
    }
    m_threadTimes.swap(now);
#else
    (void)count;
#endif
    return times;
}

} // namespace Quendrix
