#pragma once
// How many threads a parallel loop takes: all processors on a quiet machine, fewer while other
// programs want them. A loop of many threads ends only when the last of them has run its share; with
// the processors taken by a compile or a browser, each of its threads waits its turn behind them, and
// a job of many short loops then takes many times longer than on one thread.

namespace Quendrix {

/// Threads for a parallel loop started now: at most `most` (0: OpenMP's count, one per processor),
/// less the processors that other programs' runnable threads ask for, at least one. Reads the
/// machine at most every 200 ms; cheap otherwise.
int parallelThreads(int most = 0);

/// The rule: processors less the threads elsewhere that want to run (rounded), within 1..processors.
int threadsLeft(int processors, double runnableElsewhere);

/// The estimate of the threads elsewhere that want to run after a new count: the mean of the last
/// estimate and the new count, so that one passing burst moves it by half.
double smoothedRunnable(double previous, double latest);

/// Benchmarks compare with loops that take OpenMP's count whatever runs beside them: true makes
/// parallelThreads ignore the machine.
void setParallelThreadsFixed(bool fixed);

} // namespace Quendrix
