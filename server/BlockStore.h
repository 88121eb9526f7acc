// The block store: a block request's header, the store's rules for its block, the listing of
// the root and the completion of whole part files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "Refusal.h"

// What a block request says about its block, read from the form's fields.
struct TBlockHeader {
  std::string Name;  // the file's name under the root, already checked by UploadNameFromPath
  std::int64_t Size = 0;
  std::int64_t Position = 0;
  std::int64_t Length = 0;
  // The whole path the client sent, of which Name is the last component. With Size it tells one
  // upload of Name from another.
  std::string Path;
};

// The longest whole path an upload may give. Its owner attribute (a start number, a space and
// the path) goes with the part file and the completed file, and must fit beside their other
// attributes: ext4 keeps the attributes that its inode cannot hold in one block, 4 KiB as a rule,
// shared with whatever else the system or a replicated volume keeps there (figures in
// docs/server.md).
inline constexpr std::size_t LongestUploadPath = 3072;

// The folder under the root where the store probe writes its files. No upload can take the name
// or make it its part file: a name ending in ".part" is refused, and so is the name left once that
// suffix is taken off. Listings leave it out.
inline constexpr std::string_view ProbeFolder = ".store-probe.part.part";

// What a store has done since it was made, for the metrics: each value on its own, updated and
// read without a lock.
struct TStoreCounters {
  std::atomic<std::uint64_t> BytesStored{0};  // written to part files, not re-sent bytes checked
  std::atomic<std::uint64_t> UploadsStarted{0};
  std::atomic<std::uint64_t> UploadsCompleted{0};
  // Part files under the root at the last CountParts; -1 before the first.
  std::atomic<std::int64_t> PartFiles{-1};
};

class TBlockBuffers;
class TBlockWrite;
class TFileCompletion;

// Where a file under the root stands: blocks still to come, all of them held and the file not yet
// renamed to its name, or complete under its name.
enum class TFileState { InProgress, Completing, Complete };

// One file under the root, as the status page lists it.
struct TStoredFile {
  std::string Name;
  TFileState State = TFileState::InProgress;
  std::int64_t Held = 0;
  std::int64_t Size = -1;         // "Size" of an upload in progress; -1 when unknown
  std::int64_t LastActivity = 0;  // modification time, seconds since the epoch
};

// The uploads folder and its block rules.
//
// A block at position 0 starts the file afresh; one at the end of what is held is appended; one
// that lies within what is held, or overlaps its end (a write cut off by a crash), is checked
// against it and only the rest appended, so a re-send after a lost reply is accepted again. A gap,
// a block past "Size" or a "Size" other than the upload's own is refused. Partial data lives in
// NAME.part, with its "Size" in an extended attribute. When the last byte is held the block is
// stored, as every other block is once written, and the file is completed right after under the
// same lock: NAME.part flushed, renamed to NAME, the folder flushed. A part file found holding all
// of its "Size" (its server died before the rename) is completed the same way when a request for
// it arrives and when a store on the root starts. A completed file takes re-sends of its blocks
// (checked, nothing written) and is replaced only by an upload started at position 0.
//
// A part file belongs to the upload that started it: its whole path and "Size" are kept in
// extended attributes, with a number drawn afresh at each start. A block at position 0 always
// starts the name afresh, for whichever upload sends it, when its request has ended whole. From
// then on the blocks of the upload it displaced are refused, and so are those that began before
// it (an earlier start of the same upload still in flight, or another start: of two starts in
// flight at once the first to end holds the name, also where it has completed a one-block file),
// so the stored file is never a mix of two uploads and the displaced client is told its upload
// failed. A refused start that brings what the name holds already, from the same path and with
// the same "Size" (a re-send of the start that ended), stands instead, and writes nothing.
// The completed file keeps its path, so another path's re-send is refused there too.
//
// A block's bytes are gathered as they arrive and go to the part file together once its request
// has ended whole, so a request that lingers, breaks off or is refused has written nothing, and
// nothing is ever rolled back. Every change to a part file happens under an open-file-description
// lock on it (fcntl F_OFD_SETLKW), taken once, when the block's request has ended, and never while
// waiting for the network, so several threads or server processes on one root never interleave
// writes to one file, and a connection that stalls holds up no other. The block's start only reads
// the part file's owner, so that its end can tell whether the name was started afresh in between.
// Names are resolved only inside the root and no symbolic link is followed.
class TBlockStore {
 public:
  explicit TBlockStore(const std::filesystem::path& root);
  ~TBlockStore();
  TBlockStore(const TBlockStore&) = delete;
  TBlockStore& operator=(const TBlockStore&) = delete;

  // Returns the write that takes the block's bytes; its Finish checks them against what is held.
  // Throws TRefusal for numbers the rules refuse, a path longer than LongestUploadPath or a name
  // that is no plain file,
  // TStorageFailure when the root cannot be used.
  std::unique_ptr<TBlockWrite> BeginBlock(const TBlockHeader& header);

  // Completes every part file that holds all of its "Size"; returns a line for each file completed
  // or failed. A server calls it once at start-up.
  std::vector<std::string> CompleteFullParts();

  // A part file that holds all of its "Size" is listed as completing, never as complete before
  // its rename.
  std::vector<TStoredFile> ListFiles() const;

  // Removes every part file untouched (its bytes unchanged) for at least `age`: an upload whose
  // client went away. Each is locked without waiting, so a part file that a request holds is left
  // for the next call, and its age is looked at again under the lock; one that holds all of its
  // "Size" is left for its completion. Returns a line for each part file removed or that could not
  // be. `stopping`, when it turns true, ends the call before the next part file.
  std::vector<std::string> ExpireParts(std::chrono::seconds age,
                                       const std::atomic<bool>& stopping) const;

  // Counts the part files under the root into Counters().PartFiles, from the folder's names
  // alone. Throws TStorageFailure when the root cannot be listed.
  void CountParts() const;

  const TStoreCounters& Counters() const { return StoreCounters; }

  // Makes the file `name` in ProbeFolder (the folder made when missing), writes a few bytes to it,
  // flushes it, reads them back and removes it, through the root the requests use. Throws
  // TStorageFailure at the first step that fails, or when the bytes read back differ.
  void Probe(const std::string& name) const;

  // What a storage failure of this store calls for: its own cause, or out of reach for what a
  // network file system gives while its volume cannot answer (Refusal.h, CauseOnStore).
  TStorageCause CauseOf(const TStorageFailure& failure) const {
    return CauseOnStore(failure, OnNetwork);
  }

 private:
  int Root = -1;
  bool OnNetwork = false;  // the root lies on a network file system, looked at once at the start
  std::unique_ptr<TBlockBuffers> Buffers;
  mutable TStoreCounters StoreCounters;
};

// The bytes of one block, taken piece by piece as they arrive, then finished or abandoned.
class TBlockWrite {
 public:
  virtual ~TBlockWrite() = default;
  // The next bytes of the block. Throws TRefusal when they run past the block's length; the write
  // is then abandoned.
  virtual void Write(std::span<const char> piece) = 0;
  // All of the block has been given and its request has ended whole: the block is checked against
  // what is held and stored. When the file's last byte is now held, returns its completion, which
  // holds the file's lock until it has run. Throws TRefusal when the block differs from what is
  // held, the rules refuse it or its upload was started afresh meanwhile, TStorageFailure when it
  // cannot be written.
  virtual std::unique_ptr<TFileCompletion> Finish() = 0;
  // The request ends without its block: nothing of it is stored.
  virtual void Abandon() noexcept = 0;
};

// A part file that holds all of its upload of `size` bytes, locked from its last block's write
// until its completion has run.
class TFileCompletion {
 public:
  // `counters` count the completion, and must outlive it.
  TFileCompletion(int root, std::string name, std::int64_t size, int descriptor,
                  TStoreCounters& counters);
  ~TFileCompletion();
  TFileCompletion(const TFileCompletion&) = delete;
  TFileCompletion& operator=(const TFileCompletion&) = delete;

  const std::string& Name() const { return FileName; }
  // Flushes NAME.part, renames it to NAME and flushes the folder. Throws TStorageFailure, and
  // then releases the lock, so that the file's requests go on meanwhile: the part file stays
  // whole, and a later Run locks it again and does what is left of the completion (nothing when
  // a request completed it or started it afresh in between).
  void Run();

 private:
  int Root;
  std::string FileName;
  std::int64_t Size;
  int Descriptor;      // owned; its lock is released when it closes
  bool Locked = true;  // the lock of the last block's write, handed over, or taken by a Run
  TStoreCounters& Counters;
};
