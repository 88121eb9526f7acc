// How the exchange suites word an exchange's end.
#pragma once

#include <string>

#include "ByteText.h"
#include "ExchangeFailure.h"

// How the exchange suites word an exchange's end, so that one comparison covers both ways out:
// Reply("0") for a reply text, Fails(-1) for a failure with its status code.

inline std::string Reply(const std::string& text) {
  return "reply \"" + Visible(text) + "\"";
}

inline std::string Fails(int status) {
  return "fails with " + std::to_string(status);
}

// What `exchange` (a call that returns the reply text) ended with, in those words.
template <typename TExchange>
std::string EndOf(TExchange exchange) {
  try {
    return Reply(exchange());
  } catch (const TExchangeFailure& failure) {
    return Fails(failure.StatusCode());
  }
}
