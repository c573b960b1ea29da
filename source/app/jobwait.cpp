/*
 * Runs a job on a private thread pool while the calling thread polls for its end and keeps
 * processing events.
 */
#include "app/jobwait.h"

#include "core/timer.h"

#include <QCoreApplication>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace Quendrix {

namespace {

QThreadPool& jobPool()
{
    // Never destroyed, and its threads never expire (see the header).
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setExpiryTimeout(-1);
        return threads;
    }();
    return *pool;
}

} // namespace

void runJobAndWait(const std::function<void()>& job)
{
    std::exception_ptr error;
    // Capturing by reference works because the loop below outlasts the job.
    QFuture<void> future = QtConcurrent::run(&jobPool(), [&job, &error] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
    });
    while (!future.isFinished()) {
        sleepMs(JobPollIntervalMs);
        // Handlers run inside this call, so the caller's state may have changed by the time the
        // wait ends.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace Quendrix
