#include "ConnectionSource.h"

std::unique_ptr<TBlockingConnection> TConnectionSource::NewConnection() {
  return std::make_unique<TBlockingConnection>(Context);
}

std::unique_ptr<TBlockingConnection> TConnectionSource::ConnectNew(
    const TUploadAddress& target, std::chrono::milliseconds timeout) {
  auto connection = NewConnection();
  connection->Connect(LookUpIPv4(target.Host), target.Port, timeout);
  return connection;
}

std::unique_ptr<TBlockingConnection> TFreshConnections::Connect(const TUploadAddress& target,
                                                                std::chrono::milliseconds timeout) {
  return ConnectNew(target, timeout);
}
