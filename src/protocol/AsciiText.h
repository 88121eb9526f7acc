// ASCII text for protocol words: comparison regardless of case, lower case and joining.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// True when `text` equals `lowerCase` with ASCII letters compared regardless of case. Protocol
// words (schemes, host names) are compared this way; other bytes must match exactly.
inline bool EqualsIgnoringCase(std::string_view text, std::string_view lowerCase) {
  if (text.size() != lowerCase.size()) {
    return false;
  }
  for (std::size_t index = 0; index < text.size(); ++index) {
    char letter = text[index];
    if (letter >= 'A' && letter <= 'Z') {
      letter = static_cast<char>(letter - 'A' + 'a');
    }
    if (letter != lowerCase[index]) {
      return false;
    }
  }
  return true;
}

// `text` with its ASCII letters in lower case; every other byte, those of UTF-8 characters
// included, as it is.
inline std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& letter : lower) {
    if (letter >= 'A' && letter <= 'Z') {
      letter = static_cast<char>(letter - 'A' + 'a');
    }
  }
  return lower;
}

// The texts one after the other, made with one allocation: the request's header block and the
// form's part headers are built for every request.
inline std::string Joined(std::initializer_list<std::string_view> texts) {
  std::size_t size = 0;
  for (const std::string_view text : texts) {
    size += text.size();
  }
  std::string joined;
  joined.reserve(size);
  for (const std::string_view text : texts) {
    joined += text;
  }
  return joined;
}
