#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "LoopbackListener.h"

// A minimal HTTP peer on 127.0.0.1 for benchmarks: for each connection it reads the header block
// and the Content-Length body, throws them away and answers "0". It records nothing, so its own
// memory stays flat however many requests it takes.
class TDrainServer {
 public:
  TDrainServer();
  ~TDrainServer();
  TDrainServer(const TDrainServer&) = delete;
  TDrainServer& operator=(const TDrainServer&) = delete;

  std::string Address() const;

 private:
  void Run();
  void Serve(int socket);

  TLoopbackListener Listener;
  std::atomic<bool> Stopping{false};
  std::thread Worker;
};
