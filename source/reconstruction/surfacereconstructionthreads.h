#pragma once
// How many threads the host engine's parallel loops use. OpenMP threads wait for each other at the
// end of every loop, spinning; when one of them has to wait for its core because another program
// (or the application's own GUI, rendering and capture threads) keeps it busy, all the others spin
// meanwhile, and a frame step of some forty loops slows down many times over. The automatic count
// therefore leaves out the cores that other threads keep busy, measured over the last fraction of
// a second, so that the engine never asks for more cores than it finds. Results do not depend on
// the count.

#include <cstdint>
#include <map>
#include <vector>

namespace Quendrix {

class EngineThreads
{
  public:
    EngineThreads();
    ~EngineThreads();
    EngineThreads(const EngineThreads&) = delete;
    EngineThreads& operator=(const EngineThreads&) = delete;

    /// A fixed count, or 0 for the automatic one (the default): at most omp_get_max_threads(), less
    /// the cores other threads keep busy.
    void setFixed(int count) { m_fixed = count > 0 ? count : 0; }
    int fixed() const { return m_fixed; }

    /// The count for the next frame step, called by the thread that runs it. The automatic count is
    /// measured again at most every few hundred milliseconds.
    int update();
    /// The count update() chose last.
    int current() const { return m_current; }
    /// Cores the last measurement found busy with other threads than the engine's (0 without one).
    double otherLoad() const { return m_otherLoad; }

  private:
    struct Sample
    {
        double seconds = 0.0;        // steady clock
        std::uint64_t busyTicks = 0; // all threads on the engine's cores, clock ticks
        std::uint64_t allTicks = 0;
        bool valid = false;
    };

    int automaticCount();
    Sample takeSample() const;
    /// Clock ticks the caller's team of count threads used since the last call (threads new to the
    /// team count from this call on).
    double engineTicks(int count);

    int m_fixed = 0;
    int m_current = 1;
    int m_cores = 1;
    std::vector<int> m_cpus;                    // the cores this process may use
    std::map<int, std::uint64_t> m_threadTicks; // CPU ticks of the team's threads at the last sample
    int m_measuredTeam = 0;                     // the team size m_threadTicks belongs to
    Sample m_last;
    double m_otherLoad = 0.0;
    bool m_started = false;
};

} // namespace Quendrix
