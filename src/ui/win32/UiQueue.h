// The Win32 UI queue of calls from any thread.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <windows.h>

// Calls from any thread to be run on a window's UI thread, in the order they were posted. A call
// is queued under a lock and, when the queue was empty, the window is sent one private message
// whose handler drains the queue; so the window's message queue never fills up however fast a
// worker posts. Once closed (the window going), calls are dropped: nothing of a worker reaches
// the window afterwards.
class TUiQueue {
 public:
  using TCall = std::function<void()>;

  TUiQueue(HWND window, UINT message) : Window(window), Message(message) {}

  void Post(TCall call);
  // On the UI thread: runs every call queued so far, oldest first.
  void Drain();
  // On the UI thread, as the window goes.
  void Close();

 private:
  std::mutex Guard;
  std::deque<TCall> Calls;  // guarded
  const HWND Window;
  const UINT Message;
  bool Closed = false;  // guarded
};
