#pragma once
// A frame rate measured over windows of accumulated frame intervals and smoothed from one window
// to the next: RateMeter does the arithmetic on intervals it is given, FrameRate times them with
// its own stopwatch and may be fed from several threads.

#include "core/timer.h"

#include <mutex>

namespace Quendrix {

class RateMeter
{
  public:
    /// A rate is published once more than windowMs of intervals have accumulated.
    explicit RateMeter(double windowMs) : m_windowMs(windowMs) {}

    /// Counts one frame; intervalMs is the stopwatch's reading since the previous frame, or
    /// negative when it was not running (the first frame). True when a new rate was published:
    /// frames × 1000 / total of the window, blended as 0.4 new + 0.6 previous once a previous
    /// rate exists. The window's counts start again afterwards.
    bool addFrame(double intervalMs)
    {
        ++m_frames;
        if (intervalMs >= 0.0)
            m_totalMs += intervalMs;
        if (!(m_totalMs > m_windowMs))
            return false;
        const double measured = m_frames * 1000.0 / m_totalMs;
        m_rate = m_rate >= 0.0 ? 0.4 * measured + 0.6 * m_rate : measured;
        m_frames = 0;
        m_totalMs = 0.0;
        return true;
    }

    /// Frames per second; -1 until the first window is complete.
    double rate() const { return m_rate; }

    void reset()
    {
        m_frames = 0;
        m_totalMs = 0.0;
        m_rate = -1.0;
    }

  private:
    double m_windowMs;
    int m_frames = 0;
    double m_totalMs = 0.0;
    double m_rate = -1.0;
};

/// The stopwatch is stopped at each counted frame, its reading fed to the meter, and started
/// again after every frame, counted or not: frames of other sensors restart it too.
class FrameRate
{
  public:
    explicit FrameRate(double windowMs) : m_meter(windowMs) {}

    /// One frame; only counted frames reach the meter. True, with the rate, when one was published.
    bool frame(bool counted, double& rate)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool published = false;
        if (counted) {
            double interval = -1.0;
            if (m_stopwatch.isRunning()) {
                m_stopwatch.stop();
                interval = m_stopwatch.elapsed();
            }
            published = m_meter.addFrame(interval);
            rate = m_meter.rate();
        }
        m_stopwatch.start();
        return published;
    }

    double rate() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_meter.rate();
    }

    /// Not measured, stopwatch stopped.
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_meter.reset();
        m_stopwatch.reset(false);
    }

  private:
    mutable std::mutex m_mutex;
    Timer m_stopwatch{false};
    RateMeter m_meter;
};

} // namespace Quendrix
