#include "NextBlockConnection.h"

#include <system_error>

#include "AddressReading.h"
#include "ExchangeFailure.h"

void TNextBlockConnection::Open(const TAddressReading& address) {
  Close();
  try {
    const TUploadAddress& target = address.Parts();
    BeginOpening(target, AddressOf(target.Host), target.Port);
  } catch (const TExchangeFailure&) {
  } catch (const std::system_error&) {
  }
}

void TNextBlockConnection::RequestWritten(const TUploadAddress& target,
                                          const asio::ip::tcp::endpoint& peer) {
  if (!OpenAfterWrite || Opened || LatestKept) {
    return;
  }
  try {
    BeginOpening(target, peer.address().to_v4(), peer.port());
  } catch (const std::system_error&) {
  }
}

void TNextBlockConnection::BeginOpening(const TUploadAddress& target,
                                        const asio::ip::address_v4& address, unsigned short port) {
  auto connection = NewConnection();
  connection->BeginConnect(address, port);
  Opened = std::move(connection);
  Host = target.Host;
  Port = target.Port;
}

void TNextBlockConnection::Advance(std::chrono::steady_clock::time_point until) {
  if (Opened) {
    Opened->AdvanceConnect(until);
    if (Opened->ConnectFailed()) {
      // The attempt tries for itself and fails, or not, as it would have without this.
      Close();
    }
  }
}

void TNextBlockConnection::Close() {
  Opened.reset();
  Kept.reset();
}

void TNextBlockConnection::ExchangeSucceeded(const TUploadAddress& target,
                                             std::unique_ptr<TBlockingConnection> kept) {
  LatestKept = kept != nullptr;
  Kept = std::move(kept);
  if (Kept) {
    Opened.reset();
    KeptHost = target.Host;
    KeptPort = target.Port;
    KeptSince = std::chrono::steady_clock::now();
  }
}

std::unique_ptr<TBlockingConnection> TNextBlockConnection::Connect(
    const TUploadAddress& target, std::chrono::milliseconds timeout) {
  std::unique_ptr<TBlockingConnection> kept = std::move(Kept);
  if (kept && LeadsTo(target, KeptHost, KeptPort) &&
      std::chrono::steady_clock::now() - KeptSince < IdleBound && kept->IsQuiet()) {
    return kept;
  }
  kept.reset();
  std::unique_ptr<TBlockingConnection> connection = std::move(Opened);
  if (connection && !connection->ConnectFailed() && LeadsTo(target, Host, Port)) {
    connection->FinishConnect(timeout);
    return connection;
  }
  // Closed before the fresh one opens, so nothing of it is left on the context.
  connection.reset();
  return ConnectNew(target, timeout);
}
