// The bare libmicrohttpd sink: the server's daemon with nothing behind it, draining or storing
// each POST's body before it answers "0".
#include "MicrohttpdSink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include "ConnectionAcceptor.h"
#include "UploadServer.h"

namespace {

constexpr char Accepted[] = "0";

// The drain's mark that a request has begun.
int Begun = 0;

// A daemon thread's file and where it ends; closed when the thread ends with its daemon.
struct TThreadFile {
  int Descriptor = -1;
  off_t End = 0;
  ~TThreadFile() {
    if (Descriptor != -1) {
      close(Descriptor);
    }
  }
};
thread_local TThreadFile CurrentThreadFile;

// Room for a whole block form, its field parts and delimiters included, so that gathering one
// never grows the buffer.
constexpr std::size_t BodyRoom = 110 * 1024;

// Appends `bytes` to the calling daemon thread's file; false when the write fails.
bool Append(TMicrohttpdSink& sink, const std::vector<char>& bytes) {
  const int file = sink.ThreadFile();
  if (file == -1) {
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = pwrite(file, bytes.data() + written, bytes.size() - written,
                                 CurrentThreadFile.End + static_cast<off_t>(written));
    if (count <= 0) {
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  CurrentThreadFile.End += static_cast<off_t>(written);
  return true;
}

// Takes the body as the sink's kind says: the first call of a request only marks it begun (the
// storing sink gives it a buffer); later calls with bytes take them all; the last call, with
// none, answers.
MHD_Result Take(void* owner, MHD_Connection* connection, const char*, const char*, const char*,
                const char* data, std::size_t* size, void** context) {
  auto& sink = *static_cast<TMicrohttpdSink*>(owner);
  const bool store = sink.Body == TSinkBody::Store;
  if (*context == nullptr) {
    if (store) {
      auto gathered = std::make_unique<std::vector<char>>(sink.Buffers.Take());
      gathered->reserve(BodyRoom);
      *context = gathered.release();
    } else {
      *context = &Begun;
    }
    return MHD_YES;
  }
  auto* gathered = store ? static_cast<std::vector<char>*>(*context) : nullptr;
  if (*size > 0) {
    if (gathered != nullptr) {
      gathered->insert(gathered->end(), data, data + *size);
    }
    *size = 0;
    return MHD_YES;
  }
  if (gathered != nullptr && !Append(sink, *gathered)) {
    return MHD_NO;
  }
  MHD_Response* response = MHD_create_response_from_buffer(
      sizeof Accepted - 1, const_cast<char*>(Accepted), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) {
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  if (sink.Replies == TSinkConnections::Close) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  }
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

void Completed(void* owner, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  if (*context != nullptr && *context != &Begun) {
    const std::unique_ptr<std::vector<char>> gathered(static_cast<std::vector<char>*>(*context));
    static_cast<TMicrohttpdSink*>(owner)->Buffers.Give(std::move(*gathered));
  }
  *context = nullptr;
}

// Counts each connection's start and close; on a TLS connection's close, also whether its session
// was resumed or had a full handshake (one closed before its handshake ended counts as neither).
void Notified(void* owner, MHD_Connection* connection, void**,
              MHD_ConnectionNotificationCode code) {
  auto& sink = *static_cast<TMicrohttpdSink*>(owner);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    sink.ConnectionStarted();
    return;
  }
  sink.ConnectionClosed();
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (info == nullptr || info->tls_session == nullptr) {
    return;
  }
  auto session = static_cast<gnutls_session_t>(info->tls_session);
  if (gnutls_protocol_get_version(session) == GNUTLS_VERSION_UNKNOWN) {
    return;
  }
  sink.CountHandshake(gnutls_session_is_resumed(session) != 0);
}

// TLS 1.2 and 1.3 only, as the engine speaks them.
constexpr char TlsPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

}  // namespace

TMicrohttpdSink::TMicrohttpdSink(unsigned threads, TSinkBody body, const TSinkTls& tls,
                                 const std::string& listenAddress, TSinkConnections connections)
    : Body(body), Replies(connections), Tls(tls), Host(listenAddress) {
  const TServerOptions defaults;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1) {
    throw std::invalid_argument("the sink listens on a dotted IPv4 address: " + listenAddress);
  }
  Acceptor = std::make_unique<TConnectionAcceptor>(address, ListenBacklog);
  // The cap is the acceptor's, as in the server: libmicrohttpd's own limit, which it applies per
  // thread of its pool, is set past what the cap lets in. A pool thread that met its own limit
  // with connections handed over could lock itself up for good (libmicrohttpd 0.9.75: each such
  // thread waits on a lock it holds, seen with 800 clients on fresh connections after "Server
  // reached connection limit", and the stop then waits for it forever).
  const unsigned poolSize = threads > 0 ? threads : 1u;
  // The descriptor table sized beforehand, as the server sizes it, so that its growth under load
  // is counted against neither.
  ReserveDescriptors(DescriptorsFor(defaults.MaxConnections, poolSize));
  const bool secure = !Tls.Key.empty();
  // The options both kinds share, then TLS's own; the list ends at the first MHD_OPTION_END.
  std::vector<MHD_OptionItem> options = {
      {MHD_OPTION_THREAD_POOL_SIZE, poolSize, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, defaults.MaxConnections * poolSize, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(defaults.IdleTimeout.count()), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Completed), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Notified), this},
  };
  if (secure) {
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(Tls.Key.c_str())});
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(Tls.Certificate.c_str())});
    options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(TlsPriorities)});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  Daemon = MHD_start_daemon(MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC |
                                MHD_USE_ERROR_LOG | (secure ? MHD_USE_TLS : 0),
                            0, nullptr, nullptr, &Take, this, MHD_OPTION_ARRAY, options.data(),
                            MHD_OPTION_END);
  if (Daemon == nullptr) {
    throw std::runtime_error("the libmicrohttpd sink cannot start");
  }
  Port = Acceptor->Port();
  Acceptor->Start(
      [this](int socket, const sockaddr* peer, socklen_t length) {
        ++Accepted;
        OpenConnections.fetch_add(1, std::memory_order_relaxed);
        Queued.fetch_add(1, std::memory_order_acq_rel);
        if (MHD_add_connection(Daemon, socket, peer, length) != MHD_YES) {
          OpenConnections.fetch_sub(1, std::memory_order_relaxed);
          Queued.fetch_sub(1, std::memory_order_acq_rel);
        }
      },
      [this, limit = defaults.MaxConnections] {
        return OpenConnections.load(std::memory_order_relaxed) < limit;
      });
}

// As the server stops: the acceptor, then a bounded wait until the daemon's threads have taken
// every connection handed over, then the daemon.
TMicrohttpdSink::~TMicrohttpdSink() {
  Acceptor->Stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (Queued.load(std::memory_order_acquire) > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  MHD_stop_daemon(Daemon);
}

std::string TMicrohttpdSink::Address() const {
  return (Tls.Key.empty() ? "http://" : "https://") + Host + ":" + std::to_string(Port) + "/";
}

int TMicrohttpdSink::ThreadFile() {
  if (CurrentThreadFile.Descriptor == -1) {
    const std::string name = "thread" + std::to_string(FilesOpened.fetch_add(1)) + ".bin";
    CurrentThreadFile.Descriptor =
        open((Folder.Path / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  return CurrentThreadFile.Descriptor;
}
