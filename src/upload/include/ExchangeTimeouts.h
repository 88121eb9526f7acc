#pragma once

#include <chrono>

// How long one exchange waits for its peer. A wait that runs out fails like a broken connection.
struct TExchangeTimeouts {
  std::chrono::milliseconds Connect{30000};
  // Each wait for the connection to take more bytes, or for more reply bytes.
  std::chrono::milliseconds Wait{60000};
  // Each wait for more of a failing reply's body, which is read only to be thrown away.
  std::chrono::milliseconds FailingBodyWait{2000};
};
