#pragma once
// How many threads a parallel loop takes: all processors on a quiet machine, fewer while other
// programs want them. A loop of many threads ends only when the last of them has run its share; with
// the processors taken by a compile or a browser, each of its threads waits its turn behind them, and
// a job of many short loops then takes many times longer than on one thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace Quendrix {

/// Threads for a parallel loop started now: at most `most` (0: OpenMP's count, one per processor),
/// less the processors that other programs' runnable threads ask for, at least one. Reads the
/// machine at most every 200 ms; cheap otherwise.
int parallelThreads(int most = 0);

/// The rule: processors less the threads elsewhere that want to run (rounded), within 1..processors.
int threadsLeft(int processors, double runnableElsewhere);

/// Threads for a long job of thousands of short parallel loops, such as the Poisson solver, that
/// starts now: at most `most` (0: OpenMP's count). Each of its loops waits for its slowest thread,
/// and a thread that waits for another program's turn holds up all the others: beside work that
/// now and then wants a little more than it did, a thread for every processor that work leaves
/// loses to one thread. So the machine is read afresh five times over a tenth of a second
/// (LoadWatch::readAgain), and longJobThreadsLeft gives the count.
int longJobThreads(int most = 0);

/// The rule of long jobs: every processor when no thread elsewhere wants to run (rounded), half
/// of those left otherwise (threadsLeft), at least one.
int longJobThreadsLeft(int processors, double runnableElsewhere);

/// The estimate of the threads elsewhere that want to run after a new count: the mean of the last
/// estimate and the new count, so that one passing burst moves it by half.
double smoothedRunnable(double previous, double latest);

/// The runnable threads read off the machine: all of them, and this process's own (the reader
/// included); -1 where they could not be read.
struct RunnableThreads
{
    int machine = -1;
    int own = -1;
};
RunnableThreads readRunnableThreads();

/// What parallelThreads follows: the threads that other programs want to run, read at most once an
/// interval when a loop asks, each reading smoothed into the estimate (smoothedRunnable). This
/// process's own runnable threads are not other programs': its busy threads must not take its next
/// loop's.
class LoadWatch
{
  public:
    using Clock = std::chrono::steady_clock;

    LoadWatch(std::function<RunnableThreads()> read, Clock::duration interval);

    /// Threads for a loop started at now on so many processors.
    int threads(int processors, Clock::time_point now);
    /// The estimate of the threads elsewhere that want to run.
    double runnableElsewhere() const { return m_runnable.load(std::memory_order_relaxed); }

    /// The threads elsewhere that want to run, from `readings` fresh readings taken `apart` (each
    /// also smoothed into the estimate): the second busiest of them, so that a thread that wanted
    /// to run for a moment does not count while work that goes on does, or the estimate,
    /// whichever is larger.
    double readAgain(int readings, Clock::duration apart);

  private:
    /// Reads the machine; the threads elsewhere that want to run, or -1 when it could not be read.
    double sample();

    std::function<RunnableThreads()> m_read;
    Clock::duration m_interval;
    std::mutex m_sampling;
    std::atomic<Clock::rep> m_next;
    std::atomic<double> m_runnable{0};
    bool m_sampled = false;
};

/// Benchmarks compare with loops that take OpenMP's count whatever runs beside them: true makes
/// parallelThreads ignore the machine.
void setParallelThreadsFixed(bool fixed);

} // namespace Quendrix
