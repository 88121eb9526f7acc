// The form exchange: the POST written in pieces while its reply is read, and its outcome.
#include "PostForm.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "AsciiText.h"
#include "BlockProtocol.h"
#include "BlockingConnection.h"
#include "ConnectionSource.h"
#include "ExchangeFailure.h"
#include "ExchangeOutcome.h"
#include "UploadAddress.h"

namespace {

using TClock = std::chrono::steady_clock;

// Writes the request: the header block with the form body's first piece in one write, then the
// rest of the body in pieces, each read from the form just before it goes out. A piece goes out
// from where the form keeps its bytes when the form lets them be viewed, else from a copy. It
// stops at the first failed write, or when told to.
//
// The header block goes with the first piece, not in a packet of its own: a new connection may
// send only ten segments before its first acknowledgement, and a block's request fills its last
// segments only some round trips later, so one segment fewer ends the request sooner.
class TRequestWriter {
 public:
  TRequestWriter(TBlockingConnection& connection, const std::string& headerBlock, TBodySource& form)
      : Connection(connection), Form(form), Remaining(form.Length()) {
    Views.emplace_back(headerBlock);
    if (Remaining > 0) {
      TakePiece();
    }
    Connection.StartWrite(Views);
  }

  bool Writing() const { return State == TState::Writing; }
  bool WrittenWhole() const { return State == TState::WrittenWhole; }
  // When the write under way began: each one gets its own wait.
  TClock::time_point Since() const { return Started; }

  // The write under way has ended: start the next one, if any. Throws TExchangeFailure when the
  // form yields less than it announced: the request can then never be whole.
  void Continue(const std::error_code& error) {
    if (error) {
      State = TState::Stopped;
      return;
    }
    if (Remaining == 0) {
      State = TState::WrittenWhole;
      return;
    }
    Views.clear();
    TakePiece();
    Started = TClock::now();
    Connection.StartWrite(Views);
  }

  // Nothing more is sent; a write under way is left to the connection's close.
  void Stop() {
    if (Writing()) {
      State = TState::Stopped;
    }
  }

 private:
  enum class TState { Writing, WrittenWhole, Stopped };

  // Appends the body's next piece to Views. Throws TExchangeFailure when the form yields less
  // than it announced: the request can then never be whole.
  void TakePiece() {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::int64_t>(Remaining, BodyPieceSize));
    const std::size_t count = ReadPiece(wanted);
    if (count == 0 || count > wanted) {
      throw TExchangeFailure(BlockProtocol::NoStatus,
                             "the form body does not have its announced length");
    }
    Remaining -= static_cast<std::int64_t>(count);
  }

  // Reads the next piece of at most `wanted` bytes, appended to Views; returns its length.
  std::size_t ReadPiece(std::size_t wanted) {
    if (const std::optional<std::size_t> viewed = Form.ReadViews(wanted, Views)) {
      return *viewed;
    }
    if (!Copy) {
      Copy = std::make_unique_for_overwrite<char[]>(BodyPieceSize);
    }
    const std::size_t count = Form.Read(Copy.get(), wanted);
    Views.emplace_back(Copy.get(), std::min(count, wanted));
    return count;
  }

  TBlockingConnection& Connection;
  TBodySource& Form;
  std::int64_t Remaining;
  std::vector<std::span<const char>> Views;  // the write under way
  std::unique_ptr<char[]> Copy;              // for a form whose bytes cannot be viewed
  TState State = TState::Writing;
  TClock::time_point Started = TClock::now();
};

// Sends the request while reading the reply as it arrives, so that a server which answers early
// and closes (a 500 or 413 after the first bytes) is heard even where its reset would discard
// what had arrived (RFC 9112, 9.5). An early reply decides the outcome as a late one would; the
// request is not sent on once the outcome is known. Every wait is bounded, and so is the whole.
// `connections` hears when the request has been written whole, while the reply is still awaited.
// The connection is closed before this returns, unless `keep` is set: the request went out whole
// and the reply, successful, leaves the connection fit for another request.
std::string Exchange(TBlockingConnection& connection, const std::string& headerBlock,
                     TBodySource& form, const TExchangeTimeouts& timeouts,
                     TClock::time_point deadline, const TUploadAddress& address,
                     TConnectionSource& connections, bool& keep) {
  keep = false;
  TExchangeOutcome outcome(timeouts);
  // The whole request fits the socket, so it is written whole as soon as the connection is
  // made, not only some round trips later as slow start lets the send buffer grow: the next
  // block's handshake then overlaps all of the wait for the reply.
  connection.MakeRoomFor(headerBlock.size() + static_cast<std::size_t>(form.Length()));
  TRequestWriter request(connection, headerBlock, form);
  connection.StartRead();
  // The peer closed or reset the connection (a wait that ran out is no such sign).
  bool lost = false;
  // Waits for the reply count only once the request is no longer being written.
  TClock::time_point readSince = TClock::now();
  while (!outcome.Done()) {
    const TClock::time_point until = std::min(
        deadline, request.Writing() ? request.Since() + timeouts.Wait : readSince + outcome.Wait());
    // A write that the socket takes whole ends without a wait, so a peer that reads as fast as
    // the body comes is held to the whole exchange's bound here.
    const bool overdue = TClock::now() >= deadline;
    const auto ended = overdue ? std::nullopt : connection.WaitForCompletion(until);
    if (!ended) {
      outcome.Break(overdue || until == deadline ? "the exchange ran out of time"
                                                 : "a wait ran out of time");
    } else if (ended->IsWrite) {
      if (ended->Error.category() == TlsErrorCategory()) {
        outcome.BreakTls("writing the request failed: " + connection.TlsFailureText());
      }
      if (request.Writing()) {
        lost = lost || static_cast<bool>(ended->Error);
        request.Continue(ended->Error);
        readSince = TClock::now();
        if (request.WrittenWhole() && !outcome.OutcomeKnown()) {
          connections.RequestWritten(address, connection.Peer());
        }
      }
    } else {
      if (ended->Error == asio::error::eof) {
        lost = true;
        outcome.End(request.WrittenWhole());
      } else if (ended->Error.category() == TlsErrorCategory()) {
        lost = true;
        outcome.BreakTls(ended->Error == TTlsError::Failed
                             ? "reading the reply failed: " + connection.TlsFailureText()
                             : "reading the reply failed: " + ended->Error.message());
      } else if (ended->Error) {
        lost = true;
        outcome.Break("reading the reply failed: " + ended->Error.message());
      } else {
        outcome.Take(ended->Bytes);
        readSince = TClock::now();
      }
      if (!outcome.Done()) {
        connection.StartRead();
      }
    }
    if (outcome.OutcomeKnown()) {
      request.Stop();
    }
  }
  if (lost && connection.Kept() && !outcome.ReplyBegun()) {
    connection.Close();
    throw TKeptConnectionLost(BlockProtocol::NoStatus,
                              "the kept connection broke before any byte of the reply");
  }
  keep = request.WrittenWhole() && outcome.KeepsConnection();
  if (!keep) {
    // A write may still be under way: closing here, before `request` goes, ends it while its
    // bytes are still there.
    connection.Close();
  }
  return outcome.Outcome();
}

}  // namespace

// One header line per row, in the order they go out.
std::string HeaderBlock(const TUploadAddress& address, const TBodySource& form) {
  return Joined({
      "POST ", address.Target, " HTTP/1.0\r\n",                   //
      "Connection: keep-alive\r\n",                               //
      "Content-Type: ", form.ContentType(), "\r\n",               //
      "Content-Length: ", std::to_string(form.Length()), "\r\n",  //
      "Host: ", address.HostField(), "\r\n",                      //
      "Accept: text/html, */*\r\n",                               //
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n",   //
      "\r\n",                                                     //
  });
}

std::string PostForm(const TUploadAddress& address, TBodySource& form,
                     const TExchangeTimeouts& timeouts) {
  TFreshConnections connections;
  return PostForm(address, form, timeouts, connections);
}

std::string PostForm(const TUploadAddress& address, TBodySource& form,
                     const TExchangeTimeouts& timeouts, TConnectionSource& connections) {
  const TClock::time_point deadline = TClock::now() + timeouts.Exchange;
  if (form.Length() < 0) {
    throw TExchangeFailure(BlockProtocol::NoStatus, "the form body has a negative length");
  }
  const std::string headerBlock = HeaderBlock(address, form);

  // The attempt's connection: fresh, opened ahead or kept from an earlier reply. Closed by its
  // destructor on every way out but one: a reply that keeps it hands it back to the source.
  std::unique_ptr<TBlockingConnection> connected;
  try {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
    connected = connections.Connect(address, std::min(timeouts.Connect, left));
  } catch (const std::system_error& error) {
    connections.ExchangeFailed();
    throw TExchangeFailure(BlockProtocol::NoStatus,
                           std::string("connecting failed: ") + error.what());
  } catch (const TTlsFailure& error) {
    // A certificate refused, a protocol refused, a peer that speaks no TLS: no connection.
    connections.ExchangeFailed();
    throw TExchangeFailure(BlockProtocol::NoStatus,
                           std::string("connecting failed: ") + error.what());
  }
  std::string reply;
  bool keep = false;
  try {
    reply = Exchange(*connected, headerBlock, form, timeouts, deadline, address, connections, keep);
  } catch (...) {
    connections.ExchangeFailed();
    throw;
  }
  if (keep) {
    connected->MarkKept();
  } else {
    connected.reset();
  }
  connections.ExchangeSucceeded(address, std::move(connected));
  return reply;
}
