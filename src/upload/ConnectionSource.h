#pragma once

#include <chrono>
#include <memory>

#include "BlockingConnection.h"
#include "UploadAddress.h"

// Where an exchange gets its connection from. Every exchange has a connection of its own, which
// it closes when it ends.
class TConnectionSource {
 public:
  virtual ~TConnectionSource() = default;
  // A connection to `target`, connected within `timeout`. Throws std::system_error when the host
  // is not found or no connection can be made.
  virtual std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& target,
                                                       std::chrono::milliseconds timeout) = 0;
};

// Opens a new connection for each exchange, when the exchange asks for it.
class TFreshConnections final : public TConnectionSource {
 public:
  std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& target,
                                               std::chrono::milliseconds timeout) override;
};
