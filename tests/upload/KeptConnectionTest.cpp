// The connection that a reply keeps carries the next request of the upload: peers that keep
// connections, close them after some replies (saying so or not), break off or answer so that a
// connection cannot be kept. Whatever they do, every block is accepted once, the file arrives byte
// for byte, the user is asked only where an exchange really failed, and the connections are as
// many as the peer's conduct makes needed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AddressedPost.h"
#include "BodySource.h"
#include "ByteText.h"
#include "ExchangeFailure.h"
#include "JoinedLink.h"
#include "KeepingServer.h"
#include "LogLines.h"
#include "NextBlockConnection.h"
#include "PatternFile.h"
#include "ScriptedPrompt.h"
#include "TempFolder.h"
#include "Unit2.h"

namespace {

using namespace std::chrono_literals;
using TAction = TKeepingServer::TAction;
using TAnswer = TKeepingServer::TAnswer;

constexpr auto Bound = 30s;
constexpr std::int64_t FiveBlocks = 4 * BlockSize + 100;
const TExchangeTimeouts TestTimeouts{10s, 10s, 200ms};

// The value of the text field `name` in a block request's bytes, or nullopt.
std::optional<std::int64_t> FieldOf(const std::string& request, const std::string& name) {
  const std::size_t part = request.find("name=\"" + name + "\"");
  if (part == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t start = request.find("\r\n\r\n", part);
  const std::size_t end = request.find("\r\n", start + 4);
  if (start == std::string::npos || end == std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(request.substr(start + 4, end - start - 4));
}

// The file bytes a block request carries, or "" when it was not read whole.
std::string BlockOf(const std::string& request) {
  const std::optional<std::int64_t> length = FieldOf(request, "Block");
  const std::size_t part = request.find("; filename=");
  const std::size_t start = part == std::string::npos ? part : request.find("\r\n\r\n", part);
  if (!length || start == std::string::npos) {
    return {};
  }
  return request.substr(start + 4, static_cast<std::size_t>(*length));
}

struct TPeerCase {
  const char* Name;
  TKeepingServer::TScript Script;
  // Connections that carried a request, and all connections, those opened ahead and closed unused
  // included.
  int Carrying;
  int Connections;
  std::size_t Prompts = 0;
  // Requests that the peer read but did not accept: cut off, left unanswered or broken off.
  int Lost = 0;
};

TKeepingServer::TScript Always(TAction action, std::string reply) {
  return [=](int, int) { return TAnswer{action, reply}; };
}

const std::string Keeping = AcceptingReply();

// Until a reply has not kept its connection, none is opened ahead: a keeping peer sees one
// connection, and a peer that does not keep them sees the first block's connection opened when it
// is needed and every later one ahead.
const TPeerCase PeerCases[] = {
    {.Name = "KeepsEveryConnection",
     .Script = Always(TAction::Reply, Keeping),
     .Carrying = 1,
     .Connections = 1},
    {.Name = "KeepsHttp10WithKeepAlive",
     .Script =
         Always(TAction::Reply, AcceptingReply("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n")),
     .Carrying = 1,
     .Connections = 1},
    {.Name = "KeepsWithAChunkedBody",
     .Script = Always(TAction::Reply,
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n0\r\n0\r\n\r\n"),
     .Carrying = 1,
     .Connections = 1},
    // The close reaches the client during its pause, before it takes the connection again.
    {.Name = "ClosesSilentlyAfterEveryReply",
     .Script = Always(TAction::ReplyThenClose, Keeping),
     .Carrying = 5,
     .Connections = 5},
    // It shuts down its side and would read on: the client sees the close and sends nothing
    // more on that connection.
    {.Name = "ClosesSilentlyDuringOnePause",
     .Script =
         [](int request, int) {
           return TAnswer{request == 1 ? TAction::ReplyThenHalfClose : TAction::Reply, Keeping};
         },
     .Carrying = 2,
     .Connections = 2},
    // The request on the kept connection is lost before any reply byte: sent once more, unasked.
    {.Name = "ClosesAKeptConnectionOnARequest",
     .Script =
         [](int request, int) {
           return TAnswer{request == 2 ? TAction::CloseWithoutReply : TAction::Reply, Keeping};
         },
     .Carrying = 2,
     .Connections = 2,
     .Lost = 1},
    {.Name = "ResetsAKeptConnectionOnARequest",
     .Script =
         [](int request, int) {
           return TAnswer{request == 2 ? TAction::ResetAfterHeaderBlock : TAction::Reply, Keeping};
         },
     .Carrying = 2,
     .Connections = 2,
     .Lost = 1},
    // After a closing reply, the next block's connection opens one ahead while its reply is
    // awaited, closed unused when that reply keeps its own; the last block opens none.
    {.Name = "ClosesAfterEverySecondRequestAndSaysSo",
     .Script =
         [](int, int onConnection) {
           return onConnection == 1
                      ? TAnswer{TAction::ReplyThenClose,
                                AcceptingReply("HTTP/1.1 200 OK\r\nConnection: close\r\n")}
                      : TAnswer{TAction::Reply, Keeping};
         },
     .Carrying = 3,
     .Connections = 4},
    // A failure once reply bytes have come is the user's to judge, kept connection or not.
    {.Name = "BreaksOffInTheMiddleOfAReply",
     .Script =
         [](int request, int) {
           return request == 2 ? TAnswer{TAction::ReplyThenClose,
                                         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0"}
                               : TAnswer{TAction::Reply, Keeping};
         },
     .Carrying = 2,
     .Connections = 2,
     .Prompts = 1,
     .Lost = 1},
    // Replies that do not keep their connection: the client closes it, and from the third block
    // on every block's connection has been opened ahead.
    {.Name = "AnswersHttp10WithoutKeepAlive",
     .Script = Always(TAction::Reply, AcceptingReply("HTTP/1.0 200 OK\r\n")),
     .Carrying = 5,
     .Connections = 5},
    {.Name = "AnswersConnectionClose",
     .Script = Always(TAction::Reply, AcceptingReply("HTTP/1.1 200 OK\r\nConnection: close\r\n")),
     .Carrying = 5,
     .Connections = 5},
    {.Name = "SendsAnInterimReplyFirst",
     .Script = Always(TAction::Reply, "HTTP/1.1 100 Continue\r\n\r\n" + Keeping),
     .Carrying = 5,
     .Connections = 5},
    {.Name = "SendsABodyThatEndsWithTheClose",
     .Script = Always(TAction::ReplyThenClose, "HTTP/1.1 200 OK\r\n\r\n0"),
     .Carrying = 5,
     .Connections = 5},
    {.Name = "SendsBytesAfterTheReply",
     .Script = Always(TAction::Reply, Keeping + "\r\n"),
     .Carrying = 5,
     .Connections = 5},
};

void PrintTo(const TPeerCase& c, std::ostream* out) {
  *out << c.Name;
}

class KeptConnectionPeerTest : public testing::TestWithParam<TPeerCase> {
 protected:
  void SetUp() override { ResumeOffset = 0; }
  void TearDown() override { ResumeOffset = 0; }

  TTempFolder Folder;
};

// Records the worker's lines.
class TLineReport final : public TUploadReport {
 public:
  void AppendLog(const std::string& line) override {
    std::lock_guard lock(Guard);
    Lines.push_back(line);
  }
  void SetButtonState(TButtonState) override {}
  std::vector<std::string> Logged() {
    std::lock_guard lock(Guard);
    return Lines;
  }

 private:
  std::mutex Guard;
  std::vector<std::string> Lines;
};

TEST_P(KeptConnectionPeerTest, EveryBlockOnceAndAsFewConnectionsAsThePeerAllows) {
  const TPeerCase& c = GetParam();
  TKeepingServer server(c.Script);
  TLineReport report;
  TScriptedPrompt prompt(std::vector<bool>(c.Prompts, true));
  const auto path = WritePatternFile(Folder, FiveBlocks);

  auto worker = std::make_shared<TUploadFile>(server.Address(), path, JoinedLink(report, prompt),
                                              nullptr, TestTimeouts);
  worker->Start();
  ASSERT_TRUE(worker->WaitForRunEnd(Bound));
  worker->WaitForEnd();
  // The server takes connections in the order they were opened: once this one is over, every
  // connection the worker opened has been counted.
  TFreshConnections fresh;
  TStringBody marker("--B--\r\n", "multipart/form-data; boundary=B");
  EXPECT_NO_THROW(PostForm(server.Address("/marker"), marker, TestTimeouts, fresh));
  ASSERT_TRUE(server.WaitForClosed(server.Connections()));

  ASSERT_FALSE(report.Logged().empty());
  EXPECT_EQ(report.Logged().back(), Succeeded);
  EXPECT_EQ(prompt.Asked.load(), c.Prompts);
  EXPECT_EQ(ResumeOffset.load(), FiveBlocks);

  // The accepted requests, in order, carry the file once, byte for byte: none doubled, none
  // skipped. Requests cut off are not counted; their block comes again at the same position.
  std::vector<TKeepingServer::TRequest> requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  requests.pop_back();  // the marker
  std::string uploaded;
  std::int64_t lastStart = -1;
  int accepted = 0;
  int lost = 0;
  std::vector<int> carrying;
  for (std::size_t index = 0; index < requests.size(); ++index) {
    const TKeepingServer::TRequest& request = requests[index];
    SCOPED_TRACE("request " + std::to_string(index) + " on connection " +
                 std::to_string(request.Connection));
    if (carrying.empty() || carrying.back() != request.Connection) {
      carrying.push_back(request.Connection);
    }
    // The request's bytes are those of a connection of its own.
    EXPECT_EQ(request.Bytes.rfind("POST /upload HTTP/1.0\r\nConnection: keep-alive\r\n"
                                  "Content-Type: multipart/form-data; boundary=",
                                  0),
              0u)
        << Visible(request.Bytes.substr(0, 120));
    const std::optional<std::int64_t> position = FieldOf(request.Bytes, "Position");
    if (!position) {
      EXPECT_FALSE(request.Whole);
      ++lost;
      continue;
    }
    if (*position != static_cast<std::int64_t>(uploaded.size())) {
      // Sent again after a break: the same block at the same position as the one before it.
      EXPECT_EQ(*position, lastStart);
      uploaded.resize(static_cast<std::size_t>(*position));
      --accepted;
      ++lost;
    }
    lastStart = *position;
    uploaded += BlockOf(request.Bytes);
    ++accepted;
  }
  EXPECT_EQ(accepted, 5);
  EXPECT_EQ(lost, c.Lost);
  EXPECT_TRUE(uploaded == OffsetPattern(0, FiveBlocks)) << "the file did not arrive whole";
  EXPECT_EQ(static_cast<int>(carrying.size()), c.Carrying);
  EXPECT_EQ(server.Connections() - 1, c.Connections);
}

INSTANTIATE_TEST_SUITE_P(Table, KeptConnectionPeerTest, testing::ValuesIn(PeerCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- The idle bound ------------------------------------------------------------------------------

TEST(KeptConnectionIdleBound, AKeptConnectionIsTakenOnlyWhileItHasIdledLessThanTheBound) {
  struct TCase {
    const char* Name;
    std::chrono::milliseconds IdleBound;
    int Connections;
  };
  const TCase cases[] = {
      {"within the bound", KeptIdleBound, 1},
      {"past a bound of nothing", 0ms, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKeepingServer server(Always(TAction::Reply, Keeping));
    TNextBlockConnection next(SystemLookUpIPv4, c.IdleBound);
    for (int request = 0; request < 2; ++request) {
      TStringBody body("--B--\r\n", "multipart/form-data; boundary=B");
      EXPECT_EQ(PostForm(server.Address(), body, TestTimeouts, next), "0");
    }
    EXPECT_TRUE(next.HasKept());
    next.Close();
    ASSERT_TRUE(server.WaitForClosed(c.Connections));
    EXPECT_EQ(server.Connections(), c.Connections);
    EXPECT_EQ(server.Requests().size(), 2u);
  }
}

}  // namespace
