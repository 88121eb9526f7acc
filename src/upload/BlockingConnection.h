#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>

// One TCP connection driven from the calling thread alone. Connecting blocks for at most a given
// time. Writing and reading are started separately and may run at the same time, so a reply can be
// read while the request is still going out; WaitForEnd() runs the connection's own io_context
// until one of them has ended or a moment has passed. The socket is closed by Close() and when the
// object goes; what is still running then is cancelled and run out.
class TBlockingConnection {
 public:
  // How a started write or read ended.
  struct TEnded {
    bool IsWrite = false;
    std::error_code Error;   // asio::error::eof when the peer has closed
    std::string_view Bytes;  // a read's bytes, valid until the next StartRead()
  };

  TBlockingConnection();
  ~TBlockingConnection();
  TBlockingConnection(const TBlockingConnection&) = delete;
  TBlockingConnection& operator=(const TBlockingConnection&) = delete;

  // Connects directly to `address`:`port`, with Nagle's delay off. Throws std::system_error on a
  // failure or after `timeout`.
  void Connect(const asio::ip::address_v4& address, unsigned short port,
               std::chrono::milliseconds timeout);

  // Connect in steps, so that a connection can be opened while the thread waits for something
  // else: BeginConnect starts it and returns at once; AdvanceConnect lets it go on until it has
  // ended or `until` has come (up to a millisecond later); FinishConnect waits at most `timeout`
  // for its end and throws as Connect does.
  void BeginConnect(const asio::ip::address_v4& address, unsigned short port);
  void AdvanceConnect(std::chrono::steady_clock::time_point until);
  // True once a connect has ended without a connection.
  bool ConnectFailed() const;
  void FinishConnect(std::chrono::milliseconds timeout);

  // Starts writing all `size` bytes, which must stay as they are until the write has ended or the
  // connection is closed. One write at a time.
  void StartWrite(const char* data, std::size_t size);
  // Starts reading what arrives next, into the connection's own buffer. One read at a time.
  void StartRead();
  // The next write or read that has ended, in the order they ended; nullopt when none has by
  // `until`. Whatever is still running goes on either way.
  std::optional<TEnded> WaitForEnd(std::chrono::steady_clock::time_point until);

  // Closes the socket, cancelling what is running; idempotent.
  void Close();

 private:
  asio::io_context Context;
  asio::ip::tcp::socket Socket;
  std::deque<TEnded> Ended;
  // The outcome of the latest connect; would_block while it is under way.
  std::error_code ConnectResult;
  std::array<char, 65536> ReadBuffer{};
};

// The first IPv4 address of `host`: "localhost" in any letter case is 127.0.0.1, a dotted IPv4
// address stands for itself, any other name goes to the system's lookup. Throws
// std::system_error when the name is not found.
asio::ip::address_v4 LookUpIPv4(const std::string& host);
