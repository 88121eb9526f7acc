// Tests of the block store: each block's fate, listing, completion and part files.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BlockStore.h"
#include "Refusal.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t Block = 102400;
// The path that the uploads of file.bin in these tests come from.
const std::string FilePath = "C:\\up\\file.bin";

class BlockStoreTest : public testing::Test {
 protected:
  // Stores the block at `position` of `bytes` in pieces of `piece` bytes; returns the file's
  // completion when the block was its last, not yet run.
  static std::unique_ptr<TFileCompletion> WriteBlock(TBlockStore& store, const std::string& bytes,
                                                     std::int64_t position,
                                                     std::size_t piece = 16384) {
    const std::int64_t length = std::min<std::int64_t>(Block, std::ssize(bytes) - position);
    auto write = store.BeginBlock({"file.bin", std::ssize(bytes), position, length, FilePath});
    for (std::int64_t done = 0; done < length;) {
      const auto size = static_cast<std::size_t>(std::min<std::int64_t>(piece, length - done));
      write->Write({bytes.data() + position + done, size});
      done += static_cast<std::int64_t>(size);
    }
    return write->Finish();
  }

  // Stores the block at `position` and completes the file when it was the last.
  static void StoreBlock(TBlockStore& store, const std::string& bytes, std::int64_t position,
                         std::size_t piece = 16384) {
    if (auto completion = WriteBlock(store, bytes, position, piece)) {
      completion->Run();
    }
  }

  // Every block but the last stored, the last one written and answered, and its completion
  // dropped before it ran: what a server killed between the last reply and the rename leaves.
  void LeaveWholePart(TBlockStore& store) {
    for (std::int64_t position = 0; position < std::ssize(Bytes); position += Block) {
      WriteBlock(store, Bytes, position);
    }
    ASSERT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes);
    ASSERT_FALSE(std::filesystem::exists(Root.Path / "file.bin"));
  }

  // Begins file.bin anew, as another upload of 100 bytes: its first block, the 40 bytes of Fresh,
  // stored with nothing to complete.
  void StartAfresh(TBlockStore& store) const {
    auto write = store.BeginBlock({"file.bin", 100, 0, 40, FilePath});
    write->Write(Fresh);
    EXPECT_EQ(write->Finish(), nullptr);
  }

  std::int64_t LastBlock() const { return std::ssize(Bytes) / Block * Block; }

  TTempFolder Root;
  const std::string Bytes = PatternBytes(3 * Block + 17);
  const std::string Fresh = PatternBytes(40, 5);
};

// A block that breaks off stores nothing: the upload held before it stays as it was, even when
// the block was a fresh start at position 0 of the same name, and a new name is left with no part
// file.
TEST_F(BlockStoreTest, AnAbandonedBlockLeavesEverythingAsItWas) {
  TBlockStore store(Root.Path);
  StoreBlock(store, Bytes, 0);
  auto write = store.BeginBlock({"file.bin", std::ssize(Bytes), Block, Block, FilePath});
  write->Write({Bytes.data() + Block, 5000});
  write->Abandon();
  auto restart = store.BeginBlock({"file.bin", 40, 0, 40, "D:\\other\\file.bin"});
  restart->Write(Fresh);
  restart.reset();
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes.substr(0, Block));
  StoreBlock(store, Bytes, Block);
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes.substr(0, 2 * Block));

  auto first = store.BeginBlock({"other.bin", 10, 0, 10, "C:\\up\\other.bin"});
  first->Write({Bytes.data(), 4});
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(Root.Path / "other.bin.part"));
}

TEST_F(BlockStoreTest, AWriteRunningPastItsBlockIsRefused) {
  TBlockStore store(Root.Path);
  auto write = store.BeginBlock({"file.bin", std::ssize(Bytes), 0, 10, FilePath});
  write->Write({Bytes.data(), 8});
  EXPECT_THROW(write->Write({Bytes.data() + 8, 3}), TRefusal);
}

TEST_F(BlockStoreTest, APartFileLargerThanSizeIsRefusedWithItsHeldBytes) {
  // No size attribute, as on a root without extended attributes.
  WriteWholeFile(Root.Path / "file.bin.part", Bytes.substr(0, 10));
  TBlockStore store(Root.Path);
  try {
    auto write = store.BeginBlock({"file.bin", 8, 5, 1, FilePath});
    write->Write({Bytes.data(), 1});
    write->Finish();
    FAIL() << "the block was taken";
  } catch (const TRefusal& refusal) {
    EXPECT_STREQ(refusal.what(), "Size 8 is less than the 10 bytes held");
  }
}

// Several stores on one root stand for several server processes: each opens the part file on its
// own, so only the operating system's lock keeps their writes apart. Each block is sent by every
// store at once, in small pieces, as a re-send racing the original would be.
TEST_F(BlockStoreTest, StoresOnOneRootNeverInterleaveWritesToOneFile) {
  constexpr int Stores = 4;
  std::vector<std::unique_ptr<TBlockStore>> stores;
  for (int i = 0; i < Stores; ++i) {
    stores.push_back(std::make_unique<TBlockStore>(Root.Path));
  }
  StoreBlock(*stores[0], Bytes, 0);
  for (std::int64_t position = Block; position < std::ssize(Bytes); position += Block) {
    std::atomic<int> accepted{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < Stores; ++i) {
      senders.emplace_back([&, i] {
        try {
          StoreBlock(*stores[static_cast<std::size_t>(i)], Bytes, position, 1000);
          ++accepted;
        } catch (const TRefusal&) {
          // A sender that finds the file completed under it by another is refused; fine.
        }
      });
    }
    for (std::thread& sender : senders) {
      sender.join();
    }
    EXPECT_GE(accepted, 1);
  }
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin"), Bytes);
  EXPECT_FALSE(std::filesystem::exists(Root.Path / "file.bin.part"));
}

// The last block's write hands over the file's lock to its completion: a re-send of that block, or
// a fresh start, that arrives before the completion has run waits for it and then finds the file
// completed.
TEST_F(BlockStoreTest, RequestsDuringACompletionWaitForItAndSeeTheCompletedFile) {
  TBlockStore store(Root.Path);
  const auto WriteAllBlocks = [&] {
    for (std::int64_t position = 0; position < LastBlock(); position += Block) {
      StoreBlock(store, Bytes, position);
    }
    return WriteBlock(store, Bytes, LastBlock());
  };
  std::unique_ptr<TFileCompletion> completion = WriteAllBlocks();
  ASSERT_NE(completion, nullptr);
  std::unique_ptr<TFileCompletion> again;
  std::thread resend([&] { again = WriteBlock(store, Bytes, LastBlock()); });
  completion->Run();
  completion.reset();
  resend.join();
  EXPECT_EQ(again, nullptr);  // checked against the completed file, nothing written
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin"), Bytes);
  EXPECT_FALSE(std::filesystem::exists(Root.Path / "file.bin.part"));

  // A fresh start racing the completion of the same name keeps the completed file.
  completion = WriteAllBlocks();
  std::thread restart([&] { StartAfresh(store); });
  completion->Run();
  completion.reset();
  restart.join();
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin"), Bytes);
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Fresh);
}

// What a completed upload can leave behind under NAME.part: the part file whole (its server
// killed between the last reply and the rename), listed as completing until it is renamed, or a
// second name of the completed file, with or without its "Size" (a rename whose old name a
// replicated volume's heal brought back), listed as complete. Either is finished by the next
// request of the name, or by the next store on the root.
TEST_F(BlockStoreTest, APartFileHoldingItsWholeUploadIsCompletedNext) {
  const auto secondName = [&](bool keepSize) {
    return [this, keepSize](TBlockStore& store) {
      for (std::int64_t position = 0; position < std::ssize(Bytes); position += Block) {
        StoreBlock(store, Bytes, position);
      }
      const fs::path part = Root.Path / "file.bin.part";
      ASSERT_EQ(link((Root.Path / "file.bin").c_str(), part.c_str()), 0);
      const std::string size = std::to_string(Bytes.size());
      ASSERT_TRUE(!keepSize || setxattr(part.c_str(), "user.blockupload.size", size.data(),
                                        size.size(), 0) == 0);
    };
  };
  struct TLeftover {
    std::string Name;
    std::function<void(TBlockStore&)> Leave;
    TFileState Listed;
  };
  const std::vector<TLeftover> leftovers = {
      {.Name = "a whole part file",
       .Leave = [&](TBlockStore& store) { LeaveWholePart(store); },
       .Listed = TFileState::Completing},
      {.Name = "a second name of the completed file",
       .Leave = secondName(false),
       .Listed = TFileState::Complete},
      {.Name = "a second name keeping its Size",
       .Leave = secondName(true),
       .Listed = TFileState::Complete},
  };
  struct TCase {
    std::string Name;
    std::function<void(TBlockStore&)> Next;
    std::optional<std::string> Part;  // NAME.part afterwards
  };
  const std::vector<TCase> cases = {
      {"a store starting on the root",
       [&](TBlockStore&) { TBlockStore(Root.Path).CompleteFullParts(); }, std::nullopt},
      {"a re-send of the last block",
       [&](TBlockStore& store) { EXPECT_EQ(WriteBlock(store, Bytes, LastBlock()), nullptr); },
       std::nullopt},
      {"a fresh start", [&](TBlockStore& store) { StartAfresh(store); }, Fresh},
  };
  for (const TLeftover& leftover : leftovers) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(leftover.Name + ", then " + c.Name);
      fs::remove(Root.Path / "file.bin");
      fs::remove(Root.Path / "file.bin.part");
      TBlockStore store(Root.Path);
      leftover.Leave(store);
      const std::vector<TStoredFile> listed = store.ListFiles();
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].State, leftover.Listed);
      EXPECT_EQ(listed[0].Held, std::ssize(Bytes));
      c.Next(store);
      EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin"), Bytes);
      EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), c.Part);
    }
  }
}

// Only a completed file's second name is taken for one: a part file still short of its "Size"
// that has another name is no plain file, and nothing of it is touched.
TEST_F(BlockStoreTest, APartFileInProgressWithASecondNameIsRefused) {
  TBlockStore store(Root.Path);
  StoreBlock(store, Bytes, 0);
  const fs::path part = Root.Path / "file.bin.part";
  ASSERT_EQ(link(part.c_str(), (Root.Path / "file.bin").c_str()), 0);
  EXPECT_THROW(StoreBlock(store, Bytes, Block), TRefusal);
  EXPECT_EQ(ReadWholeFile(part), Bytes.substr(0, Block));
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin"), Bytes.substr(0, Block));
}

TEST_F(BlockStoreTest, TheListingShowsHeldBytesAndSize) {
  TBlockStore store(Root.Path);
  StoreBlock(store, Bytes, 0);
  const std::vector<TStoredFile> files = store.ListFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "file.bin");
  EXPECT_EQ(files[0].State, TFileState::InProgress);
  EXPECT_EQ(files[0].Held, Block);
  EXPECT_EQ(files[0].Size, std::ssize(Bytes));
}

// A block still in flight when the name is started afresh, by another path or by the same path
// with a changed file, is refused from then on, even where its position is the new upload's end,
// and takes back nothing of the new upload.
TEST_F(BlockStoreTest, ABlockInFlightIsRefusedOnceTheNameIsStartedAfresh) {
  struct TCase {
    std::string Name;
    std::string Path;  // of the upload that starts file.bin afresh
  };
  const std::vector<TCase> cases = {
      {.Name = "another path", .Path = "D:\\other\\file.bin"},
      {.Name = "the same path, its file changed", .Path = FilePath},
  };
  const std::string changed = PatternBytes(std::ssize(Bytes), 3);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBlockStore store(Root.Path);
    StoreBlock(store, Bytes, 0);
    auto second = store.BeginBlock({"file.bin", std::ssize(Bytes), Block, Block, FilePath});
    auto start = store.BeginBlock({"file.bin", std::ssize(changed), 0, Block, c.Path});
    start->Write({changed.data(), Block});
    EXPECT_EQ(start->Finish(), nullptr);
    second->Write({Bytes.data() + Block, Block});
    EXPECT_THROW(second->Finish(), TRefusal);
    second.reset();
    EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), changed.substr(0, Block));
  }
}

// Two starts of one name in flight at once: the first to end holds the name and the other is
// refused, whichever began first and whatever the file's size (a file of one block is completed
// by then), so that they never both go on into one file. A start that brings what the name holds
// already, from the same path (a re-send of the start that ended), stands and cuts nothing. A
// start that begins after another has ended takes the name over.
TEST_F(BlockStoreTest, OfTwoStartsInFlightTheFirstToEndHoldsTheName) {
  struct TLater {
    std::string Name;
    bool SameBytes;  // as the start that ends first
    std::string Path;
    bool Stands;
  };
  const std::vector<TLater> laters = {
      {.Name = "another upload", .SameBytes = false, .Path = FilePath, .Stands = false},
      {.Name = "the same bytes from another path",
       .SameBytes = true,
       .Path = "D:\\other\\file.bin",
       .Stands = false},
      {.Name = "a re-send of the start that ended",
       .SameBytes = true,
       .Path = FilePath,
       .Stands = true},
  };
  for (const std::int64_t size : {std::int64_t{5000}, std::ssize(Bytes)}) {
    for (const TLater& c : laters) {
      SCOPED_TRACE(c.Name + ", " + std::to_string(size) + " bytes");
      fs::remove(Root.Path / "file.bin");
      fs::remove(Root.Path / "file.bin.part");
      TBlockStore store(Root.Path);
      const std::string held = PatternBytes(size, 3);
      const std::string other = c.SameBytes ? held : PatternBytes(size, 4);
      const std::int64_t length = std::min(Block, size);
      auto later = store.BeginBlock({"file.bin", size, 0, length, c.Path});
      auto first = store.BeginBlock({"file.bin", size, 0, length, FilePath});
      first->Write({held.data(), static_cast<std::size_t>(length)});
      if (auto completion = first->Finish()) {
        completion->Run();
      }
      if (length < size) {
        StoreBlock(store, held, Block);  // the upload that holds the name goes on meanwhile
      }
      later->Write({other.data(), static_cast<std::size_t>(length)});
      if (c.Stands) {
        EXPECT_EQ(later->Finish(), nullptr);
      } else {
        EXPECT_THROW(later->Finish(), TRefusal);
      }
      later.reset();
      if (length < size) {
        EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), held.substr(0, 2 * Block));
        for (std::int64_t position = 2 * Block; position < size; position += Block) {
          StoreBlock(store, held, position);
        }
      }
      EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin"), held);
      EXPECT_FALSE(fs::exists(Root.Path / "file.bin.part"));

      StartAfresh(store);
      EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Fresh);
    }
  }
}

// An earlier attempt of a block has sent all of its bytes and lingers (its form's end never
// came) while its re-send is stored; the attempt has written nothing, so when it ends the re-sent
// block stays, and the upload goes on.
TEST_F(BlockStoreTest, AnAttemptThatNeverEndsItsRequestWritesNothing) {
  TBlockStore store(Root.Path);
  StoreBlock(store, Bytes, 0);
  auto lingering = store.BeginBlock({"file.bin", std::ssize(Bytes), Block, Block, FilePath});
  lingering->Write({Bytes.data() + Block, Block});
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes.substr(0, Block));
  StoreBlock(store, Bytes, Block);
  lingering->Abandon();
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes.substr(0, 2 * Block));
  for (std::int64_t position = 2 * Block; position < std::ssize(Bytes); position += Block) {
    StoreBlock(store, Bytes, position);
  }
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin"), Bytes);
}

// A block goes to the part file whole, when its request ends: an attempt that has sent part of
// its block, and lingers, leaves nothing in the file and holds up no other request of it. Its
// re-send is stored meanwhile; when the attempt goes on, its block is checked against the held
// bytes and taken. A re-send that differs from the held bytes in its last piece is refused and
// writes nothing, and so is a re-send of a completed file's last block that differs from it.
TEST_F(BlockStoreTest, ABlockInPiecesIsWrittenWholeWhenItsRequestEnds) {
  TBlockStore store(Root.Path);
  StoreBlock(store, Bytes, 0);
  auto lingering = store.BeginBlock({"file.bin", std::ssize(Bytes), Block, Block, FilePath});
  lingering->Write({Bytes.data() + Block, 5000});
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes.substr(0, Block));
  StoreBlock(store, Bytes, Block);
  lingering->Write({Bytes.data() + Block + 5000, Block - 5000});
  EXPECT_EQ(lingering->Finish(), nullptr);
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes.substr(0, 2 * Block));

  std::string changed = Bytes.substr(Block, Block);
  changed[Block - 1] ^= 1;
  auto resent = store.BeginBlock({"file.bin", std::ssize(Bytes), Block, Block, FilePath});
  resent->Write({changed.data(), 7000});
  resent->Write({changed.data() + 7000, Block - 7000});
  EXPECT_THROW(resent->Finish(), TRefusal);
  resent.reset();
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes.substr(0, 2 * Block));
  StoreBlock(store, Bytes, 2 * Block);

  // Two attempts of the last block in flight: the first completes the file, the second is checked
  // against the completed file.
  const std::int64_t last = LastBlock();
  const std::int64_t length = std::ssize(Bytes) - last;
  auto twin = store.BeginBlock({"file.bin", std::ssize(Bytes), last, length, FilePath});
  auto differing = store.BeginBlock({"file.bin", std::ssize(Bytes), last, length, FilePath});
  StoreBlock(store, Bytes, last);
  twin->Write({Bytes.data() + last, static_cast<std::size_t>(length)});
  EXPECT_EQ(twin->Finish(), nullptr);
  std::string wrong = Bytes.substr(static_cast<std::size_t>(last));
  wrong[0] ^= 1;
  differing->Write(wrong);
  EXPECT_THROW(differing->Finish(), TRefusal);
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin"), Bytes);
}

// Part files untouched for the age are removed, each under its lock, with a line; all else stays:
// a younger part file, one a request holds locked, one holding all of its upload (its completion
// is to run), a completed file, and a folder that takes a part file's name. The upload of a
// removed part file is refused as a gap at its next block and can start afresh.
TEST_F(BlockStoreTest, PartFilesUntouchedForTheAgeAreRemoved) {
  struct TCase {
    std::string Name;
    std::chrono::seconds Untouched;
    bool Locked = false;  // another open file holds its lock, as a request writing it does
    bool Whole = false;   // all of its "Size" held
    bool Complete = false;
    bool Removed;
  };
  using std::chrono::hours;
  using std::chrono::minutes;
  const std::vector<TCase> cases = {
      {.Name = "old.bin", .Untouched = hours(2), .Removed = true},
      {.Name = "just-past.bin", .Untouched = hours(1) + minutes(1), .Removed = true},
      {.Name = "young.bin", .Untouched = minutes(59), .Removed = false},
      {.Name = "locked.bin", .Untouched = hours(2), .Locked = true, .Removed = false},
      {.Name = "whole.bin", .Untouched = hours(2), .Whole = true, .Removed = false},
      {.Name = "done.bin", .Untouched = hours(2), .Complete = true, .Removed = false},
  };
  TBlockStore store(Root.Path);
  const std::string small = Bytes.substr(0, 2 * Block);
  std::vector<int> locks;
  for (const TCase& c : cases) {
    for (std::int64_t position = 0; position < (c.Whole || c.Complete ? 2 : 1) * Block;
         position += Block) {
      auto write = store.BeginBlock({c.Name, std::ssize(small), position, Block, "C:\\" + c.Name});
      write->Write({small.data() + position, Block});
      if (auto completion = write->Finish(); completion && c.Complete) {
        completion->Run();
      }
    }
    const fs::path file = Root.Path / (c.Complete ? c.Name : c.Name + ".part");
    fs::last_write_time(file, fs::file_time_type::clock::now() - c.Untouched);
    if (c.Locked) {
      locks.push_back(open(file.c_str(), O_RDWR | O_CLOEXEC));
      struct flock region {};
      region.l_type = F_WRLCK;
      ASSERT_EQ(fcntl(locks.back(), F_OFD_SETLK, &region), 0);
    }
  }
  fs::create_directory(Root.Path / "folder.bin.part");
  fs::last_write_time(Root.Path / "folder.bin.part", fs::file_time_type::clock::now() - hours(2));

  std::atomic<bool> stopping{true};
  EXPECT_TRUE(store.ExpireParts(hours(1), stopping).empty());
  EXPECT_TRUE(fs::exists(Root.Path / "old.bin.part"));
  stopping = false;
  const std::vector<std::string> lines = store.ExpireParts(hours(1), stopping);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string part = c.Name + ".part";
    EXPECT_EQ(fs::exists(Root.Path / (c.Complete ? c.Name : part)), !c.Removed);
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& text) {
      return text.starts_with("expired \"" + part + "\": untouched for ");
    });
    EXPECT_EQ(line != lines.end(), c.Removed);
    if (line != lines.end()) {
      EXPECT_TRUE(line->ends_with(" s, 102400 of 204800 bytes held")) << *line;
    }
  }
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(fs::is_directory(Root.Path / "folder.bin.part"));
  for (const int lock : locks) {
    close(lock);
  }

  auto next = store.BeginBlock({"old.bin", std::ssize(small), Block, Block, "C:\\old.bin"});
  next->Write({small.data() + Block, Block});
  EXPECT_THROW(next->Finish(), TRefusal);
  auto again = store.BeginBlock({"old.bin", std::ssize(small), 0, Block, "C:\\old.bin"});
  again->Write({small.data(), Block});
  EXPECT_EQ(again->Finish(), nullptr);
  EXPECT_EQ(ReadWholeFile(Root.Path / "old.bin.part"), small.substr(0, Block));
}

}  // namespace

TEST(StorageFailureTest, ALostPeerIsOutOfReachAFullStoreIsFullOthersAreFaults) {
  struct TCase {
    int Error;
    TStorageCause Cause;
  };
  const std::vector<TCase> cases = {{.Error = ENOTCONN, .Cause = TStorageCause::OutOfReach},
                                    {.Error = ECONNABORTED, .Cause = TStorageCause::OutOfReach},
                                    {.Error = EBADFD, .Cause = TStorageCause::OutOfReach},
                                    {.Error = ETIMEDOUT, .Cause = TStorageCause::OutOfReach},
                                    {.Error = ESTALE, .Cause = TStorageCause::OutOfReach},
                                    {.Error = EMFILE, .Cause = TStorageCause::OutOfReach},
                                    {.Error = ENOSPC, .Cause = TStorageCause::Full},
                                    {.Error = EDQUOT, .Cause = TStorageCause::Full},
                                    {.Error = EIO, .Cause = TStorageCause::Fault},
                                    {.Error = EROFS, .Cause = TStorageCause::Fault},
                                    {.Error = EACCES, .Cause = TStorageCause::Fault}};
  for (const TCase& c : cases) {
    errno = c.Error;
    try {
      ThrowStorageFailure("write");
    } catch (const TStorageFailure& failure) {
      EXPECT_EQ(failure.Cause, c.Cause) << failure.what();
      EXPECT_EQ(std::string(failure.what()), "write: " + std::string(std::strerror(c.Error)));
    }
  }
}
