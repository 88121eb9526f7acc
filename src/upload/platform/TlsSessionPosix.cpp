// TLS client sessions on OpenSSL 3: one SSL object over two memory BIOs per session, and the
// sessions kept per host and port for resumption.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <arpa/inet.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "TlsSession.h"

namespace {

// What OpenSSL last reported on this thread, taken off its queue; `fallback` when it said nothing.
std::string LibraryError(const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return fallback;
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A dotted IPv4 address as the exchange reads one (inet_pton takes exactly four decimal parts).
bool IsDottedIPv4(const std::string& host) {
  in_addr ignored{};
  return inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

struct TContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct TSslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct TSessionDeleter {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using TSessionPointer = std::unique_ptr<SSL_SESSION, TSessionDeleter>;

// The latest resumable session per "host:port". Shared by the client and its sessions, so that a
// ticket arriving on a session that outlives its client has somewhere to go. One thread at a time.
class TSessionStore {
 public:
  void Keep(const std::string& key, SSL_SESSION* session) { Latest[key].reset(session); }
  SSL_SESSION* Find(const std::string& key) const {
    const auto found = Latest.find(key);
    return found == Latest.end() ? nullptr : found->second.get();
  }

 private:
  std::map<std::string, TSessionPointer> Latest;
};

// Where a session's new-session callback finds its store: the SSL object's app data.
struct TSessionHome {
  std::shared_ptr<TSessionStore> Store;
  std::string Key;
};

class TOpenSslSession final : public TTlsSession {
 public:
  TOpenSslSession(SSL_CTX* context, std::shared_ptr<TSessionStore> store, const std::string& host,
                  std::uint16_t port)
      : Home{std::move(store), host + ":" + std::to_string(port)} {
    ERR_clear_error();
    Ssl.reset(SSL_new(context));
    if (!Ssl) {
      throw TTlsFailure("cannot make a TLS session: " + LibraryError("SSL_new failed"));
    }
    BIO* incoming = BIO_new(BIO_s_mem());
    BIO* outgoing = BIO_new(BIO_s_mem());
    if (incoming == nullptr || outgoing == nullptr) {
      BIO_free(incoming);
      BIO_free(outgoing);
      throw TTlsFailure("cannot make the TLS session's buffers");
    }
    // An empty memory BIO reports "retry" instead of an end, so a read waits for more records.
    BIO_set_mem_eof_return(incoming, -1);
    SSL_set_bio(Ssl.get(), incoming, outgoing);
    Incoming = incoming;
    Outgoing = outgoing;
    SSL_set_app_data(Ssl.get(), &Home);
    SetPeerName(host);
    if (SSL_SESSION* kept = Home.Store->Find(Home.Key)) {
      SSL_set_session(Ssl.get(), kept);
    }
    SSL_set_connect_state(Ssl.get());
    Step();
  }

  // OpenSSL takes a session that ends without a shutdown for a bad one and marks it not
  // resumable. A connection closed in the middle of an exchange sends no close_notify, so an
  // established session that did not fail and was not closed is shut down quietly here: nothing
  // is sent, and its session stays resumable.
  ~TOpenSslSession() override {
    if (HandshakeDone && !Failed && !Closed) {
      SSL_set_quiet_shutdown(Ssl.get(), 1);
      (void)SSL_shutdown(Ssl.get());
    }
    ERR_clear_error();
  }
  TOpenSslSession(const TOpenSslSession&) = delete;
  TOpenSslSession& operator=(const TOpenSslSession&) = delete;

  void Receive(std::string_view records) override {
    if (!records.empty() && BIO_write(Incoming, records.data(), static_cast<int>(records.size())) !=
                                static_cast<int>(records.size())) {
      throw TTlsFailure("cannot buffer the TLS records");
    }
    Step();
  }

  bool Established() const override { return HandshakeDone; }

  void Send(std::span<const std::span<const char>> pieces) override {
    for (const std::span<const char> piece : pieces) {
      if (piece.empty()) {
        continue;
      }
      ERR_clear_error();
      std::size_t written = 0;
      // The outgoing BIO grows as needed, so each piece is taken whole.
      if (SSL_write_ex(Ssl.get(), piece.data(), piece.size(), &written) != 1 ||
          written != piece.size()) {
        throw TTlsFailure("encrypting failed: " + LibraryError("SSL_write failed"));
      }
    }
  }

  void TakeRecords(std::string& records) override {
    char* bytes = nullptr;
    const long count = BIO_get_mem_data(Outgoing, &bytes);
    if (count > 0) {
      records.append(bytes, static_cast<std::size_t>(count));
    }
    (void)BIO_reset(Outgoing);
  }

  void TakeReceived(std::string& bytes) override {
    bytes.append(Received);
    Received.clear();
  }

  bool PeerClosed() const override { return CloseNotified; }

  void Close() override {
    if (!HandshakeDone || Failed || Closed) {
      return;
    }
    Closed = true;
    ERR_clear_error();
    // Writes close_notify to the outgoing buffer; the peer's own is not waited for.
    (void)SSL_shutdown(Ssl.get());
    ERR_clear_error();
  }

 private:
  // The certificate must name `host`: its DNS names, or for a dotted IPv4 address its IP
  // addresses; only a name goes out as SNI.
  void SetPeerName(const std::string& host) {
    X509_VERIFY_PARAM* parameters = SSL_get0_param(Ssl.get());
    const bool named = IsDottedIPv4(host)
                           ? X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1
                           : SSL_set_tlsext_host_name(Ssl.get(), host.c_str()) == 1 &&
                                 SSL_set1_host(Ssl.get(), host.c_str()) == 1;
    if (!named) {
      throw TTlsFailure("cannot check the certificate against \"" + host + "\"");
    }
    SSL_set_hostflags(Ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }

  // Moves the handshake on, then decrypts whatever application data has arrived.
  void Step() {
    if (!HandshakeDone) {
      ERR_clear_error();
      const int result = SSL_do_handshake(Ssl.get());
      if (result == 1) {
        HandshakeDone = true;
      } else {
        const int error = SSL_get_error(Ssl.get(), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
          return;
        }
        Failed = true;
        throw TTlsFailure("the TLS handshake failed: " + HandshakeError());
      }
    }
    ReadApplicationData();
  }

  std::string HandshakeError() {
    const long verified = SSL_get_verify_result(Ssl.get());
    if (verified != X509_V_OK) {
      ERR_clear_error();
      return std::string("the certificate was refused: ") + X509_verify_cert_error_string(verified);
    }
    return LibraryError("the peer ended it");
  }

  // Reads until the records fed so far hold no more; records without application data (tickets,
  // key updates) are taken by OpenSSL on the way.
  void ReadApplicationData() {
    char buffer[16384];
    while (!CloseNotified) {
      ERR_clear_error();
      std::size_t count = 0;
      if (SSL_read_ex(Ssl.get(), buffer, sizeof buffer, &count) == 1) {
        Received.append(buffer, count);
        continue;
      }
      const int error = SSL_get_error(Ssl.get(), 0);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        return;
      }
      if (error == SSL_ERROR_ZERO_RETURN) {
        CloseNotified = true;
        return;
      }
      Failed = true;
      throw TTlsFailure("reading TLS records failed: " + LibraryError("the records do not parse"));
    }
  }

  TSessionHome Home;
  std::unique_ptr<SSL, TSslDeleter> Ssl;
  BIO* Incoming = nullptr;  // owned by Ssl
  BIO* Outgoing = nullptr;  // owned by Ssl
  bool HandshakeDone = false;
  bool CloseNotified = false;
  bool Failed = false;
  bool Closed = false;  // close_notify made
  std::string Received;
};

class TOpenSslClient final : public TTlsClient {
 public:
  TOpenSslClient() {
    ERR_clear_error();
    Context.reset(SSL_CTX_new(TLS_client_method()));
    if (!Context) {
      throw TTlsFailure("cannot set up TLS: " + LibraryError("SSL_CTX_new failed"));
    }
    SSL_CTX* context = Context.get();
    // The system's trust store, or SSL_CERT_FILE / SSL_CERT_DIR where they are set.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(context) != 1) {
      throw TTlsFailure("cannot set up TLS: " + LibraryError("no trust store"));
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Sessions go to the store alone, also TLS 1.3 tickets that arrive after the handshake.
    SSL_CTX_set_session_cache_mode(context,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, KeepSession);
  }

  std::unique_ptr<TTlsSession> NewSession(const std::string& host, std::uint16_t port) override {
    return std::make_unique<TOpenSslSession>(Context.get(), Store, host, port);
  }

 private:
  // Takes over `session` (returns 1) as the one to resume the next connection to its peer with.
  static int KeepSession(SSL* ssl, SSL_SESSION* session) {
    auto* home = static_cast<TSessionHome*>(SSL_get_app_data(ssl));
    if (home == nullptr || SSL_SESSION_is_resumable(session) != 1) {
      return 0;
    }
    home->Store->Keep(home->Key, session);
    return 1;
  }

  std::unique_ptr<SSL_CTX, TContextDeleter> Context;
  std::shared_ptr<TSessionStore> Store = std::make_shared<TSessionStore>();
};

}  // namespace

std::unique_ptr<TTlsClient> NewTlsClient() {
  return std::make_unique<TOpenSslClient>();
}
