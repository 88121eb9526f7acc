// The scriptable TLS test server: blocking OpenSSL over each accepted socket, one thread each.
#include "TlsServer.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "TempFolder.h"

namespace {

// Runs a TLS server whose behaviour is set up front: one thread accepts, and each connection gets
// a worker that spoils the handshake, answers requests itself or relays the decrypted bytes to a
// plain port on the loopback. A script makes the certificates once per process, before the first
// server loads its own. Open sockets and recorded requests are shared under one mutex. To stop,
// the destructor sets a flag, joins the acceptor, shuts the open sockets down and joins the
// workers, in that order.
std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// Waits at most `milliseconds` for `socket` to have something to read.
bool Readable(int socket, int milliseconds) {
  pollfd entry{socket, POLLIN, 0};
  return ::poll(&entry, 1, milliseconds) > 0;
}

bool WriteAll(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) != 1) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// The Content-Length of a request head, 0 when it has none.
std::size_t ContentLength(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  // The line break is part of the search, so the name matches only at the start of a line.
  const std::size_t field = lower.find("\r\ncontent-length:");
  if (field == std::string::npos) {
    return 0;
  }
  // The 17 skips the text just found: two for the line break, fourteen for the name and one for
  // the colon. The conversion passes over blanks and stops at the first character that is no
  // digit, so "Content-Length: 12" gives 12.
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + field + 17, nullptr, 10));
}

// Reads one whole request (head and Content-Length bytes of body) into `request`, keeping what
// follows it in `buffer`; false when the peer ends first.
bool ReadRequest(SSL* ssl, std::string& buffer, std::string& request) {
  char bytes[16384];
  std::size_t wanted = 0;
  for (;;) {
    // Zero means that the head has not ended yet. A head that has ended gives at least 4, so the
    // length is worked out once per request.
    if (wanted == 0) {
      const std::size_t headEnd = buffer.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        wanted = headEnd + 4 + ContentLength(std::string_view(buffer).substr(0, headEnd));
      }
    }
    // A client may send its next request along with this one. The next call then finds it in the
    // buffer before it reads from the connection.
    if (wanted != 0 && buffer.size() >= wanted) {
      request = buffer.substr(0, wanted);
      buffer.erase(0, wanted);
      return true;
    }
    std::size_t count = 0;
    if (SSL_read_ex(ssl, bytes, sizeof bytes, &count) != 1) {
      return false;
    }
    buffer.append(bytes, count);
  }
}

}  // namespace

// Both statics are made on the first call, and other threads that call meanwhile wait for them.
// The folder is made first and so removed last. When the script fails, the exception leaves the
// certificates unmade and the next call tries again.
const TTestCertificates& TTestCertificates::Get() {
  static TTempFolder folder;
  static const TTestCertificates certificates = [] {
    const std::filesystem::path made = folder.Path / "certificates";
    const std::string command = "sh " + Quoted(UPLOAD_TEST_CERTIFICATE_SCRIPT) + " " + Quoted(made);
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("making the test certificates failed: " + command);
    }
    // The private CA alone: an empty folder stands for the system's store.
    std::filesystem::create_directories(folder.Path / "no-system-certificates");
    // OpenSSL looks in these variables for its default certificates, so Get has to run before a
    // client in this process loads those defaults.
    setenv("SSL_CERT_FILE", (made / "ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (folder.Path / "no-system-certificates").c_str(), 1);
    return TTestCertificates(made);
  }();
  return certificates;
}

std::filesystem::path TTestCertificates::Certificate(const std::string& name) const {
  return Folder / (name + ".pem");
}

std::filesystem::path TTestCertificates::Key(const std::string& name) const {
  return Folder / (name + ".key");
}

// Owns the OpenSSL context. The constructor stores the pointer before it checks anything, so the
// context is freed even when loading the certificate throws. SSL_CTX_free accepts null.
struct TTlsServer::TContext {
  SSL_CTX* Server = nullptr;
  ~TContext() { SSL_CTX_free(Server); }
};

TTlsServer::TTlsServer(TTlsServerSetup setup)
    : Setup(std::move(setup)), Context(std::make_unique<TContext>()) {
  // OpenSSL writes to its sockets with write(): a client that has gone must not end the suite.
  std::signal(SIGPIPE, SIG_IGN);
  const TTestCertificates& certificates = TTestCertificates::Get();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  Context->Server = context;
  if (context == nullptr ||
      SSL_CTX_use_certificate_chain_file(
          context, certificates.Certificate(Setup.Certificate).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, certificates.Key(Setup.Key).c_str(), SSL_FILETYPE_PEM) !=
          1) {
    throw std::runtime_error("the TLS test server cannot load its certificate");
  }
  // OpenSSL ties a session to these bytes and resumes it only under the same ones. The size leaves
  // out the closing zero.
  static const unsigned char sessionContext[] = "TTlsServer";
  SSL_CTX_set_session_id_context(context, sessionContext, sizeof sessionContext - 1);
  if (Setup.MaxVersion == TLS1_1_VERSION) {
    // OpenSSL 3 offers TLS 1.0 and 1.1 only at security level 0.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
    // The lower bound goes down as well, since the system's OpenSSL configuration may set it above
    // the version asked for here.
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
  }
  // Zero leaves the highest version to OpenSSL.
  if (Setup.MaxVersion != 0) {
    SSL_CTX_set_max_proto_version(context, Setup.MaxVersion);
  }
  // Started last: the workers use the context without a lock, and a throw further up must leave no
  // running thread behind.
  Acceptor = std::thread([this] { AcceptLoop(); });
}

TTlsServer::~TTlsServer() {
  // The acceptor has to be gone first, so that no socket or worker is added behind the loops
  // below. Shutting a socket down wakes a worker that is blocked on it, and the worker closes it.
  Stopping = true;
  Acceptor.join();
  {
    std::lock_guard lock(Guard);
    for (const int socket : OpenSockets) {
      ::shutdown(socket, SHUT_RDWR);
    }
  }
  // Joined without the lock, because each worker needs it at the end of Serve to take its socket
  // off the list.
  for (std::thread& worker : Workers) {
    worker.join();
  }
}

std::string TTlsServer::Address(const std::string& target, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(Port()) + target;
}

std::vector<std::string> TTlsServer::Requests() const {
  std::lock_guard lock(Guard);
  return Received;
}

void TTlsServer::Record(std::string request) {
  std::lock_guard lock(Guard);
  Received.push_back(std::move(request));
}

void TTlsServer::AcceptLoop() {
  while (!Stopping) {
    const int socket = Listener.Accept(std::chrono::milliseconds(50));
    if (socket < 0) {
      continue;
    }
    ++Connections;
    // The socket is listed before its worker starts, since Serve searches for it at the end and
    // relies on finding it.
    std::lock_guard lock(Guard);
    OpenSockets.push_back(socket);
    Workers.emplace_back([this, socket] { Serve(socket); });
  }
}

void TTlsServer::Serve(int socket) {
  char first[4096];
  switch (Setup.Behaviour) {
    // Takes up to 4096 of the client's first bytes before closing, since a close with bytes unread
    // would reach the client as a reset.
    case TTlsBehaviour::CloseInHandshake:
      if (Readable(socket, 10000)) {
        (void)::recv(socket, first, sizeof first, 0);
      }
      break;
    // Swallows what arrives and answers nothing, until the client closes or the server stops. The
    // 50 ms wait bounds how long a stop goes unseen.
    case TTlsBehaviour::SilentInHandshake:
      while (!Stopping) {
        if (Readable(socket, 50) && ::recv(socket, first, sizeof first, 0) <= 0) {
          break;
        }
      }
      break;
    // Both wait for the client's first bytes and then answer outside TLS, one with the set reply,
    // the other with filler and a phrase.
    case TTlsBehaviour::PlainHttp:
    case TTlsBehaviour::Garbage:
      if (Readable(socket, 10000) && ::recv(socket, first, sizeof first, 0) > 0) {
        SendAll(socket, Setup.Behaviour == TTlsBehaviour::PlainHttp
                            ? Setup.Reply
                            : std::string(300, '\x7f') + "no TLS record at all");
        // Waits for the client to give up, so its failure is its own and not a reset.
        while (!Stopping && Readable(socket, 10000) && ::recv(socket, first, sizeof first, 0) > 0) {
        }
      }
      break;
    case TTlsBehaviour::Answer:
    case TTlsBehaviour::Relay: {
      SSL* ssl = SSL_new(Context->Server);
      SSL_set_fd(ssl, socket);
      if (SSL_accept(ssl) == 1) {
        if (SSL_session_reused(ssl) == 1) {
          ++Resumed;
        }
        if (Setup.Behaviour == TTlsBehaviour::Answer) {
          Answer(ssl, socket);
        } else {
          Relay(ssl, socket);
        }
        // Has to be asked before SSL_free drops the state. The flag is set once the client's
        // close_notify has been read.
        if ((SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0) {
          ++CloseNotified;
        }
      }
      SSL_free(ssl);
      ERR_clear_error();
      break;
    }
  }
  // Unlisting and closing happen under one lock. Otherwise the destructor could shut down a number
  // that the system has already given to another socket.
  std::lock_guard lock(Guard);
  OpenSockets.erase(std::find(OpenSockets.begin(), OpenSockets.end(), socket));
  ::close(socket);
  ++Ended;
}

// Records and answers one request after another until the client ends, a write fails or the set
// ending returns. Only Keep comes round to a further request on the same connection.
void TTlsServer::Answer(SSL* ssl, int socket) {
  std::string buffer;
  std::string request;
  while (ReadRequest(ssl, buffer, request)) {
    Record(std::move(request));
    if (!WriteAll(ssl, Setup.Reply)) {
      return;
    }
    switch (Setup.End) {
      // SSL_shutdown gives 0 when its own close_notify is out and the client's has not come. The
      // second call reads that one, which sets the flag Serve counts.
      case TTlsEnd::CloseNotify:
        // Then takes the client's close_notify, if it sends one before it closes.
        if (SSL_shutdown(ssl) == 0 && Readable(socket, 5000)) {
          SSL_shutdown(ssl);
        }
        return;
      // Leaves without a close_notify, so the client sees the connection end with the TLS stream
      // unfinished.
      case TTlsEnd::Cut:
        return;
      case TTlsEnd::Keep:
        break;
    }
    if (Setup.Idle != TTlsIdle::Nothing) {
      // Later than the reply, so the client has taken the reply alone and meets the record only
      // while the connection idles.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // SSL_new_session_ticket only queues the ticket, and SSL_do_handshake sends it. The other
      // kind of record is application data that belongs to no reply.
      const bool sent = Setup.Idle == TTlsIdle::Ticket
                            ? SSL_new_session_ticket(ssl) == 1 && SSL_do_handshake(ssl) == 1
                            : WriteAll(ssl, "stray");
      if (sent) {
        ++IdleRecords;
      }
    }
  }
}

// Carries bytes both ways on this one thread until the upstream ends, a write to the client fails
// or the server stops. When the client's side ends, only the sending half of the upstream is
// closed, so the rest of the reply still gets through.
void TTlsServer::Relay(SSL* ssl, int socket) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(Setup.RelayPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (upstream < 0 ||
      ::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (upstream >= 0) {
      ::close(upstream);
    }
    return;
  }
  {
    // Listed like the client's socket, so that the destructor can shut it down and wake a blocked
    // call on it.
    std::lock_guard lock(Guard);
    OpenSockets.push_back(upstream);
  }
  char bytes[16384];
  bool clientOpen = true;
  for (;;) {
    // poll passes over a negative descriptor, so a client that has ended is not reported again in
    // every round.
    pollfd entries[2] = {{clientOpen ? socket : -1, POLLIN, 0}, {upstream, POLLIN, 0}};
    // Bytes OpenSSL has decrypted already wait in no socket.
    if (!(clientOpen && SSL_pending(ssl) > 0) && ::poll(entries, 2, 1000) <= 0) {
      if (Stopping) {
        break;
      }
      continue;
    }
    if (clientOpen && (SSL_pending(ssl) > 0 || entries[0].revents != 0)) {
      std::size_t count = 0;
      if (SSL_read_ex(ssl, bytes, sizeof bytes, &count) == 1) {
        SendAll(upstream, std::string_view(bytes, count));
      } else {
        clientOpen = false;
        ::shutdown(upstream, SHUT_WR);
      }
    }
    // When poll was skipped for pending bytes, this is still zero from the braces, and the
    // upstream waits for a later round.
    if (entries[1].revents != 0) {
      const ssize_t count = ::recv(upstream, bytes, sizeof bytes, 0);
      // The upstream's end is passed on to the client as a close_notify.
      if (count <= 0) {
        SSL_shutdown(ssl);
        break;
      }
      if (!WriteAll(ssl, std::string_view(bytes, static_cast<std::size_t>(count)))) {
        break;
      }
    }
  }
  std::lock_guard lock(Guard);
  OpenSockets.erase(std::find(OpenSockets.begin(), OpenSockets.end(), upstream));
  ::close(upstream);
}
