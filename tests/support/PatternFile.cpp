// Pattern files written for the tests.
#include "PatternFile.h"

// Builds a file's whole contents in memory, counting offsets from zero, and writes them out in one
// go.
std::filesystem::path WritePatternFile(const TTempFolder& folder, std::int64_t size,
                                       const std::string& name) {
  return WritePatternFile(folder.Path, size, name);
}

std::filesystem::path WritePatternFile(const std::filesystem::path& folder, std::int64_t size,
                                       const std::string& name) {
  // The name's bytes go in as char8_t, so the path reads them as UTF-8.
  const std::filesystem::path path =
      folder / std::filesystem::path(std::u8string(name.begin(), name.end()));
  WriteWholeFile(path, OffsetPattern(0, size));
  return path;
}
