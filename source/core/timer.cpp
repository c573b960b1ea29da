/*
 * Measures elapsed time as the difference of two monotonic clock readings held in nanoseconds.
 * While the timer runs, the end is read afresh at each query; once stopped, the stored stop time
 * is used, so the result no longer changes.
 */
#include "core/timer.h"

#include <chrono>
#include <thread>

namespace Quendrix {

namespace {
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

struct Timer::Impl
{
    int64_t start = 0;
    int64_t stop = 0;
    bool running = false;
};

Timer::Timer(bool start) : m(new Impl)
{
    m->start = m->stop = nowNs();
    m->running = start;
}

Timer::~Timer()
{
    delete m;
}

bool Timer::isRunning() const
{
    return m->running;
}

double Timer::elapsed(bool restart)
{
    int64_t e;
    if (m->running) {
        int64_t now = nowNs();
        e = now - m->start;
        if (restart)
            m->start = now;
    } else {
        e = m->stop - m->start;
    }
    // The fraction of a millisecond is kept: 1500000 ns gives 1.5.
    return double(e) / 1000000.0;
}

void Timer::reset(bool start)
{
    m->start = m->stop = nowNs();
    m->running = start;
}

void Timer::start()
{
    if (m->running)
        return;
    // Starting after a stop measures from zero again; earlier intervals are not added up.
    m->start = nowNs();
    m->running = true;
}

void Timer::stop()
{
    if (!m->running)
        return;
    m->stop = nowNs();
    m->running = false;
}

void sleepMs(int ms)
{
    if (ms < 0)
        ms = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace Quendrix
