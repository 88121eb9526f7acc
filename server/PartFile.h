// The file primitives of the store: a descriptor and a lock held while an object lives, the status
// of an entry, extended attributes and reads and writes of an exact length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A descriptor, closed when the object ends.
class TDescriptor {
 public:
  explicit TDescriptor(int descriptor = -1) : Value(descriptor) {}
  ~TDescriptor() {
    if (Value != -1) {
      close(Value);
    }
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return Value; }
  int Release() { return std::exchange(Value, -1); }
  void Reset(int descriptor) {
    if (Value != -1) {
      close(Value);
    }
    Value = descriptor;
  }

 private:
  int Value;
};

// A whole-file open-file-description lock, held while the object lives.
class TFileLock {
 public:
  explicit TFileLock(int descriptor) : Descriptor(descriptor) { Set(F_WRLCK); }
  // Takes over the lock that `descriptor` holds already.
  struct TAdopt {};
  TFileLock(int descriptor, TAdopt) : Descriptor(descriptor) {}
  ~TFileLock() {
    if (Descriptor != -1) {
      Set(F_UNLCK);
    }
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Keeps the file locked after this object ends: closing the descriptor releases the lock.
  void HandOver() { Descriptor = -1; }

  // Locks `descriptor` when no other holds a lock on it; false, without waiting, when one does.
  static bool TryLock(int descriptor);

 private:
  void Set(short type) const;

  int Descriptor;
};

// The status of the open file; throws TStorageFailure when it cannot be read.
struct stat StatDescriptor(int descriptor);
// The entry `name` in `root` without following a link; nullopt when there is none.
std::optional<struct stat> StatEntry(int root, const std::string& name);
bool SameFile(const struct stat& a, const struct stat& b);

// The attribute's value; nullopt when the file has none or the file system keeps none.
// Only a missing attribute (or none on this file system) reads as nullopt; any other failure is
// the store's, so that a volume that lost a peer is never taken for another upload's part file.
std::optional<std::string> ReadAttribute(int descriptor, const char* name);
// Without extended attributes nothing is kept: a changed "Size" is still refused once the file is
// complete, but uploads of one name are told apart only by their bytes.
void WriteAttribute(int descriptor, const char* name, const std::string& value);
// Sets the attribute back to `value`, or removes it when it had none; as far as the file lets.
void RestoreAttribute(int descriptor, const char* name,
                      const std::optional<std::string>& value) noexcept;
// The attribute read as a decimal number; nullopt when it is missing, empty or no number.
std::optional<std::int64_t> ReadNumberAttribute(int descriptor, const char* name);

// Reads or writes exactly `length` bytes at `offset`; throws TStorageFailure on a short count.
void ReadExactly(int descriptor, char* buffer, std::size_t length, std::int64_t offset);
void WriteExactly(int descriptor, const char* bytes, std::size_t length, std::int64_t offset);
// True when `bytes` equal the file's bytes at `offset`.
bool SameBytes(int descriptor, std::span<const char> bytes, std::int64_t offset);
