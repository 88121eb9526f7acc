// The blocking connection: Asio's TCP socket driven from the calling thread, with its waits.
#include "BlockingConnection.h"

#include <algorithm>
#include <system_error>

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/write.hpp>

#include "AsciiText.h"

namespace {

class TTlsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int value) const override {
    switch (static_cast<TTlsError>(value)) {
      case TTlsError::Failed:
        return "the TLS layer failed";
      case TTlsError::Truncated:
        return "the peer closed the connection without close_notify";
    }
    return "TLS error " + std::to_string(value);
  }
};

}  // namespace

const std::error_category& TlsErrorCategory() {
  static const TTlsErrorCategory category;
  return category;
}

std::error_code make_error_code(TTlsError error) {
  return {static_cast<int>(error), TlsErrorCategory()};
}

TBlockingConnection::TBlockingConnection(asio::io_context& context)
    : Context(context), Socket(context) {}

TBlockingConnection::~TBlockingConnection() {
  Close();
}

void TBlockingConnection::Connect(const asio::ip::address_v4& address, unsigned short port,
                                  std::chrono::milliseconds timeout,
                                  std::unique_ptr<TTlsSession> tls) {
  BeginConnect(address, port, std::move(tls));
  FinishConnect(timeout);
}

void TBlockingConnection::BeginConnect(const asio::ip::address_v4& address, unsigned short port,
                                       std::unique_ptr<TTlsSession> tls) {
  PeerEndpoint = asio::ip::tcp::endpoint(address, port);
  Tls = std::move(tls);
  RoomAskedFor = 0;
  // Non-blocking from the start, so that StartWrite() can try each write at once.
  std::error_code error;
  Socket.open(asio::ip::tcp::v4(), error);
  if (!error) {
    Socket.non_blocking(true, error);
  }
  if (error) {
    ConnectResult = error;
    return;
  }
  ConnectResult = asio::error::would_block;
  ++Running;
  Socket.async_connect(PeerEndpoint, [this](const std::error_code& result) {
    --Running;
    if (!result) {
      // Each piece of the request, and each of the handshake's flights, goes out as it is
      // written; none should wait for the acknowledgement of the one before.
      std::error_code ignored;
      Socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    if (result || !Tls) {
      ConnectResult = result;
    } else {
      StartHandshake();
    }
  });
}

void TBlockingConnection::AdvanceConnect(std::chrono::steady_clock::time_point until) {
  RunUntil([this] { return ConnectEnded(); }, until);
}

bool TBlockingConnection::ConnectFailed() const {
  return ConnectEnded() && ConnectResult;
}

// A late connect is cancelled by closing the socket; Close() then lets its handler finish.
void TBlockingConnection::FinishConnect(std::chrono::milliseconds timeout) {
  if (!RunUntil([this] { return ConnectEnded(); }, std::chrono::steady_clock::now() + timeout)) {
    Close();
    throw std::system_error(asio::error::timed_out, Tls ? "connect and TLS handshake" : "connect");
  }
  if (ConnectResult == TTlsError::Failed) {
    throw TTlsFailure(TlsWhy);
  }
  if (ConnectResult) {
    throw std::system_error(ConnectResult, "connect");
  }
}

void TBlockingConnection::MakeRoomFor(std::size_t bytes) {
  // The system counts its own bookkeeping against the size asked for and doubles the value to
  // make up for it (socket(7)), so asking for the bytes themselves is enough.
  // Whole pages, so that the few bytes by which later requests grow (their offsets take more
  // digits) seldom ask again.
  constexpr std::size_t Page = 4096;
  constexpr std::size_t Largest = 4 << 20;
  const std::size_t asked = std::min((bytes + Page - 1) / Page * Page, Largest);
  if (asked <= RoomAskedFor) {
    return;
  }
  std::error_code error;
  Socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(asked)), error);
  if (!error) {
    RoomAskedFor = asked;
  }
}

std::size_t TBlockingConnection::SendRoom() const {
  asio::socket_base::send_buffer_size size;
  std::error_code ignored;
  Socket.get_option(size, ignored);
  return static_cast<std::size_t>(size.value());
}

// Asio sends with MSG_NOSIGNAL on Linux, so a peer that has gone gives an error, not SIGPIPE.
// Several pieces go out with one gathered send, straight from where they are held. The send is
// tried at once: what the socket takes whole has ended without a turn of the context, and only
// the rest waits in the context, where the reply is read meanwhile.
void TBlockingConnection::StartWrite(std::span<const std::span<const char>> pieces) {
  if (Tls) {
    if (RecordWriteError) {
      Ended.push_back({true, RecordWriteError, {}});
      return;
    }
    try {
      Tls->Send(pieces);
    } catch (const TTlsFailure& failure) {
      TlsWhy = failure.what();
      Ended.push_back({true, TTlsError::Failed, {}});
      return;
    }
    WriteAwaited = true;
    SendRecords();
    return;
  }
  WriteBuffers.clear();
  std::size_t size = 0;
  for (const std::span<const char> piece : pieces) {
    WriteBuffers.emplace_back(piece.data(), piece.size());
    size += piece.size();
  }
  std::error_code error;
  std::size_t written = Socket.write_some(WriteBuffers, error);
  if (error != asio::error::would_block && (error || written == size)) {
    Ended.push_back({true, error, {}});
    return;
  }
  // Leaves out what has gone already.
  auto unwritten = WriteBuffers.begin();
  for (; unwritten != WriteBuffers.end() && written >= unwritten->size(); ++unwritten) {
    written -= unwritten->size();
  }
  if (unwritten != WriteBuffers.end()) {
    *unwritten += written;
  }
  WriteBuffers.erase(WriteBuffers.begin(), unwritten);
  ++Running;
  asio::async_write(Socket, WriteBuffers, [this](const std::error_code& error, std::size_t) {
    --Running;
    Ended.push_back({true, error, {}});
  });
}

template <typename Received>
void TBlockingConnection::ReadNext(Received received) {
  ++Running;
  Socket.async_read_some(asio::buffer(ReadBuffer.get(), ReadBufferSize),
                         [this, received](const std::error_code& error, std::size_t count) {
                           --Running;
                           received(error, count);
                         });
}

void TBlockingConnection::StartRead() {
  if (Tls) {
    ReadDecrypted();
    return;
  }
  ReadNext([this](const std::error_code& error, std::size_t count) {
    Ended.push_back({false, error, {ReadBuffer.get(), count}});
  });
}

std::optional<TBlockingConnection::TCompletion> TBlockingConnection::WaitForCompletion(
    std::chrono::steady_clock::time_point until) {
  if (!RunUntil([this] { return !Ended.empty(); }, until)) {
    return std::nullopt;
  }
  const TCompletion ended = Ended.front();
  Ended.pop_front();
  return ended;
}

// Closing cancels what is running; its handlers are then run out, so none of them outlives the
// connection or is left for the next connection on the same context.
void TBlockingConnection::Close() {
  SendCloseNotify();
  std::error_code ignored;
  Socket.close(ignored);
  while (Running > 0) {
    Context.restart();
    Context.run_one();
  }
  Ended.clear();
}

// TLS asks for close_notify before a connection's write side closes, and a server may take a
// session that ends without one for a cut-off one and not resume it. Written at once where the
// socket takes it, never waited for; left out while a write or a read is under way (a request cut
// off by a pause or a failure), where the alert would land inside their records, and after a
// failure of the TLS layer, which sent its own alert.
void TBlockingConnection::SendCloseNotify() {
  if (!Tls || !Tls->Established() || !TlsWhy.empty() || !Socket.is_open() || Running > 0 ||
      RecordsPending()) {
    return;
  }
  Tls->Close();
  std::string records;
  Tls->TakeRecords(records);
  std::error_code ignored;
  Socket.write_some(asio::buffer(records), ignored);
}

// The socket is non-blocking, so a peek returns at once: would_block is the only answer of a
// connection that is still open and silent; a close reads as 0 bytes, a reset as an error.
bool TBlockingConnection::IsQuiet() {
  if (!Socket.is_open() || Running > 0 || !Ended.empty()) {
    return false;
  }
  if (Tls) {
    return IsQuietOverTls();
  }
  char byte = 0;
  std::error_code error;
  Socket.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, error);
  return error == asio::error::would_block;
}

// Takes what has arrived while the connection idled: records that carry no application data
// (TLS 1.3 tickets) are taken and leave it quiet; application data, close_notify, an end or a
// record that does not parse spoil it.
bool TBlockingConnection::IsQuietOverTls() {
  if (!Decrypted.empty() || Tls->PeerClosed() || RecordWriteError) {
    return false;
  }
  for (;;) {
    std::error_code error;
    const std::size_t count =
        Socket.receive(asio::buffer(ReadBuffer.get(), ReadBufferSize), 0, error);
    if (error == asio::error::would_block) {
      return true;
    }
    if (error || count == 0) {
      return false;
    }
    try {
      Tls->Receive({ReadBuffer.get(), count});
    } catch (const TTlsFailure&) {
      return false;
    }
    SendRecords();
    Tls->TakeReceived(Decrypted);
    if (!Decrypted.empty() || Tls->PeerClosed() || RecordWriteError) {
      return false;
    }
  }
}

// The handshake's records go out through the same queue as the request's, so the last of them
// (the client's Finished) always precedes the first application data.
void TBlockingConnection::StartHandshake() {
  Handshaking = true;
  SendRecords();
  if (Handshaking) {
    ReadHandshake();
  }
}

void TBlockingConnection::ReadHandshake() {
  ReadNext(
      [this](const std::error_code& error, std::size_t count) { HandshakeReceived(error, count); });
}

void TBlockingConnection::HandshakeReceived(const std::error_code& error, std::size_t count) {
  if (!Handshaking) {
    return;
  }
  if (error == asio::error::eof) {
    FailTls("the peer closed the connection during the TLS handshake");
    return;
  }
  if (error) {
    Handshaking = false;
    ConnectResult = error;
    return;
  }
  try {
    Tls->Receive({ReadBuffer.get(), count});
  } catch (const TTlsFailure& failure) {
    // The alert that says why goes out if the socket takes it at once.
    SendRecords();
    FailTls(failure.what());
    return;
  }
  SendRecords();
  if (!Handshaking) {
    return;
  }
  if (!Tls->Established()) {
    ReadHandshake();
    return;
  }
  Tls->TakeReceived(Decrypted);
  HandshakeMayHaveEnded();
}

// Connected once the session is established and its last handshake records have gone out.
void TBlockingConnection::HandshakeMayHaveEnded() {
  if (Handshaking && Tls->Established() && !RecordsPending()) {
    Handshaking = false;
    ConnectResult = {};
  }
}

void TBlockingConnection::FailTls(const std::string& why) {
  TlsWhy = why;
  Handshaking = false;
  ConnectResult = TTlsError::Failed;
}

void TBlockingConnection::SendRecords() {
  Tls->TakeRecords(QueuedRecords);
  if (RecordWriteRunning || QueuedRecords.empty()) {
    return;
  }
  if (RecordWriteError) {
    QueuedRecords.clear();
    return;
  }
  SendingRecords.swap(QueuedRecords);
  QueuedRecords.clear();
  std::error_code error;
  const std::size_t written = Socket.write_some(asio::buffer(SendingRecords), error);
  if (error != asio::error::would_block && (error || written == SendingRecords.size())) {
    RecordsWritten(error);
    return;
  }
  SendingRecords.erase(0, error ? 0 : written);
  RecordWriteRunning = true;
  ++Running;
  asio::async_write(Socket, asio::buffer(SendingRecords),
                    [this](const std::error_code& error, std::size_t) {
                      --Running;
                      RecordWriteRunning = false;
                      RecordsWritten(error);
                    });
}

void TBlockingConnection::RecordsWritten(const std::error_code& error) {
  SendingRecords.clear();
  if (error) {
    RecordWriteError = error;
    QueuedRecords.clear();
    if (Handshaking) {
      Handshaking = false;
      ConnectResult = error;
    }
  } else if (!QueuedRecords.empty()) {
    SendRecords();
    return;
  }
  if (WriteAwaited) {
    WriteAwaited = false;
    Ended.push_back({true, error, {}});
  }
  HandshakeMayHaveEnded();
}

void TBlockingConnection::StartRecordRead() {
  ReadNext(
      [this](const std::error_code& error, std::size_t count) { RecordsReceived(error, count); });
}

// A read that brings no application data (a ticket, a key update) reads on: the caller's wait
// bounds it as it bounds any read.
void TBlockingConnection::RecordsReceived(const std::error_code& error, std::size_t count) {
  if (error) {
    // close_notify ends the reading before the TCP end, so an end that reaches here is a
    // truncation.
    const std::error_code ended =
        error == asio::error::eof ? make_error_code(TTlsError::Truncated) : error;
    Ended.push_back({false, ended, {}});
    return;
  }
  try {
    Tls->Receive({ReadBuffer.get(), count});
  } catch (const TTlsFailure& failure) {
    TlsWhy = failure.what();
    Ended.push_back({false, TTlsError::Failed, {}});
    return;
  }
  SendRecords();
  Tls->TakeReceived(Decrypted);
  ReadDecrypted();
}

void TBlockingConnection::ReadDecrypted() {
  if (!Decrypted.empty()) {
    HandOut();
  } else if (Tls->PeerClosed()) {
    Ended.push_back({false, asio::error::eof, {}});
  } else {
    StartRecordRead();
  }
}

void TBlockingConnection::HandOut() {
  HandedOut.swap(Decrypted);
  Decrypted.clear();
  Ended.push_back({false, {}, HandedOut});
}

bool TBlockingConnection::RunUntil(const std::function<bool()>& done,
                                   std::chrono::steady_clock::time_point until) {
  while (!done()) {
    // The context stops whenever it runs out of work, and must be told to go again.
    Context.restart();
    if (Context.run_one_until(until) == 0 && !done()) {
      return false;
    }
  }
  return true;
}

asio::ip::address_v4 LookUpIPv4(const std::string& host, const THostNameLookUp& lookUp) {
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
  return lookUp(host);
}

asio::ip::address_v4 SystemLookUpIPv4(const std::string& name) {
  asio::io_context context;
  asio::ip::tcp::resolver resolver(context);
  const auto results =
      resolver.resolve(asio::ip::tcp::v4(), name, "", asio::ip::resolver_base::flags());
  for (const auto& result : results) {
    if (result.endpoint().address().is_v4()) {
      return result.endpoint().address().to_v4();
    }
  }
  throw std::system_error(asio::error::host_not_found, "look up " + name);
}
