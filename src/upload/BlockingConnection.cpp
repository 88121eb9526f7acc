#include "BlockingConnection.h"

#include <system_error>

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/write.hpp>

#include "AsciiText.h"

TBlockingConnection::TBlockingConnection() : Socket(Context) {}

TBlockingConnection::~TBlockingConnection() {
  Close();
}

void TBlockingConnection::Connect(const asio::ip::address_v4& address, unsigned short port,
                                  std::chrono::milliseconds timeout) {
  BeginConnect(address, port);
  FinishConnect(timeout);
}

void TBlockingConnection::BeginConnect(const asio::ip::address_v4& address, unsigned short port) {
  ConnectResult = asio::error::would_block;
  Socket.async_connect(asio::ip::tcp::endpoint(address, port),
                       [this](const std::error_code& result) { ConnectResult = result; });
}

void TBlockingConnection::AdvanceConnect(std::chrono::steady_clock::time_point until) {
  // The context runs out of work, and so returns, as soon as the connect has ended.
  if (ConnectResult == asio::error::would_block && std::chrono::steady_clock::now() < until) {
    Context.restart();
    Context.run_until(until);
  }
}

bool TBlockingConnection::ConnectFailed() const {
  return ConnectResult && ConnectResult != asio::error::would_block;
}

// A late connect is cancelled by closing the socket; run() then lets its handler finish.
void TBlockingConnection::FinishConnect(std::chrono::milliseconds timeout) {
  if (ConnectResult == asio::error::would_block) {
    Context.restart();
    Context.run_for(timeout);
    if (!Context.stopped()) {
      std::error_code ignored;
      Socket.close(ignored);
      Context.run();
      throw std::system_error(asio::error::timed_out, "connect");
    }
  }
  if (ConnectResult) {
    throw std::system_error(ConnectResult, "connect");
  }
  // The header block and each body piece go out in writes of their own; none of them should
  // wait for the acknowledgement of the one before.
  Socket.set_option(asio::ip::tcp::no_delay(true));
}

// Asio sends with MSG_NOSIGNAL on Linux, so a peer that has gone gives an error, not SIGPIPE.
void TBlockingConnection::StartWrite(const char* data, std::size_t size) {
  asio::async_write(Socket, asio::buffer(data, size),
                    [this](const std::error_code& error, std::size_t) {
                      Ended.push_back({true, error, {}});
                    });
}

void TBlockingConnection::StartRead() {
  Socket.async_read_some(asio::buffer(ReadBuffer),
                         [this](const std::error_code& error, std::size_t count) {
                           Ended.push_back({false, error, {ReadBuffer.data(), count}});
                         });
}

std::optional<TBlockingConnection::TEnded> TBlockingConnection::WaitForEnd(
    std::chrono::steady_clock::time_point until) {
  while (Ended.empty()) {
    Context.restart();
    if (Context.run_one_until(until) == 0 && Ended.empty()) {
      return std::nullopt;
    }
  }
  const TEnded ended = Ended.front();
  Ended.pop_front();
  return ended;
}

void TBlockingConnection::Close() {
  std::error_code ignored;
  Socket.close(ignored);
  Context.restart();
  Context.run();
  Ended.clear();
}

asio::ip::address_v4 LookUpIPv4(const std::string& host) {
  if (EqualsIgnoringCase(host, "localhost")) {
    return asio::ip::address_v4::loopback();
  }
  if (host.empty()) {
    // The system's lookup would take an empty name for the local host.
    throw std::system_error(asio::error::host_not_found, "look up an empty host name");
  }
  std::error_code notDotted;
  const asio::ip::address_v4 dotted = asio::ip::make_address_v4(host, notDotted);
  if (!notDotted) {
    return dotted;
  }
  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  const auto results =
      resolver.resolve(asio::ip::tcp::v4(), host, "", asio::ip::resolver_base::flags());
  for (const auto& result : results) {
    if (result.endpoint().address().is_v4()) {
      return result.endpoint().address().to_v4();
    }
  }
  throw std::system_error(asio::error::host_not_found, "look up " + host);
}
