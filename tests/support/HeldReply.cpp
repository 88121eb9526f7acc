// The held reply: a reply kept back on the server's thread until the test lets it go.
#include "HeldReply.h"

void THeldReply::HoldIfDue(int index) {
  if (index != Index) {
    return;
  }
  std::unique_lock lock(Guard);
  Came = true;
  Changed.notify_all();
  // A Release that came before the request still counts, because the predicate is tested before
  // waiting.
  TimedOut = !Changed.wait_for(lock, Bound, [this] { return Released; });
}

bool THeldReply::Arrived() {
  std::lock_guard lock(Guard);
  return Came;
}

bool THeldReply::WaitUntilArrived() {
  std::unique_lock lock(Guard);
  return Changed.wait_for(lock, Bound, [this] { return Came; });
}

bool THeldReply::Holding() {
  std::lock_guard lock(Guard);
  return Came && !Released && !TimedOut;
}

void THeldReply::Release() {
  {
    std::lock_guard lock(Guard);
    Released = true;
  }
  Changed.notify_all();
}
