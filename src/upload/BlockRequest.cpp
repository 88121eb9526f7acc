// The block request: one block sent and settled, with its retries on a fresh connection.
#include "BlockRequest.h"

#include <chrono>

#include "BlockProtocol.h"
#include "ConnectionSource.h"
#include "ContentType.h"
#include "ExchangeFailure.h"
#include "MultipartForm.h"
#include "PostForm.h"
#include "ProgramTexts.h"

// A failed exchange never leaves here: a 500 reply settles the block as "10" at once, a kept
// connection that broke before any reply byte sends the block once more on a fresh connection
// without asking (the failure closed the kept one), every other failure asks the user, and No
// settles it as "9".
std::string SettleBlock(const TAddressReading& address, const TFileBlock& block,
                        TRetryPrompt& prompt, const TSystemContentTypes& contentTypes,
                        const TExchangeTimeouts& timeouts, TConnectionSource& connections) {
  const std::string pathText = NativeUtf8(block.Path);
  bool resentUnasked = false;
  for (;;) {
    // Every attempt builds its form afresh: a new boundary, and a new look at what the system
    // registers. A failure here is no exchange failure and is left to the caller.
    TMultipartForm form = MakeBlockForm(block, ContentTypeFor(pathText, contentTypes),
                                        std::chrono::system_clock::now());
    try {
      return PostForm(address.Parts(), form, timeouts, connections);
    } catch (const TKeptConnectionLost&) {
      if (!resentUnasked) {
        resentUnasked = true;
        continue;
      }
    } catch (const TExchangeFailure& failure) {
      if (failure.StatusCode() == BlockProtocol::ServerErrorStatus) {
        return std::string(BlockProtocol::ServerErrorCode);
      }
    }
    // No pause, no limit and no look at the stop flags: only the user ends the retries.
    if (!prompt.AskToSendAgain(std::string(ProgramTexts::RetryQuestion))) {
      return std::string(BlockProtocol::DeclinedCode);
    }
  }
}
