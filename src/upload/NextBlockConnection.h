// The next block's connection, kept or opened ahead of the next request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "AddressReading.h"
#include "BlockingConnection.h"
#include "ConnectionSource.h"
#include "UploadAddress.h"

// How long a kept connection may idle and still carry the next request. Between blocks it idles
// for the pause alone; anything longer is a slow read or a stop. It stays well under the idle
// bounds of common servers (5 s for Apache httpd and Node.js, 30 s for ours), so a request is
// seldom written just as the server closes the connection.
inline constexpr std::chrono::milliseconds KeptIdleBound{2000};

// The connection of the next request: the one its previous reply kept, or else one opened ahead.
//
// A reply that keeps its connection by HTTP's rules hands it back here, and the next request of
// the upload (the next block, or a re-send) goes on it: on a warm connection a block is one flight,
// where a new one starts in slow start and costs the handshake and four round trips. It is taken
// only while it has idled less than KeptIdleBound and the peer has neither closed it nor sent
// anything meanwhile; else it is closed and the request goes as if there had been none.
//
// Otherwise, the next block's connection is opened as soon as the current block's request has been
// written whole, so that its handshake overlaps the wait for the reply and the pause after it
// instead of adding to the next block's time; nothing is sent on it until an exchange takes it.
// That is done only once a reply has not kept its connection, and while the latest one did not:
// before the first reply the server is taken to keep connections, so that one that does sees one
// connection per upload and not a second one idling beside it; one opened ahead is closed when a
// reply keeps its own. Every other exchange gets a fresh connection, and so does the attempt
// whose connection could not be opened ahead: it then fails, or succeeds, by itself.
//
// A failed exchange closes both: its retry, or the user's answer, may come much later.
class TNextBlockConnection final : public TConnectionSource {
 public:
  // `keptIdleBound`: how long a kept connection may idle and still be taken.
  explicit TNextBlockConnection(THostNameLookUp lookUp = SystemLookUpIPv4,
                                std::chrono::milliseconds keptIdleBound = KeptIdleBound)
      : TConnectionSource(std::move(lookUp)), IdleBound(keptIdleBound) {}

  // Whether the next request written whole opens a connection for the attempt after it: only
  // while another block follows the one being sent.
  void OpenAfterRequest(bool another) { OpenAfterWrite = another; }
  // Starts opening a connection to where `address` leads and returns at once. An address that
  // cannot be used or a host that is not found leaves nothing open.
  void Open(const TAddressReading& address);
  // Lets the opening go on until it has ended or `until` has come (up to a millisecond later).
  void Advance(std::chrono::steady_clock::time_point until);
  // Closes the connection opened ahead and the one kept, if any.
  void Close();
  // True while a connection opened ahead waits for its exchange.
  bool IsOpen() const { return Opened != nullptr; }
  // True while a kept connection waits for the next request.
  bool HasKept() const { return Kept != nullptr; }

  // The kept connection when it leads to `address`, is quiet and has idled less than the bound;
  // else the connection opened ahead when it leads to `address`, still connecting or connected;
  // else a fresh one.
  std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& address,
                                               std::chrono::milliseconds timeout) override;
  // Starts opening the next block's connection to the same peer, when told to and none is open:
  // no name is looked up again.
  void RequestWritten(const TUploadAddress& address, const asio::ip::tcp::endpoint& peer) override;
  void ExchangeFailed() override { Close(); }
  // Keeps `kept` for the next request, if given, and closes the one opened ahead.
  void ExchangeSucceeded(const TUploadAddress& address,
                         std::unique_ptr<TBlockingConnection> kept) override;

 private:
  // Starts connecting to `ip` and `port`, kept as the connection for exchanges to `address`.
  // Throws std::system_error when no socket can be made, TTlsFailure when no TLS session can.
  void BeginOpening(const TUploadAddress& address, const asio::ip::address_v4& ip,
                    unsigned short port);

  // Whether `host`, `port` and TLS or not are those of `address`.
  static bool LeadsTo(const TUploadAddress& address, const std::string& host, std::uint16_t port,
                      bool secure) {
    return address.Host == host && address.Port == port && address.Secure == secure;
  }

  bool OpenAfterWrite = false;
  std::unique_ptr<TBlockingConnection> Opened;
  std::string Host;
  std::uint16_t Port = 0;
  bool Secure = false;
  const std::chrono::milliseconds IdleBound;
  // The latest reply kept its connection, or none has come yet: none is opened ahead.
  bool LatestKept = true;
  std::unique_ptr<TBlockingConnection> Kept;
  std::string KeptHost;
  std::uint16_t KeptPort = 0;
  bool KeptSecure = false;
  std::chrono::steady_clock::time_point KeptSince;
};
