#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TBodySource;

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
