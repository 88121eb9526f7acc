// Files whose every byte depends on its offset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "TempFolder.h"

// Writes `name` in `folder`: `size` bytes in which every byte depends on its offset alone
// (OffsetPattern), so a block read or sent from the wrong position shows. Returns its path;
// throws when the file cannot be written, which stops the test.
std::filesystem::path WritePatternFile(const TTempFolder& folder, std::int64_t size,
                                       const std::string& name = "upload.bin");
// The same in any folder.
std::filesystem::path WritePatternFile(const std::filesystem::path& folder, std::int64_t size,
                                       const std::string& name = "upload.bin");
