#include "ExclusiveFile.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#define NOMINMAX  // keep std::min usable
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <QFile>
#endif

namespace {

// A NUL inside the path would silently cut it short at the system call.
bool IsUsablePath(const QString& path) {
  return !path.isEmpty() && !path.contains(QChar(0));
}

}  // namespace

#ifdef _WIN32

namespace {

[[noreturn]] void ThrowLastError(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

}  // namespace

TExclusiveFile::TExclusiveFile(const QString& path) : Handle(INVALID_HANDLE_VALUE) {
  if (!IsUsablePath(path)) {
    throw std::system_error(ERROR_INVALID_NAME, std::system_category(), "open");
  }
  const std::wstring name = path.toStdWString();
  // Share mode 0: nobody else may open the file while we hold it, and we fail if anybody has it.
  Handle = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  if (Handle == INVALID_HANDLE_VALUE) {
    ThrowLastError("open");
  }
}

TExclusiveFile::~TExclusiveFile() {
  CloseHandle(Handle);
}

std::int64_t TExclusiveFile::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle, &size)) {
    ThrowLastError("size");
  }
  return size.QuadPart;
}

void TExclusiveFile::ReadAt(std::int64_t position, std::span<char> buffer) const {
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
      throw std::system_error(ERROR_HANDLE_EOF, std::system_category(), "read");
    }
    done += got;
  }
}

bool IsRegularFile(const QString& path) {
  if (!IsUsablePath(path)) {
    return false;
  }
  const std::wstring name = path.toStdWString();
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

#else

namespace {

static_assert(sizeof(off_t) >= sizeof(std::int64_t), "file offsets must be 64-bit");

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TExclusiveFile::TExclusiveFile(const QString& path) : Descriptor(-1) {
  if (!IsUsablePath(path)) {
    throw std::system_error(ENOENT, std::generic_category(), "open");
  }
  const QByteArray name = QFile::encodeName(path);
  Descriptor = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (Descriptor < 0) {
    ThrowErrno("open");
  }
  // The lock belongs to this open file description, so even a second open within this process
  // (another worker) is refused while we hold it.
  if (::flock(Descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(Descriptor);
    throw std::system_error(error, std::generic_category(), "lock");
  }
}

TExclusiveFile::~TExclusiveFile() {
  ::close(Descriptor);
}

std::int64_t TExclusiveFile::Size() const {
  struct stat status;
  if (::fstat(Descriptor, &status) != 0) {
    ThrowErrno("size");
  }
  return status.st_size;
}

void TExclusiveFile::ReadAt(std::int64_t position, std::span<char> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(Descriptor, buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(position + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowErrno("read");
    }
    if (got == 0) {
      throw std::system_error(EIO, std::generic_category(),
                              "read: the file ended before the block");
    }
    done += static_cast<std::size_t>(got);
  }
}

bool IsRegularFile(const QString& path) {
  if (!IsUsablePath(path)) {
    return false;
  }
  const QByteArray name = QFile::encodeName(path);
  struct stat status;
  return ::stat(name.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

#endif
