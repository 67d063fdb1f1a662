// The window thread's event pump and the hand-over of work from other threads to it.
//
// The core's blocking waits of the window thread (stopping the master's worker thread,
// stopping a window worker) call a pump between slices of their wait; MakeEventPump
// gives the one that dispatches the window's events, so that a worker that is itself
// waiting for the window can finish.
#pragma once
#include <functional>

class QObject;

namespace win {

// Dispatches the pending window events when called on the window thread; elsewhere it
// does nothing. Always returns true (keep waiting).
std::function<bool()> MakeEventPump();

// Runs `work` on the thread of `context`: at once when the caller is on it, otherwise
// queued, and then, with `wait`, the caller blocks until it has run. Work for a
// context that is destroyed before it runs is dropped.
void OnWindowThread(QObject *context, std::function<void()> work, bool wait = false);

} // namespace win
