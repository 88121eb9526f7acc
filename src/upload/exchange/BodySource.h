// A request body of known length, read once in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

  // Reads as Read() does, but hands out views of the bytes where the source keeps them instead
  // of copying them: appends them to `views` and returns how many bytes they hold. The bytes stay
  // as they are while the source lives. A source that keeps its bytes nowhere to be viewed
  // returns nullopt, having read nothing; the reader then uses Read().
  virtual std::optional<std::size_t> ReadViews(std::size_t /*capacity*/,
                                               std::vector<std::span<const char>>& /*views*/) {
    return std::nullopt;
  }
};
