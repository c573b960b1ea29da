#pragma once
// Every wait of the main window on background work: the job runs on Qt's global thread pool while
// the GUI thread sleeps 10 ms at a time and processes pending events in between, so painting and
// timers go on and the wait always has an end (the job's own).

#include <functional>

namespace Quendrix {

/// Polling step of the wait, milliseconds.
inline constexpr int JobPollIntervalMs = 10;

/// Runs job on the global thread pool and returns once it has finished. An exception the job
/// throws is rethrown here, on the waiting thread.
void runJobAndWait(const std::function<void()>& job);

} // namespace Quendrix
