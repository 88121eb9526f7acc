// The connection source: new connections, and a kept one taken back for the next exchange.
#include "ConnectionSource.h"

std::unique_ptr<TBlockingConnection> TConnectionSource::NewConnection() {
  return std::make_unique<TBlockingConnection>(Context);
}

std::unique_ptr<TBlockingConnection> TConnectionSource::ConnectNew(
    const TUploadAddress& address, std::chrono::milliseconds timeout) {
  auto connection = NewConnection();
  connection->Connect(AddressOf(address.Host), address.Port, timeout);
  return connection;
}

asio::ip::address_v4 TConnectionSource::AddressOf(const std::string& host) const {
  return LookUpIPv4(host, NameLookUp);
}

std::unique_ptr<TBlockingConnection> TFreshConnections::Connect(const TUploadAddress& address,
                                                                std::chrono::milliseconds timeout) {
  return ConnectNew(address, timeout);
}
