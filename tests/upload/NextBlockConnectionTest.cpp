// The next block's connection for a server that closes its connections (KeptConnectionTest has
// the servers that keep them), opened as soon as the current block's request has been written
// whole: only when another block follows, nothing sent on it before the pause has ended, closed
// unused on a stop, a refusal and a failed exchange, and taken by the next block's first attempt
// alone.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "AddressedPost.h"
#include "BodySource.h"
#include "ByteText.h"
#include "DrainServer.h"
#include "ExchangeFailure.h"
#include "JoinedLink.h"
#include "KeepingServer.h"
#include "LogLines.h"
#include "LoopbackListener.h"
#include "NextBlockConnection.h"
#include "PatternFile.h"
#include "ScriptedPrompt.h"
#include "ScriptedServer.h"
#include "TempFolder.h"
#include "Unit2.h"

namespace {

using namespace std::chrono_literals;

constexpr auto Bound = 30s;
constexpr std::int64_t ThreeBlocks = 2 * BlockSize + 100;
const TExchangeTimeouts TestTimeouts{10s, 10s, 200ms};

std::string Post(const std::string& address, TConnectionSource& connections) {
  // A tiny form body that the scripted server reads whole.
  TStringBody body("--B--\r\n", "multipart/form-data; boundary=B");
  try {
    return PostForm(address, body, TestTimeouts, connections);
  } catch (const TExchangeFailure& failure) {
    return "fails with " + std::to_string(failure.StatusCode());
  }
}

// Lets the run go on after each line; can ask for a pause on the worker's own thread right after
// a given progress line, that is before the pause after that block begins.
class TPausingReport final : public TUploadReport {
 public:
  void AppendLog(const std::string& line) override {
    std::lock_guard lock(Guard);
    Lines.push_back(line);
    if (PauseWorker && Lines.size() == PauseAtLine) {
      PauseWorker->RequestPause();
    }
  }
  void SetButtonState(TButtonState) override {}

  std::vector<std::string> Logged() {
    std::lock_guard lock(Guard);
    return Lines;
  }

  TUploadFile* PauseWorker = nullptr;
  std::size_t PauseAtLine = 0;

 private:
  std::mutex Guard;
  std::vector<std::string> Lines;
};

class NextBlockConnectionTest : public testing::Test {
 protected:
  void SetUp() override { ResumeOffset = 0; }
  void TearDown() override { ResumeOffset = 0; }

  // Runs one upload of a file of `size` bytes to `address` until it has ended; with
  // `pauseAfterBlocks`, pausing it once that many blocks have been accepted.
  void Upload(const std::string& address, std::int64_t size, std::size_t pauseAfterBlocks = 0) {
    auto worker = std::make_shared<TUploadFile>(address, WritePatternFile(Folder, size),
                                                JoinedLink(Report, Prompt), nullptr, TestTimeouts);
    if (pauseAfterBlocks > 0) {
      Report.PauseWorker = worker.get();
      Report.PauseAtLine = pauseAfterBlocks;
    }
    worker->Start();
    ASSERT_TRUE(worker->WaitForRunEnd(Bound));
    worker->WaitForEnd();
  }

  TTempFolder Folder;
  TPausingReport Report;
  TScriptedPrompt Prompt;
};

// --- The worker -------------------------------------------------------------------------------

struct TOpeningCase {
  const char* Name;
  std::int64_t FileSize;
  // The reply text of request i, the last one for every request beyond them.
  std::vector<std::string> Replies;
  std::size_t PauseAfterBlocks = 0;
  int Requests;  // one connection each
  // Opened while a reply was awaited and closed with nothing sent on it: the block turned out to
  // be refused, or a stop came.
  int Unused = 0;
  std::string EndLine;
};

// The first block's connection opens none ahead: before its reply the client cannot know that the
// server does not keep connections.
const TOpeningCase OpeningCases[] = {
    {.Name = "ThreeBlocks",
     .FileSize = ThreeBlocks,
     .Replies = {"0"},
     .Requests = 3,
     .EndLine = Succeeded},
    {.Name = "OneBlock", .FileSize = 100, .Replies = {"0"}, .Requests = 1, .EndLine = Succeeded},
    {.Name = "RefusedFirstBlock",
     .FileSize = ThreeBlocks,
     .Replies = {"9"},
     .Requests = 1,
     .EndLine = Failed},
    {.Name = "RefusedSecondBlock",
     .FileSize = ThreeBlocks,
     .Replies = {"0", "9"},
     .Requests = 2,
     .Unused = 1,
     .EndLine = Failed},
    {.Name = "RefusedLastBlock",
     .FileSize = 100,
     .Replies = {"9"},
     .Requests = 1,
     .EndLine = Failed},
    {.Name = "PausedBeforeThePauseBegins",
     .FileSize = ThreeBlocks,
     .Replies = {"0"},
     .PauseAfterBlocks = 2,
     .Requests = 2,
     .Unused = 1,
     .EndLine = Paused},
};

void PrintTo(const TOpeningCase& c, std::ostream* out) {
  *out << c.Name;
}

class NextBlockOpeningTest : public NextBlockConnectionTest,
                             public testing::WithParamInterface<TOpeningCase> {};

TEST_P(NextBlockOpeningTest, OpensOneOnlyWhenAnotherBlockFollows) {
  const TOpeningCase& c = GetParam();
  TKeepingServer server([replies = c.Replies](int request, int) {
    const std::string& text = replies[std::min<std::size_t>(request, replies.size() - 1)];
    return TKeepingServer::TAnswer{TKeepingServer::TAction::ReplyThenClose,
                                   "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                       std::to_string(text.size()) + "\r\n\r\n" + text};
  });

  Upload(server.Address(), c.FileSize, c.PauseAfterBlocks);
  // The server takes connections in the order they were opened: once this last one is over,
  // every connection the worker opened has been counted.
  TFreshConnections fresh;
  Post(server.Address("/marker"), fresh);
  ASSERT_TRUE(server.WaitForClosed(server.Connections()));

  ASSERT_FALSE(Report.Logged().empty());
  EXPECT_EQ(Report.Logged().back(), c.EndLine);
  std::vector<TKeepingServer::TRequest> requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Bytes.rfind("POST /marker ", 0), 0u);
  requests.pop_back();
  ASSERT_EQ(static_cast<int>(requests.size()), c.Requests);
  for (std::size_t index = 0; index < requests.size(); ++index) {
    SCOPED_TRACE("request " + std::to_string(index));
    EXPECT_EQ(requests[index].Bytes.rfind("POST /upload HTTP/1.0\r\n", 0), 0u);
    if (index > 0) {
      EXPECT_NE(requests[index].Connection, requests[index - 1].Connection)
          << "two requests on one connection";
    }
  }
  EXPECT_EQ(server.Connections() - 1, c.Requests + c.Unused);
}

INSTANTIATE_TEST_SUITE_P(Table, NextBlockOpeningTest, testing::ValuesIn(OpeningCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(NextBlockConnectionTest, NothingGoesOutBeforeThePauseHasEnded) {
  TDrainServer server;

  Upload(server.Address(), ThreeBlocks);

  const TDrainTally tally = server.Tally();
  EXPECT_EQ(tally.Connections, 3);
  EXPECT_EQ(tally.Requests, 3);
  EXPECT_EQ(tally.EmptyConnections, 0);
  ASSERT_EQ(tally.Gaps.size(), 2u);
  for (const auto gap : tally.Gaps) {
    // The server notes the time before its reply goes out and after the next byte is in, so the
    // client's whole pause lies within the gap however slow the machine is.
    EXPECT_GE(gap, 10ms);
  }
}

// --- Opened while the reply is awaited -----------------------------------------------------------

// Reads one request of the tiny form body that Post sends; what came, or less when the client
// closed or the wait ran out.
std::string ReadTinyRequest(int socket) {
  const timeval limit{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string received;
  char buffer[4096];
  while (received.find("--B--\r\n") == std::string::npos) {
    const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) {
      break;
    }
    received.append(buffer, static_cast<std::size_t>(count));
  }
  return received;
}

// Whether bytes (or a close) have arrived on `socket` already, without waiting.
bool HasArrived(int socket) {
  char byte = 0;
  const ssize_t count = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return !(count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// A server of three connections. The first carries a request answered with a close, which tells
// the client that this server does not keep connections. It then takes the second request whole
// and waits for the client's third connection before it answers the second, so that the third can
// only have been opened while the reply was awaited. `answerFirst` false closes the second without
// a reply instead.
class TAheadServer {
 public:
  explicit TAheadServer(bool answerFirst) : Worker([this, answerFirst] { Run(answerFirst); }) {}
  ~TAheadServer() { Join(); }

  std::string Address() const { return Listener.Address("/upload"); }
  void Join() {
    if (Worker.joinable()) {
      Worker.join();
    }
  }

  std::string FirstRequest;
  bool SecondBeforeFirstReply = false;
  bool SecondSentEarly = false;  // bytes on it before the first reply went out
  std::string SecondReceived;

 private:
  void Run(bool answerFirst) {
    const int closing = Listener.Accept(Bound);
    if (closing < 0) {
      return;
    }
    ReadTinyRequest(closing);
    SendAll(closing, AcceptedClosingReply);
    ::close(closing);
    const int first = Listener.Accept(Bound);
    if (first < 0) {
      return;
    }
    FirstRequest = ReadTinyRequest(first);
    const int second = Listener.Accept(Bound);
    SecondBeforeFirstReply = second >= 0;
    if (second >= 0) {
      SecondSentEarly = HasArrived(second);
    }
    if (answerFirst) {
      SendAll(first, AcceptedClosingReply);
    }
    ::close(first);
    if (second >= 0) {
      SecondReceived = ReadTinyRequest(second);
      SendAll(second, AcceptedClosingReply);
      ::close(second);
    }
  }

  TLoopbackListener Listener;
  std::thread Worker;
};

TEST_F(NextBlockConnectionTest, OpensTheNextOneWhileTheReplyIsAwaitedAndSendsNothingOnIt) {
  TAheadServer server(true);
  TNextBlockConnection next;

  next.OpenAfterRequest(true);
  EXPECT_EQ(Post(server.Address(), next), "0");
  EXPECT_FALSE(next.IsOpen()) << "opened one ahead before the first reply";
  EXPECT_EQ(Post(server.Address(), next), "0");
  EXPECT_TRUE(next.IsOpen());
  // The last block: its exchange takes the connection and opens none.
  next.OpenAfterRequest(false);
  EXPECT_EQ(Post(server.Address(), next), "0");
  EXPECT_FALSE(next.IsOpen());
  server.Join();

  EXPECT_EQ(server.FirstRequest.rfind("POST /upload HTTP/1.0\r\n", 0), 0u);
  EXPECT_TRUE(server.SecondBeforeFirstReply);
  EXPECT_FALSE(server.SecondSentEarly);
  EXPECT_EQ(server.SecondReceived.rfind("POST /upload HTTP/1.0\r\n", 0), 0u)
      << Visible(server.SecondReceived.substr(0, 40));
}

TEST_F(NextBlockConnectionTest, AFailedExchangeClosesTheOneOpenedWhileItsReplyWasAwaited) {
  TAheadServer server(false);
  TNextBlockConnection next;

  next.OpenAfterRequest(true);
  EXPECT_EQ(Post(server.Address(), next), "0");
  EXPECT_EQ(Post(server.Address(), next), "fails with -1");
  // The retry may come only after the user has answered: it gets a connection of its own.
  EXPECT_FALSE(next.IsOpen());
  server.Join();

  EXPECT_TRUE(server.SecondBeforeFirstReply);
  EXPECT_FALSE(server.SecondSentEarly);
  EXPECT_EQ(server.SecondReceived, "");
}

// --- The connection opened ahead ---------------------------------------------------------------

TEST_F(NextBlockConnectionTest, TheFirstExchangeTakesItAndTheNextOpensAFreshOne) {
  TScriptedServer server({AcceptedClosingReply});
  TNextBlockConnection next;

  next.Open(TAddressReading(server.Address()));
  next.Advance(std::chrono::steady_clock::now() + Bound);
  ASSERT_TRUE(next.IsOpen());
  ASSERT_TRUE(server.WaitForConnections(1, Bound));

  // The server serves one connection after another: had the exchange opened another connection,
  // it would wait behind the idle one and time out.
  EXPECT_EQ(Post(server.Address(), next), "0");
  EXPECT_FALSE(next.IsOpen());
  EXPECT_EQ(Post(server.Address(), next), "0");

  EXPECT_EQ(server.ConnectionCount(), 2);
  EXPECT_EQ(server.Received(0).rfind("POST /upload HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(server.Received(1).rfind("POST /upload HTTP/1.0\r\n", 0), 0u);
}

TEST_F(NextBlockConnectionTest, ClosingSendsNothing) {
  TScriptedServer server({AcceptedReply});
  TNextBlockConnection next;

  next.Open(TAddressReading(server.Address()));
  next.Advance(std::chrono::steady_clock::now() + Bound);
  ASSERT_TRUE(server.WaitForConnections(1, Bound));
  next.Close();

  EXPECT_FALSE(next.IsOpen());
  EXPECT_EQ(server.Received(0), "");
}

TEST_F(NextBlockConnectionTest, OneThatCannotBeOpenedLeavesTheAttemptToItself) {
  // The server first: a port learnt free afterwards cannot be the one it holds.
  TScriptedServer server({AcceptedReply});
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(RefusingLoopbackPort()) + "/upload";
  TNextBlockConnection next;

  next.Open(TAddressReading(refused));
  next.Advance(std::chrono::steady_clock::now() + Bound);
  EXPECT_FALSE(next.IsOpen());
  EXPECT_EQ(Post(refused, next), "fails with -1");

  next.Open(TAddressReading("http://127.0.0.1:8o/upload"));
  EXPECT_FALSE(next.IsOpen());
  // Opened towards one place, it is not used for an exchange that goes elsewhere.
  std::string elsewhere = refused;
  elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
  next.Open(TAddressReading(elsewhere));
  EXPECT_EQ(Post(server.Address(), next), "0");
  EXPECT_EQ(server.ConnectionCount(), 1);
}

}  // namespace
