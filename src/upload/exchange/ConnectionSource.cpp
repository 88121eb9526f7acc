// The connection source: new connections, and a kept one taken back for the next exchange.
#include "ConnectionSource.h"

std::unique_ptr<TBlockingConnection> TConnectionSource::NewConnection() {
  return std::make_unique<TBlockingConnection>(Context);
}

std::unique_ptr<TBlockingConnection> TConnectionSource::ConnectNew(
    const TUploadAddress& address, std::chrono::milliseconds timeout) {
  auto connection = NewConnection();
  connection->Connect(AddressOf(address.Host), address.Port, timeout, TlsFor(address));
  return connection;
}

std::unique_ptr<TTlsSession> TConnectionSource::TlsFor(const TUploadAddress& address) {
  if (!address.Secure) {
    return nullptr;
  }
  if (!Tls) {
    Tls = NewTlsClient();
  }
  return Tls->NewSession(address.Host, address.Port);
}

asio::ip::address_v4 TConnectionSource::AddressOf(const std::string& host) const {
  return LookUpIPv4(host, NameLookUp);
}

std::unique_ptr<TBlockingConnection> TFreshConnections::Connect(const TUploadAddress& address,
                                                                std::chrono::milliseconds timeout) {
  return ConnectNew(address, timeout);
}
