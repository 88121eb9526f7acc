// A test server that plays a script to every connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

// A plain TCP server on 127.0.0.1 (any free port) that plays one script to every connection, one
// connection after another, and records every byte each connection sent it. It speaks no HTTP
// beyond finding the end of a request, so it can send replies no real server would, early,
// endlessly, or a byte at a time. Started by
// the constructor; stopped, with every socket closed, by the destructor. All its waits are
// bounded, so a test never hangs on it.
// The reply that accepts a block: status 200 and the body "0", framed by its length.
inline const std::string AcceptedReply = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n0";
// The same, with the word that the server closes the connection after it.
inline const std::string AcceptedClosingReply =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n0";

class TScriptedServer {
 public:
  // What happens to a connection once the reply has gone out.
  enum class TEnding {
    Close,        // half-close, then read (and record) until the client closes
    CloseAtOnce,  // close without reading further: what the client still sends is refused
    Reset,        // abortive close (SO_LINGER 0): the client sees a reset
    HoldOpen,     // stay open without sending more, until ReleaseHeld() or the destructor
  };

  struct TScript {
    std::string Reply;  // sent as is, byte for byte
    // Read the request's header block and its Content-Length body before replying; otherwise
    // reply (or close) at once.
    bool ReadRequest = true;
    // Send "HTTP/1.1 100 Continue" and an empty line before the reply.
    bool SendContinueFirst = false;
    TEnding Ending = TEnding::Close;
    // With ReadRequest: stop reading once this many bytes have come, and reply early.
    std::size_t ReadAtMost = SIZE_MAX;
    // Sent after Reply, over and over, EndlessPause apart, until the client goes or the server
    // stops: a reply that trickles or never ends.
    std::string Endless = {};
    std::chrono::milliseconds EndlessPause{0};
  };

  explicit TScriptedServer(TScript script);
  ~TScriptedServer();
  TScriptedServer(const TScriptedServer&) = delete;
  TScriptedServer& operator=(const TScriptedServer&) = delete;

  int Port() const { return Listener.Port(); }
  // "http://127.0.0.1:PORT" followed by `target`.
  std::string Address(const std::string& target = "/upload") const;

  // How many connections have been accepted so far.
  int ConnectionCount() const;
  // Waits until exactly `count` connections have been accepted, at most `bound`; false on
  // time-out, and so also when more than `count` came.
  bool WaitForConnections(int count, std::chrono::milliseconds bound) const;
  // Every byte received on connection `index` (0 is the first), once the server is done with
  // that connection; waits at most 10 s for it, then returns what there is.
  std::string Received(int index = 0) const;
  // Closes the connections that are held open.
  void ReleaseHeld();

 private:
  struct TConnection {
    std::string Received;
    bool Done = false;
  };

  void Run();
  void Serve(int socket);
  void ReadRequest(int socket, int index);
  void ReadUntilClosed(int socket, int index);
  // Waits until `socket` has bytes (or its close) to read; false on time-out or stop.
  bool WaitReadable(int socket) const;
  bool ReadSome(int socket, int index, std::size_t atMost = SIZE_MAX);
  void SendEndlessly(int socket) const;
  // Sends all of `bytes`; false when the client has gone or the server stops.
  bool Send(int socket, std::string_view bytes) const;
  void Record(int index, const char* data, std::size_t size);

  const TScript Script;
  TLoopbackListener Listener;
  std::atomic<bool> Stopping{false};
  mutable std::mutex Guard;
  mutable std::condition_variable Changed;
  std::vector<TConnection> Connections;
  std::vector<int> Held;
  std::thread Worker;
};
