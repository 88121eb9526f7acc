// TLS client sessions on the system's TLS library: OpenSSL on Linux, Schannel on Windows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// A TLS failure: a handshake that failed or timed out, a certificate refused (untrusted, expired,
// not yet valid, for another host), a protocol version refused, records that do not parse. The
// message is for the developer; the exchange fails with it as it does on a refused connection.
class TTlsFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One TLS client session over bytes that its connection carries: the session never touches a
// socket. The connection writes what TakeRecords() gives, feeds what it reads to Receive(), and
// hands out what TakeReceived() gives as the reply's bytes. TLS 1.2 and 1.3 only; the peer's
// certificate is checked against the system's trust store and the host the session was made for;
// there is no way to leave either check out. Never sends early data.
class TTlsSession {
 public:
  virtual ~TTlsSession() = default;

  // Feeds records read from the peer, handshake or application data. Throws TTlsFailure when they
  // break the protocol, the handshake fails or the certificate is refused.
  virtual void Receive(std::string_view records) = 0;
  // True once the handshake has ended and the peer's certificate has been accepted.
  virtual bool Established() const = 0;
  // Encrypts `pieces`, one after the other, as application data; only once established.
  virtual void Send(std::span<const std::span<const char>> pieces) = 0;
  // Appends to `records` what is to be written to the peer: the handshake's records, or those
  // made by Send().
  virtual void TakeRecords(std::string& records) = 0;
  // Appends to `bytes` the application data decrypted so far.
  virtual void TakeReceived(std::string& bytes) = 0;
  // True once the peer has sent close_notify: an end of the stream after it is a clean end, one
  // before it a truncation.
  virtual bool PeerClosed() const = 0;
  // Ends an established session with close_notify, whose record comes in the next TakeRecords();
  // nothing is sent after it. Does nothing before the handshake has ended or after a failure.
  virtual void Close() = 0;
};

// What the sessions of one upload share: the trust store, loaded once, and the sessions kept for
// resumption (TLS 1.3 tickets, TLS 1.2 session ids), so that the next block's handshake to the
// same host and port saves a round trip and the certificate's check.
class TTlsClient {
 public:
  virtual ~TTlsClient() = default;
  // A session to `host` (a DNS name, or a dotted IPv4 address, which is checked against the
  // certificate's IP addresses and sent without SNI) on `port`. Its first records are ready in
  // TakeRecords(). Throws TTlsFailure when the library cannot make one.
  virtual std::unique_ptr<TTlsSession> NewSession(const std::string& host, std::uint16_t port) = 0;
};

// The platform's TLS client. Throws TTlsFailure when the library cannot be set up.
std::unique_ptr<TTlsClient> NewTlsClient();
