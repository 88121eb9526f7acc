// The https server's certificate and key: read from their PEM files, checked to belong together,
// handed to each new handshake, and read again on a reload.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include "UploadServer.h"

// The handshake's rules: TLS 1.3 and 1.2 only; for 1.2 only ephemeral (EC)DH key exchange with
// AEAD ciphers (AES-GCM, ChaCha20-Poly1305), so every connection has forward secrecy and no CBC
// or RSA key transport is offered. Among those the client's order of preference wins: with the
// server's, a TLS 1.3 client whose key share is for another allowed group than the server's first
// (X25519 for most, P-384 for some) is sent a HelloRetryRequest, a round trip more per handshake.
inline constexpr const char* TlsPriorities =
    "SECURE256:+SECURE128:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-GCM:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA";

// A certificate chain (the server's certificate first, then the intermediates after it in the
// file) and the private key that matches it, in gnutls's own form.
class TCertificatePair {
 public:
  // Reads and checks both files; throws TTlsFileError naming the file and what is wrong with it.
  explicit TCertificatePair(const TTlsFiles& files);
  ~TCertificatePair();
  TCertificatePair(const TCertificatePair&) = delete;
  TCertificatePair& operator=(const TCertificatePair&) = delete;

  gnutls_pcert_st* Chain() { return Certificates; }
  unsigned ChainLength() const { return Length; }
  gnutls_privkey_t Key() const { return PrivateKey; }
  // "subject CN=..., serial 0A1B..., valid until 2027-04-03 10:00:00 UTC", for the log.
  const std::string& Description() const { return Described; }

  static constexpr unsigned LongestChain = 16;

 private:
  gnutls_pcert_st Certificates[LongestChain] = {};
  unsigned Length = 0;
  gnutls_privkey_t PrivateKey = nullptr;
  std::string Described;
};

// What a reload did: whether the new pair was taken, and the line for the log that says so.
struct TReloadOutcome {
  bool Taken = false;
  std::string Line;
};

// The pair that new handshakes get, replaced whole by a reload that succeeds. A session keeps
// the pair it was handed until its connection closes (gnutls uses it without copying), so a
// reload never pulls a pair from under a connection in flight.
class TCertificateHolder {
 public:
  // Loads the pair; throws TTlsFileError.
  explicit TCertificateHolder(TTlsFiles files);
  ~TCertificateHolder();
  TCertificateHolder(const TCertificateHolder&) = delete;
  TCertificateHolder& operator=(const TCertificateHolder&) = delete;

  // Reads both files again. On success new handshakes get the new pair; otherwise the pair in
  // use stays.
  TReloadOutcome Reload();
  std::string Description() const;

  // A TLS connection opened (its session is known from here on, before its handshake) or
  // closed. An opened session may resume a client's earlier one by a ticket of this holder.
  void SessionOpened(gnutls_session_t session);
  void SessionClosed(gnutls_session_t session);
  // libmicrohttpd's notice (MHD_OPTION_NOTIFY_CONNECTION) that a connection of a daemon serving
  // this holder's pairs started or closed, told on for its TLS session, if it has one.
  void ConnectionChanged(MHD_Connection* connection, MHD_ConnectionNotificationCode code);
  // The sessions open now, for the tests: each one closed is let go.
  std::size_t SessionsOpen() const;

  // gnutls's certificate callback (MHD_OPTION_HTTPS_CERT_CALLBACK): the current pair for the
  // handshake of a session that some holder opened.
  static int Select(gnutls_session_t session, const gnutls_datum_t* authorities, int authorityCount,
                    const gnutls_pk_algorithm_t* algorithms, int algorithmCount,
                    gnutls_pcert_st** chain, unsigned* chainLength, gnutls_privkey_t* key);

 private:
  int Hand(gnutls_session_t session, gnutls_pcert_st** chain, unsigned* chainLength,
           gnutls_privkey_t* key);

  const TTlsFiles Files;
  // The key that seals the session tickets a client resumes with: made at random at start and
  // never written anywhere, so a restart makes every earlier ticket worthless. gnutls derives
  // the keys it seals with from it and changes them as time passes.
  gnutls_datum_t TicketKey{};
  mutable std::mutex Guard;
  std::shared_ptr<TCertificatePair> Current;  // guarded
  // Each open session and the pair its handshake got (none before its handshake). Guarded.
  std::unordered_map<gnutls_session_t, std::shared_ptr<TCertificatePair>> Sessions;
};
