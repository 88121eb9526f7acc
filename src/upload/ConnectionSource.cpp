/*
 * Looks up the host's IPv4 address first, then connects; the timeout bounds the connect alone, and
 * either failure is thrown.
 */
#include "ConnectionSource.h"

std::unique_ptr<TBlockingConnection> TFreshConnections::Connect(const TUploadAddress& target,
                                                                std::chrono::milliseconds timeout) {
  auto connection = std::make_unique<TBlockingConnection>();
  connection->Connect(LookUpIPv4(target.Host), target.Port, timeout);
  return connection;
}
