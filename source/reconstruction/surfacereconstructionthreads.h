#pragma once
// How many threads the host engine's parallel loops use, and the threads themselves. A loop is cut
// into chunks that do not depend on the thread count; the thread that runs the frame step and its
// helpers each take the next chunk when they are free, and the loop ends when every chunk is done.
// A helper that does not get a core before the chunks are gone holds nothing up (a team whose
// threads each own a share, or that meet at a barrier, waits at every loop's end for the thread
// whose core another program took, and a frame step of some forty loops then slows down many times
// over). Only a helper that loses its core in the middle of a chunk still delays its loop.
//
// The automatic count starts with all threads. It watches how long the engine's own threads wait
// for a core: while they wait, it tries one thread fewer from time to time, otherwise one more, and
// keeps a try only when the steps got faster; it never goes below half of all threads (under a load
// that other programs make each thread gets its share of the cores, and fewer threads only get
// fewer shares). What the threads wait for is what counts, not how busy the machine looks: other
// programs at a lower priority or in another scheduling group take little from the engine however
// busy they keep the cores. Results do not depend on the count.

#include <cstdint>
#include <map>
#include <memory>

namespace Quendrix {

class EngineThreads
{
  public:
    EngineThreads();
    ~EngineThreads();
    EngineThreads(const EngineThreads&) = delete;
    EngineThreads& operator=(const EngineThreads&) = delete;

    /// A fixed count, or 0 for the automatic one (the default): at most omp_get_max_threads().
    void setFixed(int count) { m_fixed = count > 0 ? count : 0; }
    int fixed() const { return m_fixed; }

    /// The count for the next frame step, called by the thread that runs it. The automatic count is
    /// measured again at most every quarter of a second.
    int update();
    /// A frame step that update() gave its count to took this long (ms): tries of one more thread
    /// are judged by it.
    void stepDone(double milliseconds);
    /// The count update() chose last.
    int current() const { return m_current; }
    /// The share of the time the engine's threads were ready to run but waited for a core, in the
    /// last measurement (0 without one).
    double waitShare() const { return m_waitShare; }

    /// Runs body(chunk) for chunk = 0 .. chunks - 1 on the calling thread and on up to current() - 1
    /// helpers, each taking the next chunk when it is free; returns when all are done. A chunk's
    /// work must not depend on the thread that runs it; partial results kept per chunk and
    /// combined in chunk order are the same for any count. Not for nested use.
    template <typename Body> void forEachChunk(int chunks, const Body& body)
    {
        run(
            chunks, [](const void* b, int chunk) { (*static_cast<const Body*>(b))(chunk); }, &body);
    }
    /// body(i) for i = 0 .. count - 1, in chunks of perChunk consecutive values.
    template <typename Body> void forEach(int count, int perChunk, const Body& body)
    {
        if (count <= 0)
            return;
        perChunk = perChunk > 0 ? perChunk : 1;
        forEachChunk((count + perChunk - 1) / perChunk, [&](int chunk) {
            const int end = count - chunk * perChunk < perChunk ? count : (chunk + 1) * perChunk;
            for (int i = chunk * perChunk; i < end; ++i)
                body(i);
        });
    }

  private:
    class Pool;
    using Call = void (*)(const void* body, int chunk);

    /// Nanoseconds a team's threads ran and waited for a core.
    struct TeamTimes
    {
        double run = 0.0;
        double wait = 0.0;
    };

    void run(int chunks, Call call, const void* body);
    int automaticCount();
    /// What the team of count threads (the caller and its helpers) ran and waited since the last
    /// call (threads new to the team count from this call on).
    TeamTimes teamTimes(int count);

    std::unique_ptr<Pool> m_pool;
    int m_fixed = 0;
    int m_current = 1;
    int m_cores = 1;
    int m_callerId = 0; // the thread that runs the frame steps
    int m_count = 0;    // the automatic count, 0 before the first step
    bool m_measurable = false;
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> m_threadTimes; // per thread: run, wait (ns)
    double m_lastSeconds = 0.0;
    double m_probeAfter = 0.0; // no try of another count before this time (steady seconds)
    double m_backoff = 0.0;    // seconds between tries after a failed one
    double m_waitShare = 0.0;
    double m_stepMs = 0.0; // the frame steps since the last measurement, and how long they took
    int m_steps = 0;
    int m_triedFrom = 0;           // the count before a try of another count, 0 when not trying
    double m_triedFromMs = 0.0;    // the mean step time at that count
    bool m_triedFewerLast = false; // the last try was one of fewer threads
};

} // namespace Quendrix
