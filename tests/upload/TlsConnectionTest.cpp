// Tests of https in the engine: refused peers, accepted chains, resumed sessions, kept connections
// and a whole upload, against TLS servers on 127.0.0.1 with a private CA made for the run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "AddressedPost.h"
#include "BlockProtocol.h"
#include "ByteText.h"
#include "ExchangeFailure.h"
#include "FormServer.h"
#include "HeldReply.h"
#include "JoinedLink.h"
#include "LogLines.h"
#include "NextBlockConnection.h"
#include "PatternFile.h"
#include "ScriptedPrompt.h"
#include "ScriptedServer.h"
#include "TempFolder.h"
#include "TlsServer.h"
#include "Unit2.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const TNoSystemContentTypes Platform;
const std::string FormType = "multipart/form-data; boundary=TestBoundary";
constexpr auto Bound = std::chrono::seconds(30);
// Bounded, so that a client that waits on a peer which will say nothing more fails the test
// instead of hanging it.
const TExchangeTimeouts Timeouts{10s, 10s, 2s, 60s};

// "0", or "fails with N" for an exchange that failed with status N.
std::string Post(const std::string& address, TConnectionSource& connections,
                 const std::string& body = "--TestBoundary--\r\n") {
  TStringBody form(body, FormType);
  try {
    return PostForm(address, form, Timeouts, connections);
  } catch (const TExchangeFailure& failure) {
    return "fails with " + std::to_string(failure.StatusCode());
  }
}

std::string Post(const std::string& address) {
  TFreshConnections connections;
  return Post(address, connections);
}

class TlsConnectionTest : public testing::Test {
 protected:
  // Before any server's thread: it sets the process's trust store.
  static void SetUpTestSuite() { TTestCertificates::Get(); }
};

// --- Peers the engine refuses -----------------------------------------------------------------

struct TRefusalCase {
  const char* Name;
  TTlsServerSetup Setup;
  const char* Host = "localhost";
  // The peer reads a request before it goes wrong.
  bool RequestArrives = false;
};

TTlsServerSetup Presenting(const std::string& certificate) {
  return {.Certificate = certificate, .Key = certificate};
}

const TRefusalCase RefusalCases[] = {
    {.Name = "SelfSigned", .Setup = Presenting("self-signed")},
    {.Name = "SignedByAnUnknownCa", .Setup = Presenting("unknown")},
    {.Name = "ForAnotherHostName", .Setup = Presenting("wrong-name")},
    {.Name = "ForAnotherIpAddress", .Setup = Presenting("wrong-name"), .Host = "127.0.0.1"},
    {.Name = "Expired", .Setup = Presenting("expired")},
    {.Name = "NotYetValid", .Setup = Presenting("not-yet-valid")},
    {.Name = "IpLiteralWithoutIpInTheCertificate",
     .Setup = Presenting("no-ip"),
     .Host = "127.0.0.1"},
    {.Name = "OnlyTls10And11", .Setup = {.MaxVersion = TLS1_1_VERSION}},
    {.Name = "ClosesDuringTheHandshake", .Setup = {.Behaviour = TTlsBehaviour::CloseInHandshake}},
    {.Name = "PlainHttp", .Setup = {.Behaviour = TTlsBehaviour::PlainHttp}},
    {.Name = "Garbage", .Setup = {.Behaviour = TTlsBehaviour::Garbage}},
    {.Name = "CloseDelimitedBodyCutWithoutCloseNotify",
     .Setup = {.Reply = "HTTP/1.1 200 OK\r\n\r\n0", .End = TTlsEnd::Cut},
     .RequestArrives = true},
};

class TlsRefusalTest : public TlsConnectionTest,
                       public testing::WithParamInterface<TRefusalCase> {};

// Each is an exchange failure with -1, as a refused connection is: the block request asks the
// retry question, and a declined block is not accepted.
TEST_P(TlsRefusalTest, FailsTheExchangeWithMinusOneAndAsksToRetry) {
  const TRefusalCase& c = GetParam();
  TTlsServer server(c.Setup);
  const std::string address = server.Address("/upload", c.Host);

  EXPECT_EQ(Post(address), "fails with -1");

  TScriptedPrompt prompt({}, TScriptedPrompt::TBeyondScript::AnswerNo);
  const std::vector<char> bytes(1000, 'b');
  EXPECT_EQ(SettleBlock(address, {"block.bin", bytes, 1000, 0}, prompt, Platform, Timeouts),
            BlockProtocol::DeclinedCode);
  EXPECT_EQ(prompt.Asked.load(), 1u);
  EXPECT_EQ(server.Requests().size(), c.RequestArrives ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TlsRefusalTest, testing::ValuesIn(RefusalCases),
                         [](const testing::TestParamInfo<TRefusalCase>& info) {
                           return std::string(info.param.Name);
                         });

// A handshake that never ends is held to the connect time-out, also when it began on the
// connection opened ahead.
TEST_F(TlsConnectionTest, AStalledHandshakeFailsWithinTheConnectTimeOut) {
  TTlsServer server({.Behaviour = TTlsBehaviour::SilentInHandshake});
  TExchangeTimeouts timeouts = Timeouts;
  timeouts.Connect = 300ms;
  TStringBody form("--TestBoundary--\r\n", FormType);
  TFreshConnections fresh;
  try {
    PostForm(server.Address(), form, timeouts, fresh);
    ADD_FAILURE() << "the exchange succeeded";
  } catch (const TExchangeFailure& failure) {
    EXPECT_EQ(failure.StatusCode(), -1);
  }

  TNextBlockConnection next;
  next.Open(TAddressReading(server.Address()));
  next.Advance(std::chrono::steady_clock::now() + 50ms);
  EXPECT_TRUE(next.IsOpen()) << "the handshake cannot have ended";
  TStringBody again("--TestBoundary--\r\n", FormType);
  try {
    PostForm(server.Address(), again, timeouts, next);
    ADD_FAILURE() << "the exchange succeeded";
  } catch (const TExchangeFailure& failure) {
    EXPECT_EQ(failure.StatusCode(), -1);
  }
  EXPECT_EQ(server.ConnectionCount(), 2);
}

// --- Peers the engine accepts -----------------------------------------------------------------

struct TAcceptanceCase {
  const char* Name;
  TTlsServerSetup Setup;
  const char* Host = "localhost";
};

const TAcceptanceCase AcceptanceCases[] = {
    {.Name = "ByName", .Setup = {}},
    {.Name = "ByNameInCapitals", .Setup = {}, .Host = "LOCALHOST"},
    {.Name = "ByIpAddress", .Setup = {}, .Host = "127.0.0.1"},
    {.Name = "ChainWithAnIntermediate",
     .Setup = {.Certificate = "chained-chain", .Key = "chained"}},
    {.Name = "Tls12Only", .Setup = {.MaxVersion = TLS1_2_VERSION}},
    {.Name = "CloseDelimitedBodyEndedByCloseNotify",
     .Setup = {.Reply = "HTTP/1.1 200 OK\r\n\r\n0", .End = TTlsEnd::CloseNotify}},
    {.Name = "LengthFramedBodyThenCut", .Setup = {.End = TTlsEnd::Cut}},
    {.Name = "ChunkedBodyThenCut",
     .Setup = {.Reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n0\r\n0\r\n\r\n",
               .End = TTlsEnd::Cut}},
};

class TlsAcceptanceTest : public TlsConnectionTest,
                          public testing::WithParamInterface<TAcceptanceCase> {};

TEST_P(TlsAcceptanceTest, ReadsTheReply) {
  const TAcceptanceCase& c = GetParam();
  TTlsServer server(c.Setup);
  EXPECT_EQ(Post(server.Address("/upload", c.Host)), "0");
  EXPECT_EQ(server.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, TlsAcceptanceTest, testing::ValuesIn(AcceptanceCases),
                         [](const testing::TestParamInfo<TAcceptanceCase>& info) {
                           return std::string(info.param.Name);
                         });

// A failing reply's body is only thrown away: cut without close_notify, the failure keeps the
// reply's status, and a 500 settles the block as a 500 does over http.
TEST_F(TlsConnectionTest, AFailingReplyCutWithoutCloseNotifyKeepsItsStatus) {
  TTlsServer server(
      {.Reply = "HTTP/1.1 500 Internal Server Error\r\n\r\nthrown away", .End = TTlsEnd::Cut});
  EXPECT_EQ(Post(server.Address()), "fails with 500");
  TScriptedPrompt prompt;
  const std::vector<char> bytes(10, 'b');
  EXPECT_EQ(SettleBlock(server.Address(), {"block.bin", bytes, 10, 0}, prompt, Platform, Timeouts),
            BlockProtocol::ServerErrorCode);
  EXPECT_EQ(prompt.Asked.load(), 0u);
}

// The request inside TLS is the request of the plain path, byte for byte: only the Host line's
// port differs, as the servers' ports do.
TEST_F(TlsConnectionTest, SendsTheSameRequestBytesAsOverHttp) {
  TScriptedServer plain({AcceptedReply});
  TTlsServer secure({});
  const std::string body = "--TestBoundary\r\n" + PatternBytes(70000) + "\r\n--TestBoundary--\r\n";
  const std::string target = "/up load.php?x=1";
  const std::string plainAddress = "http://localhost:" + std::to_string(plain.Port()) + target;

  TFreshConnections connections;
  ASSERT_EQ(Post(plainAddress, connections, body), "0");
  ASSERT_EQ(Post(secure.Address(target), connections, body), "0");

  const std::vector<std::string> requests = secure.Requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string expected = plain.Received(0);
  const std::string plainHost = "Host: localhost:" + std::to_string(plain.Port()) + "\r\n";
  const std::size_t host = expected.find(plainHost);
  ASSERT_NE(host, std::string::npos);
  expected.replace(host, plainHost.size(),
                   "Host: localhost:" + std::to_string(secure.Port()) + "\r\n");
  EXPECT_TRUE(requests[0] == expected) << "the request inside TLS differs from the plain one";
}

// --- Sessions and kept connections ------------------------------------------------------------

struct TResumptionCase {
  const char* Name;
  int MaxVersion;
};

class TlsResumptionTest : public TlsConnectionTest,
                          public testing::WithParamInterface<TResumptionCase> {};

// Every connection after the first resumes the session of the one before, so the later blocks'
// handshakes are short; a source of its own starts afresh.
TEST_P(TlsResumptionTest, LaterConnectionsOfOneSourceResume) {
  TTlsServer server({.MaxVersion = GetParam().MaxVersion, .End = TTlsEnd::CloseNotify});
  TFreshConnections connections;
  for (int block = 0; block < 3; ++block) {
    ASSERT_EQ(Post(server.Address(), connections), "0");
  }
  EXPECT_EQ(server.ConnectionCount(), 3);
  EXPECT_EQ(server.ResumedCount(), 2);

  TFreshConnections another;
  ASSERT_EQ(Post(server.Address(), another), "0");
  EXPECT_EQ(server.ResumedCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, TlsResumptionTest,
                         testing::Values(TResumptionCase{"Tls13", 0},
                                         TResumptionCase{"Tls12", TLS1_2_VERSION}),
                         [](const testing::TestParamInfo<TResumptionCase>& info) {
                           return std::string(info.param.Name);
                         });

// A ticket that arrives while the kept connection idles is taken, and the connection carries the
// next block; stray bytes or a close_notify while it idles send the next block on a new
// connection, unasked.
TEST_F(TlsConnectionTest, AKeptConnectionCarriesTheNextBlockUnlessThePeerClosedIt) {
  struct TKeptCase {
    const char* Name;
    TTlsServerSetup Setup;
    int Connections;
  };
  const TKeptCase cases[] = {
      {.Name = "TicketWhileIdle", .Setup = {.Idle = TTlsIdle::Ticket}, .Connections = 1},
      {.Name = "StrayBytesWhileIdle", .Setup = {.Idle = TTlsIdle::StrayBytes}, .Connections = 2},
      {.Name = "CloseNotifyAfterReply", .Setup = {.End = TTlsEnd::CloseNotify}, .Connections = 2},
  };
  for (const TKeptCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsServer server(c.Setup);
    TNextBlockConnection next;
    next.OpenAfterRequest(true);
    ASSERT_EQ(Post(server.Address(), next), "0");
    ASSERT_TRUE(next.HasKept());
    if (c.Setup.Idle != TTlsIdle::Nothing) {
      const auto until = std::chrono::steady_clock::now() + Bound;
      while (server.IdleRecordCount() < 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_EQ(server.IdleRecordCount(), 1);
    }
    ASSERT_EQ(Post(server.Address(), next), "0");
    EXPECT_EQ(server.ConnectionCount(), c.Connections);
    EXPECT_EQ(server.Requests().size(), 2u);
  }
}

// The engine ends each TLS connection it is done with by close_notify: the kept one, the one
// opened ahead and never used, and one whose server sent its own first.
TEST_F(TlsConnectionTest, EveryConnectionEndsWithCloseNotify) {
  for (const TTlsEnd end : {TTlsEnd::Keep, TTlsEnd::CloseNotify}) {
    SCOPED_TRACE(end == TTlsEnd::Keep ? "kept" : "closed by the server");
    TTlsServer server({.End = end});
    {
      TNextBlockConnection next;
      next.OpenAfterRequest(true);
      ASSERT_EQ(Post(server.Address(), next), "0");
      ASSERT_EQ(Post(server.Address(), next), "0");
    }
    const auto until = std::chrono::steady_clock::now() + Bound;
    while (server.EndedCount() < server.ConnectionCount() &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(server.ConnectionCount(), end == TTlsEnd::Keep ? 1 : 2);
    EXPECT_EQ(server.EndedCount(), server.ConnectionCount());
    EXPECT_EQ(server.CloseNotifiedCount(), server.ConnectionCount());
  }
}

// The connection opened ahead shakes hands while the thread waits elsewhere, and an exchange
// that goes to the same host and port over plain http does not take it.
TEST_F(TlsConnectionTest, TheConnectionOpenedAheadShakesHandsAheadAndOnlyForHttps) {
  TTlsServer server({});
  TNextBlockConnection next;
  next.Open(TAddressReading(server.Address()));
  ASSERT_TRUE(next.IsOpen());
  // Advance returns once the handshake has ended, well before the bound.
  next.Advance(std::chrono::steady_clock::now() + Bound);
  ASSERT_TRUE(next.IsOpen());
  EXPECT_EQ(Post(server.Address(), next), "0");
  EXPECT_EQ(server.ConnectionCount(), 1);

  next.Close();
  next.Open(TAddressReading(server.Address()));
  const std::string plain = "http://localhost:" + std::to_string(server.Port()) + "/upload";
  EXPECT_EQ(Post(plain, next), "fails with -1");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// --- A whole upload ---------------------------------------------------------------------------

class TEventReport final : public TUploadReport {
 public:
  void AppendLog(const std::string& line) override {
    std::lock_guard lock(Guard);
    Lines.push_back(line);
  }
  void SetButtonState(TButtonState) override {}
  std::vector<std::string> Logged() const {
    std::lock_guard lock(Guard);
    return Lines;
  }

 private:
  mutable std::mutex Guard;
  std::vector<std::string> Lines;
};

// The worker uploads a file of several blocks over https, paused after its first block and
// continued by a new worker: the blocks, put together at their positions, are the file.
TEST_F(TlsConnectionTest, AWholeUploadWithPauseAndContinueArrivesByteForByte) {
  constexpr std::int64_t FileSize = 4 * BlockProtocol::BlockSize + 777;
  THeldReply held(0);
  TFormServer forms(HeldThenReplies(held));
  TTlsServer relay({.Behaviour = TTlsBehaviour::Relay, .RelayPort = forms.Port()});
  TTempFolder folder;
  const fs::path path = WritePatternFile(folder, FileSize);
  TEventReport report;
  TScriptedPrompt prompt;
  ResumeOffset = 0;

  auto first = std::make_shared<TUploadFile>(relay.Address(), path, JoinedLink(report, prompt),
                                             nullptr, Timeouts);
  first->Start();
  ASSERT_TRUE(held.WaitUntilArrived());
  first->RequestPause();
  held.Release();
  ASSERT_TRUE(first->WaitForRunEnd(Bound));
  ASSERT_EQ(ResumeOffset.load(), BlockProtocol::BlockSize);

  auto second = std::make_shared<TUploadFile>(relay.Address(), path, JoinedLink(report, prompt),
                                              first, Timeouts);
  second->Start();
  ASSERT_TRUE(second->WaitForRunEnd(Bound));
  EXPECT_EQ(ResumeOffset.load(), FileSize);
  EXPECT_EQ(prompt.Asked.load(), 0u);
  const std::vector<std::string> logged = report.Logged();
  EXPECT_TRUE(std::find(logged.begin(), logged.end(), Paused) != logged.end());
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), Succeeded);

  std::string uploaded;
  for (const TReceivedRequest& request : forms.Requests()) {
    const TReceivedPart* part = request.FilePart();
    ASSERT_NE(part, nullptr);
    const auto position = static_cast<std::size_t>(std::stoll(request.Field("Position")));
    const auto length = static_cast<std::size_t>(std::stoll(request.Field("Block")));
    ASSERT_EQ(position, uploaded.size()) << "blocks out of order or repeated";
    uploaded.append(part->Content, 0, length);
  }
  EXPECT_EQ(forms.Requests().size(), 5u);
  EXPECT_TRUE(uploaded == *ReadWholeFile(path)) << "the uploaded bytes differ from the file";
  // The continued upload's later blocks resume its first block's session.
  EXPECT_GE(relay.ResumedCount(), 1);
  ResumeOffset = 0;
}

}  // namespace
