// An exchange's outcome, decided from the reply as it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ExchangeTimeouts.h"
#include "HttpReplyParser.h"

// Decides an exchange's outcome from the reply bytes as they arrive, also while the request is
// still being written. A final reply of status 200 to 299 succeeds with its body; every other
// status fails with that status once the reply's body has been taken off the connection (or has
// stopped coming); a break, a time-out or an unreadable reply fails with the status code of the
// last status line read, or -1. Sizes are bounded, so no server can make the client hold or read
// without limit.
class TExchangeOutcome {
 public:
  explicit TExchangeOutcome(const TExchangeTimeouts& timeouts) : Timeouts(timeouts) {}

  // The next bytes that arrived.
  void Take(std::string_view bytes);
  // The peer has closed. Before the request has been written whole, a close cannot be told from
  // a reset (the write may have taken the reset's report), so it then counts as a break.
  void End(bool requestWrittenWhole);
  // The connection broke or a wait ran out.
  void Break(const std::string& why);
  // The TLS layer failed, or the peer ended the stream without close_notify: what arrived may be
  // forged or cut short, so the exchange fails with -1 whatever status line it read. Only a
  // failing reply's body, which is thrown away, may break off so: its status line had come
  // through TLS intact, and the failure keeps it as it does on any break.
  void BreakTls(const std::string& why);

  // The outcome is settled; nothing more is to be read.
  bool Done() const { return Stage == TStage::Done; }
  // The outcome is known, though a failing reply's body may still be coming. The server has
  // answered, so the rest of the request is not sent (RFC 9112, 9.5).
  bool OutcomeKnown() const { return Stage == TStage::Discard || Stage == TStage::Done; }
  // How long to wait for more bytes once the request has gone out.
  std::chrono::milliseconds Wait() const {
    return Stage == TStage::Discard ? Timeouts.FailingBodyWait : Timeouts.Wait;
  }

  // Once Done(): the reply text, or throws TExchangeFailure with the status code.
  std::string Outcome();
  // Once Done(): the exchange succeeded and its reply leaves the connection fit for another
  // request (THttpReplyParser::KeepsConnection).
  bool KeepsConnection() const { return Succeeded && Reply.KeepsConnection(); }
  // Some byte of the reply has arrived.
  bool ReplyBegun() const { return Begun; }

 private:
  enum class TStage {
    Head,     // status lines and header blocks, interim replies included
    Body,     // a successful reply's body
    Discard,  // a failing reply's body, read only to be thrown away
    Done,
  };

  // Moves on as far as the bytes parsed so far allow.
  void Advance();
  void Fail(std::string why);

  const TExchangeTimeouts Timeouts;
  THttpReplyParser Reply;
  TStage Stage = TStage::Head;
  std::uint64_t HeadBytes = 0;
  bool Begun = false;
  bool Succeeded = false;
  bool StatusVoid = false;
  std::string Text;  // the reply text, or why the exchange failed
};
