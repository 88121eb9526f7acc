// The request watch: a thread that cuts off a connection whose request has not arrived whole by
// its deadline, however slowly it trickles in.
#pragma once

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

  // The connection `connection` (any pointer that names it while it is open) opened on `socket`.
  void Opened(const void* connection, int socket);
  // Its request ended: the connection may carry another, whose deadline starts now.
  void RequestEnded(const void* connection);
  // The connection closed.
  void Closed(const void* connection);

 private:
  void Watch();

  const std::chrono::milliseconds RequestTimeout;
  // Open connections and when each must have delivered its current request. The socket is known
  // by its descriptor and its cookie, a number the kernel gives no other socket.
  struct TWatched {
    int Socket;
    std::uint64_t Cookie;
    std::chrono::steady_clock::time_point Deadline;
    bool Cut = false;
  };
  std::mutex WatchGuard;
  std::condition_variable WatchChanged;
  std::map<const void*, TWatched> Watched;
  bool Stopping = false;
  std::thread Watcher;
};
