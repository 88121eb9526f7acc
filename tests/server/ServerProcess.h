#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

// blockupload-server run as a program of its own on 127.0.0.1, for tests that kill it or run two.
// It is killed when the thread that started it ends (PR_SET_PDEATHSIG), so start it on the
// test's own thread.
class TServerProcess {
 public:
  // Starts the server on `root` and waits for the address line; port 0 takes any free port.
  TServerProcess(const std::filesystem::path& root, std::uint16_t port = 0);
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  const std::string& Address() const { return PrintedAddress; }
  std::uint16_t Port() const { return BoundPort; }
  // kill -9: no chance to finish anything.
  void Kill();

 private:
  pid_t Process = -1;
  std::string PrintedAddress;
  std::uint16_t BoundPort = 0;
};

// Forwards each connection on its own port to one of two backends in turn, so that consecutive
// requests of one upload reach alternate servers.
class TAlternatingProxy {
 public:
  TAlternatingProxy(std::uint16_t first, std::uint16_t second);
  ~TAlternatingProxy();
  TAlternatingProxy(const TAlternatingProxy&) = delete;
  TAlternatingProxy& operator=(const TAlternatingProxy&) = delete;

  std::string Address() const;

 private:
  struct TState;
  TState* State;
};
