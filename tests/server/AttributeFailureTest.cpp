// The store when the file system refuses to keep an extended attribute (a full disk, a quota, a
// peer of a network volume out of reach): the request fails as a storage failure and nothing of
// it stays behind, while an upload held before it is left as it was. fsetxattr is replaced for
// this program alone, so that the real store on real files meets the failure at the call that
// fails; fstatfs too, to tell the store that its root lies on a FUSE mount.

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BlockStore.h"
#include "RawClient.h"
#include "Refusal.h"
#include "TempFolder.h"
#include "UploadServer.h"

namespace {

// The attribute that fsetxattr refuses, with FailingError; none when null.
std::atomic<const char*> FailingAttribute{nullptr};
std::atomic<int> FailingError{ENOSPC};
// Whether fstatfs tells every folder's file system as FUSE's (a GlusterFS mount's type).
std::atomic<bool> OnFuseMount{false};

}  // namespace

extern "C" int fstatfs(int descriptor, struct statfs* system) noexcept {
  const int result = static_cast<int>(syscall(SYS_fstatfs, descriptor, system));
  if (result == 0 && OnFuseMount.load()) {
    system->f_type = 0x65735546;
  }
  return result;
}

extern "C" int fsetxattr(int descriptor, const char* name, const void* value, size_t size,
                         int flags) noexcept {
  const char* failing = FailingAttribute.load();
  if (failing != nullptr && std::strcmp(name, failing) == 0) {
    errno = FailingError.load();
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsetxattr, descriptor, name, value, size, flags));
}

namespace {

constexpr std::int64_t Block = 102400;
const std::string FilePath = "C:\\up\\file.bin";

class AttributeFailureTest : public testing::Test {
 protected:
  void TearDown() override {
    FailingAttribute = nullptr;
    FailingError = ENOSPC;
    OnFuseMount = false;
  }

  void StoreBlock(TBlockStore& store, std::int64_t position) const {
    auto write = store.BeginBlock({"file.bin", std::ssize(Bytes), position, Block, FilePath});
    write->Write({Bytes.data() + position, Block});
    EXPECT_EQ(write->Finish(), nullptr);
  }

  std::optional<std::string> Part() const { return ReadWholeFile(Root.Path / "file.bin.part"); }

  TTempFolder Root;
  const std::string Bytes = PatternBytes(3 * Block);
};

TEST_F(AttributeFailureTest, AFailedAttributeLeavesNothingOfItsRequest) {
  struct TCase {
    std::string Name;
    const char* Failing;
    bool Held;  // the first block of file.bin is stored before
    std::optional<std::string> Part;
  };
  const std::string first = Bytes.substr(0, Block);
  const std::vector<TCase> cases = {
      {.Name = "the size of a new upload",
       .Failing = "user.blockupload.size",
       .Held = false,
       .Part = std::nullopt},
      {.Name = "the owner of a new upload",
       .Failing = "user.blockupload.owner",
       .Held = false,
       .Part = std::nullopt},
      {.Name = "the owner of a fresh start over an upload in progress",
       .Failing = "user.blockupload.owner",
       .Held = true,
       .Part = first},
      {.Name = "the size of a fresh start over an upload in progress",
       .Failing = "user.blockupload.size",
       .Held = true,
       .Part = first},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Root.Path / "file.bin.part");
    TBlockStore store(Root.Path);
    if (c.Held) {
      StoreBlock(store, 0);
    }
    FailingAttribute = c.Failing;
    EXPECT_THROW(StoreBlock(store, 0), TStorageFailure);
    FailingAttribute = nullptr;
    EXPECT_EQ(Part(), c.Part);
    if (c.Part) {
      // The upload held before goes on.
      StoreBlock(store, Block);
      EXPECT_EQ(Part(), Bytes.substr(0, 2 * Block));
    }
  }
}

// A store out of reach (a network volume that lost a peer), a server out of descriptors or a full
// store (a disk or a quota) is answered 503 with the reason, which the client takes as "send it
// again"; any other storage failure 500, which ends the upload. An I/O error or a read-only store
// is out of reach on a network mount (a volume without a readable copy or below its quorum for
// the moment) and a fault on a local disk. Nothing is stored either way, and the same block goes
// through once the store is back.
TEST_F(AttributeFailureTest, AStoreOutOfReachOrFullAsksForTheBlockAgain) {
  struct TCase {
    int Error;
    bool OnNetwork;  // the root on a FUSE mount
    int Status;
    std::string Reply;
  };
  const std::string outOfReach = "storage out of reach, send the block again";
  const std::string full = "storage full, send the block again once space is freed";
  const std::vector<TCase> cases = {
      {.Error = ENOTCONN, .OnNetwork = true, .Status = 503, .Reply = outOfReach},
      {.Error = ESTALE, .OnNetwork = true, .Status = 503, .Reply = outOfReach},
      {.Error = EIO, .OnNetwork = true, .Status = 503, .Reply = outOfReach},
      {.Error = EROFS, .OnNetwork = true, .Status = 503, .Reply = outOfReach},
      {.Error = EACCES, .OnNetwork = true, .Status = 500, .Reply = "storage failure"},
      {.Error = EMFILE, .OnNetwork = false, .Status = 503, .Reply = outOfReach},
      {.Error = ENFILE, .OnNetwork = false, .Status = 503, .Reply = outOfReach},
      {.Error = ENOSPC, .OnNetwork = false, .Status = 503, .Reply = full},
      {.Error = EDQUOT, .OnNetwork = true, .Status = 503, .Reply = full},
      {.Error = EIO, .OnNetwork = false, .Status = 500, .Reply = "storage failure"},
      {.Error = EROFS, .OnNetwork = false, .Status = 500, .Reply = "storage failure"},
  };
  const std::string block = Bytes.substr(0, Block);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(std::strerror(c.Error)) + (c.OnNetwork ? " on FUSE" : " on disk"));
    OnFuseMount = c.OnNetwork;
    TServerOptions options;
    options.Root = Root.Path;
    options.LogLine = [](const std::string&) {};
    const TUploadServer server(options);
    FailingAttribute = "user.blockupload.owner";
    FailingError = c.Error;
    const TRawReply failed = PostBlock(server.Port(), FilePath, std::ssize(Bytes), 0, block);
    EXPECT_EQ(failed.Status, c.Status);
    EXPECT_EQ(failed.Body, c.Reply);
    EXPECT_EQ(Part(), std::nullopt);
    FailingAttribute = nullptr;
    const TRawReply again = PostBlock(server.Port(), FilePath, std::ssize(Bytes), 0, block);
    EXPECT_EQ(again.Status, 200);
    EXPECT_EQ(again.Body, "0");
    EXPECT_EQ(Part(), block);
    std::filesystem::remove(Root.Path / "file.bin.part");
  }
}

}  // namespace
