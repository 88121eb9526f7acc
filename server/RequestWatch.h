// The request watch: a thread that cuts off a connection whose request has not arrived whole by
// its deadline, however slowly it trickles in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class TRequestWatch {
 public:
  // Each request must have arrived whole `requestTimeout` after its connection opened, or after
  // the connection's previous request ended.
  explicit TRequestWatch(std::chrono::milliseconds requestTimeout);
  ~TRequestWatch();
  TRequestWatch(const TRequestWatch&) = delete;
  TRequestWatch& operator=(const TRequestWatch&) = delete;

  // Starts the thread that looks for connections past their deadline.
  void Start();
  // Ends that thread and waits for it.
  void Stop();

  // An open connection and when it must have delivered its current request. The socket is known by
  // its descriptor and its cookie, a number the kernel gives no other socket. Only the deadline
  // changes while it is watched, from the connection's daemon thread.
  struct TWatched {
    TWatched(int socket, std::uint64_t cookie, std::chrono::steady_clock::time_point deadline)
        : Socket(socket), Cookie(cookie), Deadline(deadline) {}
    const int Socket;
    const std::uint64_t Cookie;
    std::atomic<std::chrono::steady_clock::time_point> Deadline;
    bool Cut = false;  // the watcher's own
  };

  // The connection `connection` (any pointer that names it while it is open) opened on `socket`.
  // Returns its entry, valid until Closed(connection); nullptr when the socket cannot be watched.
  TWatched* Opened(const void* connection, int socket);
  // Its request ended: the connection may carry another, whose deadline starts now. Takes no
  // lock: every request of every daemon thread comes here, and one lock for all of them put the
  // threads to sleep on each other at some hundreds of clients (docs/benchmarks.md).
  void RequestEnded(TWatched& watched) const;
  // The connection closed.
  void Closed(const void* connection);

 private:
  void Watch();

  const std::chrono::milliseconds RequestTimeout;
  std::mutex WatchGuard;
  std::condition_variable WatchChanged;
  std::map<const void*, TWatched> Watched;  // the open connections, by the pointer naming each
  bool Stopping = false;
  std::thread Watcher;
};
