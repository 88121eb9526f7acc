// A drain server for the tests, and its tally.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "LoopbackListener.h"

// What a drain server has seen so far.
struct TDrainTally {
  int Connections = 0;       // accepted
  int Requests = 0;          // answered
  int EmptyConnections = 0;  // closed by the client before it sent a byte
  // For each request after the first: from the moment the reply before it went out to the
  // arrival of its own first byte. The client's pause after a block lies within it.
  std::vector<std::chrono::nanoseconds> Gaps;
};

// A minimal HTTP peer on 127.0.0.1 (or another local address) for benchmarks and tests: for each
// request it reads the header block and the Content-Length body, throws them away and answers
// "0". A request to a target that begins with "/keep" is answered so that the connection is kept
// and the next request read from it; every other reply says "Connection: close" and closes. Each
// connection is served on a thread of its own. It keeps no bytes, only a tally, so its memory
// stays flat however many requests it takes.
class TDrainServer {
 public:
  explicit TDrainServer(const std::string& listenAddress = "127.0.0.1");
  ~TDrainServer();
  TDrainServer(const TDrainServer&) = delete;
  TDrainServer& operator=(const TDrainServer&) = delete;

  // Where requests are answered with a close.
  std::string Address() const;
  // Where replies keep their connection.
  std::string KeepingAddress() const;
  TDrainTally Tally() const;

 private:
  struct TServing {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };

  void Run();
  void Serve(int socket);
  // Reads what comes next on `socket` into `buffer`: its count, 0 when the client closed, -1 on
  // an error, after 10 s without a byte, or when the server stops.
  ssize_t Receive(int socket, char* buffer, std::size_t size) const;

  TLoopbackListener Listener;
  std::atomic<bool> Stopping{false};
  mutable std::mutex Guard;
  TDrainTally Seen;
  std::chrono::steady_clock::time_point LastReply{};
  std::vector<TServing> Serving;  // touched by the accepting thread alone
  std::thread Worker;
};
