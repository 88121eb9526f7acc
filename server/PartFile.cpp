// The file primitives of the store; each failure is a TStorageFailure.
#include "PartFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/xattr.h>

#include "Refusal.h"

bool TFileLock::TryLock(int descriptor) {
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  while (fcntl(descriptor, F_OFD_SETLK, &region) == -1) {
    if (errno == EAGAIN || errno == EACCES) {
      return false;
    }
    if (errno != EINTR) {
      ThrowStorageFailure("lock");
    }
  }
  return true;
}

void TFileLock::Set(short type) const {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  while (fcntl(Descriptor, F_OFD_SETLKW, &region) == -1) {
    if (errno != EINTR) {
      if (type == F_UNLCK) {
        return;  // closing the descriptor releases it anyway
      }
      ThrowStorageFailure("lock");
    }
  }
}

struct stat StatDescriptor(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) == -1) {
    ThrowStorageFailure("fstat");
  }
  return status;
}

std::optional<struct stat> StatEntry(int root, const std::string& name) {
  struct stat status {};
  if (fstatat(root, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == -1) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    ThrowStorageFailure("stat " + name);
  }
  return status;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<std::string> ReadAttribute(int descriptor, const char* name) {
  const auto MissingOrThrow = [] {
    if (errno != ENODATA && errno != ENOTSUP) {
      ThrowStorageFailure("read an attribute");
    }
  };
  // One call for the attributes kept here (a number, or a start number and a path), rather than
  // one for the length and one for the value: the part file's attributes are read several times
  // per block.
  std::array<char, 1024> first;
  const ssize_t firstLength = fgetxattr(descriptor, name, first.data(), first.size());
  if (firstLength >= 0) {
    return std::string(first.data(), static_cast<std::size_t>(firstLength));
  }
  if (errno != ERANGE) {
    MissingOrThrow();
    return std::nullopt;
  }
  while (true) {
    const ssize_t length = fgetxattr(descriptor, name, nullptr, 0);
    if (length < 0) {
      MissingOrThrow();
      return std::nullopt;
    }
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t got = fgetxattr(descriptor, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) {
      MissingOrThrow();
      return std::nullopt;
    }
    // It grew in between: ask for its length again.
  }
}

void WriteAttribute(int descriptor, const char* name, const std::string& value) {
  if (fsetxattr(descriptor, name, value.data(), value.size(), 0) == -1 && errno != ENOTSUP) {
    ThrowStorageFailure(std::string("set the attribute ") + name);
  }
}

void RestoreAttribute(int descriptor, const char* name,
                      const std::optional<std::string>& value) noexcept {
  if (value) {
    fsetxattr(descriptor, name, value->data(), value->size(), 0);
  } else {
    fremovexattr(descriptor, name);
  }
}

std::optional<std::int64_t> ReadNumberAttribute(int descriptor, const char* name) {
  const std::optional<std::string> text = ReadAttribute(descriptor, name);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  try {
    return std::stoll(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ReadExactly(int descriptor, char* buffer, std::size_t length, std::int64_t offset) {
  while (length > 0) {
    const ssize_t got = pread(descriptor, buffer, length, offset);
    if (got == -1 && errno == EINTR) {
      continue;
    }
    if (got == 0) {
      // The file ends before the bytes its size told, and no errno says why: a file cut short on
      // a local disk, or on a replicated volume a copy that lags the one whose size was read.
      errno = EIO;
      ThrowStorageFailure("read: the file ends early");
    }
    if (got < 0) {
      ThrowStorageFailure("read");
    }
    buffer += got;
    length -= static_cast<std::size_t>(got);
    offset += got;
  }
}

void WriteExactly(int descriptor, const char* bytes, std::size_t length, std::int64_t offset) {
  while (length > 0) {
    const ssize_t put = pwrite(descriptor, bytes, length, offset);
    if (put == -1 && errno == EINTR) {
      continue;
    }
    if (put == 0) {
      errno = EIO;  // nothing taken, and no errno that says why
      ThrowStorageFailure("write: nothing was written");
    }
    if (put < 0) {
      ThrowStorageFailure("write");
    }
    bytes += put;
    length -= static_cast<std::size_t>(put);
    offset += put;
  }
}

bool SameBytes(int descriptor, std::span<const char> bytes, std::int64_t offset) {
  std::array<char, 65536> held;
  while (!bytes.empty()) {
    const std::size_t length = std::min(bytes.size(), held.size());
    ReadExactly(descriptor, held.data(), length, offset);
    if (std::memcmp(held.data(), bytes.data(), length) != 0) {
      return false;
    }
    bytes = bytes.subspan(length);
    offset += static_cast<std::int64_t>(length);
  }
  return true;
}
