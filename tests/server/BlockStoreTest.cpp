#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BlockStore.h"
#include "Refusal.h"
#include "TempFolder.h"

namespace {

constexpr std::int64_t Block = 102400;

class BlockStoreTest : public testing::Test {
 protected:
  // Stores the block at `position` of `bytes` in pieces of `piece` bytes.
  static void StoreBlock(TBlockStore& store, const std::string& bytes, std::int64_t position,
                         std::size_t piece = 16384) {
    const std::int64_t length = std::min<std::int64_t>(Block, std::ssize(bytes) - position);
    auto write = store.BeginBlock({"file.bin", std::ssize(bytes), position, length});
    for (std::int64_t done = 0; done < length;) {
      const auto size = static_cast<std::size_t>(std::min<std::int64_t>(piece, length - done));
      write->Write({bytes.data() + position + done, size});
      done += static_cast<std::int64_t>(size);
    }
    write->Finish();
  }

  TTempFolder Root;
  const std::string Bytes = PatternBytes(3 * Block + 17);
};

TEST_F(BlockStoreTest, AnAbandonedBlockTakesBackWhatItAppended) {
  TBlockStore store(Root.Path);
  StoreBlock(store, Bytes, 0);
  auto write = store.BeginBlock({"file.bin", std::ssize(Bytes), Block, Block});
  write->Write({Bytes.data() + Block, 5000});
  write->Abandon();
  EXPECT_EQ(ReadWholeFile(Root.Path / "file.bin.part"), Bytes.substr(0, Block));

  // An abandoned first block leaves no part file behind.
  auto first = store.BeginBlock({"other.bin", 10, 0, 10});
  first->Write({Bytes.data(), 4});
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(Root.Path / "other.bin.part"));
}

TEST_F(BlockStoreTest, AWriteRunningPastItsBlockIsRefused) {
  TBlockStore store(Root.Path);
  auto write = store.BeginBlock({"file.bin", std::ssize(Bytes), 0, 10});
  write->Write({Bytes.data(), 8});
  EXPECT_THROW(write->Write({Bytes.data() + 8, 3}), TRefusal);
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

TEST_F(BlockStoreTest, TheListingShowsHeldBytesAndSize) {
  TBlockStore store(Root.Path);
  StoreBlock(store, Bytes, 0);
  const std::vector<TStoredFile> files = store.ListFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "file.bin");
  EXPECT_FALSE(files[0].Complete);
  EXPECT_EQ(files[0].Held, Block);
  EXPECT_EQ(files[0].Size, std::ssize(Bytes));
}

}  // namespace
