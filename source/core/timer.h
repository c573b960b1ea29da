#pragma once
// Monotonic stopwatch with millisecond results, and a millisecond sleep.

#include <cstdint>

namespace Quendrix {

class Timer
{
  public:
    explicit Timer(bool start = true);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool isRunning() const;
    /// Milliseconds since the start; while running, restart makes now the new start.
    double elapsed(bool restart = false);
    /// Start and stop time become now; the timer runs when start is set.
    void reset(bool start = false);
    void start();
    void stop();

  private:
    struct Impl;
    Impl* m;
};

/// Blocks the calling thread for ms milliseconds (negative counts as 0).
void sleepMs(int ms);

} // namespace Quendrix
