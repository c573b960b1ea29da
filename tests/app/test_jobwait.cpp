// The window's waits on background jobs: events go on while the job runs, the job's exception
// reaches the waiter, and the threads the jobs ran on stay alive (cameras opened on them are
// remembered by the OpenNI2 runtime, which later asks after those threads).
#include "app/jobwait.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace Quendrix;

TEST(JobWait, EventsGoOnDuringTheJobAndItsExceptionReachesTheWaiter)
{
    std::atomic<bool> timerRan{false};
    std::atomic<bool> jobSawTimer{false};
    QTimer::singleShot(0, [&] { timerRan = true; });
    runJobAndWait([&] {
        // Ends once the waiting thread has run the timer.
        for (int i = 0; i < 500 && !timerRan; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        jobSawTimer = timerRan.load();
    });
    EXPECT_TRUE(jobSawTimer);

    EXPECT_THROW(runJobAndWait([] { throw std::runtime_error("job failed"); }), std::runtime_error);
}

TEST(JobWait, TheThreadsOfJobsOutliveTheirJobsAndQtsGlobalPool)
{
    // Set from the job's thread when it ends.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    QThread* thread = nullptr;
    runJobAndWait([&] {
        thread = QThread::currentThread();
        QObject::connect(thread, &QThread::finished, [ended] { *ended = true; });
    });
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(thread, QCoreApplication::instance()->thread());

    // What ends idle pool threads: their expiry, and any wait for Qt's global pool to be done.
    const int expiry = QThreadPool::globalInstance()->expiryTimeout();
    QThreadPool::globalInstance()->setExpiryTimeout(10);
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QCoreApplication::processEvents();
    }
    QThreadPool::globalInstance()->setExpiryTimeout(expiry);
    EXPECT_FALSE(*ended) << "the thread a job ran on has ended";
}
