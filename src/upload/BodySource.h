#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A request body of known length that is read once, from its first byte, in pieces. The exchange
// announces Length() before it reads anything, so an implementation must know it up front.
class TBodySource {
 public:
  virtual ~TBodySource() = default;

  // The value of the request's Content-Type header.
  virtual std::string ContentType() const = 0;

  // The exact number of bytes that Read() yields in all.
  virtual std::int64_t Length() const = 0;

  // Copies the next bytes, at most `capacity`, into `buffer` and returns how many; 0 at the end.
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;
};
