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
