// The threads of a parallel loop follow what the machine can give.

#include "core/parallelthreads.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <omp.h>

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
