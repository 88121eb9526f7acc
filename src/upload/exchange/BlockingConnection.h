// The blocking TCP connection of one exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>

#include "TlsSession.h"

// The errors of a connection's TLS layer, beside the socket's own.
enum class TTlsError {
  // The handshake failed, the certificate was refused or the records do not parse.
  Failed = 1,
  // The peer closed the TCP connection without close_notify: what came may be cut short.
  Truncated,
};
const std::error_category& TlsErrorCategory();
std::error_code make_error_code(TTlsError error);
template <>
struct std::is_error_code_enum<TTlsError> : std::true_type {};

// One TCP connection driven from the calling thread alone. Connecting blocks for at most a given
// time. Writing and reading are started separately and may run at the same time, so a reply can be
// read while the request is still going out; WaitForCompletion() runs the io_context it was given
// until one of them has ended or a moment has passed. The socket is closed by Close() and when the
// object goes; what is still running then is cancelled and run out, so the io_context is left
// with nothing of this connection and can serve the next one.
//
// A connection given a TLS session carries it: the handshake is part of connecting, writes are
// encrypted into records and reads hand out the decrypted bytes, so the exchange reads and writes
// the same bytes as on a plain connection. The peer's close after close_notify reads as
// asio::error::eof, one without it as TTlsError::Truncated.
class TBlockingConnection {
 public:
  // How a started write or read ended.
  struct TCompletion {
    bool IsWrite = false;
    std::error_code Error;   // asio::error::eof when the peer has closed
    std::string_view Bytes;  // a read's bytes, valid until the next StartRead()
  };

  // `context` is run on the calling thread alone and outlives the connection.
  explicit TBlockingConnection(asio::io_context& context);
  ~TBlockingConnection();
  TBlockingConnection(const TBlockingConnection&) = delete;
  TBlockingConnection& operator=(const TBlockingConnection&) = delete;

  // Connects directly to `address`:`port`, with Nagle's delay off, and shakes hands through `tls`
  // when given. Throws std::system_error on a failure or after `timeout`, TTlsFailure when the
  // handshake fails.
  void Connect(const asio::ip::address_v4& address, unsigned short port,
               std::chrono::milliseconds timeout, std::unique_ptr<TTlsSession> tls = nullptr);

  // Connect in steps, so that a connection can be opened while the thread waits for something
  // else: BeginConnect starts it and returns at once; AdvanceConnect lets it go on until it has
  // ended or `until` has come (up to a millisecond later); FinishConnect waits at most `timeout`
  // for its end and throws as Connect does. The handshake, if any, goes on in the same steps.
  void BeginConnect(const asio::ip::address_v4& address, unsigned short port,
                    std::unique_ptr<TTlsSession> tls = nullptr);
  void AdvanceConnect(std::chrono::steady_clock::time_point until);
  // True once a connect has ended without a connection.
  bool ConnectFailed() const;
  // Where the latest connect went.
  const asio::ip::tcp::endpoint& Peer() const { return PeerEndpoint; }
  void FinishConnect(std::chrono::milliseconds timeout);

  // Lets the socket hold `bytes` unacknowledged, so that a request of that size is taken whole
  // at once and not only as the peer acknowledges it; a failure leaves the system's default. The
  // room only grows, in whole pages: on a kept connection the first request sizes it, and a later
  // one as large, a few bytes longer or smaller costs no system call and leaves it as it is.
  void MakeRoomFor(std::size_t bytes);
  // The send buffer's size as the system reports it (twice what was asked for, see socket(7)).
  std::size_t SendRoom() const;

  // Starts writing all the bytes of `pieces`, one after the other, in one write: the bytes must
  // stay as they are until the write has ended or the connection is closed. One write at a time.
  void StartWrite(std::span<const std::span<const char>> pieces);
  // Starts reading what arrives next, into the connection's own buffer. One read at a time.
  void StartRead();
  // The next write or read that has ended, in the order they ended; nullopt when none has by
  // `until`. Whatever is still running goes on either way.
  std::optional<TCompletion> WaitForCompletion(std::chrono::steady_clock::time_point until);

  // Closes the socket, cancelling what is running; idempotent. A TLS connection with nothing
  // under way sends close_notify first.
  void Close();

  // A reply has left this connection open for another request, so the next exchange on it is
  // not its first.
  void MarkKept() { WasKept = true; }
  bool Kept() const { return WasKept; }
  // Open, with nothing under way and nothing arrived: the peer has neither closed it nor sent a
  // byte that no request asked for. Looks without waiting. Over TLS, records without application
  // data (tickets) are taken on the way and do not count.
  bool IsQuiet();

  // Why the TLS layer failed, once it has (TTlsError::Failed).
  const std::string& TlsFailureText() const { return TlsWhy; }

 private:
  // The latest connect is no longer under way.
  bool ConnectEnded() const { return ConnectResult != asio::error::would_block; }
  // Runs the context until `done` holds or `until` has come; false if it came first.
  bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point until);
  // Reads what arrives next into the read buffer and hands its outcome, in the context, to
  // `received`(error, count); the read counts as running until then.
  template <typename Received>
  void ReadNext(Received received);

  // The TLS half: the handshake after the TCP connect, records out through one queue, records in
  // through the read buffer.
  void StartHandshake();
  void ReadHandshake();
  void HandshakeReceived(const std::error_code& error, std::size_t count);
  void HandshakeMayHaveEnded();
  void FailTls(const std::string& why);
  // Sends what the session has made: at once where the socket takes it, else in the context.
  void SendRecords();
  void RecordsWritten(const std::error_code& error);
  void StartRecordRead();
  // Ends the read with the bytes decrypted so far, or with the end of the stream after
  // close_notify; with neither, reads more records.
  void ReadDecrypted();
  void RecordsReceived(const std::error_code& error, std::size_t count);
  // Hands out `Decrypted` as the read's bytes.
  void HandOut();
  bool IsQuietOverTls();
  void SendCloseNotify();
  bool RecordsPending() const { return RecordWriteRunning || !QueuedRecords.empty(); }

  static constexpr std::size_t ReadBufferSize = 65536;

  asio::io_context& Context;
  asio::ip::tcp::socket Socket;
  std::deque<TCompletion> Ended;
  // Operations started whose handlers have not run yet.
  int Running = 0;
  bool WasKept = false;
  // The outcome of the latest connect; would_block while it is under way.
  std::error_code ConnectResult;
  asio::ip::tcp::endpoint PeerEndpoint;
  // The largest room asked for on the current socket; 0 while it has the system's default.
  std::size_t RoomAskedFor = 0;
  std::vector<asio::const_buffer> WriteBuffers;
  // Filled by each read before it is looked at, so it is never cleared.
  std::unique_ptr<char[]> ReadBuffer = std::make_unique_for_overwrite<char[]>(ReadBufferSize);

  std::unique_ptr<TTlsSession> Tls;
  std::string TlsWhy;
  bool Handshaking = false;
  std::string SendingRecords;  // under the running write
  std::string QueuedRecords;   // for the write after it
  bool RecordWriteRunning = false;
  // An application write waits for the records that hold it.
  bool WriteAwaited = false;
  std::error_code RecordWriteError;
  std::string Decrypted;  // arrived, not handed out yet
  std::string HandedOut;  // the latest read's bytes
};

// Finds the IPv4 address of a host name; throws std::system_error when the name is not found.
using THostNameLookUp = std::function<asio::ip::address_v4(const std::string& name)>;

// The first IPv4 address that the system's lookup gives for `name`.
asio::ip::address_v4 SystemLookUpIPv4(const std::string& name);

// The IPv4 address of `host`: "localhost" in any letter case is 127.0.0.1, a dotted IPv4 address
// stands for itself, any other name goes to `lookUp`. Throws std::system_error when the name is
// not found.
asio::ip::address_v4 LookUpIPv4(const std::string& host,
                                const THostNameLookUp& lookUp = SystemLookUpIPv4);
