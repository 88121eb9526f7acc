// The bare libmicrohttpd sink that the server benchmark sets beside the reference server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "BlockBuffers.h"
#include "TempFolder.h"

class TConnectionAcceptor;

struct MHD_Daemon;

// What the sink does with each POST's body before it answers "0".
enum class TSinkBody {
  Drain,  // drops it
  // Gathers it in memory and appends it to a file of the daemon thread's own: the least that
  // storing a block costs (a copy out of the connection's buffer, one write into the page cache),
  // without the form's reading, the part file's checks and lock, or a file per upload.
  Store,
};

// A bare libmicrohttpd server on 127.0.0.1 for the server benchmark: the same daemon as the
// reference server (poll, a pool of `threads`, one thread of the server's own that accepts, the
// same connection limit, time-out and backlog), whose handler only takes each POST's body as
// `body` says and answers "0". What the reference server costs beyond the draining sink is its
// own work: the form's reading, the store, the log line, the watch and the completions; beyond
// the storing sink, all of that but the block's copy and write. Runs from construction to
// destruction.
class TMicrohttpdSink {
 public:
  explicit TMicrohttpdSink(unsigned threads, TSinkBody body = TSinkBody::Drain);
  ~TMicrohttpdSink();
  TMicrohttpdSink(const TMicrohttpdSink&) = delete;
  TMicrohttpdSink& operator=(const TMicrohttpdSink&) = delete;

  // "http://127.0.0.1:PORT/".
  std::string Address() const;

  // For the handler: the file the calling daemon thread appends to, opened on its first call;
  // -1 when it cannot be opened.
  int ThreadFile();

  // For the daemon's notices: a connection that a daemon thread has taken, or closed.
  void ConnectionStarted() { Queued.fetch_sub(1, std::memory_order_acq_rel); }
  void ConnectionClosed() { OpenConnections.fetch_sub(1, std::memory_order_relaxed); }

  const TSinkBody Body;
  // The storing sink's bodies' buffers, kept for the next requests as the server keeps its own.
  TBlockBuffers Buffers;

 private:
  TTempFolder Folder;  // the storing sink's files; declared first, so removed last
  std::atomic<int> FilesOpened{0};
  std::unique_ptr<TConnectionAcceptor> Acceptor;
  MHD_Daemon* Daemon = nullptr;
  std::uint16_t Port = 0;
  // As the server counts them: open from the accept to the close notice, and handed to the
  // daemon but not yet taken by one of its threads.
  std::atomic<unsigned> OpenConnections{0};
  std::atomic<int> Queued{0};
};
