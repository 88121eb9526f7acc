// Temporary folders and whole-file reads and writes for the suites.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <cstdlib>

// Files for the suites and benchmarks: temporary folders, whole-file reads and writes, and bytes
// that differ everywhere.

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "uploads-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    Path = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  std::filesystem::path Path;
};

// The bytes of `path`, or nullopt when there is no such file.
inline std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// Bytes that differ from block to block, so a block stored at the wrong place shows.
inline std::string PatternBytes(std::int64_t length, std::uint64_t seed = 1) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

// The bytes from `position` on of a file in which every byte depends on its offset alone, so a
// block read or sent from the wrong position shows.
inline std::string OffsetPattern(std::int64_t position, std::int64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  for (std::int64_t index = 0; index < length; ++index) {
    const auto offset = static_cast<std::uint64_t>(position + index);
    bytes[static_cast<std::size_t>(index)] =
        static_cast<char>((offset * 0x9E3779B97F4A7C15ull) >> 56);
  }
  return bytes;
}
