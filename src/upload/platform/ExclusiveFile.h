// The file being uploaded, open for reading and shared with nobody.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

// The file being uploaded, open for reading and shared with nobody for as long as the object lives,
// so that a second worker on the same file (or any other program that asks for a lock or, on
// Windows, any program at all) cannot open it meanwhile. On POSIX the lock is flock(2) and so only
// binds programs that lock too; on Windows the share mode of 0 binds everybody.
//
// It reads only what it is asked for, at the offset it is given: there is no read position and no
// read-ahead. Every failure is a std::system_error. One source file per platform implements it:
// ExclusiveFilePosix.cpp, and ExclusiveFileWindows.cpp over TExclusiveHandle.
class TExclusiveFile {
 public:
  // Fails when the file cannot be opened or somebody else holds it.
  explicit TExclusiveFile(const std::filesystem::path& path);
  ~TExclusiveFile();
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;

  // The current length of the open file in bytes.
  std::int64_t Size() const;

  // Fills `buffer` with the bytes from `position` on; fails unless all of them arrive.
  void ReadAt(std::int64_t position, std::span<char> buffer) const;

 private:
  // The platform's open file: a descriptor on POSIX, a TExclusiveHandle on Windows.
  struct TOpenFile;
  std::unique_ptr<TOpenFile> Open;
};

// True only when `path` names an existing regular file (a link to one counts); a folder, an empty
// or malformed path and a missing file give false.
bool IsRegularFile(const std::filesystem::path& path);
