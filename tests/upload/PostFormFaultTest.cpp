// Tests of the form exchange against servers that break HTTP's rules or play for time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "AddressedPost.h"
#include "BlockRequest.h"
#include "BodySource.h"
#include "ByteText.h"
#include "ContentType.h"
#include "ExchangeFailure.h"
#include "ExchangeWords.h"
#include "ScriptedPrompt.h"
#include "ScriptedServer.h"

// Servers that break HTTP's rules or play for time, each against one exchange: every case ends in
// its outcome, and within its bound. The waits are shortened so the table takes seconds.

namespace {

using namespace std::chrono_literals;
using TEnding = TScriptedServer::TEnding;
using TScript = TScriptedServer::TScript;

// Connect, each wait, a failing body's waits, the whole exchange.
const TExchangeTimeouts Short{2s, 1s, 300ms, 20s};
// For peers that keep every wait alive: only the whole exchange's deadline can end them.
const TExchangeTimeouts ShortDeadline{2s, 2s, 2s, 2s};

// Larger than the socket buffers of both ends together, so a peer that stops reading stops the
// write.
constexpr std::int64_t LargeBody = 16 * 1024 * 1024;

std::string Post(const std::string& address, std::int64_t bodyLength,
                 const TExchangeTimeouts& timeouts) {
  TPatternBody form(bodyLength);
  return EndOf([&] { return PostForm(address, form, timeouts); });
}
const std::string Early500 = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";

// The script of a server that reads `bytes` of the request, answers and ends with `ending`.
TScript AnswersAfter(std::size_t bytes, std::string reply, TEnding ending) {
  TScript script{.Reply = std::move(reply), .Ending = ending};
  script.ReadAtMost = bytes;
  return script;
}

// The script of a server that sends `reply`, then `endless` over and over, `pause` apart.
TScript Endlessly(std::string reply, std::string endless, std::chrono::milliseconds pause) {
  TScript script{std::move(reply)};
  script.Endless = std::move(endless);
  script.EndlessPause = pause;
  return script;
}

struct TFaultCase {
  const char* Name;
  TScript Script;
  std::string Outcome;
  std::chrono::seconds Bound;  // the exchange must have ended by then
  TExchangeTimeouts Timeouts = Short;
  std::int64_t BodyLength = 16;
};

std::string ChunkedPiece() {
  return "4000\r\n" + std::string(0x4000, '0') + "\r\n";
}

TEST(PostFormFaultTest, EachFaultyPeerGivesItsOutcomeWithinItsBound) {
  TScript acceptsNeverReads{.Reply = "", .ReadRequest = false, .Ending = TEnding::HoldOpen};
  const TFaultCase cases[] = {
      // An answer before the request is read whole decides as if it came after.
      {"early 500, then close", AnswersAfter(10, Early500, TEnding::CloseAtOnce), Fails(500), 10s,
       Short, LargeBody},
      {"early 500, then reset", AnswersAfter(10, Early500, TEnding::Reset), Fails(500), 10s, Short,
       LargeBody},
      {"early 413 with a body, then close",
       AnswersAfter(100, "HTTP/1.1 413 Too Large\r\nContent-Length: 5\r\n\r\nlarge",
                    TEnding::CloseAtOnce),
       Fails(413), 10s, Short, LargeBody},
      {"early 500 up to the close, then close",
       AnswersAfter(10, "HTTP/1.0 500 Oops\r\n\r\nsome text", TEnding::CloseAtOnce), Fails(500),
       10s, Short, LargeBody},
      {"early 500, then never reading on",
       AnswersAfter(10, Early500, TEnding::HoldOpen),
       Fails(500),
       10s,
       {2s, 1h, 300ms, 1h},
       LargeBody},
      {"early 200 up to the close, then close",
       AnswersAfter(10, "HTTP/1.0 200 OK\r\n\r\n0", TEnding::CloseAtOnce), Fails(200), 10s, Short,
       LargeBody},
      {"early 200 with its length, then close",
       AnswersAfter(10, AcceptedReply, TEnding::CloseAtOnce), Reply("0"), 10s, Short, LargeBody},
      {"100 Continue, then early 500, then reset",
       AnswersAfter(10, "HTTP/1.1 100 Continue\r\n\r\n" + Early500, TEnding::Reset), Fails(500),
       10s, Short, LargeBody},

      // Every 1xx but 101 is interim and has no body.
      {"102 then 200", {"HTTP/1.1 102 Processing\r\n\r\n" + AcceptedReply}, Reply("0"), 10s},
      {"103 then 200",
       {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + AcceptedReply},
       Reply("0"),
       10s},
      {"102, 103 and 100 then 200",
       {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.0 103 Early Hints\r\n\r\n"
        "HTTP/1.1 100 Continue\r\n\r\n" +
        AcceptedReply},
       Reply("0"),
       10s},
      {"100 announcing a body",
       {"HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\n" + AcceptedReply},
       Reply("0"),
       10s},
      {"199 announcing a chunked body",
       {"HTTP/1.1 199 Odd\r\nTransfer-Encoding: chunked\r\n\r\n" + AcceptedReply},
       Reply("0"),
       10s},
      {"103 then 500", {"HTTP/1.1 103 Early Hints\r\n\r\n" + Early500}, Fails(500), 10s},
      {"103 then close", {"HTTP/1.1 103 Early Hints\r\n\r\n"}, Fails(103), 10s},
      {"100 Continue then close", {"HTTP/1.1 100 Continue\r\n\r\n"}, Fails(100), 10s},
      {"101 is final",
       {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n" +
        AcceptedReply},
       Fails(101),
       10s},

      // A status code is exactly three digits.
      {"one digit", {"HTTP/1.0 9\r\n\r\n"}, Fails(-1), 10s},
      {"one digit and a reason", {"HTTP/1.1 2 X\r\nContent-Length: 1\r\n\r\n0"}, Fails(-1), 10s},
      {"two digits", {"HTTP/1.1 20 X\r\nContent-Length: 1\r\n\r\n0"}, Fails(-1), 10s},
      {"000", {"HTTP/1.1 000 X\r\nContent-Length: 1\r\n\r\n0"}, Fails(-1), 10s},
      {"leading zero", {"HTTP/1.1 050 X\r\n\r\n"}, Fails(-1), 10s},
      {"four digits with a leading zero",
       {"HTTP/1.1 0200 X\r\nContent-Length: 1\r\n\r\n0"},
       Fails(-1),
       10s},
      {"four digits", {"HTTP/1.1 2000 X\r\nContent-Length: 1\r\n\r\n0"}, Fails(-1), 10s},
      {"a digit glued to the reason",
       {"HTTP/1.1 200X\r\nContent-Length: 1\r\n\r\n0"},
       Fails(-1),
       10s},
      {"interim with two digits", {"HTTP/1.1 10 X\r\n\r\n" + AcceptedReply}, Fails(-1), 10s},
      {"three digits, no reason, bare LF",
       {"HTTP/1.0 201\nContent-Length: 1\n\n0"},
       Reply("0"),
       10s},

      // Peers that play for time.
      {"header block dripping a byte a second", Endlessly("HTTP/1.1 200 OK\r\nX-Slow: ", "x", 1s),
       Fails(200), 15s, ShortDeadline},
      {"status line dripping a byte a second", Endlessly("HTTP/1.1 2", "0", 1s), Fails(-1), 15s,
       ShortDeadline},
      {"failing body dripping a byte a second",
       Endlessly("HTTP/1.1 500 Oops\r\nContent-Length: 100000\r\n\r\n", "x", 1s), Fails(500), 15s,
       ShortDeadline},
      {"successful body dripping a byte a second",
       Endlessly("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", 1s), Fails(200), 15s,
       ShortDeadline},
      {"accepts and never reads", acceptsNeverReads, Fails(-1), 10s, Short, LargeBody},
      {"reads and never answers", {.Reply = "", .Ending = TEnding::HoldOpen}, Fails(-1), 10s},
      {"answers 100 Continue and nothing more",
       {.Reply = "HTTP/1.1 100 Continue\r\n\r\n", .Ending = TEnding::HoldOpen},
       Fails(100),
       10s},

      // Breaks and floods.
      {"reset in the middle of the request body", AnswersAfter(100000, "", TEnding::Reset),
       Fails(-1), 10s, Short, LargeBody},
      {"reset in the middle of the reply body",
       {.Reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0", .Ending = TEnding::Reset},
       Fails(200),
       10s},
      {"reset in the middle of the reply's header block",
       {.Reply = "HTTP/1.1 503 Busy\r\nRetry-Af", .Ending = TEnding::Reset},
       Fails(503),
       10s},
      {"endless chunked body",
       Endlessly("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ChunkedPiece(), 0ms),
       Fails(200), 30s},
      {"endless chunked failing body",
       Endlessly("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n", ChunkedPiece(), 0ms),
       Fails(500), 10s},
      {"header line of 4 MiB",
       {"HTTP/1.1 200 OK\r\nX-Big: " + std::string(4 << 20, 'a') + "\r\n\r\n0"},
       Fails(200),
       10s},
      {"header block that never ends",
       Endlessly("HTTP/1.1 200 OK\r\n", std::string("X-Many: a\r\n"), 0ms), Fails(200), 10s},
  };
  for (const TFaultCase& fault : cases) {
    SCOPED_TRACE(std::string("peer: ") + fault.Name);
    auto server = std::make_unique<TScriptedServer>(fault.Script);
    auto outcome = std::async(std::launch::async, [&] {
      return Post(server->Address(), fault.BodyLength, fault.Timeouts);
    });
    if (outcome.wait_for(fault.Bound) != std::future_status::ready) {
      ADD_FAILURE() << "the exchange did not end within " << fault.Bound.count() << " s";
      server.reset();  // closes every connection, which ends the exchange
    }
    EXPECT_EQ(outcome.get(), fault.Outcome);
  }
}

// The race that an early answer used to start: the rest of the write fails against the peer's
// close, while the answer has arrived. It must decide the same way every time.
TEST(PostFormFaultTest, EarlyServerErrorIsAlways500AndSo10) {
  TScriptedServer server(AnswersAfter(10, Early500, TEnding::CloseAtOnce));
  const std::string address = server.Address();
  const std::vector<char> block(102400, 'b');
  TScriptedPrompt prompt;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Post(server.Address(), LargeBody, Short), Fails(500));
    ASSERT_EQ(SettleBlock(address, {"/data/report.pdf", block, 250000, 0}, prompt,
                          TNoSystemContentTypes(), Short),
              "10");
  }
  EXPECT_EQ(prompt.Asked.load(), 0u);
}

}  // namespace
