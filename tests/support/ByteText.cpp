// Bytes for the tests: request bodies in memory and readable views of bytes.
#include "ByteText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

// The bytes are copied into the delegated call, not moved, because bytes.size() is evaluated in
// the same argument list in no fixed order.
TStringBody::TStringBody(std::string bytes, std::string contentType)
    : TStringBody(bytes, std::move(contentType), static_cast<std::int64_t>(bytes.size())) {}

TStringBody::TStringBody(std::string bytes, std::string contentType, std::int64_t announced)
    : Content(std::move(bytes)), Type(std::move(contentType)), Announced(announced) {}

std::size_t TStringBody::Read(char* buffer, std::size_t capacity) {
  LargestPieceAsked = std::max(LargestPieceAsked, capacity);
  const std::size_t count = std::min(capacity, Content.size() - Position);
  std::copy_n(Content.data() + Position, count, buffer);
  Position += count;
  return count;
}

std::size_t TPatternBody::Read(char* buffer, std::size_t capacity) {
  // With Total 10000 and capacity 4096, successive reads give 4096, 4096, 1808 and then 0.
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::int64_t>(capacity, Total - Position));
  std::fill_n(buffer, count, 'x');
  Position += static_cast<std::int64_t>(count);
  return count;
}

std::string Visible(std::string_view bytes) {
  constexpr char Digits[] = "0123456789abcdef";
  std::string shown;
  // Unsigned, so 0xC3 splits into digits 12 and 3 and shows as \xc3; a negative char would give a
  // negative index.
  for (const unsigned char byte : bytes) {
    if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      shown += "\\x";
      shown += Digits[byte >> 4];
      shown += Digits[byte & 15];
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

std::string ReadAll(TBodySource& body, std::size_t capacity) {
  std::string bytes;
  std::vector<char> buffer(capacity);
  for (;;) {
    const std::size_t count = body.Read(buffer.data(), buffer.size());
    if (count == 0) {
      return bytes;
    }
    EXPECT_LE(count, capacity);
    bytes.append(buffer.data(), count);
  }
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::size_t ContentLengthOf(std::string_view headerBlock) {
  // The leading line break ties the match to the start of a header line, so a longer name ending
  // in content-length does not match.
  constexpr std::string_view Name = "\r\ncontent-length:";
  std::string lower(headerBlock);
  for (char& letter : lower) {
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  }
  const std::size_t at = lower.find(Name);
  if (at == std::string::npos) {
    return 0;
  }
  return std::strtoull(lower.c_str() + at + Name.size(), nullptr, 10);
}
