#include "BlockRequest.h"

#include <stdexcept>

std::string SettleBlock(const QString&, const QString&, std::span<const char>, std::int64_t,
                        std::int64_t, TRetryPrompt&, const TExchangeTimeouts&) {
  throw std::logic_error("not built yet");
}
