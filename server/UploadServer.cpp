// The upload server: the libmicrohttpd daemon, the routing of each request, the token check and
// the pages.
#include "UploadServer.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include "BlockStore.h"
#include "CompletionQueue.h"
#include "ConnectionAcceptor.h"
#include "FormReader.h"
#include "HealthListener.h"
#include "PartScan.h"
#include "Refusal.h"
#include "RequestWatch.h"
#include "ServerMetrics.h"
#include "StatusPage.h"
#include "StoreProbe.h"
#include "TlsCredentials.h"
#include "UploadName.h"
#include "UploadRequest.h"

namespace {

// Compares without an early exit, so the time taken tells nothing about the token. A value of
// another length (empty, a prefix) differs at once: the length is no secret.
bool SameSecret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size() || secret.empty()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return difference == 0;
}

// The value of the request's first query argument named exactly "token" (the name matched with
// its case), whole: its length comes with it, so a NUL inside cannot cut it short.
std::optional<std::string_view> QueryToken(MHD_Connection* connection) {
  std::optional<std::string_view> found;
  const auto Look = [](void* into, MHD_ValueKind, const char* key, std::size_t keySize,
                       const char* value, std::size_t valueSize) {
    if (key == nullptr || std::string_view(key, keySize) != "token") {
      return MHD_YES;
    }
    auto& token = *static_cast<std::optional<std::string_view>*>(into);
    token = value != nullptr ? std::string_view(value, valueSize) : std::string_view();
    return MHD_NO;
  };
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, Look, &found);
  return found;
}

bool HoldsControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// A request's path for its log line. libmicrohttpd has taken off the query and decoded the
// rest, so what a client hid behind a "#", an encoded "?" ("%3F") or an encoded "%" ("%253F")
// is still here: the path is cut at the first '?', '#' or '%', and "[cut]" marks that. The part
// kept shows bytes outside plain ASCII, spaces, quotes, brackets and backslashes as %XX, so a
// path can neither carry a secret into the log nor pass for another field of the line.
std::string LoggedPath(std::string_view path) {
  constexpr std::string_view Cuts = "?#%";
  constexpr std::string_view Escaped = " \"\\[]";
  const std::size_t cut = path.find_first_of(Cuts);
  std::string logged;
  for (const char c : path.substr(0, cut)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || Escaped.find(c) != std::string_view::npos) {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      logged += code;
    } else {
      logged += c;
    }
  }
  if (cut != std::string_view::npos) {
    logged += "[cut]";
  }
  return logged;
}

std::string PeerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) {
    return "?";
  }
  const auto* address = reinterpret_cast<const sockaddr_in*>(info->client_addr);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address->sin_port));
}

// One request on its way through the handler.
struct TRequestContext {
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  std::string Peer;
  std::unique_ptr<TUploadRequest> Upload;
  std::optional<TFormReader> Reader;  // none once the form could not be read
  bool Answered = false;              // a reply went out, or is being made
};

}  // namespace

// Everything the daemon's callbacks reach: the daemon, its routing and the parts it runs.
class TUploadServer::TState {
 public:
  explicit TState(TServerOptions options)
      : Options(std::move(options)),
        Store(Options.Root),
        Completions(Options.ExternalPolling ? 0 : std::max(1u, Options.Threads),
                    [this](const std::string& line) { Log(line); }),
        Watch(Options.RequestTimeout) {
    if (Options.Tls) {
      Certificates = std::make_unique<TCertificateHolder>(*Options.Tls);
    }
  }

  void Start();
  void Stop();
  void FitConnectionsToDescriptors();

  void Log(const std::string& line) {
    if (Options.LogLine) {
      Options.LogLine(line);
      return;
    }
    std::lock_guard lock(LogGuard);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  MHD_Result Handle(MHD_Connection* connection, const char* url, const char* method,
                    const char* data, std::size_t* size, void** context);
  MHD_Result HandleCheck(MHD_Connection* connection, const char* url, const char* method,
                         std::size_t* size, void** context);
  void Completed(MHD_Connection* connection, void** context);
  // `socketContext`: the connection's own pointer, which holds its entry in the watch.
  void ConnectionChanged(MHD_Connection* connection, void** socketContext,
                         MHD_ConnectionNotificationCode code);

  TServerOptions Options;
  // The certificate pair new handshakes get; none serving plain http.
  std::unique_ptr<TCertificateHolder> Certificates;
  TBlockStore Store;
  std::unique_ptr<TConnectionAcceptor> Acceptor;  // none with ExternalPolling
  std::unique_ptr<TPartScan> PartScan;
  std::unique_ptr<TStoreProbe> Probe;
  std::unique_ptr<THealthListener> Health;  // with a health port only; ends before the probe
  MHD_Daemon* Daemon = nullptr;
  std::uint16_t BoundPort = 0;
  std::atomic<unsigned> OpenConnections{0};
  TServerMetrics Metrics;
  // The completion threads, none with ExternalPolling (the owner's thread completes a file at
  // once), and the watch over slow requests.
  TCompletionQueue Completions;
  TRequestWatch Watch;
  // Connections handed to the daemon that none of its threads has taken yet.
  std::atomic<int> Queued{0};

 private:
  MHD_Result Answer(MHD_Connection* connection, int status, const std::string& body,
                    const char* contentType);
  MHD_Result BeginRequest(MHD_Connection* connection, const char* url, const char* method,
                          TRequestContext& request);
  bool TokenAccepted(MHD_Connection* connection) const;
  MHD_Result Refuse(MHD_Connection* connection, const std::string& what, int status,
                    const std::string& text);
  std::optional<MHD_Result> AnswerFromMemory(MHD_Connection* connection, std::string_view url,
                                             const std::string& what);
  MHD_Result Settle(MHD_Connection* connection, const char* url, TRequestContext& request,
                    const TUploadOutcome& outcome);

  std::mutex LogGuard;
};

namespace {

MHD_Result HandleRequest(void* server, MHD_Connection* connection, const char* url,
                         const char* method, const char*, const char* data, std::size_t* size,
                         void** context) {
  return static_cast<TUploadServer::TState*>(server)->Handle(connection, url, method, data, size,
                                                             context);
}

MHD_Result HandleCheckRequest(void* server, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char*, std::size_t* size,
                              void** context) {
  return static_cast<TUploadServer::TState*>(server)->HandleCheck(connection, url, method, size,
                                                                  context);
}

void RequestCompleted(void* server, MHD_Connection* connection, void** context,
                      MHD_RequestTerminationCode) {
  static_cast<TUploadServer::TState*>(server)->Completed(connection, context);
}

void ConnectionNotified(void* server, MHD_Connection* connection, void** socketContext,
                        MHD_ConnectionNotificationCode code) {
  static_cast<TUploadServer::TState*>(server)->ConnectionChanged(connection, socketContext, code);
}

void LogLibraryError(void* server, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string line = std::string("libmicrohttpd: ") + text;
  while (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  static_cast<TUploadServer::TState*>(server)->Log(line);
}

}  // namespace

// The kernel doubles the table as it fills, and in a process of many threads each doubling waits
// for a grace period of every CPU while each thread that opens a descriptor waits for it, a stall
// that many clients at once feel for the whole run (figures in docs/benchmarks.md). Grown once
// here, the table never grows under load.
void ReserveDescriptors(unsigned long count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    count = std::min<rlim_t>(count, limit.rlim_cur - 1);
  }
  const int reserved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(count));
  if (reserved != -1) {
    close(reserved);
  }
}

// Raises the process's descriptor limit as far as it may go (the hard limit) and, where even that
// cannot hold --max-connections, lowers the cap to what it holds: past the limit a request in
// progress would fail for want of a descriptor, where at the cap a connection only waits.
void TUploadServer::TState::FitConnectionsToDescriptors() {
  const unsigned threads = std::max(1u, Options.Threads);
  const rlim_t needed = DescriptorsFor(Options.MaxConnections, threads);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return;
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    // An unlimited hard limit is one the kernel would refuse as the soft one.
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) {
    return;
  }
  const rlim_t beside = DescriptorsFor(0, threads);
  const auto fits =
      static_cast<unsigned>(limit.rlim_cur > beside ? (limit.rlim_cur - beside) / 2 : 0);
  const unsigned lowered = std::max(1u, fits);
  Log("the limit of " + std::to_string(limit.rlim_cur) + " open files holds " +
      std::to_string(fits) + " connections (2 each and " + std::to_string(beside) +
      " more): --max-connections lowered from " + std::to_string(Options.MaxConnections) + " to " +
      std::to_string(lowered));
  Options.MaxConnections = lowered;
}

void TUploadServer::TState::Start() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Options.Port);
  if (inet_pton(AF_INET, Options.Listen.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("--listen takes a dotted IPv4 address, not " + Options.Listen);
  }
  for (const std::string& line : Store.CompleteFullParts()) {
    Log(line);
  }
  Probe = std::make_unique<TStoreProbe>(Store, Options.ProbePause,
                                        [this](const std::string& line) { Log(line); });
  if (Options.HealthPort) {
    sockaddr_in healthAddress = address;
    healthAddress.sin_port = htons(*Options.HealthPort);
    try {
      Health = std::make_unique<THealthListener>(healthAddress, &HandleCheckRequest, this,
                                                 &LogLibraryError, Certificates.get());
    } catch (const std::runtime_error&) {
      throw std::runtime_error("cannot listen on " + Options.Listen + ":" +
                               std::to_string(*Options.HealthPort) + " for the health checks");
    }
  }
  FitConnectionsToDescriptors();
  ReserveDescriptors(DescriptorsFor(Options.MaxConnections, std::max(1u, Options.Threads)));
  // poll, not epoll: libmicrohttpd's edge-triggered epoll loop misses a close that arrives
  // together with the last bytes of a body, and then holds the connection and its slot until the
  // idle time-out. poll reports the close on the next round. The daemon's threads poll only their
  // own connections; one thread of ours accepts (ConnectionAcceptor.h says why).
  unsigned flags = MHD_USE_ERROR_LOG;
  if (Certificates) {
    flags |= MHD_USE_TLS;
  }
  if (!Options.ExternalPolling) {
    try {
      Acceptor = std::make_unique<TConnectionAcceptor>(address, ListenBacklog);
    } catch (const std::system_error& failure) {
      throw std::runtime_error("cannot listen on " + Options.Listen + ":" +
                               std::to_string(Options.Port) + ": " + failure.what());
    }
    flags |= MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
  }
  // With the acceptor the cap is ours: a connection counts from its accept (ConnectionChanged
  // says why). libmicrohttpd's own limit, which it applies per thread of its pool and checks
  // before its thread has taken the connections handed over, is set past what the cap lets in.
  const unsigned threads = std::max(1u, Options.Threads);
  const unsigned libraryLimit =
      Acceptor ? Options.MaxConnections * threads : Options.MaxConnections;
  Daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &HandleRequest, this, MHD_OPTION_EXTERNAL_LOGGER,
      &LogLibraryError, this, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, libraryLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      Options.ConnectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(Options.IdleTimeout.count()), MHD_OPTION_LISTEN_BACKLOG_SIZE,
      static_cast<unsigned>(ListenBacklog), MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, this,
      MHD_OPTION_NOTIFY_CONNECTION, &ConnectionNotified, this,
      // Without TLS the list ends before these two, and the daemon serves plain http.
      Certificates ? MHD_OPTION_HTTPS_CERT_CALLBACK : MHD_OPTION_END, &TCertificateHolder::Select,
      MHD_OPTION_HTTPS_PRIORITIES, TlsPriorities, MHD_OPTION_END);
  if (Daemon == nullptr) {
    throw std::runtime_error(
        Certificates
            ? "cannot start https on " + Options.Listen + ":" + std::to_string(Options.Port)
            : "cannot listen on " + Options.Listen + ":" + std::to_string(Options.Port));
  }
  if (Certificates) {
    Log("serving https with the certificate " + Options.Tls->Certificate.string() + ": " +
        Certificates->Description());
  }
  if (Acceptor) {
    BoundPort = Acceptor->Port();
    Acceptor->Start(
        // Counted before the daemon has it, so the next look for room sees it. The daemon closes
        // a connection it cannot take (the address's cap) and then tells nothing of it.
        [this](int socket, const sockaddr* peer, socklen_t length) {
          OpenConnections.fetch_add(1, std::memory_order_relaxed);
          Queued.fetch_add(1, std::memory_order_acq_rel);
          if (MHD_add_connection(Daemon, socket, peer, length) != MHD_YES) {
            OpenConnections.fetch_sub(1, std::memory_order_relaxed);
            Queued.fetch_sub(1, std::memory_order_acq_rel);
          }
        },
        [this] {
          return OpenConnections.load(std::memory_order_relaxed) < Options.MaxConnections;
        });
  } else {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(Daemon, MHD_DAEMON_INFO_BIND_PORT);
    BoundPort = info != nullptr ? info->port : Options.Port;
  }
  Watch.Start();
  PartScan = std::make_unique<TPartScan>(Store, Options.ExpireAfter,
                                         [this](const std::string& line) { Log(line); });
  Completions.Start();
}

void TUploadServer::TState::Stop() {
  // The checks first: a server that is stopping leaves rotation at once.
  if (Health) {
    Health->Stop();
  }
  // The scan ends before its next part file; one it holds is removed whole or left as it was.
  if (PartScan) {
    PartScan->Stop();
  }
  // The acceptor, then the daemon: once it has stopped no request queues a completion, and the
  // completion threads run every queued one before they end; a failed one is not tried again.
  if (Acceptor) {
    Acceptor->Stop();
    // A connection still in the daemon's queue of added ones is freed by its thread at the stop
    // with nothing ordering that after the acceptor's add (ThreadSanitizer: a race on it). Once
    // a daemon thread has taken each, under the queue's lock, the stop finds the queue empty.
    // Bounded: the daemon tells nothing of one it dropped from the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (Queued.load(std::memory_order_acquire) > 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (Daemon != nullptr) {
    MHD_stop_daemon(Daemon);
    Daemon = nullptr;
  }
  Completions.Stop();
  // Once the daemon has stopped no health check asks for the probe's result.
  if (Probe) {
    Probe->Stop();
  }
  Watch.Stop();
}

// A connection counts as open from its accept to this close notice. Counted only once a daemon
// thread takes it, the acceptor would still see room after an accept and take connections past
// the cap, which the daemon closes with no reply.
void TUploadServer::TState::ConnectionChanged(MHD_Connection* connection, void** socketContext,
                                              MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_CLOSED && !Options.ExternalPolling) {
    OpenConnections.fetch_sub(1, std::memory_order_relaxed);
  }
  if (code == MHD_CONNECTION_NOTIFY_STARTED && !Options.ExternalPolling) {
    Queued.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (Certificates) {
    Certificates->ConnectionChanged(connection, code);
  }
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) {
      *socketContext = Watch.Opened(connection, info->connect_fd);
    }
  } else {
    *socketContext = nullptr;
    Watch.Closed(connection);
  }
}

MHD_Result TUploadServer::TState::Answer(MHD_Connection* connection, int status,
                                         const std::string& body, const char* contentType) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) {
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result TUploadServer::TState::Handle(MHD_Connection* connection, const char* url,
                                         const char* method, const char* data, std::size_t* size,
                                         void** context) {
  if (*context == nullptr) {
    auto request = std::make_unique<TRequestContext>();
    request->Peer = PeerOf(connection);
    TRequestContext& started = *request;
    *context = request.release();
    return BeginRequest(connection, url, method, started);
  }
  TRequestContext& request = *static_cast<TRequestContext*>(*context);
  if (*size > 0) {
    if (!request.Answered && request.Reader) {
      try {
        request.Reader->Read({data, *size});
      } catch (const TFormError& error) {
        request.Upload->Refuse(std::string("the form cannot be read: ") + error.what());
        request.Reader.reset();
      }
    }
    *size = 0;
    return MHD_YES;
  }
  if (request.Answered || request.Upload == nullptr) {
    return MHD_YES;  // an early reply went out
  }
  request.Answered = true;
  TUploadOutcome outcome = request.Upload->Finish(request.Reader && request.Reader->Closed());
  const MHD_Result queued = Settle(connection, url, request, outcome);
  if (outcome.Completion) {
    Completions.HandOver(std::move(outcome.Completion));
  }
  return queued;
}

MHD_Result TUploadServer::TState::Settle(MHD_Connection* connection, const char* url,
                                         TRequestContext& request, const TUploadOutcome& outcome) {
  const TBlockHeader& header = request.Upload->Header();
  std::string line = request.Peer + " POST " + LoggedPath(url);
  if (!header.Name.empty()) {
    line += " \"" + EscapeForLog(header.Name) + "\" position " + std::to_string(header.Position) +
            " length " + std::to_string(header.Length);
  }
  Log(line + ": " + EscapeForLog(outcome.LogText));
  Metrics.TimeBlockRequest(std::chrono::steady_clock::now() - request.Started);
  if (outcome.Refused) {
    Metrics.CountRefusal(*outcome.Refused);
  }
  Metrics.CountRequest(outcome.Status == MHD_HTTP_SERVICE_UNAVAILABLE ? TRequestOutcome::Unavailable
                       : outcome.Status != MHD_HTTP_OK                ? TRequestOutcome::ServerError
                       : outcome.Refused                              ? TRequestOutcome::Refused
                                                                      : TRequestOutcome::Accepted);
  request.Upload.reset();
  return Answer(connection, outcome.Status, outcome.Reply, "text/plain; charset=utf-8");
}

bool TUploadServer::TState::TokenAccepted(MHD_Connection* connection) const {
  if (!Options.Token) {
    return true;
  }
  const std::optional<std::string_view> token = QueryToken(connection);
  return token && !HoldsControlBytes(*token) && SameSecret(*token, *Options.Token);
}

// Counts, logs and answers a request declined before any of its body is read.
MHD_Result TUploadServer::TState::Refuse(MHD_Connection* connection, const std::string& what,
                                         int status, const std::string& text) {
  Metrics.CountRequest(status == MHD_HTTP_SERVICE_UNAVAILABLE     ? TRequestOutcome::Unavailable
                       : status == MHD_HTTP_INTERNAL_SERVER_ERROR ? TRequestOutcome::ServerError
                                                                  : TRequestOutcome::ClientError);
  Log(what + ": " + std::to_string(status) + " " + text);
  return Answer(connection, status, text, "text/plain; charset=utf-8");
}

// GET or HEAD of the health or the metrics path, answered from memory alone, so that a store that
// hangs holds up neither; nothing for any other path.
std::optional<MHD_Result> TUploadServer::TState::AnswerFromMemory(MHD_Connection* connection,
                                                                  std::string_view url,
                                                                  const std::string& what) {
  if (url == HealthPath) {
    // For a load balancer's checks, often and under load: the store probe's last result, at
    // once, so a slow or large root never holds the check up, and a store that fails or stalls
    // takes this server out of rotation.
    if (const std::optional<std::string> failure = Probe->Failure()) {
      return Refuse(connection, what, MHD_HTTP_SERVICE_UNAVAILABLE, "store failing: " + *failure);
    }
    Log(what + ": 200");
    Metrics.CountRequest(TRequestOutcome::Served);
    return Answer(connection, MHD_HTTP_OK, "ok\n", "text/plain; charset=utf-8");
  }
  if (url == MetricsPath) {
    // Counts and gauges as they stand.
    Metrics.CountRequest(TRequestOutcome::Served);
    const std::string page = Metrics.Page(
        Store.Counters(), {.OpenConnections = OpenConnections.load(std::memory_order_relaxed),
                           .CompletionsWaiting = Completions.Waiting(),
                           .CompletionsFailed = Completions.Failed(),
                           .StoreWorking = !Probe->Failure()});
    Log(what + ": 200");
    return Answer(connection, MHD_HTTP_OK, page, "text/plain; version=0.0.4; charset=utf-8");
  }
  return std::nullopt;
}

// A request on the health port: the health and the metrics paths, and nothing else.
MHD_Result TUploadServer::TState::HandleCheck(MHD_Connection* connection, const char* url,
                                              const char* method, std::size_t* size,
                                              void** context) {
  if (*context != nullptr) {
    *size = 0;  // a body after the reply went out
    return MHD_YES;
  }
  *context = this;
  const std::string what = PeerOf(connection) + " " + EscapeForLog(method) + " " + LoggedPath(url);
  if (!TokenAccepted(connection)) {
    return Refuse(connection, what, MHD_HTTP_FORBIDDEN, "forbidden");
  }
  const std::string_view verb = method;
  if (verb == MHD_HTTP_METHOD_GET || verb == MHD_HTTP_METHOD_HEAD) {
    if (const std::optional<MHD_Result> answered = AnswerFromMemory(connection, url, what)) {
      return *answered;
    }
  }
  return Refuse(connection, what, MHD_HTTP_NOT_FOUND,
                "not found: this port serves GET " + std::string(HealthPath) + " and " +
                    std::string(MetricsPath) + " only");
}

MHD_Result TUploadServer::TState::BeginRequest(MHD_Connection* connection, const char* url,
                                               const char* method, TRequestContext& request) {
  const std::string what = request.Peer + " " + EscapeForLog(method) + " " + LoggedPath(url);
  const auto Refuse = [&](int status, const std::string& text) {
    request.Answered = true;
    return this->Refuse(connection, what, status, text);
  };
  if (!TokenAccepted(connection)) {
    return Refuse(MHD_HTTP_FORBIDDEN, "forbidden");
  }
  const std::string_view verb = method;
  if (verb == MHD_HTTP_METHOD_GET || verb == MHD_HTTP_METHOD_HEAD) {
    if (const std::optional<MHD_Result> answered = AnswerFromMemory(connection, url, what)) {
      request.Answered = true;
      return *answered;
    }
    if (std::string_view(url) != "/") {
      return Refuse(MHD_HTTP_NOT_FOUND, "not found");
    }
    try {
      const std::string page =
          MakeStatusPage(Store.ListFiles(), std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
      request.Answered = true;
      Log(what + ": 200");
      Metrics.CountRequest(TRequestOutcome::Served);
      return Answer(connection, MHD_HTTP_OK, page, "text/html; charset=utf-8");
    } catch (const TStorageFailure& failure) {
      Log(what + ": " + failure.what());
      switch (Store.CauseOf(failure)) {
        case TStorageCause::OutOfReach:
          return Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "storage out of reach");
        case TStorageCause::Full:
          return Refuse(MHD_HTTP_SERVICE_UNAVAILABLE, "storage full");
        case TStorageCause::Fault:
          break;
      }
      return Refuse(MHD_HTTP_INTERNAL_SERVER_ERROR, "storage failure");
    }
  }
  if (verb != MHD_HTTP_METHOD_POST) {
    return Refuse(MHD_HTTP_METHOD_NOT_ALLOWED, "only POST and GET are served");
  }
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length == nullptr) {
    return Refuse(MHD_HTTP_LENGTH_REQUIRED, "the request has no Content-Length");
  }
  const std::optional<std::int64_t> bodyLength = ReadDecimal(length);
  if (!bodyLength || *bodyLength > LargestRequestBody) {
    return Refuse(MHD_HTTP_CONTENT_TOO_LARGE, "the request is larger than one block's form");
  }
  request.Upload = std::make_unique<TUploadRequest>(Store);
  const char* type =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  const std::optional<std::string> boundary = MultipartBoundary(type != nullptr ? type : "");
  if (boundary) {
    request.Reader.emplace(*boundary, *request.Upload);
  } else {
    request.Upload->Refuse("the request is not a multipart/form-data block form");
  }
  return MHD_YES;
}

void TUploadServer::TState::Completed(MHD_Connection* connection, void** context) {
  delete static_cast<TRequestContext*>(*context);
  *context = nullptr;
  // The connection may carry another request: its deadline starts again.
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info != nullptr && info->socket_context != nullptr) {
    Watch.RequestEnded(*static_cast<TRequestWatch::TWatched*>(info->socket_context));
  }
}

TUploadServer::TUploadServer(TServerOptions options)
    : State(std::make_shared<TState>(std::move(options))) {
  State->Start();
}

TUploadServer::~TUploadServer() {
  Stop();
}

// The stop runs on a thread of its own that holds the state, so that past the bound this thread
// can leave it to end there: a daemon thread stuck in a call that never returns (the disk, a
// lock) would otherwise hold the stop, and with it the process's exit, for good.
bool TUploadServer::Stop() {
  if (StoppedInTime) {
    return *StoppedInTime;
  }
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> end = ended->get_future();
  auto late = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([state = State, ended, late] {
    state->Stop();
    if (*late) {
      state->Log("the server's stop has ended, after its bound");
    }
    ended->set_value();
  });
  StoppedInTime = end.wait_for(State->Options.StopBound) == std::future_status::ready;
  if (*StoppedInTime) {
    stopper.join();
  } else {
    *late = true;
    State->Log("the server's stop did not end within " +
               std::to_string(State->Options.StopBound.count()) +
               " ms: its threads are left to end on their own");
    stopper.detach();
  }
  return *StoppedInTime;
}

bool TUploadServer::ReloadCertificate() {
  if (!State->Certificates) {
    State->Log("nothing to reload: the server serves plain http");
    return false;
  }
  const TReloadOutcome outcome = State->Certificates->Reload();
  State->Log(outcome.Line);
  return outcome.Taken;
}

std::size_t TUploadServer::TlsSessionsOpen() const {
  return State->Certificates ? State->Certificates->SessionsOpen() : 0;
}

std::uint16_t TUploadServer::Port() const {
  return State->BoundPort;
}

std::optional<std::uint16_t> TUploadServer::HealthPort() const {
  if (!State->Health) {
    return std::nullopt;
  }
  return State->Health->Port();
}

MHD_Daemon* TUploadServer::Daemon() const {
  return State->Daemon;
}

std::string TUploadServer::Address() const {
  return (State->Certificates ? "https://" : "http://") + State->Options.Listen + ":" +
         std::to_string(Port()) + "/";
}
