#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>

// One TCP connection whose every step blocks the calling thread for at most a given time. Each
// step starts an asynchronous operation and runs the connection's own io_context until the
// operation ends or the time is up; then the socket is closed, which cancels the operation.
// Failures and time-outs throw std::system_error; the socket is closed when the object goes.
class TBlockingConnection {
 public:
  TBlockingConnection();
  ~TBlockingConnection();
  TBlockingConnection(const TBlockingConnection&) = delete;
  TBlockingConnection& operator=(const TBlockingConnection&) = delete;

  // Connects directly to `address`:`port`, with Nagle's delay off.
  void Connect(const asio::ip::address_v4& address, unsigned short port,
               std::chrono::milliseconds timeout);

  // Connect in steps, so that a connection can be opened while the thread waits for something
  // else: BeginConnect starts it and returns at once; AdvanceConnect lets it go on until it has
  // ended or `until` has come (up to a millisecond later), and tells whether it has ended;
  // FinishConnect waits at most `timeout` for its end and throws as Connect does.
  void BeginConnect(const asio::ip::address_v4& address, unsigned short port);
  bool AdvanceConnect(std::chrono::steady_clock::time_point until);
  // True once a connect has ended without a connection.
  bool ConnectFailed() const;
  void FinishConnect(std::chrono::milliseconds timeout);
  // Writes all `size` bytes; `timeout` bounds the whole write.
  void Write(const char* data, std::size_t size, std::chrono::milliseconds timeout);
  // Reads what has arrived, at least one byte and at most `capacity`; 0 when the peer has closed.
  std::size_t ReadSome(char* buffer, std::size_t capacity, std::chrono::milliseconds timeout);

 private:
  template <typename TStart>
  std::size_t Complete(TStart start, std::chrono::milliseconds timeout, const char* step,
                       bool closeEndsIt);
  void RunFor(std::chrono::milliseconds timeout, const char* step);

  asio::io_context Context;
  asio::ip::tcp::socket Socket;
  // The outcome of the latest connect; would_block while it is under way.
  std::error_code ConnectResult;
};

// The first IPv4 address of `host`: "localhost" in any letter case is 127.0.0.1, a dotted IPv4
// address stands for itself, any other name goes to the system's lookup. Throws
// std::system_error when the name is not found.
asio::ip::address_v4 LookUpIPv4(const std::string& host);
