#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// connection, one after another, it reads the header block and the Content-Length body, throws
// them away and answers "0". It keeps no bytes, only a tally, so its memory stays flat however
// many requests it takes.
class TDrainServer {
 public:
  explicit TDrainServer(const std::string& listenAddress = "127.0.0.1");
  ~TDrainServer();
  TDrainServer(const TDrainServer&) = delete;
  TDrainServer& operator=(const TDrainServer&) = delete;

  std::string Address() const;
  TDrainTally Tally() const;

 private:
  void Run();
  void Serve(int socket);

  TLoopbackListener Listener;
  std::atomic<bool> Stopping{false};
  mutable std::mutex Guard;
  TDrainTally Seen;
  std::chrono::steady_clock::time_point LastReply{};
  std::thread Worker;
};
