// The threads of a parallel loop follow what the machine can give.

#include "core/parallelthreads.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace Quendrix;

TEST(ParallelThreads, ProcessorsLeftByWhatRunsElsewhere)
{
    struct Case
    {
        int processors;
        double elsewhere;
        int threads;
    };
    const double nan = std::nan(""), infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {8, 0, 8},   {8, 0.5, 8}, {8, 0.51, 7}, {8, 1, 7},        {8, 4, 4},  {8, 6.6, 1},
        {8, 7.4, 1}, {8, 8, 1},   {8, 16, 1},   {8, infinity, 1}, {8, -3, 8}, {8, nan, 8},
        {1, 0, 1},   {1, 5, 1},   {2, 1.49, 1}, {2, 0.2, 2},      {0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.elsewhere << " elsewhere");
        EXPECT_EQ(threadsLeft(c.processors, c.elsewhere), c.threads);
    }

    // A burst moves the estimate by half; a load that stays is taken in full within a few readings.
    EXPECT_EQ(smoothedRunnable(0, 8), 4);
    EXPECT_EQ(smoothedRunnable(8, 0), 4);
    double estimate = 0;
    for (int reading = 0; reading < 5; ++reading)
        estimate = smoothedRunnable(estimate, 8);
    EXPECT_EQ(threadsLeft(8, estimate), 1);
}

// Programs that keep every processor busy leave a loop one thread, until they end.
TEST(ParallelThreads, FollowOtherProgramsThatWantEveryProcessor)
{
    const int processors = std::max(1, omp_get_num_procs());
    if (processors < 2)
        GTEST_SKIP() << "one processor: a loop has one thread anyway";
    std::vector<std::unique_ptr<QProcess>> busy;
    for (int i = 0; i < 2 * processors; ++i) {
        busy.push_back(std::make_unique<QProcess>());
        busy.back()->start("sh", {"-c", "while :; do :; done"});
        ASSERT_TRUE(busy.back()->waitForStarted(10000)) << "a busy shell did not start";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int threads = parallelThreads();
    while (threads > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        threads = parallelThreads();
    }
    EXPECT_EQ(threads, 1) << "a loop still had " << threads << " threads after 30 s beside " << 2 * processors
                          << " busy programs";
    EXPECT_EQ(parallelThreads(2), 1);

    // Fixed, a loop takes OpenMP's count whatever runs beside it.
    setParallelThreadsFixed(true);
    EXPECT_EQ(parallelThreads(), omp_get_max_threads());
    EXPECT_EQ(parallelThreads(2), std::min(2, omp_get_max_threads()));
    setParallelThreadsFixed(false);

    for (const std::unique_ptr<QProcess>& process : busy) {
        process->kill();
        process->waitForFinished(10000);
    }
}

// The watch reads the machine again once its interval has passed, so that a compile running at the
// first loop does not keep every later loop on one thread; and only other programs' runnable
// threads count, so that this process's own busy threads do not take its next loop's.
TEST(ParallelThreads, TheMachineIsReadAgainAndOnlyOtherProgramsCount)
{
    using namespace std::chrono_literals;
    RunnableThreads now;
    int reads = 0;
    LoadWatch watch(
        [&] {
            ++reads;
            return now;
        },
        200ms);
    const LoadWatch::Clock::time_point start(std::chrono::hours(1));

    now = {9, 1}; // a compile keeps 8 processors busy
    EXPECT_EQ(watch.threads(8, start), 1);
    now = {1, 1}; // it has ended
    EXPECT_EQ(watch.threads(8, start + 100ms), 1);
    EXPECT_EQ(reads, 1) << "read again within its interval";
    int threads = 0;
    for (int step = 1; step <= 8; ++step)
        threads = watch.threads(8, start + step * 250ms);
    EXPECT_EQ(reads, 9);
    EXPECT_EQ(threads, 8) << "the load that ended still held the loops";

    // This process's own busy threads.
    for (int step = 9; step <= 16; ++step) {
        now = {9, 9};
        threads = watch.threads(8, start + step * 250ms);
    }
    EXPECT_EQ(threads, 8);
    EXPECT_LT(watch.runnableElsewhere(), 0.5);

    // A reading that failed changes nothing.
    now = {-1, 3};
    EXPECT_EQ(watch.threads(8, start + 10s), 8);
}

// Busy threads of this process are read as its own.
TEST(ParallelThreads, ThisProcesssBusyThreadsAreReadAsItsOwn)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinning;
    for (int i = 0; i < 3; ++i)
        spinning.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    // Three spinning threads and the reader: runnable whenever they are read, once they have started.
    RunnableThreads read = readRunnableThreads();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read.own < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        read = readRunnableThreads();
    }
    stop = true;
    for (std::thread& thread : spinning)
        thread.join();
    EXPECT_GE(read.own, 4) << "three spinning threads and the reader";
    EXPECT_GE(read.machine, 1);
}

// A long job of many short loops takes every processor of a quiet machine, and half of those that
// other work leaves beside it: each of its loops waits for any of its threads that waits for a turn.
TEST(ParallelThreads, LongJobsTakeHalfOfWhatOtherWorkLeaves)
{
    struct Case
    {
        int processors;
        double elsewhere;
        int threads;
    };
    const Case cases[] = {
        {8, 0, 8},
        {8, 0.4, 8},
        {8, 1, 3},
        {8, 2, 3},
        {8, 4, 2},
        {8, 5, 1},
        {8, 6, 1},
        {8, 8, 1},
        {8, 16, 1},
        {2, 0, 2},
        {2, 1, 1},
        {1, 0, 1},
        {1, 3, 1},
        {16, 4, 6},
        {0, 0, 1},
        {8, -1, 8},
        {8, std::nan(""), 8},
        {8, std::numeric_limits<double>::infinity(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.elsewhere << " elsewhere");
        EXPECT_EQ(longJobThreadsLeft(c.processors, c.elsewhere), c.threads);
    }
}

// A long job's threads follow fresh readings of the machine: a thread that wanted to run for a moment
// does not count, work that goes on or starts does, and an old estimate gives way to them.
TEST(ParallelThreads, ALongJobReadsTheMachineAfresh)
{
    struct Case
    {
        const char* what;
        int before;                ///< threads elsewhere at an earlier reading; -1: none
        std::vector<int> readings; ///< threads elsewhere at each fresh reading
        int threads;               ///< of a long job on 8 processors
    };
    const Case cases[] = {
        {"quiet", -1, {0, 0, 0, 0, 0}, 8},
        {"quiet but for a moment", -1, {0, 0, 3, 0, 0}, 8},
        {"work that goes on", -1, {4, 4, 4, 4, 4}, 2},
        {"work that starts", -1, {0, 0, 0, 4, 4}, 2},
        {"work that comes and goes", -1, {6, 0, 6, 0, 0}, 1},
        {"busy long ago, quiet now", 8, {0, 0, 0, 0, 0}, 8},
        {"quiet long ago, busy now", 0, {6, 6, 6, 6, 6}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t next = 0;
        int earlier = c.before;
        LoadWatch watch(
            [&] {
                const int elsewhere =
                    earlier >= 0 ? earlier : c.readings[std::min(next++, c.readings.size() - 1)];
                earlier = -1;
                return RunnableThreads{elsewhere + 2, 2};
            },
            std::chrono::milliseconds(200));
        if (c.before >= 0)
            watch.threads(8, LoadWatch::Clock::now());
        const double elsewhere = watch.readAgain(int(c.readings.size()), LoadWatch::Clock::duration::zero());
        EXPECT_EQ(next, c.readings.size());
        EXPECT_EQ(longJobThreadsLeft(8, elsewhere), c.threads) << elsewhere << " elsewhere";
    }
}
