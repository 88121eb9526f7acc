// One block of the file being uploaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

// One block of the file being uploaded, as one request carries it.
struct TFileBlock {
  std::filesystem::path Path;   // the file's path as the user gave it
  std::span<const char> Bytes;  // the block's bytes, held by the caller
  std::int64_t FileSize = 0;    // the whole file's length
  std::int64_t Position = 0;    // where the block starts in the file
};
