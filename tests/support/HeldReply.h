// A reply held back until the test lets it go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds the reply to one request on the server's thread until the test lets it go, so that the
// block stays in flight meanwhile. The hold is bounded, so a failing test cannot hang the server.
class THeldReply {
 public:
  static constexpr std::chrono::seconds Bound{30};

  // Holds request `index` (0 is the first); -1 holds none.
  explicit THeldReply(int index = -1) : Index(index) {}
  THeldReply(const THeldReply&) = delete;
  THeldReply& operator=(const THeldReply&) = delete;

  // On the server's thread: when `index` is the held request, waits until Release, at most Bound.
  void HoldIfDue(int index);
  // Whether the held request has come; does not wait, so a UI thread can poll it with its event
  // loop running.
  bool Arrived();
  // Blocks the calling thread until the held request has come, at most Bound; false on time-out.
  bool WaitUntilArrived();
  // True while the held request waits to be let go.
  bool Holding();
  void Release();

 private:
  const int Index;
  std::mutex Guard;
  std::condition_variable Changed;
  bool Came = false;
  bool Released = false;
  bool TimedOut = false;
};
