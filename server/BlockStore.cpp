// The block store: the rules that decide each block's fate under a part file's lock, the
// listing of the root and the completion of whole files.
#include "BlockStore.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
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

#include "BlockBuffers.h"
#include "BlockProtocol.h"
#include "PartFile.h"
#include "Refusal.h"
#include "UploadName.h"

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

// True when a part file of `held` bytes holds all of its upload's "Size" `size`.
bool HoldsWholeUpload(std::int64_t held, std::optional<std::int64_t> size) {
  return size && *size > 0 && held == *size;
}

// The steps after a completion's rename: the folder flushed, then the size attribute removed.
// Until the rename is on disk the attribute marks the part file as one to complete.
void FinishRename(int root, int descriptor) {
  if (fsync(root) == -1) {
    ThrowStorageFailure("flush the folder");
  }
  fremovexattr(descriptor, SizeAttribute);
}

// Flushes NAME.part, renames it to NAME and flushes the folder; the rename counts as a completed
// upload in `counters`.
void CompletePart(int root, const std::string& name, int descriptor, TStoreCounters& counters) {
  if (fsync(descriptor) == -1) {
    ThrowStorageFailure("flush " + name);
  }
  if (renameat(root, PartName(name).c_str(), root, name.c_str()) == -1) {
    ThrowStorageFailure("rename to " + name);
  }
  counters.UploadsCompleted.fetch_add(1, std::memory_order_relaxed);
  FinishRename(root, descriptor);
}

// The names of the entries of `root`, ".", ".." and the probe's folder left out.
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
    if (name != "." && name != ".." && name != ProbeFolder) {
      names.push_back(name);
    }
  }
  closedir(folder);
  return names;
}

// Opens the completed NAME for reading into `file`; false when there is no plain file of that name.
bool OpenCompleted(int root, const std::string& name, TDescriptor& file) {
  if (const auto status = StatEntry(root, name); !status || !S_ISREG(status->st_mode)) {
    return false;
  }
  file.Reset(openat(root, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() == -1) {
    if (errno == ENOENT || errno == ELOOP) {
      return false;  // gone, or replaced by a link, since the look
    }
    ThrowStorageFailure("open " + name);
  }
  return S_ISREG(StatDescriptor(file.Get()).st_mode);
}

// The owner attribute of the completed NAME, if there is one.
std::optional<std::string> CompletedOwner(int root, const std::string& name) {
  TDescriptor file;
  return OpenCompleted(root, name, file) ? ReadAttribute(file.Get(), OwnerAttribute) : std::nullopt;
}

void CheckNumbers(const TBlockHeader& header) {
  if (header.Length < 1 || header.Length > BlockProtocol::BlockSize) {
    throw TRefusal(TRefusalReason::Numbers, "Block " + Number(header.Length) +
                                                " is not between 1 and " +
                                                Number(BlockProtocol::BlockSize));
  }
  if (header.Position < 0 || header.Size < 0 || header.Position > header.Size - header.Length) {
    throw TRefusal(TRefusalReason::Numbers, "the block ends past Size " + Number(header.Size));
  }
}

// Refuses a path whose owner attribute could not be kept, before anything is written: the file
// system would refuse the attribute with ENOSPC, which reads as a full disk: the client would be
// asked to send the block again, in vain.
void CheckPath(const TBlockHeader& header) {
  if (header.Path.size() > LongestUploadPath) {
    throw TRefusal(TRefusalReason::Name, "the path is " + Number(std::ssize(header.Path)) +
                                             " bytes long, more than the " +
                                             Number(LongestUploadPath) +
                                             " that the store keeps with an upload");
  }
}

// Refuses a block whose name is taken by something other than a plain file: its upload could
// never be completed into it.
void CheckNameIsFree(int root, const std::string& name) {
  if (const auto complete = StatEntry(root, name); complete && !S_ISREG(complete->st_mode)) {
    throw TRefusal(TRefusalReason::NotPlainFile, name + " is not a plain file");
  }
}

// True when the part file `descriptor`, of status `opened`, is also the completed NAME, and holds
// all of its upload or keeps no "Size" (the completion's last step): a rename whose old name came
// back. A replicated volume's heal does that when its copies of the folder disagree (GlusterFS
// merges their names after a host was cut off), and rename() leaves two names of one file as they
// are, so the part file would be refused as no plain file for good.
bool IsSecondNameOfCompleted(int root, const std::string& name, int descriptor,
                             const struct stat& opened) {
  if (!S_ISREG(opened.st_mode) || opened.st_nlink == 1) {
    return false;
  }
  const auto complete = StatEntry(root, name);
  if (!complete || !SameFile(*complete, opened)) {
    return false;
  }
  const std::optional<std::int64_t> size = ReadSizeAttribute(descriptor);
  return !size || HoldsWholeUpload(opened.st_size, size);
}

// The status of the part file `descriptor`, which the caller holds locked, when it is still
// NAME.part; nullopt when another request renamed or removed it before the lock was taken, or
// when it was a second name of the completed NAME, now removed.
std::optional<struct stat> StillNamedPart(int root, const std::string& name, int descriptor) {
  const struct stat opened = StatDescriptor(descriptor);
  const auto current = StatEntry(root, PartName(name));
  if (!current || !SameFile(*current, opened)) {
    return std::nullopt;
  }
  if (IsSecondNameOfCompleted(root, name, descriptor, opened)) {
    fremovexattr(descriptor, SizeAttribute);
    if (unlinkat(root, PartName(name).c_str(), 0) == -1) {
      ThrowStorageFailure("remove " + PartName(name));
    }
    return std::nullopt;
  }
  if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
    throw TRefusal(TRefusalReason::NotPlainFile, PartName(name) + " is not a plain file");
  }
  return opened;
}

// Opens NAME.part (made when missing, if `create`) into `file`, without a lock. Returns false when
// there is none and none is to be made.
bool OpenPart(int root, const std::string& name, TDescriptor& file, bool create) {
  const std::string part = PartName(name);
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  file.Reset(openat(root, part.c_str(), flags, 0644));
  if (file.Get() != -1) {
    return true;
  }
  if (errno == ENOENT && !create) {
    return false;
  }
  if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
    throw TRefusal(TRefusalReason::NotPlainFile, part + " is not a plain file");
  }
  ThrowStorageFailure("open " + part);
}

// Opens NAME.part (made when missing, if `create`) into `file` and locks it with `lock`; retries
// when another request renamed or removed it between the open and the lock. Returns its status
// under the lock; nullopt when there is no part file and none is to be made. `lock` must be
// declared after `file`, so that it is released before the descriptor closes.
std::optional<struct stat> OpenLockedPart(int root, const std::string& name, TDescriptor& file,
                                          std::optional<TFileLock>& lock, bool create) {
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    lock.reset();
    if (!OpenPart(root, name, file, create)) {
      return std::nullopt;
    }
    lock.emplace(file.Get());
    if (const auto opened = StillNamedPart(root, name, file.Get())) {
      return opened;
    }
  }
  throw TStorageFailure("open " + PartName(name) + ": it keeps changing");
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

// A block of an upload, gathered in memory as its pieces arrive and stored once its request has
// ended whole: checked against what is held, written and its file's completion taken, all under
// one lock on the part file. A request that lingers, breaks off or turns out malformed has touched
// nothing: it holds up no other request of the file and has nothing to take back.
//
// The block's start only opens the part file and reads its owner, so that its end can tell
// whether the name was started afresh in between; the part file's descriptor is kept for the end.
// A start at position 0 also reads the completed file's owner: a start of a one-block file that
// ended meanwhile leaves no part file, only its completed file.
// libmicrohttpd hands a block over in about seven pieces; a lock, the checks and a write for each
// made every block cost more than it does in a bare sink (ServerBench and strace; figures in
// docs/benchmarks.md).
class TGatheredBlock : public TBlockWrite {
 public:
  // `begun`: NAME.part when the block began, owned from here on, or -1 when there was none;
  // `owner`: its owner attribute then, if it had one; `completedOwner`: that of the completed NAME
  // then, read for a block at position 0 only.
  TGatheredBlock(int root, const TBlockHeader& header, int begun, std::optional<std::string> owner,
                 std::optional<std::string> completedOwner, TBlockBuffers& buffers,
                 TStoreCounters& counters)
      : Root(root),
        Header(header),
        Begun(begun),
        StartOwner(std::move(owner)),
        StartCompletedOwner(std::move(completedOwner)),
        Buffers(buffers),
        Counters(counters),
        Gathered(buffers.Take()) {}
  ~TGatheredBlock() override { Abandon(); }

  void Write(std::span<const char> piece) override {
    if (std::ssize(Gathered) + std::ssize(piece) > Header.Length) {
      throw TRefusal(TRefusalReason::Form, "the file part holds more bytes than Block");
    }
    Gathered.insert(Gathered.end(), piece.begin(), piece.end());
  }

  std::unique_ptr<TFileCompletion> Finish() override {
    if (std::ssize(Gathered) != Header.Length) {
      throw TRefusal(TRefusalReason::Form, "the file part holds fewer bytes than Block");
    }
    std::unique_ptr<TFileCompletion> completion = Store();
    Abandon();
    return completion;
  }

  void Abandon() noexcept override {
    Buffers.Give(std::exchange(Gathered, {}));
    Begun.Reset(-1);
  }

 private:
  std::unique_ptr<TFileCompletion> Store();
  std::unique_ptr<TFileCompletion> StartAfresh(TDescriptor& part, std::optional<TFileLock>& lock);
  std::unique_ptr<TFileCompletion> Append(TDescriptor& part, std::optional<TFileLock>& lock,
                                          std::int64_t held, std::optional<std::int64_t> size);
  void CheckAgainstCompleted() const;
  bool CompletedAfreshMeanwhile() const;
  bool HoldsThisStart(int descriptor, const std::string& owner, std::optional<std::int64_t> size,
                      std::int64_t length) const;
  bool CompletedHoldsThisStart() const;
  std::unique_ptr<TFileCompletion> CompletionWhenWhole(TDescriptor& part,
                                                       std::optional<TFileLock>& lock,
                                                       std::int64_t held) const;

  int Root;
  const TBlockHeader Header;
  TDescriptor Begun;
  const std::optional<std::string> StartOwner;
  const std::optional<std::string> StartCompletedOwner;
  TBlockBuffers& Buffers;
  TStoreCounters& Counters;
  std::vector<char> Gathered;  // the block's pieces so far
};

std::unique_ptr<TFileCompletion> TGatheredBlock::Store() {
  if (Header.Position == 0 || Header.Position + Header.Length == Header.Size) {
    CheckNameIsFree(Root, Header.Name);
  }
  // `lock` after `part`: released first, on the same open file.
  TDescriptor part;
  std::optional<TFileLock> lock;
  std::optional<struct stat> status;
  if (Begun.Get() != -1) {
    part.Reset(Begun.Release());
    lock.emplace(part.Get());
    status = StillNamedPart(Root, Header.Name, part.Get());
  }
  if (!status) {
    status = OpenLockedPart(Root, Header.Name, part, lock, Header.Position == 0);
  }
  std::optional<std::int64_t> size;
  if (status) {
    size = ReadSizeAttribute(part.Get());
    if (HoldsWholeUpload(status->st_size, size)) {
      // Its server died between the last block's reply and the rename.
      CompletePart(Root, Header.Name, part.Get(), Counters);
      status = OpenLockedPart(Root, Header.Name, part, lock, Header.Position == 0);
      size = status ? ReadSizeAttribute(part.Get()) : std::nullopt;
    }
  }
  if (Header.Position == 0) {
    return StartAfresh(part, lock);
  }
  if (!status) {
    CheckAgainstCompleted();
    return nullptr;
  }
  return Append(part, lock, status->st_size, size);
}

// A block at position 0: the part file, locked, becomes the new upload's. Its attributes go
// first, so that from here on the blocks in flight of the upload held so far are refused, and its
// later ones by their path or "Size"; a failure to set them leaves that upload as it was.
std::unique_ptr<TFileCompletion> TGatheredBlock::StartAfresh(TDescriptor& part,
                                                             std::optional<TFileLock>& lock) {
  const int descriptor = part.Get();
  const std::optional<std::string> size = ReadAttribute(descriptor, SizeAttribute);
  const std::optional<std::string> owner = ReadAttribute(descriptor, OwnerAttribute);
  // A part file without an owner was made by this request's open (or left by a crash); the name's
  // upload is then its completed file's.
  if (owner ? owner != StartOwner : CompletedAfreshMeanwhile()) {
    // Another start ended while this one was in flight: of two starts at once the first to end
    // holds the name, and the other is told, so that the two never both go on into one file. A
    // start that brings what the name holds already (a re-send of the start that ended) stands,
    // and writes nothing.
    const bool held = owner ? HoldsThisStart(descriptor, *owner, ReadSizeAttribute(descriptor),
                                             StatDescriptor(descriptor).st_size)
                            : CompletedHoldsThisStart();
    if (!owner) {
      RemoveEmptyPart(Root, Header.Name, descriptor, false);
    }
    if (held) {
      return nullptr;
    }
    throw TRefusal(TRefusalReason::StartedAfresh,
                   "the upload was started afresh meanwhile, by another start");
  }
  try {
    WriteAttribute(descriptor, SizeAttribute, Number(Header.Size));
    WriteAttribute(descriptor, OwnerAttribute, NewOwner(Header.Path));
  } catch (...) {
    RestoreAttribute(descriptor, SizeAttribute, size);
    RestoreAttribute(descriptor, OwnerAttribute, owner);
    RemoveEmptyPart(Root, Header.Name, descriptor, false);  // one this request's open made
    throw;
  }
  try {
    if (ftruncate(descriptor, 0) == -1) {
      ThrowStorageFailure("truncate " + PartName(Header.Name));
    }
    WriteExactly(descriptor, Gathered.data(), Gathered.size(), 0);
  } catch (...) {
    if (ftruncate(descriptor, 0) == 0) {
      RemoveEmptyPart(Root, Header.Name, descriptor, true);
    }
    throw;
  }
  Counters.UploadsStarted.fetch_add(1, std::memory_order_relaxed);
  Counters.BytesStored.fetch_add(Gathered.size(), std::memory_order_relaxed);
  return CompletionWhenWhole(part, lock, Header.Length);
}

// A block past position 0, on the part file that the caller holds locked with its length `held`
// and its "Size" `size`.
std::unique_ptr<TFileCompletion> TGatheredBlock::Append(TDescriptor& part,
                                                        std::optional<TFileLock>& lock,
                                                        std::int64_t held,
                                                        std::optional<std::int64_t> size) {
  const int descriptor = part.Get();
  const std::optional<std::string> owner = ReadAttribute(descriptor, OwnerAttribute);
  if (owner != StartOwner) {
    throw TRefusal(TRefusalReason::StartedAfresh, "the upload was started afresh meanwhile");
  }
  if (held == 0 && !size) {
    // Empty and claimed by no upload: left by a crash.
    RemoveEmptyPart(Root, Header.Name, descriptor, false);
    CheckAgainstCompleted();
    return nullptr;
  }
  if (owner && OwnerPath(*owner) != Header.Path) {
    throw TRefusal(TRefusalReason::StartedAfresh, "the part file holds another upload of " +
                                                      Header.Name +
                                                      ", started afresh from another path");
  }
  if (size && *size != Header.Size) {
    throw TRefusal(TRefusalReason::Size,
                   "Size " + Number(Header.Size) + " differs from the upload's " + Number(*size));
  }
  // Also where no "Size" is kept (a root without extended attributes).
  if (held > Header.Size) {
    throw TRefusal(TRefusalReason::Size, "Size " + Number(Header.Size) + " is less than the " +
                                             Number(held) + " bytes held");
  }
  if (Header.Position > held) {
    throw TRefusal(TRefusalReason::Gap, "gap: position " + Number(Header.Position) +
                                            " lies past the " + Number(held) + " bytes held");
  }
  // What a twin, or a write cut off by a crash, has put there already is checked, not written.
  const std::span<const char> block(Gathered);
  const std::size_t overlap =
      static_cast<std::size_t>(std::min<std::int64_t>(held - Header.Position, std::ssize(block)));
  if (!SameBytes(descriptor, block.first(overlap), Header.Position)) {
    throw TRefusal(TRefusalReason::Differs,
                   "the block differs from the bytes held at position " + Number(Header.Position));
  }
  const std::span<const char> rest = block.subspan(overlap);
  WriteExactly(descriptor, rest.data(), rest.size(), held);
  Counters.BytesStored.fetch_add(rest.size(), std::memory_order_relaxed);
  return CompletionWhenWhole(part, lock, held + std::ssize(rest));
}

// The file's completion, which takes the part file's descriptor and lock, when it now holds all
// of its upload; otherwise nullptr, and closing the descriptor releases the lock.
std::unique_ptr<TFileCompletion> TGatheredBlock::CompletionWhenWhole(TDescriptor& part,
                                                                     std::optional<TFileLock>& lock,
                                                                     std::int64_t held) const {
  lock->HandOver();
  if (held != Header.Size) {
    return nullptr;
  }
  return std::make_unique<TFileCompletion>(Root, Header.Name, Header.Size, part.Release(),
                                           Counters);
}

// True when the completed NAME is an upload that started after this block began: its start ended,
// and its one block completed the file, while this block was in flight.
bool TGatheredBlock::CompletedAfreshMeanwhile() const {
  const std::optional<std::string> owner = CompletedOwner(Root, Header.Name);
  return owner && owner != StartOwner && owner != StartCompletedOwner;
}

// True when the file `descriptor`, whose owner attribute is `owner`, holds this block's start
// already: the same path and "Size" (`size`), and the block's bytes at its start (of `length`).
bool TGatheredBlock::HoldsThisStart(int descriptor, const std::string& owner,
                                    std::optional<std::int64_t> size, std::int64_t length) const {
  return OwnerPath(owner) == Header.Path && size == Header.Size && length >= Header.Length &&
         SameBytes(descriptor, Gathered, 0);
}

bool TGatheredBlock::CompletedHoldsThisStart() const {
  TDescriptor file;
  if (!OpenCompleted(Root, Header.Name, file)) {
    return false;
  }
  const std::optional<std::string> owner = ReadAttribute(file.Get(), OwnerAttribute);
  const std::int64_t length = StatDescriptor(file.Get()).st_size;
  return owner && HoldsThisStart(file.Get(), *owner, length, length);
}

// No part file holds the name: the block is a re-send of a block of the completed file, checked
// against it, nothing written; or it lies in a gap. Where a part file with an owner was there
// when the block began, the completed file must be that upload's.
void TGatheredBlock::CheckAgainstCompleted() const {
  const auto complete = StatEntry(Root, Header.Name);
  if (!complete || !S_ISREG(complete->st_mode)) {
    throw TRefusal(TRefusalReason::Gap,
                   "gap: position " + Number(Header.Position) + " but nothing is held");
  }
  if (complete->st_size != Header.Size) {
    throw TRefusal(TRefusalReason::Size, "Size " + Number(Header.Size) +
                                             " differs from the completed file's " +
                                             Number(complete->st_size));
  }
  const TDescriptor file(openat(Root, Header.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() == -1) {
    ThrowStorageFailure("open " + Header.Name);
  }
  const std::optional<std::string> owner = ReadAttribute(file.Get(), OwnerAttribute);
  if (StartOwner && owner != StartOwner) {
    throw TRefusal(TRefusalReason::StartedAfresh,
                   "the upload was completed, or started afresh, meanwhile");
  }
  if (owner && OwnerPath(*owner) != Header.Path) {
    throw TRefusal(TRefusalReason::StartedAfresh,
                   "the completed " + Header.Name + " is another upload's, from another path");
  }
  if (!SameBytes(file.Get(), Gathered, Header.Position)) {
    throw TRefusal(
        TRefusalReason::Differs,
        "the block differs from the completed file at position " + Number(Header.Position));
  }
}

}  // namespace

TBlockStore::TBlockStore(const std::filesystem::path& root)
    : Buffers(std::make_unique<TBlockBuffers>()) {
  Root = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Root == -1) {
    ThrowStorageFailure("open the folder " + root.string());
  }
  OnNetwork = StoreOnNetwork(Root);
}

TBlockStore::~TBlockStore() {
  close(Root);
}

std::unique_ptr<TBlockWrite> TBlockStore::BeginBlock(const TBlockHeader& header) {
  CheckNumbers(header);
  CheckPath(header);
  TDescriptor part;
  std::optional<std::string> owner;
  if (OpenPart(Root, header.Name, part, false)) {
    try {
      owner = ReadAttribute(part.Get(), OwnerAttribute);
    } catch (const TStorageFailure&) {
      // A FIFO or a device keeps no attribute: not a part file, refused as such.
      if (!S_ISREG(StatDescriptor(part.Get()).st_mode)) {
        throw TRefusal(TRefusalReason::NotPlainFile,
                       PartName(header.Name) + " is not a plain file");
      }
      throw;
    }
  }
  std::optional<std::string> completedOwner;
  if (header.Position == 0) {
    completedOwner = CompletedOwner(Root, header.Name);
  }
  return std::make_unique<TGatheredBlock>(Root, header, part.Release(), std::move(owner),
                                          std::move(completedOwner), *Buffers, StoreCounters);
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
        CompletePart(Root, name, part.Get(), StoreCounters);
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
        const std::string completed = name.substr(0, name.size() - PartSuffix.size());
        const bool secondName = IsSecondNameOfCompleted(Root, completed, part.Get(), status);
        const TFileState state = secondName                               ? TFileState::Complete
                                 : HoldsWholeUpload(status.st_size, size) ? TFileState::Completing
                                                                          : TFileState::InProgress;
        TStoredFile file{.Name = completed,
                         .State = state,
                         .Held = status.st_size,
                         .Size = secondName ? status.st_size : size.value_or(-1),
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
                       .State = TFileState::Complete,
                       .Held = status->st_size,
                       .Size = status->st_size,
                       .LastActivity = status->st_mtim.tv_sec});
    }
  }
  // A whole part file is about to replace the completed file of its name: only it is listed.
  std::erase_if(files, [&](const TStoredFile& file) {
    return std::any_of(parts.begin(), parts.end(), [&](const TStoredFile& part) {
      return part.State == TFileState::Completing && part.Name == file.Name;
    });
  });
  files.insert(files.end(), parts.begin(), parts.end());
  std::sort(files.begin(), files.end(), [](const TStoredFile& a, const TStoredFile& b) {
    return a.Name != b.Name ? a.Name < b.Name : a.State < b.State;
  });
  // A file completed while the folder was read, or a second name of a completed file, can come
  // back under both of its names.
  files.erase(std::unique(files.begin(), files.end(),
                          [](const TStoredFile& a, const TStoredFile& b) {
                            return a.State == TFileState::Complete &&
                                   b.State == TFileState::Complete && a.Name == b.Name;
                          }),
              files.end());
  return files;
}

namespace {

// How long ago, in whole seconds, a file was last written, going by its modification time.
std::int64_t SecondsUntouched(const struct stat& status) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() - status.st_mtim.tv_sec;
}

// Removes NAME.part when it is untouched for at least `age` and no request holds it; returns the
// log line of its removal. Whoever removes a part file holds its lock, so a request waiting for
// the lock finds the name gone, as it would after a completion.
std::optional<std::string> ExpirePart(int root, const std::string& name, std::chrono::seconds age) {
  TDescriptor part;
  if (!OpenPart(root, name, part, false) || !TFileLock::TryLock(part.Get())) {
    return std::nullopt;
  }
  const TFileLock lock(part.Get(), TFileLock::TAdopt{});
  const struct stat held = StatDescriptor(part.Get());
  const auto current = StatEntry(root, PartName(name));
  if (!current || !SameFile(*current, held) || !S_ISREG(held.st_mode) || held.st_nlink != 1) {
    return std::nullopt;  // renamed, removed or replaced since the listing, or no plain part file
  }
  const std::optional<std::int64_t> size = ReadSizeAttribute(part.Get());
  const std::int64_t untouched = SecondsUntouched(held);
  if (untouched < age.count() || HoldsWholeUpload(held.st_size, size)) {
    return std::nullopt;
  }
  if (unlinkat(root, PartName(name).c_str(), 0) == -1) {
    ThrowStorageFailure("remove " + PartName(name));
  }
  return "expired \"" + EscapeForLog(PartName(name)) + "\": untouched for " + Number(untouched) +
         " s, " + Number(held.st_size) + " of " + (size ? Number(*size) : std::string("?")) +
         " bytes held";
}

}  // namespace

std::vector<std::string> TBlockStore::ExpireParts(std::chrono::seconds age,
                                                  const std::atomic<bool>& stopping) const {
  std::vector<std::string> lines;
  for (const std::string& entry : ListEntries(Root)) {
    if (stopping.load(std::memory_order_relaxed)) {
      break;
    }
    if (!entry.ends_with(PartSuffix)) {
      continue;
    }
    try {
      if (auto line = ExpirePart(Root, entry.substr(0, entry.size() - PartSuffix.size()), age)) {
        lines.push_back(std::move(*line));
      }
    } catch (const TRefusal&) {
      // No plain file (a folder, a link, a device): no part file of ours.
    } catch (const std::exception& failure) {
      lines.push_back("cannot expire \"" + EscapeForLog(entry) + "\": " + failure.what());
    }
  }
  return lines;
}

void TBlockStore::CountParts() const {
  const std::vector<std::string> entries = ListEntries(Root);
  StoreCounters.PartFiles.store(
      std::count_if(entries.begin(), entries.end(),
                    [](const std::string& entry) { return entry.ends_with(PartSuffix); }),
      std::memory_order_relaxed);
}

void TBlockStore::Probe(const std::string& name) const {
  const std::string folderName(ProbeFolder);
  if (mkdirat(Root, folderName.c_str(), 0700) == -1 && errno != EEXIST) {
    ThrowStorageFailure("make the probe's folder");
  }
  const TDescriptor folder(
      openat(Root, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.Get() == -1) {
    ThrowStorageFailure("open the probe's folder");
  }
  const TDescriptor file(openat(folder.Get(), name.c_str(),
                                O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.Get() == -1) {
    ThrowStorageFailure("make the probe file");
  }
  std::array<char, 64> bytes;
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    ThrowStorageFailure("draw the probe's bytes");
  }
  WriteExactly(file.Get(), bytes.data(), bytes.size(), 0);
  if (fsync(file.Get()) == -1) {
    ThrowStorageFailure("flush the probe file");
  }
  std::array<char, 64> back;
  ReadExactly(file.Get(), back.data(), back.size(), 0);
  if (back != bytes) {
    throw TStorageFailure("the probe file reads back other bytes than were written");
  }
  if (unlinkat(folder.Get(), name.c_str(), 0) == -1) {
    ThrowStorageFailure("remove the probe file");
  }
}

TFileCompletion::TFileCompletion(int root, std::string name, std::int64_t size, int descriptor,
                                 TStoreCounters& counters)
    : Root(root),
      FileName(std::move(name)),
      Size(size),
      Descriptor(descriptor),
      Counters(counters) {}

TFileCompletion::~TFileCompletion() {
  close(Descriptor);
}

void TFileCompletion::Run() {
  std::optional<TFileLock> lock;
  if (Locked) {
    lock.emplace(Descriptor, TFileLock::TAdopt{});
  } else {
    lock.emplace(Descriptor);
  }
  Locked = false;  // until this run has succeeded: `lock` releases it when the run fails
  const struct stat held = StatDescriptor(Descriptor);
  if (const auto part = StatEntry(Root, PartName(FileName)); part && SameFile(*part, held)) {
    // Still whole: a fresh start in between would have changed its length or its "Size".
    const std::optional<std::int64_t> size = ReadSizeAttribute(Descriptor);
    if (held.st_size == Size && (!size || *size == Size)) {
      CompletePart(Root, FileName, Descriptor, Counters);
    }
  } else if (const auto complete = StatEntry(Root, FileName);
             complete && SameFile(*complete, held) && ReadSizeAttribute(Descriptor)) {
    // Renamed by an earlier run, which then failed.
    FinishRename(Root, Descriptor);
  }
  lock->HandOver();
  Locked = true;
}
