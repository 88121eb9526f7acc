// The exchange's outcome decided from the reply bytes as they arrive.
#include "ExchangeOutcome.h"

#include <utility>

#include "BlockProtocol.h"
#include "ExchangeFailure.h"

namespace {

// Replies are short texts. A server that sends far more is broken or hostile, and must not be
// able to make the client hold it all in memory or listen to it forever.
constexpr std::uint64_t ReplyTextLimit = 64 * 1024 * 1024;
constexpr std::uint64_t HeadLimit = 1024 * 1024;
// A failing reply's body is read only to take it off the connection; once this much has been
// thrown away, the failure is reported without waiting for the rest.
constexpr std::uint64_t DiscardedBodyLimit = 1024 * 1024;

bool IsSuccess(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace

void TExchangeOutcome::Take(std::string_view bytes) {
  if (Done()) {
    return;
  }
  Begun = Begun || !bytes.empty();
  try {
    Reply.Feed(bytes.data(), bytes.size());
  } catch (const THttpReplyError& error) {
    Fail(error.what());
    return;
  }
  if (Stage == TStage::Head) {
    HeadBytes += bytes.size();
    if (HeadBytes > HeadLimit && !Reply.HeadersComplete()) {
      Fail("the reply's header block is too long");
      return;
    }
  }
  Advance();
}

void TExchangeOutcome::End(bool requestWrittenWhole) {
  if (Done()) {
    return;
  }
  if (!requestWrittenWhole) {
    Break("the connection closed before the request was written whole");
    return;
  }
  try {
    Reply.FeedEnd();
  } catch (const THttpReplyError& error) {
    Fail(error.what());
    return;
  }
  Advance();
  if (!Done()) {
    Fail(Stage == TStage::Head ? "the connection closed before a whole reply"
                               : "the connection closed inside the reply body");
  }
}

void TExchangeOutcome::Break(const std::string& why) {
  if (!Done()) {
    Fail(why);
  }
}

void TExchangeOutcome::BreakTls(const std::string& why) {
  if (!Done()) {
    StatusVoid = Stage != TStage::Discard;
    Fail(why);
  }
}

std::string TExchangeOutcome::Outcome() {
  if (!Succeeded) {
    throw TExchangeFailure(StatusVoid ? BlockProtocol::NoStatus : Reply.StatusCode(), Text);
  }
  return std::exchange(Text, std::string());
}

void TExchangeOutcome::Advance() {
  if (Stage == TStage::Done) {
    return;
  }
  if (Stage == TStage::Head) {
    if (!Reply.HeadersComplete()) {
      return;
    }
    Stage = IsSuccess(Reply.StatusCode()) ? TStage::Body : TStage::Discard;
  }
  if (Stage == TStage::Body) {
    if (Reply.Complete()) {
      Text = Reply.TakeBody();
      Succeeded = true;
      Stage = TStage::Done;
    } else if (Reply.BodyLength() > ReplyTextLimit) {
      Fail("the reply body is too long");
    }
    return;
  }
  // Redirects are not followed and no credentials are offered: every other status fails.
  Reply.TakeBody();
  if (Reply.Complete() || Reply.BodyLength() > DiscardedBodyLimit) {
    Fail("the server answered with status " + std::to_string(Reply.StatusCode()));
  }
}

void TExchangeOutcome::Fail(std::string why) {
  Text = std::move(why);
  Succeeded = false;
  Stage = TStage::Done;
}
