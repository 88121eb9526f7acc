// Bytes for the tests: request bodies held in memory and byte texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "BodySource.h"

// A request body held in memory, with the content type given. It can announce another length than
// it holds, and it notes the largest piece it was asked for.
class TStringBody final : public TBodySource {
 public:
  TStringBody(std::string bytes, std::string contentType);
  TStringBody(std::string bytes, std::string contentType, std::int64_t announced);

  std::string ContentType() const override { return Type; }
  std::int64_t Length() const override { return Announced; }
  std::size_t Read(char* buffer, std::size_t capacity) override;

  std::size_t LargestPieceAsked = 0;

 private:
  std::string Content;
  std::string Type;
  std::int64_t Announced;
  std::size_t Position = 0;
};

// A form body of any length, all "x", made up as it is read, so a large body is never held.
class TPatternBody final : public TBodySource {
 public:
  explicit TPatternBody(std::int64_t length,
                        std::string contentType = "multipart/form-data; boundary=B")
      : Total(length), Type(std::move(contentType)) {}

  std::string ContentType() const override { return Type; }
  std::int64_t Length() const override { return Total; }
  std::size_t Read(char* buffer, std::size_t capacity) override;

 private:
  std::int64_t Total;
  std::string Type;
  std::int64_t Position = 0;
};

// `bytes` with every byte outside printable ASCII shown as an escape: "\r", "\n", or "\x" and two
// hex digits. Failing comparisons of wire bytes print through this.
std::string Visible(std::string_view bytes);

// Every byte `body` yields, read in pieces of at most `capacity`; a piece larger than asked for is
// a test failure.
std::string ReadAll(TBodySource& body, std::size_t capacity = 4096);

// `text` with every `from` replaced by `to`, left to right.
std::string Replace(std::string text, std::string_view from, std::string_view to);

// The Content-Length named in an HTTP header block, in any letter case; 0 when there is none.
std::size_t ContentLengthOf(std::string_view headerBlock);
