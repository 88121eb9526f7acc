#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TConnectionAcceptor;

struct MHD_Daemon;

// A bare libmicrohttpd server on 127.0.0.1 for the server benchmark: the same daemon as the
// reference server (poll, a pool of `threads`, one thread of the server's own that accepts, the
// same connection limit, time-out and backlog),
// whose handler only drains each POST's body and answers "0". What the reference server costs
// beyond it is its own work: the form's reading, the store, the log line, the watch and the
// completions. Runs from construction to destruction.
class TMicrohttpdSink {
 public:
  explicit TMicrohttpdSink(unsigned threads);
  ~TMicrohttpdSink();
  TMicrohttpdSink(const TMicrohttpdSink&) = delete;
  TMicrohttpdSink& operator=(const TMicrohttpdSink&) = delete;

  // "http://127.0.0.1:PORT/".
  std::string Address() const;

 private:
  std::unique_ptr<TConnectionAcceptor> Acceptor;
  MHD_Daemon* Daemon = nullptr;
  std::uint16_t Port = 0;
};
