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

// The sink's TLS: its key and certificate chain, PEM. Empty: plain HTTP.
struct TSinkTls {
  std::string Key;
  std::string Certificate;
};

// Whether the sink's replies keep their connection (as HTTP's rules let libmicrohttpd) or close it.
enum class TSinkConnections { Keep, Close };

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
// destruction. With `tls` it speaks HTTPS (libmicrohttpd's GnuTLS, TLS 1.2 and 1.3) and counts the
// handshakes it took; `listenAddress` is a dotted IPv4 address.
class TMicrohttpdSink {
 public:
  explicit TMicrohttpdSink(unsigned threads, TSinkBody body = TSinkBody::Drain,
                           const TSinkTls& tls = {}, const std::string& listenAddress = "127.0.0.1",
                           TSinkConnections connections = TSinkConnections::Keep);
  ~TMicrohttpdSink();
  TMicrohttpdSink(const TMicrohttpdSink&) = delete;
  TMicrohttpdSink& operator=(const TMicrohttpdSink&) = delete;

  // "http://127.0.0.1:PORT/", or "https://..." with TLS.
  std::string Address() const;

  // Connections taken so far: with TLS, one handshake each.
  int Connections() const { return Accepted.load(); }
  // Of the connections closed so far, those whose TLS session was resumed (an abbreviated
  // handshake) and those that did a full one.
  int ResumedSessions() const { return Resumed.load(); }
  int FullHandshakes() const { return Full.load(); }

  // For the handler: the file the calling daemon thread appends to, opened on its first call;
  // -1 when it cannot be opened.
  int ThreadFile();
  // For the connection callback: a TLS connection has closed after a handshake of that kind.
  void CountHandshake(bool resumed) { ++(resumed ? Resumed : Full); }

  // For the daemon's notices: a connection that a daemon thread has taken, or closed.
  void ConnectionStarted() { Queued.fetch_sub(1, std::memory_order_acq_rel); }
  void ConnectionClosed() { OpenConnections.fetch_sub(1, std::memory_order_relaxed); }

  const TSinkBody Body;
  const TSinkConnections Replies;
  // The storing sink's bodies' buffers, kept for the next requests as the server keeps its own.
  TBlockBuffers Buffers;

 private:
  TTempFolder Folder;  // the storing sink's files; declared first, so removed last
  std::atomic<int> FilesOpened{0};
  std::atomic<int> Accepted{0};
  std::atomic<int> Resumed{0};
  std::atomic<int> Full{0};
  const TSinkTls Tls;
  const std::string Host;
  std::unique_ptr<TConnectionAcceptor> Acceptor;
  MHD_Daemon* Daemon = nullptr;
  std::uint16_t Port = 0;
  // As the server counts them: open from the accept to the close notice, and handed to the
  // daemon but not yet taken by one of its threads.
  std::atomic<unsigned> OpenConnections{0};
  std::atomic<int> Queued{0};
};
