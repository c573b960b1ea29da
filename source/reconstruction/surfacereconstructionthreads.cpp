#include "reconstruction/surfacereconstructionthreads.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Quendrix {

namespace {

// The automatic count is measured again after this long, so that a busy program is noticed within
// a fraction of a second.
constexpr double kMeasureSeconds = 0.25;
// Cores' worth of waiting (summed over the team) above which one thread fewer is tried: a helper
// that loses its core in the middle of a chunk holds its loop up.
constexpr double kTooMuchWait = 0.5;
// A try of another count is kept when the steps got at least this much faster.
constexpr double kTryGain = 0.97;
// The longest pause between tries after tries that failed.
constexpr double kLongestBackoff = 8.0;

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

#ifdef __linux__
/// Nanoseconds one of this process's threads ran and waited for a core, from
/// /proc/self/task/<tid>/schedstat; false when the thread has gone or the system keeps no such
/// figures.
bool threadTimes(int tid, std::uint64_t* run, std::uint64_t* wait)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", tid);
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    unsigned long long r = 0, w = 0;
    const bool ok = std::fscanf(file, "%llu %llu", &r, &w) == 2;
    std::fclose(file);
    *run = r;
    *wait = w;
    return ok;
}

#endif

int currentThreadId()
{
#ifdef __linux__
    return static_cast<int>(syscall(SYS_gettid));
#else
    return 0;
#endif
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// How long a helper looks for the next loop before it sleeps: the loops of a frame step follow
// each other within microseconds, frames come tens of milliseconds apart.
constexpr auto kHelperSpin = std::chrono::microseconds(200);
// How long the calling thread looks for the chunks that helpers still run before it sleeps and
// leaves its core to them.
constexpr auto kCallerSpin = std::chrono::microseconds(300);

// The loop word: generation, chunk count and the next chunk to take, so that a chunk is taken
// only from the loop it belongs to.
constexpr int kChunkBits = 21;
constexpr std::uint64_t kChunkMask = (std::uint64_t(1) << kChunkBits) - 1;
constexpr std::uint64_t kGenerationMask = (std::uint64_t(1) << (64 - 2 * kChunkBits)) - 1;

inline std::uint64_t loopWord(std::uint64_t generation, std::uint64_t chunks, std::uint64_t next)
{
    return (generation << (2 * kChunkBits)) | (chunks << kChunkBits) | next;
}
inline std::uint64_t generationOf(std::uint64_t word)
{
    return word >> (2 * kChunkBits);
}
inline int chunksOf(std::uint64_t word)
{
    return static_cast<int>((word >> kChunkBits) & kChunkMask);
}
inline int nextOf(std::uint64_t word)
{
    return static_cast<int>(word & kChunkMask);
}

} // namespace

/// The helper threads and the loop they share with the calling thread.
class EngineThreads::Pool
{
  public:
    ~Pool()
    {
        m_stop.store(true);
        for (auto& helper : m_helpers) {
            std::lock_guard<std::mutex> guard(helper->mutex);
            helper->wake.notify_one();
        }
        for (auto& helper : m_helpers)
            helper->thread.join();
    }

    void run(int chunks, int threads, Call call, const void* body)
    {
        int helpers = std::min(threads - 1, chunks - 1);
        if (helpers > 0 && chunks <= static_cast<int>(kChunkMask))
            helpers = addHelpers(helpers);
        if (helpers <= 0 || chunks > static_cast<int>(kChunkMask)) {
            for (int c = 0; c < chunks; ++c)
                call(body, c);
            return;
        }
        m_call.store(call, std::memory_order_relaxed);
        m_body.store(body, std::memory_order_relaxed);
        m_allowed.store(helpers, std::memory_order_relaxed);
        m_done.store(0, std::memory_order_relaxed);
        m_generation = (m_generation + 1) & kGenerationMask;
        m_loop.store(loopWord(m_generation, static_cast<std::uint64_t>(chunks), 0));
        for (int i = 0; i < helpers; ++i) {
            Helper& h = *m_helpers[static_cast<size_t>(i)];
            if (h.sleeping.load()) {
                std::lock_guard<std::mutex> guard(h.mutex);
                h.wake.notify_one();
            }
        }
        work(m_generation);
        // Chunks that helpers took may still run.
        if (m_done.load() == chunks)
            return;
        const auto until = std::chrono::steady_clock::now() + kCallerSpin;
        for (int i = 1; m_done.load(std::memory_order_acquire) != chunks; ++i) {
            cpuRelax();
            if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
                std::unique_lock<std::mutex> lock(m_finishMutex);
                m_callerSleeping.store(true);
                while (m_done.load() != chunks)
                    m_finished.wait(lock);
                m_callerSleeping.store(false, std::memory_order_relaxed);
                break;
            }
        }
    }

    /// Thread ids of the first count helpers (0 for one that has not started yet).
    std::vector<int> helperIds(int count) const
    {
        std::vector<int> ids;
        for (int i = 0; i < count && i < static_cast<int>(m_helpers.size()); ++i)
            ids.push_back(m_helpers[static_cast<size_t>(i)]->id.load());
        return ids;
    }

  private:
    struct Helper
    {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> sleeping{false};
        std::atomic<int> id{0};
    };

    /// Starts helpers up to count; returns how many there are (fewer when the system refuses
    /// more threads: the loops then run on those there are).
    int addHelpers(int count)
    {
        m_helpers.reserve(static_cast<size_t>(count));
        while (static_cast<int>(m_helpers.size()) < count) {
            auto helper = std::make_unique<Helper>();
            Helper* h = helper.get();
            const int index = static_cast<int>(m_helpers.size());
            // The loop about to be published is new to it.
            const std::uint64_t seen = m_generation;
            try {
                h->thread = std::thread([this, h, index, seen] { helperMain(*h, index, seen); });
            } catch (const std::system_error&) {
                break;
            }
            m_helpers.push_back(std::move(helper));
        }
        return std::min(count, static_cast<int>(m_helpers.size()));
    }

    /// Takes and runs chunks of the loop of this generation while there are any.
    void work(std::uint64_t generation)
    {
        std::uint64_t word = m_loop.load(std::memory_order_acquire);
        for (;;) {
            if (generationOf(word) != generation || nextOf(word) >= chunksOf(word))
                return;
            if (!m_loop.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire))
                continue;
            // The loop cannot end, nor the next one start, before this chunk is counted.
            m_call.load(std::memory_order_relaxed)(m_body.load(std::memory_order_relaxed), nextOf(word));
            if (m_done.fetch_add(1) + 1 == chunksOf(word) && m_callerSleeping.load()) {
                std::lock_guard<std::mutex> guard(m_finishMutex);
                m_finished.notify_one();
            }
            word = m_loop.load(std::memory_order_acquire);
        }
    }

    void helperMain(Helper& h, int index, std::uint64_t seen)
    {
        h.id.store(currentThreadId());
        while (!m_stop.load(std::memory_order_relaxed)) {
            std::uint64_t word = m_loop.load(std::memory_order_acquire);
            if (generationOf(word) == seen) {
                const auto until = std::chrono::steady_clock::now() + kHelperSpin;
                for (int i = 1; generationOf(word) == seen; ++i) {
                    cpuRelax();
                    word = m_loop.load(std::memory_order_acquire);
                    if (i % 64 == 0 && std::chrono::steady_clock::now() > until)
                        break;
                }
                if (generationOf(word) == seen) {
                    std::unique_lock<std::mutex> lock(h.mutex);
                    h.sleeping.store(true);
                    while (generationOf(m_loop.load()) == seen && !m_stop.load())
                        h.wake.wait(lock);
                    h.sleeping.store(false, std::memory_order_relaxed);
                }
                continue;
            }
            seen = generationOf(word);
            if (index < m_allowed.load(std::memory_order_relaxed))
                work(seen);
        }
    }

    std::vector<std::unique_ptr<Helper>> m_helpers;
    std::atomic<std::uint64_t> m_loop{0};
    std::atomic<Call> m_call{nullptr};
    std::atomic<const void*> m_body{nullptr};
    std::atomic<int> m_allowed{0};
    std::atomic<int> m_done{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_callerSleeping{false};
    std::mutex m_finishMutex;
    std::condition_variable m_finished;
    std::uint64_t m_generation = 0;
};

EngineThreads::EngineThreads() : m_pool(new Pool)
{
    m_cores = std::max(1, omp_get_num_procs());
    m_current = std::max(1, std::min(omp_get_max_threads(), m_cores));
#ifdef __linux__
    std::uint64_t run, wait;
    m_measurable = threadTimes(currentThreadId(), &run, &wait);
#endif
}

EngineThreads::~EngineThreads() = default;

void EngineThreads::run(int chunks, Call call, const void* body)
{
    if (chunks > 0)
        m_pool->run(chunks, m_current, call, body);
}

int EngineThreads::update()
{
    m_callerId = currentThreadId();
    m_current = m_fixed > 0 ? m_fixed : automaticCount();
    return m_current;
}

void EngineThreads::stepDone(double milliseconds)
{
    if (m_fixed > 0 || !(milliseconds >= 0.0))
        return;
    m_stepMs += milliseconds;
    ++m_steps;
}

int EngineThreads::automaticCount()
{
    const int maxThreads = std::max(1, omp_get_max_threads());
    // Fewer threads than this are never tried: under a load that other programs make, each thread
    // gets its share of the cores, and fewer threads only get fewer shares.
    const int fewest = (maxThreads + 1) / 2;
    if (!m_measurable)
        return maxThreads;
    const double now = steadySeconds();
    if (m_count <= 0 || m_count > maxThreads) {
        // All threads from the first step on: a helper that gets no core holds nothing up.
        m_count = maxThreads;
        m_triedFrom = 0;
        m_lastSeconds = now;
        m_stepMs = 0.0;
        m_steps = 0;
        teamTimes(m_count);
        return m_count;
    }
    if (now - m_lastSeconds < kMeasureSeconds || m_steps < 2)
        return m_count;
    const TeamTimes t = teamTimes(m_count);
    const double meanMs = m_stepMs / m_steps;
    m_lastSeconds = now;
    m_stepMs = 0.0;
    m_steps = 0;
    if (!(t.run + t.wait > 0.0))
        return m_count;
    m_waitShare = t.wait / (t.run + t.wait);
    const bool tooMuch = m_count * m_waitShare > kTooMuchWait;
    if (m_triedFrom > 0) {
        // The last measurement ran with another count: kept when the steps got faster.
        if (meanMs < kTryGain * m_triedFromMs) {
            m_backoff = 0.0;
        } else {
            m_count = m_triedFrom;
            m_backoff = std::min(kLongestBackoff, std::max(1.0, 2.0 * m_backoff));
            m_probeAfter = now + m_backoff;
        }
        m_triedFrom = 0;
    } else if (now >= m_probeAfter) {
        // One thread fewer while the team waits for cores, one more while it does not; after a
        // failed try of fewer, one more (the waiting may come from other programs alone).
        const bool fewer = tooMuch && m_count > fewest, more = m_count < maxThreads;
        int next = m_count;
        if (fewer && (!more || !m_triedFewerLast))
            next = m_count - 1;
        else if (more)
            next = m_count + 1;
        if (next != m_count) {
            m_triedFewerLast = next < m_count;
            m_triedFrom = m_count;
            m_triedFromMs = meanMs;
            m_count = next;
        }
    }
    teamTimes(m_count); // the next measurement starts with the threads of the team it judges
    return m_count;
}

EngineThreads::TeamTimes EngineThreads::teamTimes(int count)
{
    TeamTimes times;
#ifdef __linux__
    // The threads the engine's loops run on: the caller and its helpers.
    std::vector<int> tids = m_pool->helperIds(count - 1);
    tids.push_back(m_callerId);
    std::map<int, std::pair<std::uint64_t, std::uint64_t>> now;
    for (int tid : tids) {
        std::uint64_t run = 0, wait = 0;
        if (tid <= 0 || now.count(tid) || !threadTimes(tid, &run, &wait))
            continue;
        now[tid] = {run, wait};
        // A thread new to the team counts from here on.
        const auto before = m_threadTimes.find(tid);
        if (before != m_threadTimes.end() && run >= before->second.first && wait >= before->second.second) {
            times.run += static_cast<double>(run - before->second.first);
            times.wait += static_cast<double>(wait - before->second.second);
        }
    }
    m_threadTimes.swap(now);
#else
    (void)count;
#endif
    return times;
}

} // namespace Quendrix
