// The exclusive file on Linux: open, a lock that nobody else gets, and reads at a position.
#include "ExclusiveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace {

// A NUL inside the path would silently cut it short at the system call.
bool IsUsablePath(const std::filesystem::path& path) {
  return !path.empty() && path.native().find('\0') == std::string::npos;
}

static_assert(sizeof(off_t) >= sizeof(std::int64_t), "file offsets must be 64-bit");

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

struct TExclusiveFile::TOpenFile {
  explicit TOpenFile(int descriptor) : Descriptor(descriptor) {}
  int Descriptor;
};

// Made before the file is opened, so that nothing can fail between the open and the object
// holding it.
TExclusiveFile::TExclusiveFile(const std::filesystem::path& path)
    : Open(std::make_unique<TOpenFile>(-1)) {
  if (!IsUsablePath(path)) {
    throw std::system_error(ENOENT, std::generic_category(), "open");
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Open->Descriptor = descriptor;
  if (descriptor < 0) {
    ThrowErrno("open");
  }
  // The lock belongs to this open file description, so even a second open within this process
  // (another worker) is refused while we hold it.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(descriptor);
    throw std::system_error(error, std::generic_category(), "lock");
  }
}

TExclusiveFile::~TExclusiveFile() {
  ::close(Open->Descriptor);
}

std::int64_t TExclusiveFile::Size() const {
  struct stat status;
  if (::fstat(Open->Descriptor, &status) != 0) {
    ThrowErrno("size");
  }
  return status.st_size;
}

void TExclusiveFile::ReadAt(std::int64_t position, std::span<char> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(Open->Descriptor, buffer.data() + done, buffer.size() - done,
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

bool IsRegularFile(const std::filesystem::path& path) {
  if (!IsUsablePath(path)) {
    return false;
  }
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
