// The Win32 UI queue: calls posted under a lock and run on the window's thread.
#include "UiQueue.h"

void TUiQueue::Post(TCall call) {
  std::lock_guard lock(Guard);
  if (Closed) {
    return;
  }
  const bool wasEmpty = Calls.empty();
  Calls.push_back(std::move(call));
  // Under the lock, so that no message is posted to a window that Close has let go.
  if (wasEmpty) {
    PostMessageW(Window, Message, 0, 0);
  }
}

void TUiQueue::Drain() {
  std::deque<TCall> calls;
  {
    std::lock_guard lock(Guard);
    if (Closed) {
      return;
    }
    calls.swap(Calls);
  }
  for (TCall& call : calls) {
    call();
  }
}

void TUiQueue::Close() {
  std::lock_guard lock(Guard);
  Closed = true;
  Calls.clear();
}
