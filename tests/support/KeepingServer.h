// A test server that keeps its connections, or not, as a script says.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

// A plain TCP server on 127.0.0.1 that takes any number of requests on each connection, one
// connection after another, and answers each as a script says: a peer that keeps connections,
// closes them after some reply, says so or not, or breaks off. It records every request it read,
// with the connection it came on. All its waits are bounded, so a test never hangs on it.
class TKeepingServer {
 public:
  // What the server does with one request.
  enum class TAction {
    Reply,                 // read it whole, send the reply, wait for the next request
    ReplyThenClose,        // read it whole, send the reply, close
    ReplyThenHalfClose,    // read it whole, send the reply, shut down its side, read on unanswered
    CloseWithoutReply,     // read it whole, close without a byte of reply
    ResetAfterHeaderBlock  // read its header block, then reset the connection (SO_LINGER 0)
  };
  struct TAnswer {
    TAction Action = TAction::Reply;
    std::string Reply = {};
  };
  // `request` counts every request the server has read (0 is the first), `onConnection` the
  // requests read before it on the same connection.
  using TScript = std::function<TAnswer(int request, int onConnection)>;

  struct TRequest {
    int Connection = 0;
    std::string Bytes;  // the header block and as much of the body as was read
    bool Whole = false;
  };

  explicit TKeepingServer(TScript script);
  ~TKeepingServer();
  TKeepingServer(const TKeepingServer&) = delete;
  TKeepingServer& operator=(const TKeepingServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `target`.
  std::string Address(const std::string& target = "/upload") const;
  // How many connections have been accepted so far, and how many of them are over (closed by
  // either side).
  int Connections() const;
  int ClosedConnections() const;
  // Waits until `count` connections are over, at most 10 s; false on time-out.
  bool WaitForClosed(int count) const;
  std::vector<TRequest> Requests() const;

 private:
  void Run();
  void Serve(int socket, int connection);
  // Records what else comes on a connection that will answer no more, until the client closes.
  void ReadUnanswered(int socket, int connection, std::string& pending);
  // Reads one request into `request`; false when the client closed first or a wait ran out.
  // With `headerOnly` it stops after the header block.
  bool ReadRequest(int socket, std::string& pending, std::string& request, bool headerOnly) const;

  const TScript Script;
  TLoopbackListener Listener;
  std::atomic<bool> Stopping{false};
  mutable std::mutex Guard;
  mutable std::condition_variable Changed;
  int Accepted = 0;
  int Closed = 0;
  std::vector<TRequest> Received;
  std::thread Worker;
};

// The server's reply that accepts a block, with the given status line and header lines (each
// ending with CR LF) before the body "0" framed by its length.
std::string AcceptingReply(const std::string& statusAndHeaders = "HTTP/1.1 200 OK\r\n");
