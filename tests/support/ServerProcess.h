// The upload server program run as a process of the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// How a server process is started beyond its program and root.
struct TServerStart {
  std::uint16_t Port = 0;  // 0: any free port
  unsigned Threads = 0;    // 0: the server's own default
  std::vector<std::string> Options = {};
  // A hard and soft limit of open files for the server; 0 keeps the test's own.
  rlim_t Descriptors = 0;
  // Where its log goes; nowhere when empty.
  std::filesystem::path Log = {};
};

// blockupload-server run as a program of its own on 127.0.0.1, for the tests that kill it or run
// two, and for the benchmarks. It is killed when the thread that started it ends
// (PR_SET_PDEATHSIG), so start it on the thread that outlives its use.
class TServerProcess {
 public:
  // Starts `program` on `root` and waits for the address line.
  TServerProcess(const std::string& program, const std::filesystem::path& root,
                 const TServerStart& start = {});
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
