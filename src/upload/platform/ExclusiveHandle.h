// The exclusive file's Win32 handle.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <system_error>

// The Win32 side of the exclusive file, on its own so that it can be built and checked with the
// mingw-w64 cross compiler alone: a file opened read-only with share mode 0, so that nobody else
// can open it while it is held and the open fails while anybody else has it. Paths come in as wide
// strings; paths of MAX_PATH characters or more are opened through the "\\?\" prefix.
//
// Every failure is a std::system_error carrying the Win32 error code (std::system_category).
class TExclusiveHandle {
 public:
  explicit TExclusiveHandle(const std::wstring& path);
  ~TExclusiveHandle();
  TExclusiveHandle(const TExclusiveHandle&) = delete;
  TExclusiveHandle& operator=(const TExclusiveHandle&) = delete;

  // The current length of the open file in bytes.
  std::int64_t Size() const;

  // Fills `buffer` with the bytes from `position` on; fails unless all of them arrive.
  void ReadAt(std::int64_t position, std::span<char> buffer) const;

 private:
  void* Handle;  // a HANDLE; kept as void* so that this header needs no <windows.h>
};

// True only when `path` names an existing file that is not a folder; an empty path or one holding
// a NUL gives false.
bool IsRegularFile(const std::wstring& path);

// The open failed because somebody else has the file open (or locked), not because it is missing.
bool IsInUseError(const std::error_code& error);

// The open failed because the file or one of its folders does not exist.
bool IsNotFoundError(const std::error_code& error);

// The form of `path` that the system opens whatever its length: the path itself when its full
// form is shorter than MAX_PATH, else its full form behind "\\?\" ("\\?\UNC\" for a share).
std::wstring OpenablePath(const std::wstring& path);
