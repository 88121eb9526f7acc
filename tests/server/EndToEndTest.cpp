// Tests of whole uploads by the engine to the server program as built.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AlternatingProxy.h"
#include "CompletedFile.h"
#include "JoinedLink.h"
#include "LogLines.h"
#include "LoopbackListener.h"
#include "RawClient.h"
#include "ServerProcess.h"
#include "TempFolder.h"
#include "TlsServer.h"
#include "Unit2.h"
#include "UploadServer.h"

namespace {

namespace fs = std::filesystem;

constexpr auto Bound = std::chrono::seconds(60);
// Server programs of the tests run on two threads: several run at once on a shared machine.
constexpr unsigned ServerThreads = 2;

// The worker's lines, and a wait for a line count.
class TLinesReport : public TUploadReport {
 public:
  void AppendLog(const std::string& line) override {
    std::lock_guard lock(Guard);
    Lines.push_back(line);
    Changed.notify_all();
  }
  void SetButtonState(TButtonState) override {}

  // Waits until `line` has appeared `count` times in all.
  bool WaitFor(const std::string& line, std::size_t count = 1) {
    std::unique_lock lock(Guard);
    return Changed.wait_for(lock, Bound, [&] { return Count(line) >= count; });
  }
  // Waits until `count` lines begin with `start`.
  bool WaitForStart(const std::string& start, std::size_t count) {
    std::unique_lock lock(Guard);
    return Changed.wait_for(lock, Bound, [&] {
      return static_cast<std::size_t>(std::count_if(Lines.begin(), Lines.end(), [&](auto& l) {
               return l.starts_with(start);
             })) >= count;
    });
  }
  std::size_t Count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(Lines.begin(), Lines.end(), line));
  }

 private:
  std::mutex Guard;
  std::condition_variable Changed;
  std::vector<std::string> Lines;
};

// Runs `before` (if any) and answers Yes; counts the questions.
class TYesPrompt : public TRetryPrompt {
 public:
  bool AskToSendAgain(const std::string&) override {
    ++Asked;
    if (Before) {
      Before();
    }
    return true;
  }
  std::function<void()> Before;
  std::atomic<int> Asked{0};
};

class EndToEndTest : public testing::Test {
 protected:
  // Before any thread: the private CA becomes the process's trust store, for the https test.
  static void SetUpTestSuite() { TTestCertificates::Get(); }
  void SetUp() override { ResumeOffset = 0; }
  void TearDown() override { ResumeOffset = 0; }

  TServerOptions Options() {
    TServerOptions options;
    options.Root = Root.Path;
    options.Threads = 2;
    options.LogLine = [](const std::string&) {};
    return options;
  }

  fs::path WriteLocal(const std::string& name, const std::string& bytes) {
    const fs::path path = Local.Path / fs::path(name);
    WriteWholeFile(path, bytes);
    return path;
  }

  std::shared_ptr<TUploadFile> Start(const std::string& address, const fs::path& path,
                                     std::shared_ptr<TUploadFile> previous = {}) {
    auto worker = std::make_shared<TUploadFile>(address, path, JoinedLink(Report, Prompt),
                                                std::move(previous));
    worker->Start();
    return worker;
  }

  TTempFolder Local;
  TTempFolder Root;
  TLinesReport Report;
  TYesPrompt Prompt;
};

TEST_F(EndToEndTest, FilesArriveIdentical) {
  TUploadServer server(Options());
  struct TCase {
    std::string Name;
    std::int64_t Size;
  };
  const std::vector<TCase> cases = {{"one.bin", 1},
                                    {"block.bin", 102400},
                                    {"block-and-one.bin", 102401},
                                    {"several.bin", 3 * 1024 * 1024 + 12345},
                                    {"上传 测试%20.bin", 250000}};
  std::size_t done = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = PatternBytes(c.Size, static_cast<std::uint64_t>(c.Size));
    auto worker = Start(server.Address(), WriteLocal(c.Name, bytes));
    worker->WaitForEnd();
    ASSERT_TRUE(Report.WaitFor(Succeeded, ++done));
    EXPECT_EQ(ReadCompletedFile(Root.Path, c.Name), bytes);
    ResumeOffset = 0;
  }
  // An empty file is uploaded without a single request: the server never hears of it.
  auto worker = Start(server.Address(), WriteLocal("empty.bin", ""));
  worker->WaitForEnd();
  EXPECT_TRUE(Report.WaitFor(Succeeded, ++done));
  EXPECT_FALSE(fs::exists(Root.Path / "empty.bin"));
  EXPECT_EQ(Prompt.Asked, 0);
}

TEST_F(EndToEndTest, PausedAndContinuedSeveralTimesArrivesIdentical) {
  TUploadServer server(Options());
  const std::string bytes = PatternBytes(2 * 1024 * 1024 + 99);
  const fs::path path = WriteLocal("paused.bin", bytes);
  std::shared_ptr<TUploadFile> worker;
  for (std::size_t pauses = 1; pauses <= 3; ++pauses) {
    worker = Start(server.Address(), path, worker);
    ASSERT_TRUE(Report.WaitForStart(ProgressStart, 2 * pauses));
    worker->RequestPause();
    ASSERT_TRUE(Report.WaitFor(Paused, pauses));
  }
  worker = Start(server.Address(), path, worker);
  worker->WaitForEnd();
  ASSERT_TRUE(Report.WaitFor(Succeeded));
  EXPECT_EQ(ReadCompletedFile(Root.Path, "paused.bin"), bytes);
}

// Over https, the server's TLS and the engine's meet: a file paused and continued arrives
// identical, the server presenting its certificate with an intermediate and the address naming
// the server by its IP address.
TEST_F(EndToEndTest, OverHttpsPausedAndContinuedArrivesIdentical) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  TServerOptions options = Options();
  options.Tls = TTlsFiles{certificates.Certificate("chained-chain"), certificates.Key("chained")};
  TUploadServer server(std::move(options));
  ASSERT_TRUE(server.Address().starts_with("https://127.0.0.1:"));
  const std::string bytes = PatternBytes(1024 * 1024 + 4321, 5);
  const fs::path path = WriteLocal("secure.bin", bytes);

  auto worker = Start(server.Address(), path);
  ASSERT_TRUE(Report.WaitForStart(ProgressStart, 2));
  worker->RequestPause();
  ASSERT_TRUE(Report.WaitFor(Paused));
  worker = Start(server.Address(), path, worker);
  worker->WaitForEnd();
  ASSERT_TRUE(Report.WaitFor(Succeeded));
  EXPECT_EQ(ReadCompletedFile(Root.Path, "secure.bin"), bytes);
  EXPECT_EQ(Prompt.Asked, 0);
}

TEST_F(EndToEndTest, CancelledThenStartedAfreshArrivesIdentical) {
  TUploadServer server(Options());
  const std::string bytes = PatternBytes(1024 * 1024 + 7);
  const fs::path path = WriteLocal("cancelled.bin", bytes);
  auto worker = Start(server.Address(), path);
  ASSERT_TRUE(Report.WaitForStart(ProgressStart, 2));
  worker->RequestCancel();
  ASSERT_TRUE(Report.WaitFor(Cancelled));
  worker = Start(server.Address(), path, worker);
  worker->WaitForEnd();
  ASSERT_TRUE(Report.WaitFor(Succeeded));
  EXPECT_EQ(ReadCompletedFile(Root.Path, "cancelled.bin"), bytes);
}

TEST_F(EndToEndTest, AServerKilledAndRestartedCompletesTheUploadAfterYes) {
  // The first question waits until the test has restarted the server on its own thread: a server
  // process dies with the thread that started it, and the worker's thread ends with the upload.
  auto server = std::make_unique<TServerProcess>(SERVER_PROGRAM, Root.Path,
                                                 TServerStart{.Threads = ServerThreads});
  const std::uint16_t port = server->Port();
  const std::string address = server->Address();
  const std::string bytes = PatternBytes(3 * 1024 * 1024 + 5);
  const fs::path path = WriteLocal("killed.bin", bytes);
  std::promise<void> asked;
  std::promise<void> restarted;
  std::shared_future<void> restartedFuture = restarted.get_future().share();
  std::once_flag firstQuestion;
  Prompt.Before = [&] {
    std::call_once(firstQuestion, [&] { asked.set_value(); });
    restartedFuture.wait();
  };
  auto worker = Start(address, path);
  ASSERT_TRUE(Report.WaitForStart(ProgressStart, 5));
  server->Kill();
  ASSERT_EQ(asked.get_future().wait_for(Bound), std::future_status::ready);
  server = std::make_unique<TServerProcess>(SERVER_PROGRAM, Root.Path,
                                            TServerStart{.Port = port, .Threads = ServerThreads});
  restarted.set_value();
  worker->WaitForEnd();
  ASSERT_TRUE(Report.WaitFor(Succeeded));
  EXPECT_GE(Prompt.Asked, 1);
  EXPECT_EQ(ReadCompletedFile(Root.Path, "killed.bin"), bytes);
}

TEST_F(EndToEndTest, TwoServerProcessesOnOneRootTakingAlternateBlocks) {
  TServerProcess first(SERVER_PROGRAM, Root.Path, {.Threads = ServerThreads});
  TServerProcess second(SERVER_PROGRAM, Root.Path, {.Threads = ServerThreads});
  TAlternatingProxy proxy(first.Port(), second.Port());
  const std::string bytes = PatternBytes(1024 * 1024 + 3);
  auto worker = Start(proxy.Address(), WriteLocal("alternate.bin", bytes));
  worker->WaitForEnd();
  ASSERT_TRUE(Report.WaitFor(Succeeded));
  EXPECT_EQ(ReadCompletedFile(Root.Path, "alternate.bin"), bytes);
  EXPECT_EQ(Prompt.Asked, 0);
}

// A server whose descriptor limit cannot hold --max-connections says so and lowers its cap, and
// then serves every one of many blocks whose requests all arrive at once: past the cap they wait
// for a connection to close rather than fail for want of a descriptor.
TEST_F(EndToEndTest, AServerShortOfDescriptorsLowersItsCapAndServesEveryBlock) {
  constexpr rlim_t Descriptors = 128;
  constexpr int Clients = 100;
  const fs::path log = Local.Path / "server.log";
  const TServerProcess server(SERVER_PROGRAM, Root.Path,
                              {.Threads = 2,
                               .Options = {"--max-connections", "1000"},
                               .Descriptors = Descriptors,
                               .Log = log});
  const std::string boundary(FormBoundary);
  const std::string type = "multipart/form-data; boundary=" + boundary;
  const std::string block = PatternBytes(3000);
  // Each request holds back its last bytes until every connection is open, so every accepted one
  // holds its part file open meanwhile.
  constexpr std::size_t HeldBack = 100;
  std::vector<int> sockets;
  std::vector<std::string> requests;
  for (int i = 0; i < Clients; ++i) {
    requests.push_back(PostRequest(
        BlockForm(boundary, "/c/many" + std::to_string(i) + ".bin", 3000, 0, 3000, block), type));
    sockets.push_back(ConnectToLoopback(server.Port()));
    ASSERT_NE(sockets.back(), -1);
    SendAll(sockets.back(),
            std::string_view(requests.back()).substr(0, requests.back().size() - HeldBack));
  }
  for (int i = 0; i < Clients; ++i) {
    SendAll(sockets[static_cast<std::size_t>(i)],
            std::string_view(requests[static_cast<std::size_t>(i)])
                .substr(requests[static_cast<std::size_t>(i)].size() - HeldBack));
  }
  for (int i = 0; i < Clients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    const TRawReply reply = ReadReply(sockets[static_cast<std::size_t>(i)]);
    close(sockets[static_cast<std::size_t>(i)]);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "0");
  }
  for (int i = 0; i < Clients; ++i) {
    EXPECT_EQ(ReadCompletedFile(Root.Path, "many" + std::to_string(i) + ".bin"), block);
  }
  const std::string logged = ReadWholeFile(log).value_or("");
  EXPECT_NE(logged.find("the limit of 128 open files holds 28 connections (2 each and 72 more): "
                        "--max-connections lowered from 1000 to 28\n"),
            std::string::npos)
      << logged;
}

}  // namespace
