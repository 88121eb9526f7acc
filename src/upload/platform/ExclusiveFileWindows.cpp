#include "ExclusiveFile.h"

// On Windows the path is handed over as the wide string the system opens: the Win32 work, and its
// checks under wine, are in TExclusiveHandle.

TExclusiveFile::TExclusiveFile(const std::filesystem::path& path) : Handle(path.native()) {}

TExclusiveFile::~TExclusiveFile() = default;

std::int64_t TExclusiveFile::Size() const {
  return Handle.Size();
}

void TExclusiveFile::ReadAt(std::int64_t position, std::span<char> buffer) const {
  Handle.ReadAt(position, buffer);
}

bool IsRegularFile(const std::filesystem::path& path) {
  return ::IsRegularFile(path.native());
}
