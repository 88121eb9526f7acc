// The health listener: a small daemon on a port of its own for the balancer's checks.
#pragma once

#include <cstdint>

#include <netinet/in.h>

#include <microhttpd.h>

class TCertificateHolder;

// A libmicrohttpd daemon on one internal thread, listening on `address` (port 0: one the system
// picks), whose requests go to `handler`. Its handler answers from memory only (the store probe's
// last result, the counters): a store call that hangs holds the main daemon's threads and every
// connection they poll, never this thread, so a check here is answered at once whatever the
// store does. With `certificates` it serves https with the main port's pair, reloads included, so
// that a token in a check's address never crosses the network in the clear. Runs from
// construction until Stop() or the destructor.
class THealthListener {
 public:
  // The connections it holds at once: a few balancers' checks, each on a connection of its own;
  // within the descriptors DescriptorsFor (UploadServer.h) leaves for the process's own.
  static constexpr unsigned MaxConnections = 16;
  // A check connection that sends nothing for this long is closed, so idle ones cannot take
  // every slot for long.
  static constexpr unsigned IdleSeconds = 10;

  // Throws std::runtime_error when it cannot listen there.
  THealthListener(const sockaddr_in& address, MHD_AccessHandlerCallback handler, void* state,
                  MHD_LogCallback log, TCertificateHolder* certificates = nullptr);
  ~THealthListener();
  THealthListener(const THealthListener&) = delete;
  THealthListener& operator=(const THealthListener&) = delete;

  std::uint16_t Port() const { return BoundPort; }

  // Closes its connections and waits for its thread, which never waits for the store.
  void Stop();

 private:
  MHD_Daemon* Daemon = nullptr;
  std::uint16_t BoundPort = 0;
};
