#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "BlockingConnection.h"
#include "ConnectionSource.h"
#include "ReadAddress.h"
#include "UploadAddress.h"

// The connection of the next block's first attempt, opened while the pause after a block runs,
// so that its handshake overlaps the pause instead of adding to the block's time. Nothing is sent
// on it until an exchange takes it. Every other exchange gets a fresh connection, and so does the
// attempt whose connection could not be opened ahead: it then fails, or succeeds, by itself.
class TNextBlockConnection final : public TConnectionSource {
 public:
  using TConnectionSource::TConnectionSource;

  // Starts opening a connection to where `target` leads and returns at once. An address that
  // cannot be used or a host that is not found leaves nothing open.
  void Open(const TReadAddress& target);
  // Lets the opening go on until it has ended or `until` has come (up to a millisecond later).
  void Advance(std::chrono::steady_clock::time_point until);
  // Closes the connection opened ahead, if any: no byte has gone out on it.
  void Close();
  // True while a connection opened ahead waits for its exchange.
  bool IsOpen() const { return Opened != nullptr; }

  // The connection opened ahead when it leads to `target`, still connecting or connected; else a
  // fresh one.
  std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& target,
                                               std::chrono::milliseconds timeout) override;

 private:
  std::unique_ptr<TBlockingConnection> Opened;
  std::string Host;
  std::uint16_t Port = 0;
};
