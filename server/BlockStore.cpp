#include "BlockStore.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "BlockProtocol.h"
#include "Refusal.h"
#include "UploadName.h"

void ThrowStorageFailure(const std::string& what) {
  const int error = errno;
  const bool outOfReach = error == ENOTCONN || error == EBADFD || error == ETIMEDOUT;
  throw TStorageFailure(what + ": " + std::strerror(error), outOfReach);
}

namespace {

// Where a part file keeps the "Size" of its upload, so that a restarted server (or another
// process on the same root) can refuse a block of a different upload under the same name.
constexpr const char* SizeAttribute = "user.blockupload.size";
// The upload a part file belongs to, kept on the file it is completed into too: a number drawn
// afresh at each start at position 0, a space, and the whole path its client sent.
constexpr const char* OwnerAttribute = "user.blockupload.owner";

// How often opening and locking a part file is tried when another request renames or removes it
// in between.
constexpr int OpenAttempts = 100;

std::string PartName(const std::string& name) {
  return name + std::string(PartSuffix);
}

std::string Number(std::int64_t value) {
  return std::to_string(value);
}

// A whole-file open-file-description lock, held while the object lives.
class TFileLock {
 public:
  explicit TFileLock(int descriptor) : Descriptor(descriptor) { Set(F_WRLCK); }
  ~TFileLock() {
    if (Descriptor != -1) {
      Set(F_UNLCK);
    }
  }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Keeps the file locked after this object ends: closing the descriptor releases the lock.
  void HandOver() { Descriptor = -1; }

 private:
  void Set(short type) const {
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

  int Descriptor;
};

struct stat StatDescriptor(int descriptor) {
  struct stat status {};
  if (fstat(descriptor, &status) == -1) {
    ThrowStorageFailure("fstat");
  }
  return status;
}

// The entry `name` in `root` without following a link; nullopt when there is none.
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

// The attribute's value; nullopt when the file has none or the file system keeps none.
// Only a missing attribute (or none on this file system) reads as nullopt; any other failure is
// the store's, so that a volume that lost a peer is never taken for another upload's part file.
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

// Without extended attributes nothing is kept: a changed "Size" is still refused once the file is
// complete, but uploads of one name are told apart only by their bytes.
void WriteAttribute(int descriptor, const char* name, const std::string& value) {
  if (fsetxattr(descriptor, name, value.data(), value.size(), 0) == -1 && errno != ENOTSUP) {
    ThrowStorageFailure(std::string("set the attribute ") + name);
  }
}

// Sets the attribute back to `value`, or removes it when it had none; as far as the file lets.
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

std::optional<std::int64_t> ReadSizeAttribute(int descriptor) {
  return ReadNumberAttribute(descriptor, SizeAttribute);
}

// The owner attribute of an upload of `path` starting now.
std::string NewOwner(const std::string& path) {
  std::uint64_t start = 0;
  if (getrandom(&start, sizeof start, 0) != static_cast<ssize_t>(sizeof start)) {
    ThrowStorageFailure("draw a start number");
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(start));
  return std::string(digits) + " " + path;
}

// The path an owner attribute names.
std::string_view OwnerPath(std::string_view owner) {
  const std::size_t space = owner.find(' ');
  return space == std::string_view::npos ? std::string_view() : owner.substr(space + 1);
}

void ReadExactly(int descriptor, char* buffer, std::size_t length, std::int64_t offset) {
  while (length > 0) {
    const ssize_t got = pread(descriptor, buffer, length, offset);
    if (got == -1 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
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
    if (put <= 0) {
      ThrowStorageFailure("write");
    }
    bytes += put;
    length -= static_cast<std::size_t>(put);
    offset += put;
  }
}

// True when `bytes` equal the file's bytes at `offset`.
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

// True when a part file of `held` bytes holds all of its upload's "Size" `size`.
bool HoldsWholeUpload(std::int64_t held, std::optional<std::int64_t> size) {
  return size && *size > 0 && held == *size;
}

// Flushes NAME.part, renames it to NAME and flushes the folder. The size attribute goes last:
// until the rename has happened it marks the part file as one to complete.
void CompletePart(int root, const std::string& name, int descriptor) {
  if (fsync(descriptor) == -1) {
    ThrowStorageFailure("flush " + name);
  }
  if (renameat(root, PartName(name).c_str(), root, name.c_str()) == -1) {
    ThrowStorageFailure("rename to " + name);
  }
  if (fsync(root) == -1) {
    ThrowStorageFailure("flush the folder");
  }
  fremovexattr(descriptor, SizeAttribute);
}

// The names of the entries of `root`, "." and ".." left out.
std::vector<std::string> ListEntries(int root) {
  const int listing = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing == -1) {
    ThrowStorageFailure("list the folder");
  }
  DIR* folder = fdopendir(listing);
  if (folder == nullptr) {
    close(listing);
    ThrowStorageFailure("list the folder");
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(folder);
  return names;
}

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

// A re-send of a block of a completed file: compared, nothing written.
class TVerifyWrite : public TBlockWrite {
 public:
  TVerifyWrite(int descriptor, const TBlockHeader& header)
      : File(descriptor), Offset(header.Position) {}

  void Write(std::span<const char> piece) override {
    if (!SameBytes(File.Get(), piece, Offset)) {
      throw TRefusal("the block differs from the completed file at position " + Number(Offset));
    }
    Offset += static_cast<std::int64_t>(piece.size());
  }
  std::unique_ptr<TFileCompletion> Finish() override { return nullptr; }
  void Abandon() noexcept override {}

 private:
  TDescriptor File;
  std::int64_t Offset;
};

// A block of an upload in progress, written into its part file.
//
// The pieces are gathered in memory and the block goes to the part file once its request has
// ended whole: checked, written and its file's completion taken, all under one lock. A request
// that lingers, breaks off or turns out malformed after its block's bytes has written nothing: it
// holds up no other request of the file and has nothing to take back. libmicrohttpd hands a block
// over in about seven pieces; a lock, the checks and a write for each cost 0.26-0.29 ms per block
// beyond a bare sink (ServerBench and strace in the README).
class TPartWrite : public TBlockWrite {
 public:
  // `descriptor`: the part file, owned from here on; `identity`: its status when the block began;
  // `owner`: its owner attribute then, if it has one.
  TPartWrite(int root, int descriptor, const struct stat& identity, const TBlockHeader& header,
             std::optional<std::string> owner)
      : Root(root), File(descriptor), Header(header), Owner(std::move(owner)), Identity(identity) {}

  ~TPartWrite() override { Abandon(); }

  void Write(std::span<const char> piece) override {
    if (std::ssize(Gathered) + std::ssize(piece) > Header.Length) {
      throw TRefusal("the file part holds more bytes than Block");
    }
    if (Gathered.empty()) {
      Gathered.reserve(static_cast<std::size_t>(Header.Length));
    }
    Gathered.insert(Gathered.end(), piece.begin(), piece.end());
  }

  std::unique_ptr<TFileCompletion> Finish() override {
    if (std::ssize(Gathered) != Header.Length) {
      throw TRefusal("the file part holds fewer bytes than Block");
    }
    TFileLock lock(File.Get());
    if (!StillOurs()) {
      // A twin request (a re-send while this one was in flight) completed the file: the same
      // file, renamed, and still this upload's. The block is one of its blocks or is refused.
      const auto complete = StatEntry(Root, Header.Name);
      if (!complete || !SameFile(*complete, Identity) ||
          ReadAttribute(File.Get(), OwnerAttribute) != Owner) {
        throw TRefusal("the upload was completed, or started afresh, meanwhile");
      }
      if (!SameBytes(File.Get(), Gathered, Header.Position)) {
        throw TRefusal("the block differs from the completed file at position " +
                       Number(Header.Position));
      }
      Done = true;
      return nullptr;
    }
    const std::int64_t held = StatDescriptor(File.Get()).st_size;
    if (Header.Position > held) {
      throw TRefusal("the upload was restarted meanwhile: " + Number(held) + " bytes held");
    }
    // What a twin, or a write cut off by a crash, has put there already is checked, not written.
    const std::size_t overlap = static_cast<std::size_t>(
        std::min<std::int64_t>(held - Header.Position, std::ssize(Gathered)));
    const std::span<const char> block(Gathered);
    if (!SameBytes(File.Get(), block.first(overlap), Header.Position)) {
      throw TRefusal("the block differs from the bytes held at position " +
                     Number(Header.Position));
    }
    const std::span<const char> rest = block.subspan(overlap);
    WriteExactly(File.Get(), rest.data(), rest.size(), held);
    Done = true;
    Gathered = {};
    if (held + std::ssize(rest) != Header.Size) {
      return nullptr;
    }
    // The lock goes with the descriptor to the completion.
    auto completion = std::make_unique<TFileCompletion>(Root, Header.Name, File.Get());
    File.Release();
    lock.HandOver();
    return completion;
  }

  // Nothing has been written; only a first block that emptied its part file leaves something
  // behind, the empty file, which goes.
  void Abandon() noexcept override {
    if (Done) {
      return;
    }
    Done = true;
    Gathered = {};
    if (Header.Position != 0) {
      return;
    }
    try {
      TFileLock lock(File.Get());
      if (StillOurs() && StatDescriptor(File.Get()).st_size == 0) {
        unlinkat(Root, PartName(Header.Name).c_str(), 0);
      }
    } catch (const std::exception&) {
      // Left for the next request of the name, which treats it as empty.
    }
  }

 private:
  // The part file is still the one this block began on, held by the same start of the upload.
  bool StillOurs() const {
    const auto current = StatEntry(Root, PartName(Header.Name));
    return current && SameFile(*current, Identity) &&
           ReadAttribute(File.Get(), OwnerAttribute) == Owner;
  }

  int Root;
  TDescriptor File;
  const TBlockHeader Header;
  const std::optional<std::string> Owner;
  const struct stat Identity;
  std::vector<char> Gathered;  // the block's pieces so far
  bool Done = false;
};

void CheckNumbers(const TBlockHeader& header) {
  if (header.Length < 1 || header.Length > BlockProtocol::BlockSize) {
    throw TRefusal("Block " + Number(header.Length) + " is not between 1 and " +
                   Number(BlockProtocol::BlockSize));
  }
  if (header.Position < 0 || header.Size < 0 || header.Position > header.Size - header.Length) {
    throw TRefusal("the block ends past Size " + Number(header.Size));
  }
}

// Opens NAME.part (made when missing, if `create`) into `file` and locks it with `lock`; retries
// when another request renamed or removed it between the open and the lock. Returns its status
// under the lock; nullopt when there is no part file and none is to be made. `lock` must be
// declared after `file`, so that it is released before the descriptor closes.
std::optional<struct stat> OpenLockedPart(int root, const std::string& name, TDescriptor& file,
                                          std::optional<TFileLock>& lock, bool create = true) {
  const std::string part = PartName(name);
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    lock.reset();
    file.Reset(openat(root, part.c_str(), flags, 0644));
    if (file.Get() == -1) {
      if (errno == ENOENT && !create) {
        return std::nullopt;
      }
      if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
        throw TRefusal(part + " is not a plain file");
      }
      ThrowStorageFailure("open " + part);
    }
    lock.emplace(file.Get());
    const struct stat opened = StatDescriptor(file.Get());
    const auto current = StatEntry(root, part);
    if (current && SameFile(*current, opened)) {
      if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
        throw TRefusal(part + " is not a plain file");
      }
      return opened;
    }
  }
  throw TStorageFailure("open " + part + ": it keeps changing");
}

// Removes the part file `descriptor` holds locked when it is empty and either no upload has
// claimed it or `claimed` says this request did. Only while NAME.part is still that file: once
// removed, the name may be another request's new part file. Whoever renames or removes a part
// file holds its lock, so the name cannot change between the look and the removal.
void RemoveEmptyPart(int root, const std::string& name, int descriptor, bool claimed) noexcept {
  try {
    const struct stat held = StatDescriptor(descriptor);
    const auto current = StatEntry(root, PartName(name));
    if (current && SameFile(*current, held) && held.st_size == 0 &&
        (claimed || !ReadSizeAttribute(descriptor))) {
      unlinkat(root, PartName(name).c_str(), 0);
    }
  } catch (const std::exception&) {
    // Left for the next request of the name, which treats it as empty.
  }
}

// BeginBlock's checks and first steps, on the part file `part` that the caller holds locked, with
// its status `opened` and its "Size" `size` read under that lock. `started` becomes true once the
// block, at position 0, has claimed the part file. The write returned owns the descriptor.
std::unique_ptr<TBlockWrite> BeginLockedBlock(int root, const TBlockHeader& header,
                                              TDescriptor& part, const struct stat& opened,
                                              std::optional<std::int64_t> size, bool& started) {
  const int descriptor = part.Get();
  const std::int64_t held = opened.st_size;
  std::optional<std::string> owner = ReadAttribute(descriptor, OwnerAttribute);
  if (header.Position == 0) {
    // The new owner goes first: from here on the blocks in flight of the upload held so far are
    // refused, and its later ones by their path or Size. Until its bytes go, a failure puts that
    // upload back as it was.
    try {
      WriteAttribute(descriptor, OwnerAttribute, NewOwner(header.Path));
    } catch (...) {
      RestoreAttribute(descriptor, OwnerAttribute, owner);
      throw;
    }
    owner = ReadAttribute(descriptor, OwnerAttribute);
    started = true;
    if (ftruncate(descriptor, 0) == -1) {
      ThrowStorageFailure("truncate " + PartName(header.Name));
    }
    WriteAttribute(descriptor, SizeAttribute, Number(header.Size));
  } else if (held > 0 || size) {
    if (owner && OwnerPath(*owner) != header.Path) {
      throw TRefusal("the part file holds another upload of " + header.Name +
                     ", started afresh from another path");
    }
    if (size && *size != header.Size) {
      throw TRefusal("Size " + Number(header.Size) + " differs from the upload's " + Number(*size));
    }
    // Also where no "Size" is kept (a root without extended attributes).
    if (held > header.Size) {
      throw TRefusal("Size " + Number(header.Size) + " is less than the " + Number(held) +
                     " bytes held");
    }
    if (header.Position > held) {
      throw TRefusal("gap: position " + Number(header.Position) + " lies past the " + Number(held) +
                     " bytes held");
    }
  } else {
    RemoveEmptyPart(root, header.Name, descriptor, false);
    // Looked at under the lock: a completion that held it has renamed the file by now.
    const auto complete = StatEntry(root, header.Name);
    if (!complete || !S_ISREG(complete->st_mode)) {
      throw TRefusal("gap: position " + Number(header.Position) + " but nothing is held");
    }
    if (complete->st_size != header.Size) {
      throw TRefusal("Size " + Number(header.Size) + " differs from the completed file's " +
                     Number(complete->st_size));
    }
    TDescriptor file(openat(root, header.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.Get() == -1) {
      ThrowStorageFailure("open " + header.Name);
    }
    const std::optional<std::string> completedOwner = ReadAttribute(file.Get(), OwnerAttribute);
    if (completedOwner && OwnerPath(*completedOwner) != header.Path) {
      throw TRefusal("the completed " + header.Name + " is another upload's, from another path");
    }
    return std::make_unique<TVerifyWrite>(file.Release(), header);
  }
  auto write = std::make_unique<TPartWrite>(root, descriptor, opened, header, std::move(owner));
  part.Release();
  return write;
}

}  // namespace

TBlockStore::TBlockStore(const std::filesystem::path& root) {
  Root = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Root == -1) {
    ThrowStorageFailure("open the folder " + root.string());
  }
}

TBlockStore::~TBlockStore() {
  close(Root);
}

std::unique_ptr<TBlockWrite> TBlockStore::BeginBlock(const TBlockHeader& header) {
  CheckNumbers(header);
  if (const auto complete = StatEntry(Root, header.Name); complete && !S_ISREG(complete->st_mode)) {
    throw TRefusal(header.Name + " is not a plain file");
  }

  TDescriptor part;
  std::optional<TFileLock> lock;
  std::optional<struct stat> opened = OpenLockedPart(Root, header.Name, part, lock);
  std::optional<std::int64_t> size = ReadSizeAttribute(part.Get());
  if (HoldsWholeUpload(opened->st_size, size)) {
    // Its server died between the last block's reply and the rename.
    CompletePart(Root, header.Name, part.Get());
    opened = OpenLockedPart(Root, header.Name, part, lock);
    size = ReadSizeAttribute(part.Get());
  }
  bool started = false;
  try {
    // The write, when there is one, takes the descriptor; the lock, declared after it, is
    // released first, on the same open file.
    return BeginLockedBlock(Root, header, part, *opened, size, started);
  } catch (...) {
    // Nothing of a refused request stays behind: a part file that no upload has claimed (made by
    // this request's open) or that this request emptied goes again.
    RemoveEmptyPart(Root, header.Name, part.Get(), started);
    throw;
  }
}

std::vector<std::string> TBlockStore::CompleteFullParts() {
  std::vector<std::string> lines;
  for (const std::string& entry : ListEntries(Root)) {
    if (!entry.ends_with(PartSuffix)) {
      continue;
    }
    const std::string name = entry.substr(0, entry.size() - PartSuffix.size());
    try {
      TDescriptor part;
      std::optional<TFileLock> lock;
      const std::optional<struct stat> opened = OpenLockedPart(Root, name, part, lock, false);
      if (opened && HoldsWholeUpload(opened->st_size, ReadSizeAttribute(part.Get()))) {
        CompletePart(Root, name, part.Get());
        lines.push_back("completed \"" + EscapeForLog(name) + "\", left whole by an earlier run");
      }
    } catch (const std::exception& failure) {
      lines.push_back("cannot complete \"" + EscapeForLog(name) + "\": " + failure.what());
    }
  }
  return lines;
}

std::vector<TStoredFile> TBlockStore::ListFiles() const {
  std::vector<TStoredFile> parts;
  std::vector<TStoredFile> files;
  for (const std::string& name : ListEntries(Root)) {
    if (name.ends_with(PartSuffix)) {
      // Its size and attribute are read through one descriptor, so that a rename in between
      // cannot pair the part file's length with a missing attribute.
      TDescriptor part(openat(Root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat status {};
      if (part.Get() != -1 && fstat(part.Get(), &status) == 0 && S_ISREG(status.st_mode)) {
        const std::optional<std::int64_t> size = ReadSizeAttribute(part.Get());
        TStoredFile file{.Name = name.substr(0, name.size() - PartSuffix.size()),
                         .Complete = HoldsWholeUpload(status.st_size, size),
                         .Held = status.st_size,
                         .Size = size.value_or(-1),
                         .LastActivity = status.st_mtim.tv_sec};
        parts.push_back(std::move(file));
        continue;
      }
      if (part.Get() != -1 || errno != ENOENT) {
        continue;
      }
      // Completed since the folder was read: listed under the name it was renamed to, which
      // the listing, read before the rename, does not hold.
    }
    const std::string completed =
        name.ends_with(PartSuffix) ? name.substr(0, name.size() - PartSuffix.size()) : name;
    const auto status = StatEntry(Root, completed);
    if (status && S_ISREG(status->st_mode)) {
      files.push_back({.Name = completed,
                       .Complete = true,
                       .Held = status->st_size,
                       .Size = status->st_size,
                       .LastActivity = status->st_mtim.tv_sec});
    }
  }
  // A whole part file is about to replace the completed file of its name: only it is listed.
  std::erase_if(files, [&](const TStoredFile& file) {
    return std::any_of(parts.begin(), parts.end(), [&](const TStoredFile& part) {
      return part.Complete && part.Name == file.Name;
    });
  });
  files.insert(files.end(), parts.begin(), parts.end());
  std::sort(files.begin(), files.end(), [](const TStoredFile& a, const TStoredFile& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.Complete < b.Complete;
  });
  // A file completed while the folder was read can come back under both of its names.
  files.erase(std::unique(files.begin(), files.end(),
                          [](const TStoredFile& a, const TStoredFile& b) {
                            return a.Complete && b.Complete && a.Name == b.Name;
                          }),
              files.end());
  return files;
}

TFileCompletion::TFileCompletion(int root, std::string name, int descriptor)
    : Root(root), FileName(std::move(name)), Descriptor(descriptor) {}

TFileCompletion::~TFileCompletion() {
  close(Descriptor);
}

void TFileCompletion::Run() {
  CompletePart(Root, FileName, Descriptor);
}
