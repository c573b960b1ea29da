#pragma once
// Steps the running animations 25 times per second. A worker thread keeps the pace; the steps
// themselves run on the thread that owns the manager (the GUI thread), because they write
// matrices that painting and event handling read without a lock.

#include "core/timer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

namespace Quendrix {

class Animation;

class AnimationManager
{
  public:
    /// Must be created on the thread that is to run the steps (it needs that thread's event loop).
    AnimationManager();
    /// Stops and joins the worker at once; remaining animations are deleted without finishing.
    ~AnimationManager();
    AnimationManager(const AnimationManager&) = delete;
    AnimationManager& operator=(const AnimationManager&) = delete;

    /// Called after every step, on the stepping thread.
    void setUpdateCallback(std::function<void()> callback);

    /// Takes ownership and starts animating; a newer animation of the same non-empty name replaces
    /// the running one. Null is ignored; an animation already listed is not added twice.
    void addAnimation(Animation* animation);

    /// Steps per second (25 by default); values below 1 are ignored.
    void setRate(int stepsPerSecond);
    int rate() const { return m_rate; }

    int animationCount() const;
    /// Whether a worker is alive or has ended but has not been joined yet.
    bool hasWorker() const;

  private:
    void run();
    void step();
    void reap();

    std::vector<Animation*> m_animations;
    std::function<void()> m_update;
    int m_rate = 25;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    bool m_stepPending = false;
    Timer m_stepClock;
    /// Receives the queued step calls; deleting it drops steps that arrive late.
    std::unique_ptr<QObject> m_stepper;
};

} // namespace Quendrix
