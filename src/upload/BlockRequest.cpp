#include "BlockRequest.h"

#include <QDateTime>

#include "ContentType.h"
#include "ExchangeFailure.h"
#include "MultipartForm.h"

namespace {

// A failed exchange never leaves here: a 500 reply settles the block as "10" at once, every other
// failure asks the user, and No settles it as "9".
constexpr int ServerErrorStatus = 500;
const std::string ServerErrorCode = "10";
const std::string DeclinedCode = "9";

}  // namespace

std::string SettleBlock(const QString& url, const QString& path, std::span<const char> block,
                        std::int64_t fileSize, std::int64_t position, TRetryPrompt& prompt,
                        const TExchangeTimeouts& timeouts) {
  const TPlatformContentTypes system;
  for (;;) {
    // Every attempt builds its form afresh: a new boundary, and a new look at what the system
    // registers. A failure here is no exchange failure and is left to the caller.
    TMultipartForm form = MakeBlockForm(path, block, fileSize, position,
                                        ContentTypeFor(path, system), QDateTime::currentDateTime());
    try {
      return PostForm(url, form, timeouts);
    } catch (const TExchangeFailure& failure) {
      if (failure.StatusCode() == ServerErrorStatus) {
        return ServerErrorCode;
      }
    }
    // No pause, no limit and no look at the stop flags: only the user ends the retries.
    if (!prompt.AskToSendAgain()) {
      return DeclinedCode;
    }
  }
}
