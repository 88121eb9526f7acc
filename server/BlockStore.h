#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

// What a block request says about its block, read from the form's fields.
struct TBlockHeader {
  std::string Name;  // the file's name under the root, already checked by UploadNameFromPath
  std::int64_t Size = 0;
  std::int64_t Position = 0;
  std::int64_t Length = 0;
};

class TBlockWrite;

// One file under the root, as the status page lists it.
struct TStoredFile {
  std::string Name;
  bool Complete = false;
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
// NAME.part, with its "Size" in an extended attribute; when the last byte is held the part file
// is flushed, renamed to NAME and the folder flushed. A completed file takes re-sends of its
// blocks (checked, nothing written) and is replaced only by an upload started at position 0.
//
// Every access to a part file happens under an open-file-description lock on it (fcntl
// F_OFD_SETLKW), taken for each piece of disk work and never while waiting for the network, so
// several threads or server processes on one root never interleave writes to one file, and a
// connection that stalls holds up no other. Names are resolved only inside the root and no
// symbolic link is followed.
class TBlockStore {
 public:
  explicit TBlockStore(const std::filesystem::path& root);
  ~TBlockStore();
  TBlockStore(const TBlockStore&) = delete;
  TBlockStore& operator=(const TBlockStore&) = delete;

  // Checks the block against what is held and returns the write that takes its bytes. Throws
  // TRefusal for a block the rules refuse, TStorageFailure when the root cannot be used.
  std::unique_ptr<TBlockWrite> BeginBlock(const TBlockHeader& header);

  std::vector<TStoredFile> ListFiles() const;

 private:
  int Root = -1;
};

// The bytes of one block, taken piece by piece as they arrive, then finished or abandoned.
class TBlockWrite {
 public:
  virtual ~TBlockWrite() = default;
  // The next bytes of the block. Throws TRefusal when they differ from what is held or run past
  // the block's length; the write is then abandoned.
  virtual void Write(std::span<const char> piece) = 0;
  // All of the block has been written: completes the file when its last byte is now held.
  virtual void Finish() = 0;
  // Takes back what this write appended, where nothing has been appended after it since.
  virtual void Abandon() noexcept = 0;
};
