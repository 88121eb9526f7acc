#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <QString>

// What every fuzz target shares: a check that stops the run where a contract is broken (libFuzzer
// then keeps the input that did it), and a way to turn bytes into any text a user could type.

// Aborts with `what` when `condition` does not hold, in every build type.
inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// Bytes that begin with FF FE are UTF-16 code units (little endian) after those two, so that any
// QString, unpaired surrogates included, can be reached; all other bytes are read as UTF-8, which
// keeps seed files readable.
inline QString TextFromBytes(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    bytes.remove_prefix(2);
    QString text;
    for (std::size_t index = 0; index + 1 < bytes.size(); index += 2) {
      const auto low = static_cast<unsigned char>(bytes[index]);
      const auto high = static_cast<unsigned char>(bytes[index + 1]);
      text.append(QChar(static_cast<char16_t>(low | (high << 8))));
    }
    return text;
  }
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
