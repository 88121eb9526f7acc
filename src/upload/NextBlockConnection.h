#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "BlockingConnection.h"
#include "ConnectionSource.h"
#include "ReadAddress.h"
#include "UploadAddress.h"

// The connection of the next block's first attempt, opened as soon as the current block's request
// has been written whole, so that its handshake overlaps the wait for the reply and the pause after
// it instead of adding to the next block's time: on a fresh connection a block costs the handshake
// and four round trips, and only the handshake can be hidden. Nothing is sent on it until an
// exchange takes it. Every other exchange gets a fresh connection, and so does the attempt whose
// connection could not be opened ahead: it then fails, or succeeds, by itself. A failed exchange
// closes it: its retry, or the user's answer, may come much later.
class TNextBlockConnection final : public TConnectionSource {
 public:
  using TConnectionSource::TConnectionSource;

  // Whether the next request written whole opens a connection for the attempt after it: only
  // while another block follows the one being sent.
  void OpenAfterRequest(bool another) { OpenAfterWrite = another; }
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
  // Starts opening the next block's connection to the same peer, when told to and none is open:
  // no name is looked up again.
  void RequestWritten(const TUploadAddress& target, const asio::ip::tcp::endpoint& peer) override;
  void ExchangeFailed() override { Close(); }

 private:
  // Starts connecting to `address` and `port`, kept as the connection for exchanges to `target`.
  // Throws std::system_error when no socket can be made.
  void BeginOpening(const TUploadAddress& target, const asio::ip::address_v4& address,
                    unsigned short port);

  bool OpenAfterWrite = false;
  std::unique_ptr<TBlockingConnection> Opened;
  std::string Host;
  std::uint16_t Port = 0;
};
