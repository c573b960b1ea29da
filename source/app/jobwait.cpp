#include "app/jobwait.h"

#include "core/timer.h"

#include <QCoreApplication>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace Quendrix {

void runJobAndWait(const std::function<void()>& job)
{
    std::exception_ptr error;
    QFuture<void> future = QtConcurrent::run([&job, &error] {
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
    });
    while (!future.isFinished()) {
        sleepMs(JobPollIntervalMs);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace Quendrix
