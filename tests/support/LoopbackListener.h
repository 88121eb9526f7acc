// A listening socket on 127.0.0.1 for in-process servers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

// A listening TCP socket on 127.0.0.1 (unless told otherwise) at a free port, for the servers that
// tests and benchmarks run in-process. Closed when the object goes, and also when the constructor
// fails.
class TLoopbackListener {
 public:
  // Throws std::runtime_error when nothing can listen on 127.0.0.1.
  explicit TLoopbackListener(int backlog = 64);
  // On another local IPv4 address: a benchmark's server inside a network namespace of its own.
  TLoopbackListener(int backlog, const std::string& address);
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  int Port() const { return BoundPort; }
  // "http://127.0.0.1:PORT" followed by `target`.
  std::string Address(std::string_view target) const;

  // The socket of a connection that arrived within `wait`, or -1. The caller closes it.
  int Accept(std::chrono::milliseconds wait) const;

 private:
  int Socket = -1;
  int BoundPort = 0;
  std::string BoundAddress;
};

// A port on 127.0.0.1 that nobody listens on, so connections to it are refused: a listener is
// bound once to learn a free number, then closed.
int RefusingLoopbackPort();

// Sends all of `bytes`, giving up quietly when the peer has gone (never with SIGPIPE).
void SendAll(int socket, std::string_view bytes);
