/*
 * Turns a target's host into an IPv4 address and connects to it on the source's shared io_context;
 * TFreshConnections does this for every call and keeps no connection for reuse.
 */
#include "ConnectionSource.h"

std::unique_ptr<TBlockingConnection> TConnectionSource::NewConnection() {
  return std::make_unique<TBlockingConnection>(Context);
}

std::unique_ptr<TBlockingConnection> TConnectionSource::ConnectNew(
    const TUploadAddress& target, std::chrono::milliseconds timeout) {
  auto connection = NewConnection();
  // When the lookup or the connect throws, `connection` is destroyed on the way out, so no
  // unconnected one reaches the caller.
  connection->Connect(AddressOf(target.Host), target.Port, timeout);
  return connection;
}

asio::ip::address_v4 TConnectionSource::AddressOf(const std::string& host) const {
  return LookUpIPv4(host, NameLookUp);
}

std::unique_ptr<TBlockingConnection> TFreshConnections::Connect(const TUploadAddress& target,
                                                                std::chrono::milliseconds timeout) {
  return ConnectNew(target, timeout);
}
