#include "PostForm.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "BlockProtocol.h"
#include "BlockingConnection.h"
#include "ExchangeFailure.h"
#include "HttpReply.h"
#include "UploadAddress.h"

namespace {

// The form body goes out in pieces of this size at most, each as soon as it has been read.
constexpr std::size_t BodyPieceSize = 32768;
constexpr std::size_t ReadBufferSize = 65536;

// Replies are short texts. A server that sends far more is broken or hostile, and must not be
// able to make the client hold it all in memory or listen to it forever.
constexpr std::uint64_t ReplyTextLimit = 64 * 1024 * 1024;
constexpr std::uint64_t HeaderBlockLimit = 1024 * 1024;
// A failing reply's body is read only to take it off the connection; once this much has been
// thrown away, the failure is reported without waiting for the rest.
constexpr std::uint64_t DiscardedBodyLimit = 1024 * 1024;

std::string HeaderBlock(const TUploadAddress& address, const TBodySource& form) {
  std::string block;
  block += "POST " + address.Target + " HTTP/1.0\r\n";
  block += "Connection: keep-alive\r\n";
  block += "Content-Type: " + form.ContentType() + "\r\n";
  block += "Content-Length: " + std::to_string(form.Length()) + "\r\n";
  block += "Host: " + address.HostField() + "\r\n";
  block += "Accept: text/html, */*\r\n";
  block += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  block += "\r\n";
  return block;
}

void SendRequest(TBlockingConnection& connection, const std::string& headerBlock, TBodySource& form,
                 std::chrono::milliseconds wait) {
  connection.Write(headerBlock.data(), headerBlock.size(), wait);
  std::vector<char> piece(BodyPieceSize);
  std::int64_t remaining = form.Length();
  while (remaining > 0) {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(remaining, BodyPieceSize));
    const std::size_t count = form.Read(piece.data(), wanted);
    if (count == 0 || count > wanted) {
      throw TExchangeFailure(BlockProtocol::NoStatus,
                             "the form body does not have its announced length");
    }
    connection.Write(piece.data(), count, wait);
    remaining -= static_cast<std::int64_t>(count);
  }
}

// Waits at most `wait` for more reply bytes and parses them. Returns how many arrived; 0 means
// the peer has closed, which the reply has then been told.
std::size_t ReadMore(TBlockingConnection& connection, THttpReply& reply,
                     std::chrono::milliseconds wait) {
  char buffer[ReadBufferSize];
  const std::size_t count = connection.ReadSome(buffer, sizeof buffer, wait);
  if (count == 0) {
    reply.FeedEnd();
  } else {
    reply.Feed(buffer, count);
  }
  return count;
}

// Reads status lines and header blocks until the final reply's header block is complete.
void ReadHeaderBlock(TBlockingConnection& connection, THttpReply& reply,
                     std::chrono::milliseconds wait) {
  std::uint64_t received = 0;
  while (!reply.HeadersComplete()) {
    const std::size_t count = ReadMore(connection, reply, wait);
    if (count == 0 && !reply.HeadersComplete()) {
      throw TExchangeFailure(reply.StatusCode(), "the connection closed before a whole reply");
    }
    received += count;
    if (received > HeaderBlockLimit && !reply.HeadersComplete()) {
      throw TExchangeFailure(reply.StatusCode(), "the reply's header block is too long");
    }
  }
}

std::string ReadBody(TBlockingConnection& connection, THttpReply& reply,
                     std::chrono::milliseconds wait) {
  while (!reply.Complete()) {
    if (reply.BodyLength() > ReplyTextLimit) {
      break;
    }
    if (ReadMore(connection, reply, wait) == 0 && !reply.Complete()) {
      throw TExchangeFailure(reply.StatusCode(), "the connection closed inside the reply body");
    }
  }
  if (reply.BodyLength() > ReplyTextLimit) {
    throw TExchangeFailure(reply.StatusCode(), "the reply body is too long");
  }
  return reply.TakeBody();
}

// Takes a failing reply's body off the connection and throws it away. A body that breaks off or
// stops arriving ends the reading; the failure is the reply's status all the same.
void DiscardBody(TBlockingConnection& connection, THttpReply& reply,
                 std::chrono::milliseconds wait) {
  try {
    while (!reply.Complete() && reply.BodyLength() <= DiscardedBodyLimit) {
      reply.TakeBody();
      if (ReadMore(connection, reply, wait) == 0) {
        return;
      }
    }
  } catch (const std::system_error&) {
  } catch (const THttpReplyError&) {
  }
}

std::string ReadReply(TBlockingConnection& connection, THttpReply& reply,
                      const TExchangeTimeouts& timeouts) {
  ReadHeaderBlock(connection, reply, timeouts.Wait);
  const int status = reply.StatusCode();
  if (status == 204) {
    return {};
  }
  if (status >= 200 && status <= 299) {
    return ReadBody(connection, reply, timeouts.Wait);
  }
  // Redirects are not followed and no credentials are offered: every other status fails.
  DiscardBody(connection, reply, timeouts.FailingBodyWait);
  throw TExchangeFailure(status, "the server answered with status " + std::to_string(status));
}

}  // namespace

std::string PostForm(const QString& address, TBodySource& form, const TExchangeTimeouts& timeouts) {
  const TUploadAddress target = ReadUploadAddress(address);
  if (form.Length() < 0) {
    throw TExchangeFailure(BlockProtocol::NoStatus, "the form body has a negative length");
  }
  const std::string headerBlock = HeaderBlock(target, form);

  // One connection per attempt, closed by its destructor on every way out. Nothing is read
  // before the whole request has been written.
  TBlockingConnection connection;
  try {
    connection.Connect(LookUpIPv4(target.Host), target.Port, timeouts.Connect);
    SendRequest(connection, headerBlock, form, timeouts.Wait);
  } catch (const std::system_error& error) {
    throw TExchangeFailure(BlockProtocol::NoStatus,
                           std::string("sending the request failed: ") + error.what());
  }

  THttpReply reply;
  try {
    return ReadReply(connection, reply, timeouts);
  } catch (const std::system_error& error) {
    throw TExchangeFailure(reply.StatusCode(),
                           std::string("reading the reply failed: ") + error.what());
  } catch (const THttpReplyError& error) {
    throw TExchangeFailure(reply.StatusCode(), error.what());
  }
}
