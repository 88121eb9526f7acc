// The health check when the store fails or stalls: /health answers the store probe's last result
// at once, 503 with the reason while the store fails, "ok" again once it works. fsync of the
// probe's files is replaced for this program alone, to fail (as a dead network mount does) or to
// hang (as a stalled one does) at the call that fails; the uploads' own files are left alone but
// for those named "stalled-...", whose writes (pwrite) hang until the test lets them go, holding
// the daemon's threads as a stalled mount does.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RawClient.h"
#include "ServerLog.h"
#include "TempFolder.h"
#include "UploadServer.h"

namespace {

enum class TProbeFlush { Works, Fails, Hangs };
std::atomic<TProbeFlush> ProbeFlush{TProbeFlush::Works};
std::atomic<int> HangingFlushes{0};
std::mutex HangGuard;
std::condition_variable HangEnded;

std::atomic<bool> WritesHang{false};
std::atomic<int> HangingWrites{0};

bool PathHolds(int descriptor, std::string_view text) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  return length > 0 && std::string_view(path, static_cast<std::size_t>(length)).find(text) !=
                           std::string_view::npos;
}

bool IsProbeFile(int descriptor) {
  return PathHolds(descriptor, "/.store-probe.part.part/");
}

}  // namespace

extern "C" ssize_t pwrite(int descriptor, const void* bytes, size_t length, off_t offset) {
  if (WritesHang.load() && PathHolds(descriptor, "/stalled-")) {
    ++HangingWrites;
    std::unique_lock lock(HangGuard);
    HangEnded.wait(lock, [] { return !WritesHang.load(); });
    --HangingWrites;
  }
  return static_cast<ssize_t>(syscall(SYS_pwrite64, descriptor, bytes, length, offset));
}

extern "C" int fsync(int descriptor) {
  if (ProbeFlush.load() != TProbeFlush::Works && IsProbeFile(descriptor)) {
    if (ProbeFlush.load() == TProbeFlush::Fails) {
      errno = ENOTCONN;
      return -1;
    }
    ++HangingFlushes;
    std::unique_lock lock(HangGuard);
    HangEnded.wait(lock, [] { return ProbeFlush.load() != TProbeFlush::Hangs; });
    --HangingFlushes;
  }
  return static_cast<int>(syscall(SYS_fsync, descriptor));
}

namespace {

namespace fs = std::filesystem;

class StoreProbeTest : public testing::Test {
 protected:
  void SetUp() override { StartServer(); }
  void TearDown() override {
    SetFlush(TProbeFlush::Works);
    ReleaseWrites();
    Server.reset();
  }

  void StartServer(std::optional<std::uint16_t> healthPort = std::nullopt) {
    Server.reset();
    TServerOptions options;
    options.Root = Root.Path;
    options.Threads = 2;
    options.LogLine = Log.Sink();
    options.HealthPort = healthPort;
    Server = std::make_unique<TUploadServer>(options);
  }

  static void ReleaseWrites() {
    {
      std::lock_guard lock(HangGuard);
      WritesHang = false;
    }
    HangEnded.notify_all();
  }

  static void SetFlush(TProbeFlush flush) {
    {
      std::lock_guard lock(HangGuard);
      ProbeFlush = flush;
    }
    HangEnded.notify_all();
  }

  TRawReply Health() { return SendRaw(Server->Port(), "GET /health HTTP/1.0\r\n\r\n"); }

  bool Logged(const std::string& text) const { return Log.Holds(text); }

  std::string LogText() const { return Log.Text(); }

  TTempFolder Root;
  TServerLog Log;
  std::unique_ptr<TUploadServer> Server;
};

TEST_F(StoreProbeTest, TheHealthCheckAnswersTheStoresState) {
  struct TCase {
    std::string Name;
    TProbeFlush Flush;
    std::string Reason;  // the start of what /health says while the store fails
  };
  const std::vector<TCase> cases = {
      {.Name = "a dead mount",
       .Flush = TProbeFlush::Fails,
       .Reason = "store failing: flush the probe file: Transport endpoint is not connected"},
      {.Name = "a stalled store",
       .Flush = TProbeFlush::Hangs,
       .Reason = "store failing: the store has not answered a probe for "},
  };
  const TRawReply working = Health();
  EXPECT_EQ(working.Status, 200);
  EXPECT_EQ(working.Body, "ok\n");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetFlush(c.Flush);
    TRawReply failing;
    EXPECT_TRUE(HoldsSoon([&] {
      failing = Health();
      return failing.Status == 503;
    })) << failing.Status;
    EXPECT_TRUE(failing.Body.starts_with(c.Reason)) << failing.Body;
    EXPECT_TRUE(Logged(c.Reason)) << LogText();
    // The metrics say so too.
    const std::string metrics = SendRaw(Server->Port(), "GET /metrics HTTP/1.0\r\n\r\n").Body;
    EXPECT_NE(metrics.find("\nblockupload_store_working 0\n"), std::string::npos) << metrics;
    if (c.Flush == TProbeFlush::Hangs) {
      // Both answered while the probe is still stuck in the store.
      EXPECT_EQ(HangingFlushes.load(), 1);
    }
    // Blocks go on meanwhile where the store takes them: only the probe's files fail here.
    EXPECT_EQ(PostBlock(Server->Port(), "C:\\up\\" + std::to_string(static_cast<int>(c.Flush)), 5,
                        0, "hello")
                  .Body,
              "0");
    SetFlush(TProbeFlush::Works);
    TRawReply again;
    EXPECT_TRUE(HoldsSoon([&] {
      again = Health();
      return again.Status == 200;
    })) << again.Body;
    EXPECT_EQ(again.Body, "ok\n");
    EXPECT_TRUE(HoldsSoon([&] { return Logged("store working again"); })) << LogText();
    Log.Clear();
  }
}

// Store calls that hang hold every thread of the main port, and with them every connection they
// poll, its checks included; the health port's thread calls no store, so its checks still tell
// the probe's result: "ok" while the probe works, 503 once it stalls too.
TEST_F(StoreProbeTest, TheHealthPortAnswersWhileStalledCallsHoldEveryThread) {
  StartServer(0);
  const std::uint16_t healthPort = Server->HealthPort().value();
  WritesHang = true;
  // More requests than threads: each thread takes some, and the first it reads hangs it.
  constexpr int Requests = 8;
  std::vector<std::string> replies(Requests);
  std::vector<std::thread> posts;
  for (int i = 0; i < Requests; ++i) {
    posts.emplace_back([&, i] {
      replies[i] =
          PostBlock(Server->Port(), "C:\\up\\stalled-" + std::to_string(i), 5, 0, "hello").Body;
    });
  }
  EXPECT_TRUE(HoldsSoon([] { return HangingWrites.load() == 2; })) << HangingWrites.load();
  // The main port's checks wait behind the stalled calls.
  EXPECT_EQ(SendRaw(Server->Port(), "GET /health HTTP/1.0\r\n\r\n", std::chrono::milliseconds(300))
                .Status,
            -1);
  const TRawReply health = SendRaw(healthPort, "GET /health HTTP/1.0\r\n\r\n");
  EXPECT_EQ(health.Status, 200);
  EXPECT_EQ(health.Body, "ok\n");
  const std::string metrics = SendRaw(healthPort, "GET /metrics HTTP/1.0\r\n\r\n").Body;
  EXPECT_NE(metrics.find("\nblockupload_store_working 1\n"), std::string::npos) << metrics;
  SetFlush(TProbeFlush::Hangs);
  TRawReply failing;
  EXPECT_TRUE(HoldsSoon([&] {
    failing = SendRaw(healthPort, "GET /health HTTP/1.0\r\n\r\n");
    return failing.Status == 503;
  })) << failing.Status;
  EXPECT_TRUE(failing.Body.starts_with("store failing: the store has not answered a probe for "))
      << failing.Body;
  SetFlush(TProbeFlush::Works);
  ReleaseWrites();
  for (std::thread& post : posts) {
    post.join();
  }
  for (const std::string& reply : replies) {
    EXPECT_EQ(reply, "0");
  }
  EXPECT_TRUE(HoldsSoon([&] { return Health().Status == 200; }));
}

// The probe's folder lies under the root, where no upload can take its name or make it a part
// file, and no listing shows it.
TEST_F(StoreProbeTest, TheProbesFolderIsNoUploadsAndIsListedNowhere) {
  ASSERT_TRUE(fs::is_directory(Root.Path / ".store-probe.part.part"));
  for (const char* path : {"C:\\up\\.store-probe.part.part", "C:\\up\\.store-probe.part"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(PostBlock(Server->Port(), path, 5, 0, "hello").Body.starts_with("refused: "));
  }
  const TRawReply page = SendRaw(Server->Port(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(page.Body.find("No files yet."), std::string::npos) << page.Body;
  Server.reset();
  SetUp();
  EXPECT_EQ(LogText().find("store-probe"), std::string::npos) << LogText();
  EXPECT_EQ(Health().Body, "ok\n");
}

}  // namespace
