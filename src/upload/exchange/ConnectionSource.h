// Where an exchange gets its connection from, and where a kept connection goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <asio/io_context.hpp>

#include "BlockingConnection.h"
#include "UploadAddress.h"

// Where an exchange gets its connection from. An exchange closes its connection when it ends,
// unless the reply keeps it and the source takes it for a later exchange. The connections a source
// gives are driven by one io_context of its own, one after the other on the caller's thread, so
// that its descriptors (an epoll set, an eventfd, a timer) are opened once and not for every
// request. An https address gets a connection that carries TLS; the source's one TLS client, made
// on its first https connection, serves them all, so the later ones resume the earlier sessions.
// A source outlives its connections.
class TConnectionSource {
 public:
  // Host names other than "localhost" and dotted addresses go to `lookUp`: the system's lookup,
  // or a stand-in that keeps tests off the system's resolver.
  explicit TConnectionSource(THostNameLookUp lookUp = SystemLookUpIPv4)
      : NameLookUp(std::move(lookUp)) {}
  virtual ~TConnectionSource() = default;
  // A connection to `address`, connected within `timeout`. Throws std::system_error when the host
  // is not found or no connection can be made, TTlsFailure when the TLS handshake fails.
  virtual std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& address,
                                                       std::chrono::milliseconds timeout) = 0;
  // The request of an exchange to `address`, whose connection leads to `peer`, has been written
  // whole; its reply is still to come. Nothing by default.
  virtual void RequestWritten(const TUploadAddress& /*address*/,
                              const asio::ip::tcp::endpoint& /*peer*/) {}
  // An exchange on a connection from this source has failed. Nothing by default.
  virtual void ExchangeFailed() {}
  // An exchange to `address` has succeeded; `kept` is its connection when the reply left it fit
  // for another request, else null. By default it is closed here.
  virtual void ExchangeSucceeded(const TUploadAddress& /*address*/,
                                 std::unique_ptr<TBlockingConnection> /*kept*/) {}

 protected:
  // A new connection, not connected yet.
  std::unique_ptr<TBlockingConnection> NewConnection();
  // The TLS session for a connection to `address`, or null when it is not https. Throws
  // TTlsFailure when none can be made.
  std::unique_ptr<TTlsSession> TlsFor(const TUploadAddress& address);
  // A new connection to `address`, connected within `timeout`.
  std::unique_ptr<TBlockingConnection> ConnectNew(const TUploadAddress& address,
                                                  std::chrono::milliseconds timeout);
  // The IPv4 address of `host`, by LookUpIPv4 with this source's name lookup.
  asio::ip::address_v4 AddressOf(const std::string& host) const;

 private:
  THostNameLookUp NameLookUp;
  std::unique_ptr<TTlsClient> Tls;
  // Run by one thread at a time; the hint lets Asio leave out its locking.
  asio::io_context Context{1};
};

// Opens a new connection for each exchange, when the exchange asks for it.
class TFreshConnections final : public TConnectionSource {
 public:
  using TConnectionSource::TConnectionSource;
  std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& address,
                                               std::chrono::milliseconds timeout) override;
};
