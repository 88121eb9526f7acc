// The connection acceptor: the thread that accepts the server's TCP connections.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

// Accepts TCP connections on one listening socket in a thread of its own and hands each to
// `take`, which owns the socket from then on.
//
// A libmicrohttpd daemon with a pool of threads has every thread poll its listening socket: each
// round of each thread adds itself to that socket's wait queue and removes itself again, under
// one lock, and every connection wakes them all. With 200 clients at once that lock took more of
// the machine's CPU than all of the requests' work (perf record of ServerBench; figures in
// docs/benchmarks.md). One thread that only accepts leaves the daemon's threads polling their
// own connections alone.
class TConnectionAcceptor {
 public:
  using TTake = std::function<void(int socket, const sockaddr* peer, socklen_t length)>;
  // Whether another connection may be taken now. While it says no, connections wait in the
  // backlog, as they do for a daemon that accepts for itself at its connection limit.
  using TRoom = std::function<bool()>;

  // Listens on `address` (port 0: one the system picks) with `backlog`. Throws std::system_error
  // when it cannot.
  TConnectionAcceptor(const sockaddr_in& address, int backlog);
  ~TConnectionAcceptor();
  TConnectionAcceptor(const TConnectionAcceptor&) = delete;
  TConnectionAcceptor& operator=(const TConnectionAcceptor&) = delete;

  std::uint16_t Port() const { return BoundPort; }

  // Accepts until Stop(), handing each connection to `take` on the accepting thread, while
  // `room` lets it.
  void Start(TTake take, TRoom room);
  // Stops accepting; connections handed over before stay with their taker. Waits for the thread.
  void Stop();

 private:
  void Accept();

  int Listening = -1;
  int Wake = -1;  // an eventfd that ends the accepting thread's waits for room
  std::atomic<bool> Stopping{false};
  std::uint16_t BoundPort = 0;
  TTake Take;
  TRoom Room;
  std::thread Thread;
};
