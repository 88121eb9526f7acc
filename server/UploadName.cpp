// Upload names: the name an uploaded path lands as under the root, and its checks.
#include "UploadName.h"

#include <climits>
#include <cstdio>

#include "Refusal.h"

namespace {

// NAME_MAX of the usual file systems; the part file's name must fit too.
constexpr std::size_t LongestName = 255 - PartSuffix.size();

}  // namespace

std::string UploadNameFromPath(std::string_view path) {
  // Both separators count whatever the client's system: "C:\data/a.bin" gives "a.bin". A path that
  // ends in a separator leaves an empty name, refused below.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    throw TRefusal(TRefusalReason::Name, "the path names no file");
  }
  for (const char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      throw TRefusal(TRefusalReason::Name, "the file name holds control characters");
    }
  }
  // Counts bytes, not characters: 255 less the 5 of the part suffix leaves 250.
  if (name.size() > LongestName) {
    throw TRefusal(TRefusalReason::Name,
                   "the file name is longer than " + std::to_string(LongestName) + " bytes");
  }
  if (name.ends_with(PartSuffix)) {
    throw TRefusal(TRefusalReason::Name, "file names ending in " + std::string(PartSuffix) +
                                             " are kept for partial uploads");
  }
  return std::string(name);
}

std::string EscapeForLog(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\' || c == '"') {
      // Room for the backslash, "x", two digits and the NUL: a line feed becomes \x0a. Escaping
      // the backslash itself keeps a typed "\x0a" distinct from a real line feed.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      escaped += code;
    } else {
      escaped += c;
    }
  }
  return escaped;
}
