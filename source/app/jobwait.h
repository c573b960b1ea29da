#pragma once
// Every wait of the main window on background work: the job runs on a thread pool while the GUI
// thread sleeps 10 ms at a time and processes pending events in between, so painting and timers
// go on and the wait always has an end (the job's own).
//
// The pool is the window's own and its threads live as long as the process: the jobs open,
// start and enumerate cameras, and the OpenNI2 runtime remembers every thread that called it and
// later asks whether it still lives, which reads freed memory once such a thread has ended. Qt's
// global pool ends idle threads after a while, and whenever anyone waits for it to be done.

#include <functional>

namespace Quendrix {

/// Polling step of the wait, milliseconds.
inline constexpr int JobPollIntervalMs = 10;

/// Runs job on the window's job pool and returns once it has finished. An exception the job
/// throws is rethrown here, on the waiting thread.
void runJobAndWait(const std::function<void()>& job);

} // namespace Quendrix
