// The exclusive handle on Windows: a wide path opened with share mode 0, and its reads.
#include "ExclusiveHandle.h"

#include <algorithm>

#ifndef NOMINMAX
#define NOMINMAX  // keep std::min usable
#endif
#include <windows.h>

namespace {

[[noreturn]] void ThrowError(DWORD code, const char* what) {
  throw std::system_error(static_cast<int>(code), std::system_category(), what);
}

[[noreturn]] void ThrowLastError(const char* what) {
  ThrowError(GetLastError(), what);
}

// A NUL inside the path would silently cut it short at the system call.
bool IsUsablePath(const std::wstring& path) {
  return !path.empty() && path.find(L'\0') == std::wstring::npos;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The absolute, normalised form: "/" becomes "\", "." and ".." are resolved. The "\\?\" form
// below takes the path literally, so it must get this form and nothing else.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      ThrowLastError("full path");
    }
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // too small: `length` counts the terminating NUL as well
  }
}

}  // namespace

std::wstring OpenablePath(const std::wstring& path) {
  if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) {
    return path;
  }
  const std::wstring full = FullPath(path);
  if (full.size() < MAX_PATH) {
    return path;
  }
  if (StartsWith(full, L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

TExclusiveHandle::TExclusiveHandle(const std::wstring& path) : Handle(INVALID_HANDLE_VALUE) {
  if (!IsUsablePath(path)) {
    ThrowError(ERROR_INVALID_NAME, "open");
  }
  // Share mode 0: nobody else may open the file while we hold it, and we fail if anybody has it.
  Handle = CreateFileW(OpenablePath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) {
    ThrowLastError("open");
  }
}

TExclusiveHandle::~TExclusiveHandle() {
  CloseHandle(Handle);
}

std::int64_t TExclusiveHandle::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle, &size)) {
    ThrowLastError("size");
  }
  return size.QuadPart;
}

void TExclusiveHandle::ReadAt(std::int64_t position, std::span<char> buffer) const {
  if (position < 0) {
    ThrowError(ERROR_NEGATIVE_SEEK, "read");
  }
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::uint64_t offset = static_cast<std::uint64_t>(position) + done;
    // On a handle opened without FILE_FLAG_OVERLAPPED, the OVERLAPPED only carries the offset and
    // the call still blocks until the read is complete.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(Handle, buffer.data() + done, wanted, &got, &at)) {
      ThrowLastError("read");  // ERROR_HANDLE_EOF included: the file ended before the block did
    }
    if (got == 0) {
      ThrowError(ERROR_HANDLE_EOF, "read");
    }
    done += got;
  }
}

bool IsRegularFile(const std::wstring& path) {
  if (!IsUsablePath(path)) {
    return false;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  try {
    if (!GetFileAttributesExW(OpenablePath(path).c_str(), GetFileExInfoStandard, &data)) {
      return false;
    }
  } catch (const std::system_error&) {
    return false;  // a path the system cannot even make absolute names no file
  }
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsInUseError(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_LOCK_VIOLATION);
}

bool IsNotFoundError(const std::error_code& error) {
  return error.category() == std::system_category() &&
         (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND);
}
