// The failure of one HTTP exchange, with the status code it last read.
#pragma once

#include <stdexcept>
#include <string>

// A failed HTTP exchange. It carries the status code of the last status line read in the attempt,
// or -1 when no status line was read; the block request decides on that code alone.
class TExchangeFailure : public std::runtime_error {
 public:
  TExchangeFailure(int statusCode, const std::string& message)
      : std::runtime_error(message), Code(statusCode) {}

  int StatusCode() const { return Code; }

 private:
  int Code;
};

// An exchange on a connection that an earlier reply had kept open, which broke before any byte of
// the reply arrived: the server closed it while it idled, or reset it on the request's write or
// the first read. The server has answered nothing, so the request may go once more on a fresh
// connection without asking: the block protocol takes a re-send of the same block.
class TKeptConnectionLost : public TExchangeFailure {
 public:
  using TExchangeFailure::TExchangeFailure;
};
