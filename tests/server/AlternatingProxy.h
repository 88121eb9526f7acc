// A test proxy that alternates between two backends.
#pragma once

#include <cstdint>
#include <string>

// Forwards each connection on its own port to one of two backends in turn, and closes it once the
// backend's first reply has gone through (the client is not told), so that consecutive requests
// of one upload reach alternate servers even where the backends keep connections.
class TAlternatingProxy {
 public:
  TAlternatingProxy(std::uint16_t first, std::uint16_t second);
  ~TAlternatingProxy();
  TAlternatingProxy(const TAlternatingProxy&) = delete;
  TAlternatingProxy& operator=(const TAlternatingProxy&) = delete;

  std::string Address() const;

 private:
  struct TState;
  TState* State;
};
