// The waits of one exchange.
#pragma once

#include <chrono>

// How long one exchange waits for its peer. A wait that runs out fails like a broken connection.
struct TExchangeTimeouts {
  std::chrono::milliseconds Connect{30000};
  // Each wait for the connection to take more bytes, or for more reply bytes.
  std::chrono::milliseconds Wait{60000};
  // Each wait for more of a failing reply's body, which is read only to be thrown away.
  std::chrono::milliseconds FailingBodyWait{2000};
  // The whole exchange, connecting included: a server that trickles its reply, a byte within
  // every wait, is held to this. Generous enough for one block on a very slow link.
  std::chrono::milliseconds Exchange{600000};
};
