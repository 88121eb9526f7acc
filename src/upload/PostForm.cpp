#include "PostForm.h"

#include "ExchangeFailure.h"

std::string PostForm(const QString&, TBodySource&, const TExchangeTimeouts&) {
  throw TExchangeFailure(-1, "not built yet");
}
