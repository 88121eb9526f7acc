// The upload server: its options and the object that runs it until it is stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "BlockProtocol.h"

struct MHD_Daemon;

// The PEM files of an https server: its certificate (the intermediates may follow it in the same
// file) and the certificate's private key.
struct TTlsFiles {
  std::filesystem::path Certificate;
  std::filesystem::path Key;
};

// A TLS file that cannot be read or does not parse, or a key that does not match its certificate.
class TTlsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the server runs; the command line fills it in.
struct TServerOptions {
  std::filesystem::path Root;
  std::string Listen = "127.0.0.1";
  std::uint16_t Port = 0;  // 0: any free port
  // A port of its own on the same address for the balancer's checks, served by a thread that
  // never calls the store (HealthListener.h): GET /health and /metrics only, answered at once
  // even while store calls that hang hold every thread of the main port. None: the main port
  // alone, which answers them too. 0: any free port.
  std::optional<std::uint16_t> HealthPort;
  std::optional<std::string> Token;  // required as token=... in every request's query
  // Serves https with this certificate and key; plain http without.
  std::optional<TTlsFiles> Tls;
  unsigned Threads = 8;
  unsigned MaxConnections = 1000;
  // The most connections one client address may hold at once, so that one address cannot take
  // every slot and starve the others; 0: no limit (behind a balancer, whose one address carries
  // every client).
  unsigned ConnectionsPerAddress = 100;
  // A connection that sends or takes nothing for this long is closed.
  std::chrono::seconds IdleTimeout{30};
  // A request that has not arrived whole this long after its connection opened (or after the
  // connection's previous request) is cut off, however slowly it trickles in.
  std::chrono::milliseconds RequestTimeout{60000};
  // Where the one line per request goes; stderr when empty. Called from the server's threads.
  std::function<void(const std::string&)> LogLine;
  // The pause between the end of one store probe and the next. Half a second: with its bound of
  // a second (StoreProbe.h), a store that fails or stalls shows on /health within 1.5 s.
  std::chrono::milliseconds ProbePause{500};
  // A part file untouched this long is removed (its client went away); 0 keeps them.
  std::chrono::seconds ExpireAfter{0};
  // How long a stop may take. Past it the stop returns, leaving the server's threads (a request
  // stuck in a call to the disk, the completions still queued) to end on their own.
  std::chrono::milliseconds StopBound{30000};
  // libmicrohttpd runs on no thread of its own: the owner hands it connections and runs it through
  // Daemon(), and a file is completed at once on that thread (the watch over slow requests keeps
  // its thread, and so do the store probe and the expiry). For driving requests in process, one
  // after another, as the fuzz target does.
  bool ExternalPolling = false;
};

// The largest request body taken: one block plus the form around it (the path appears twice).
inline constexpr std::int64_t LargestRequestBody = BlockProtocol::BlockSize + 32768;

// How many connections wait to be accepted before the system refuses more.
inline constexpr int ListenBacklog = 1024;

// The descriptors a server with `connections` open at once on a pool of `threads` may hold: a
// socket and a part file for each connection; for each thread a wake-up descriptor of the daemon,
// a completion's part file and folder, and a file a request looks at beside its own; and a few of
// the process's own. The packaged unit's LimitNOFILE is this for its settings.
constexpr unsigned long DescriptorsFor(unsigned connections, unsigned threads) {
  return 2ul * connections + 4ul * threads + 64;
}

// Makes the process's descriptor table hold `count` descriptors now (at most the soft limit), so
// that it never grows while connections come. The server does it as it starts; so does a sink
// that is to be measured beside it.
void ReserveDescriptors(unsigned long count);

// GET or HEAD of this path answers "ok", or 503 with the reason while the store fails, from the
// last result of a store probe run on a thread of its own (StoreProbe.h), at once and touching no
// file: the check a load balancer makes.
inline constexpr std::string_view HealthPath = "/health";

// GET or HEAD of this path answers the server's counts in the Prometheus text format
// (ServerMetrics.h), touching no file.
inline constexpr std::string_view MetricsPath = "/metrics";

// The reference upload server on libmicrohttpd, over http or https: takes the block POST on any
// path, answers GET / with the status page, GET /health with the store probe's last result and
// GET /metrics with its counts (on the health port too, if it has one), and logs one line per
// request. Runs on its own threads from construction until Stop() or the destructor, which stops
// it and waits for them, at most StopBound. With TLS the construction throws TTlsFileError when
// the pair cannot be used.
class TUploadServer {
 public:
  explicit TUploadServer(TServerOptions options);
  ~TUploadServer();
  TUploadServer(const TUploadServer&) = delete;
  TUploadServer& operator=(const TUploadServer&) = delete;

  // Stops accepting, closes every connection, runs the completions queued and waits for the
  // threads, at most StopBound: false, with a log line, when they had not ended by then. Those
  // left end on their own, and the server's state stays theirs until the last has ended; the
  // part files of completions not run are completed at the next start. Once only; later calls
  // give the first one's answer.
  bool Stop();

  // Reads the TLS files again (SIGHUP): new handshakes get the new pair, connections open go on
  // with theirs. A pair that cannot be read or does not match is not taken: the one in use stays.
  // Either way one log line says which; without TLS the line says there is nothing to reload.
  // True when the new pair was taken.
  bool ReloadCertificate();
  // The TLS connections open now, each holding the pair its handshake got; 0 without TLS.
  std::size_t TlsSessionsOpen() const;

  std::uint16_t Port() const;
  // The health port as bound; none without one.
  std::optional<std::uint16_t> HealthPort() const;
  // "http://ADDR:PORT/", or "https://ADDR:PORT/" with TLS.
  std::string Address() const;
  // The libmicrohttpd daemon, for an owner that runs it itself (ExternalPolling).
  MHD_Daemon* Daemon() const;

  class TState;

 private:
  std::shared_ptr<TState> State;
  std::optional<bool> StoppedInTime;
};
