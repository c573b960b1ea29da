#include "core/timer.h"

#include <gtest/gtest.h>

using Quendrix::Timer;

// Durations are only compared with lower bounds or with each other: never with wall-clock limits.

TEST(Timer, ConstructedStoppedReadsZeroUntilStarted)
{
    Timer t(false);
    EXPECT_FALSE(t.isRunning());
    Quendrix::sleepMs(2);
    EXPECT_EQ(t.elapsed(), 0.0);
    t.stop();
    EXPECT_EQ(t.elapsed(), 0.0);
    EXPECT_FALSE(t.isRunning());
    t.start();
    EXPECT_TRUE(t.isRunning());
    Quendrix::sleepMs(2);
    EXPECT_GE(t.elapsed(), 2.0);
}

TEST(Timer, StopFreezesAndStartMeasuresFromTheNewStart)
{
    Timer t;
    Quendrix::sleepMs(20);
    t.stop();
    double frozen = t.elapsed();
    EXPECT_GE(frozen, 20.0);
    Quendrix::sleepMs(2);
    EXPECT_EQ(t.elapsed(true), frozen); // restart is ignored while stopped
    EXPECT_EQ(t.elapsed(), frozen);
    // No accumulation across stop and start: t counts no more than a timer started before it,
    // however long the machine keeps this thread waiting in between.
    Timer before;
    t.start();
    const double counted = t.elapsed();
    EXPECT_LE(counted, before.elapsed());
}

TEST(Timer, StartOnARunningTimerChangesNothing)
{
    Timer t;
    Quendrix::sleepMs(5);
    t.start();
    EXPECT_GE(t.elapsed(), 5.0);
}

TEST(Timer, ElapsedWithRestartRestartsTheCount)
{
    Timer t;
    Quendrix::sleepMs(20);
    Timer before;
    double first = t.elapsed(true);
    EXPECT_GE(first, 20.0);
    EXPECT_TRUE(t.isRunning());
    const double counted = t.elapsed();
    EXPECT_LE(counted, before.elapsed()); // counted from the restart, not from the first start
}

TEST(Timer, ResetDefaultsToStoppedAtZero)
{
    Timer t;
    Quendrix::sleepMs(2);
    t.reset();
    EXPECT_FALSE(t.isRunning());
    EXPECT_EQ(t.elapsed(), 0.0);
    t.reset(true);
    EXPECT_TRUE(t.isRunning());
}

TEST(Timer, SleepWaitsAtLeastTheGivenTimeAndNegativeIsZero)
{
    Timer t;
    Quendrix::sleepMs(-5);
    Quendrix::sleepMs(0);
    Timer s;
    Quendrix::sleepMs(15);
    EXPECT_GE(s.elapsed(), 15.0);
}
