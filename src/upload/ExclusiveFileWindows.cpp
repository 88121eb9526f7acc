#include "ExclusiveFile.h"

// On Windows the Qt side only hands the path over as a wide string: the Win32 work, and its
// checks under wine, are in TExclusiveHandle.

TExclusiveFile::TExclusiveFile(const QString& path) : Handle(path.toStdWString()) {}

TExclusiveFile::~TExclusiveFile() = default;

std::int64_t TExclusiveFile::Size() const {
  return Handle.Size();
}

void TExclusiveFile::ReadAt(std::int64_t position, std::span<char> buffer) const {
  Handle.ReadAt(position, buffer);
}

bool IsRegularFile(const QString& path) {
  return ::IsRegularFile(path.toStdWString());
}
