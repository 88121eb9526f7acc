// The exclusive file on Windows, over the exclusive handle.
#include "ExclusiveFile.h"

#include "ExclusiveHandle.h"

// On Windows the path is handed over as the wide string the system opens: the Win32 work, and its
// checks under wine, are in TExclusiveHandle.

struct TExclusiveFile::TOpenFile {
  explicit TOpenFile(const std::wstring& path) : Handle(path) {}
  TExclusiveHandle Handle;
};

TExclusiveFile::TExclusiveFile(const std::filesystem::path& path)
    : Open(std::make_unique<TOpenFile>(path.native())) {}

TExclusiveFile::~TExclusiveFile() = default;

std::int64_t TExclusiveFile::Size() const {
  return Open->Handle.Size();
}

void TExclusiveFile::ReadAt(std::int64_t position, std::span<char> buffer) const {
  Open->Handle.ReadAt(position, buffer);
}

bool IsRegularFile(const std::filesystem::path& path) {
  return ::IsRegularFile(path.native());
}
