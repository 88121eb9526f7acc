// The next block's connection: opened while the pause runs, handed to the next request.
#include "NextBlockConnection.h"

#include <system_error>

#include "AddressReading.h"
#include "ExchangeFailure.h"

void TNextBlockConnection::Open(const TAddressReading& address) {
  Close();
  try {
    const TUploadAddress& parts = address.Parts();
    BeginOpening(parts, AddressOf(parts.Host), parts.Port);
  } catch (const TExchangeFailure&) {
  } catch (const std::system_error&) {
  } catch (const TTlsFailure&) {
  }
}

void TNextBlockConnection::RequestWritten(const TUploadAddress& address,
                                          const asio::ip::tcp::endpoint& peer) {
  if (!OpenAfterWrite || Opened || LatestKept) {
    return;
  }
  try {
    BeginOpening(address, peer.address().to_v4(), peer.port());
  } catch (const std::system_error&) {
  } catch (const TTlsFailure&) {
  }
}

void TNextBlockConnection::BeginOpening(const TUploadAddress& address,
                                        const asio::ip::address_v4& ip, unsigned short port) {
  auto connection = NewConnection();
  connection->BeginConnect(ip, port, TlsFor(address));
  Opened = std::move(connection);
  Host = address.Host;
  Port = address.Port;
  Secure = address.Secure;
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

void TNextBlockConnection::ExchangeSucceeded(const TUploadAddress& address,
                                             std::unique_ptr<TBlockingConnection> kept) {
  LatestKept = kept != nullptr;
  Kept = std::move(kept);
  if (Kept) {
    Opened.reset();
    KeptHost = address.Host;
    KeptPort = address.Port;
    KeptSecure = address.Secure;
    KeptSince = std::chrono::steady_clock::now();
  }
}

std::unique_ptr<TBlockingConnection> TNextBlockConnection::Connect(
    const TUploadAddress& address, std::chrono::milliseconds timeout) {
  std::unique_ptr<TBlockingConnection> kept = std::move(Kept);
  if (kept && LeadsTo(address, KeptHost, KeptPort, KeptSecure) &&
      std::chrono::steady_clock::now() - KeptSince < IdleBound && kept->IsQuiet()) {
    return kept;
  }
  kept.reset();
  std::unique_ptr<TBlockingConnection> connection = std::move(Opened);
  if (connection && !connection->ConnectFailed() && LeadsTo(address, Host, Port, Secure)) {
    connection->FinishConnect(timeout);
    return connection;
  }
  // Closed before the fresh one opens, so nothing of it is left on the context.
  connection.reset();
  return ConnectNew(address, timeout);
}
