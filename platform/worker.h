// The threads the application's work runs on while the GUI thread reads the window's events.
// The worker is one thread for the whole process, made on first use and reused for every
// job: a run goes there whole, so what the network layer keeps per thread (libsoup's idle
// keep-alive connections belong to the thread that opened them) serves every code of it.
// The spare worker takes an exchange that its caller may have to leave behind (see
// inet::CloseWakesBlockedCalls). Plain C++, the same on every system.
#pragma once

#include <functional>

namespace tessaro::platform {

// Runs job on the worker thread after the jobs posted before it, and returns at once. A job
// that never returns holds back every later one: a caller that stops waiting for one (a
// closed window) posts no more.
void PostToWorker(std::function<void()> job);

// Runs job on the worker thread and returns once it has returned.
void RunOnWorker(const std::function<void()>& job);

// PostToWorker, on the spare worker thread.
void PostToSpareWorker(std::function<void()> job);

}  // namespace tessaro::platform
