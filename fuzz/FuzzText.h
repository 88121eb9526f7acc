// Fuzz bytes turned into the texts a user could type.
#pragma once

#include <string_view>

#include <QString>

// Fuzz bytes as any text a user could type. Bytes that begin with FF FE are UTF-16 code units
// (little endian) after those two, so that any QString, unpaired surrogates included, can be
// reached; all other bytes are read as UTF-8, which keeps seed files readable.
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
