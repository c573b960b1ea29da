#include "views/animationmanager.h"

#include "views/animation.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <chrono>

namespace Quendrix {

AnimationManager::AnimationManager() : m_stepClock(false), m_stepper(new QObject) {}

AnimationManager::~AnimationManager()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Queued steps still on their way go with their receiver.
    m_stepper.reset();
    for (Animation* animation : m_animations)
        delete animation;
    m_animations.clear();
}

void AnimationManager::setUpdateCallback(std::function<void()> callback)
{
    m_update = std::move(callback);
}

void AnimationManager::setRate(int stepsPerSecond)
{
    if (stepsPerSecond >= 1)
        m_rate = stepsPerSecond;
}

int AnimationManager::animationCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_animations.size());
}

bool AnimationManager::hasWorker() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_thread.joinable();
}

void AnimationManager::addAnimation(Animation* animation)
{
    if (!animation)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    bool listed = false;
    for (Animation* other : m_animations) {
        if (other == animation)
            listed = true;
        else if (!animation->name().empty() && other->name() == animation->name())
            other->setActive(false);
    }
    if (listed)
        return;
    m_animations.push_back(animation);
    if (!m_running) {
        m_running = true;
        // A worker that decided to end no longer needs the lock, so joining here cannot block.
        if (m_thread.joinable())
            m_thread.join();
        m_stepPending = false;
        m_stepClock.reset(true);
        m_thread = std::thread(&AnimationManager::run, this);
    }
}

void AnimationManager::run()
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(1000000 / m_rate);
    auto next = Clock::now() + period;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_running && !m_animations.empty()) {
        if (m_wake.wait_until(lock, next, [this] { return !m_running; }))
            break;
        next += period;
        const auto now = Clock::now();
        if (next < now)
            next = now + period; // fell behind (a busy GUI thread): keep the pace from here
        // One step in flight: a GUI thread that is busy gets no pile of steps.
        if (m_stepPending || m_animations.empty())
            continue;
        m_stepPending = true;
        QMetaObject::invokeMethod(
            m_stepper.get(), [this] { step(); }, Qt::QueuedConnection);
    }
    if (!m_running) {
        // The destructor stops us and cleans up.
        return;
    }
    m_running = false;
    lock.unlock();
    QMetaObject::invokeMethod(
        m_stepper.get(), [this] { reap(); }, Qt::QueuedConnection);
}

void AnimationManager::step()
{
    std::vector<Animation*> current;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stepPending = false;
        current = m_animations;
    }
    // Real time since the previous step, so animations follow the clock even when steps are late.
    const double dt = m_stepClock.elapsed(true);
    // Steps may add animations (views emit signals), so the lock is not held while they run;
    // only this thread deletes animations.
    std::vector<Animation*> done;
    for (Animation* animation : current)
        if (animation->advance(dt))
            done.push_back(animation);
    if (!done.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Animation* animation : done)
            m_animations.erase(std::find(m_animations.begin(), m_animations.end(), animation));
    }
    for (Animation* animation : done)
        delete animation;
    if (m_update)
        m_update();
}

void AnimationManager::reap()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new worker may have started since this call was posted; only an ended one is joined.
    if (!m_running && m_thread.joinable())
        m_thread.join();
}

} // namespace Quendrix
