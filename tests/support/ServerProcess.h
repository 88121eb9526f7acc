#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

// blockupload-server run as a program of its own on 127.0.0.1, for the tests that kill it or run
// two, and for the benchmarks. It is killed when the thread that started it ends
// (PR_SET_PDEATHSIG), so start it on the thread that outlives its use. Its log goes nowhere.
class TServerProcess {
 public:
  // Starts `program` on `root` and waits for the address line; port 0 takes any free port,
  // threads 0 the server's own default.
  TServerProcess(const std::string& program, const std::filesystem::path& root,
                 std::uint16_t port = 0, unsigned threads = 0);
  ~TServerProcess();
  TServerProcess(const TServerProcess&) = delete;
  TServerProcess& operator=(const TServerProcess&) = delete;

  // "http://127.0.0.1:PORT/", as the server printed it.
  const std::string& Address() const { return PrintedAddress; }
  std::uint16_t Port() const { return BoundPort; }
  // kill -9: no chance to finish anything.
  void Kill();

 private:
  pid_t Process = -1;
  std::string PrintedAddress;
  std::uint16_t BoundPort = 0;
};
