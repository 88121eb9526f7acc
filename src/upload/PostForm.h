#pragma once

#include <chrono>
#include <string>

#include <QString>

#include "BodySource.h"

// How long one exchange waits for its peer. A wait that runs out fails like a broken connection.
struct TExchangeTimeouts {
  std::chrono::milliseconds Connect{30000};
  // Each wait for the connection to take more bytes, or for more reply bytes.
  std::chrono::milliseconds Wait{60000};
  // Each wait for more of a failing reply's body, which is read only to be thrown away.
  std::chrono::milliseconds FailingBodyWait{2000};
};

// One HTTP/1.0 POST of `form` to `address` on a connection of its own, closed before it returns.
// Returns the reply body exactly as received; throws TExchangeFailure with the status code for
// every other outcome.
std::string PostForm(const QString& address, TBodySource& form,
                     const TExchangeTimeouts& timeouts = {});
