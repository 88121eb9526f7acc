#pragma once

#include <chrono>
#include <memory>

#include <asio/io_context.hpp>

#include "BlockingConnection.h"
#include "UploadAddress.h"

// Where an exchange gets its connection from. Every exchange has a connection of its own, which
// it closes when it ends. The connections a source gives are driven by one io_context of its own,
// one after the other on the caller's thread, so that its descriptors (an epoll set, an eventfd,
// a timer) are opened once and not for every request. A source outlives its connections.
class TConnectionSource {
 public:
  virtual ~TConnectionSource() = default;
  // A connection to `target`, connected within `timeout`. Throws std::system_error when the host
  // is not found or no connection can be made.
  virtual std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& target,
                                                       std::chrono::milliseconds timeout) = 0;

 protected:
  // A new connection, not connected yet.
  std::unique_ptr<TBlockingConnection> NewConnection();
  // A new connection to `target`, connected within `timeout`.
  std::unique_ptr<TBlockingConnection> ConnectNew(const TUploadAddress& target,
                                                  std::chrono::milliseconds timeout);

 private:
  // Run by one thread at a time; the hint lets Asio leave out its locking.
  asio::io_context Context{1};
};

// Opens a new connection for each exchange, when the exchange asks for it.
class TFreshConnections final : public TConnectionSource {
 public:
  std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& target,
                                               std::chrono::milliseconds timeout) override;
};
