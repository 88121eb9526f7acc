// The server when the completion of a whole part file fails for a while (a flush or a rename that
// the file system refuses): the completion is tried again, with a growing pause, until it
// succeeds, and the status page lists the file as completing, never as complete before its rename;
// the server's stop ends the retries at once. fsync and renameat are replaced for this program
// alone, so that the real store on real files meets the failure at the call that fails.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RawClient.h"
#include "ServerLog.h"
#include "TempFolder.h"
#include "UploadServer.h"

namespace {

// The call that fails with EIO; none with None.
enum class TFailing { None, FileFlush, Rename, FolderFlush };
std::atomic<TFailing> Failing{TFailing::None};

}  // namespace

extern "C" int fsync(int descriptor) {
  const TFailing failing = Failing.load();
  if (failing == TFailing::FileFlush || failing == TFailing::FolderFlush) {
    struct stat status {};
    if (fstat(descriptor, &status) == 0 &&
        S_ISDIR(status.st_mode) == (failing == TFailing::FolderFlush)) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<int>(syscall(SYS_fsync, descriptor));
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
  if (Failing.load() == TFailing::Rename) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t Block = 102400;
const std::string FileBytes = PatternBytes(Block + 47600);

class CompletionFailureTest : public testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void TearDown() override { Failing = TFailing::None; }

  void StartServer() {
    Server.reset();
    TServerOptions options;
    options.Root = Root.Path;
    options.Threads = 2;
    options.LogLine = Log.Sink();
    Server = std::make_unique<TUploadServer>(options);
  }

  // Sends both blocks of FileBytes as `name`; each is answered "0".
  void Upload(const std::string& name) {
    for (std::int64_t position = 0; position < std::ssize(FileBytes); position += Block) {
      const std::string block = FileBytes.substr(static_cast<std::size_t>(position), Block);
      EXPECT_EQ(
          PostBlock(Server->Port(), "C:\\up\\" + name, std::ssize(FileBytes), position, block).Body,
          "0");
    }
  }

  std::string Page() { return SendRaw(Server->Port(), "GET / HTTP/1.0\r\n\r\n").Body; }
  std::string Metrics() { return SendRaw(Server->Port(), "GET /metrics HTTP/1.0\r\n\r\n").Body; }

  bool Logged(const std::string& text) const { return Log.Holds(text); }

  std::string LogText() const { return Log.Text(); }

  TTempFolder Root;
  TServerLog Log;
  std::unique_ptr<TUploadServer> Server;
};

TEST_F(CompletionFailureTest, AFailedCompletionIsTriedAgainUntilTheFileIsComplete) {
  struct TCase {
    std::string Name;
    TFailing Failing;
    bool Renamed;  // before the failing call
  };
  const std::vector<TCase> cases = {
      {.Name = "the part file's flush", .Failing = TFailing::FileFlush, .Renamed = false},
      {.Name = "the rename", .Failing = TFailing::Rename, .Renamed = false},
      {.Name = "the folder's flush", .Failing = TFailing::FolderFlush, .Renamed = true},
  };
  const std::string size = std::to_string(FileBytes.size());
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "failing" + std::to_string(index++) + ".bin";
    const fs::path completed = Root.Path / name;
    const std::string failure = "cannot complete \"" + name + "\" (attempt ";
    Failing = c.Failing;
    Upload(name);
    // Three failed runs, each logged with a pause twice the one before.
    ASSERT_TRUE(HoldsSoon([&] { return Logged(failure + "3), trying again in 0.4 s: "); }))
        << LogText();
    EXPECT_TRUE(Logged(failure + "1), trying again in 0.1 s: ")) << LogText();
    EXPECT_TRUE(Logged(failure + "2), trying again in 0.2 s: ")) << LogText();
    // Between its runs the completion counts as failed.
    EXPECT_TRUE(HoldsSoon([&] {
      return Metrics().find("\nblockupload_completions_failed 1\n") != std::string::npos;
    }));
    const std::string page = Page();
    if (c.Renamed) {
      EXPECT_NE(page.find("<td>" + name + "</td><td>complete, " + size + " bytes</td>"),
                std::string::npos)
          << page;
    } else {
      EXPECT_NE(page.find("<td>" + name + "</td><td>completing, " + size + " bytes</td>"),
                std::string::npos)
          << page;
      EXPECT_EQ(page.find("<td>" + name + "</td><td>complete, "), std::string::npos) << page;
      EXPECT_FALSE(fs::exists(completed));
      EXPECT_EQ(ReadWholeFile(Root.Path / (name + ".part")), FileBytes);
    }

    Failing = TFailing::None;
    EXPECT_TRUE(HoldsSoon([&] { return Logged("completed \"" + name + "\" at attempt "); }))
        << LogText();
    EXPECT_EQ(ReadWholeFile(completed), FileBytes);
    EXPECT_FALSE(fs::exists(Root.Path / (name + ".part")));
    // The completion's last step: the size attribute marks a file still to be completed.
    EXPECT_EQ(getxattr(completed.c_str(), "user.blockupload.size", nullptr, 0), -1);
    EXPECT_NE(Page().find("<td>" + name + "</td><td>complete, " + size + " bytes</td>"),
              std::string::npos);
    EXPECT_TRUE(HoldsSoon([&] {
      return Metrics().find("\nblockupload_completions_failed 0\n") != std::string::npos;
    }));
  }
}

// A completion that keeps failing holds up no stop: the part file stays whole, and the next start
// on the root completes it.
TEST_F(CompletionFailureTest, TheStopEndsTheRetries) {
  Failing = TFailing::Rename;
  Upload("left.bin");
  ASSERT_TRUE(HoldsSoon([&] { return Logged("cannot complete \"left.bin\" (attempt 2)"); }))
      << LogText();
  Server.reset();
  EXPECT_TRUE(Logged("\"left.bin\" stays whole, not completed")) << LogText();
  EXPECT_EQ(ReadWholeFile(Root.Path / "left.bin.part"), FileBytes);
  EXPECT_FALSE(fs::exists(Root.Path / "left.bin"));

  Failing = TFailing::None;
  StartServer();
  EXPECT_EQ(ReadWholeFile(Root.Path / "left.bin"), FileBytes);
  EXPECT_FALSE(fs::exists(Root.Path / "left.bin.part"));
  EXPECT_TRUE(Logged("completed \"left.bin\", left whole by an earlier run")) << LogText();
}

}  // namespace
