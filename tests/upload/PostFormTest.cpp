// Tests of the form exchange: the request on the wire and its reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "AddressedPost.h"
#include "BlockingConnection.h"
#include "BodySource.h"
#include "ByteText.h"
#include "ConnectionSource.h"
#include "ExchangeFailure.h"
#include "ExchangeWords.h"
#include "ScriptedServer.h"
#include "StandInNames.h"

namespace {

using namespace std::chrono_literals;
using TEnding = TScriptedServer::TEnding;

constexpr char FormType[] = "multipart/form-data; boundary=TestBoundary";

// Waits short enough that a wrong wait fails a test instead of stalling it.
const TExchangeTimeouts TestTimeouts{10s, 10s, 200ms};

// A literal's bytes, NULs included.
template <std::size_t Size>
std::string Bytes(const char (&literal)[Size]) {
  return std::string(literal, Size - 1);
}

// What one exchange ended with, in the words of Reply() and Fails().
std::string Post(const std::string& address, TBodySource& form,
                 const TExchangeTimeouts& timeouts = TestTimeouts) {
  return EndOf([&] { return PostForm(address, form, timeouts); });
}

std::string Post(const std::string& address) {
  TStringBody form("--TestBoundary--\r\n", FormType);
  return Post(address, form);
}

// The same on the connections of `connections`.
std::string Post(const std::string& address, TBodySource& form, TConnectionSource& connections) {
  return EndOf([&] { return PostForm(address, form, TestTimeouts, connections); });
}

// The request's header block as the server must see it: always the same six lines.
std::string HeaderBlock(const std::string& requestLine, const std::string& host,
                        std::int64_t length) {
  return requestLine + "\r\n" +
         "Connection: keep-alive\r\n"
         "Content-Type: multipart/form-data; boundary=TestBoundary\r\n"
         "Content-Length: " +
         std::to_string(length) +
         "\r\n"
         "Host: " +
         host +
         "\r\n"
         "Accept: text/html, */*\r\n"
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
         "\r\n";
}

// Runs an exchange that must end by itself; gives up (and fails) after a generous bound, so a
// wait that is longer than it should be shows as a failure, not as a stalled suite.
std::string PostWithinBound(TScriptedServer& server, const std::string& address,
                            const TExchangeTimeouts& timeouts) {
  auto outcome = std::async(std::launch::async, [&] {
    TStringBody form("--TestBoundary--\r\n", FormType);
    return Post(address, form, timeouts);
  });
  if (outcome.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the exchange did not end by itself";
    server.ReleaseHeld();
  }
  return outcome.get();
}

TEST(PostFormTest, SendsExactlyTheRequestLineSixHeaderLinesAndTheBody) {
  TScriptedServer server({AcceptedReply});
  const std::string body = Bytes("--TestBoundary\r\n\0\xff\r\n--TestBoundary--\r\n");
  TStringBody form(body, FormType);

  EXPECT_EQ(Post(server.Address("/up/load.php"), form), Reply("0"));

  const std::string expected =
      "POST /up/load.php HTTP/1.0\r\n"
      "Connection: keep-alive\r\n"
      "Content-Type: multipart/form-data; boundary=TestBoundary\r\n"
      "Content-Length: 38\r\n"
      "Host: 127.0.0.1:" +
      std::to_string(server.Port()) +
      "\r\n"
      "Accept: text/html, */*\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "\r\n" +
      body;
  EXPECT_EQ(Visible(server.Received()), Visible(expected));
}

TEST(PostFormTest, SendsALargeBodyWholeInPiecesOfAtMost32768Bytes) {
  TScriptedServer server({AcceptedReply});
  std::string body(100003, 'x');
  for (std::size_t index = 0; index < body.size(); ++index) {
    body[index] = static_cast<char>(index * 7);
  }
  TStringBody form(body, FormType);

  EXPECT_EQ(Post(server.Address(), form), Reply("0"));

  EXPECT_LE(form.LargestPieceAsked, 32768u);
  const std::string received = server.Received();
  EXPECT_EQ(received.size(), HeaderBlock("POST /upload HTTP/1.0",
                                         "127.0.0.1:" + std::to_string(server.Port()), 100003)
                                     .size() +
                                 body.size());
  EXPECT_TRUE(received.ends_with(body));
}

TEST(PostFormTest, NeverSendsMoreThanTheAnnouncedLength) {
  TScriptedServer server({AcceptedReply});
  TStringBody form("0123456789surplus", FormType, 10);

  EXPECT_EQ(Post(server.Address(), form), Reply("0"));

  EXPECT_TRUE(server.Received().ends_with("\r\n\r\n0123456789"));
}

TEST(PostFormTest, FailsWhenTheBodyYieldsLessThanAnnounced) {
  TScriptedServer server({AcceptedReply});
  TStringBody form("short", FormType, 100);

  EXPECT_EQ(Post(server.Address(), form), Fails(-1));
}

struct TAddressCase {
  const char* Address;  // "{port}" stands for the server's port
  const char* RequestLine;
  const char* Host;
};

TEST(PostFormTest, RequestTargetAndHostLineFollowTheAddressAsTyped) {
  const TAddressCase cases[] = {
      {"http://127.0.0.1:{port}/upload", "POST /upload HTTP/1.0", "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}", "POST / HTTP/1.0", "127.0.0.1:{port}"},
      {"HTTP://LOCALHOST:{port}/a", "POST /a HTTP/1.0", "LOCALHOST:{port}"},
      {"http://localhost:0{port}/a", "POST /a HTTP/1.0", "localhost:0{port}"},
      {"http://user:secret@127.0.0.1:{port}/a", "POST /a HTTP/1.0", "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/p/q.php?x=1&y=%41%2", "POST /p/q.php?x=1&y=%41%2 HTTP/1.0",
       "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/p?x=1#fragment", "POST /p?x=1 HTTP/1.0", "127.0.0.1:{port}"},
      {"http:\\\\127.0.0.1:{port}\\up\\load.php", "POST /up/load.php HTTP/1.0", "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/a b/../c", "POST /a b/../c HTTP/1.0", "127.0.0.1:{port}"},
      {"http://127.0.0.1:{port}/\xE4\xB8\x8A", "POST /\xE4\xB8\x8A HTTP/1.0", "127.0.0.1:{port}"},
      {"ftp://127.0.0.1:{port}/x", "POST /x HTTP/1.0", "127.0.0.1:{port}"},
      // A host name goes to the name lookup, which here knows it as 127.0.0.1.
      {"http://Upload.Test:{port}/a", "POST /a HTTP/1.0", "Upload.Test:{port}"},
  };
  TScriptedServer server({AcceptedReply});
  const std::string port = std::to_string(server.Port());
  TStandInNames names({{"Upload.Test", asio::ip::address_v4::loopback()}});
  TFreshConnections connections(names.LookUp());
  int connection = 0;
  for (const TAddressCase& expected : cases) {
    const std::string address = Replace(expected.Address, "{port}", port);
    SCOPED_TRACE("address: " + address);
    TStringBody form("body", FormType);

    ASSERT_EQ(Post(address, form, connections), Reply("0"));

    EXPECT_EQ(Visible(server.Received(connection++)),
              Visible(HeaderBlock(Replace(expected.RequestLine, "{port}", port),
                                  Replace(expected.Host, "{port}", port), 4) +
                      "body"));
  }
  // "localhost" and dotted addresses never go to the lookup.
  EXPECT_EQ(names.AskedFor(), std::vector<std::string>{"Upload.Test"});
}

struct TReplyCase {
  const char* Name;
  TScriptedServer::TScript Script;
  std::string Outcome;
};

TEST(PostFormTest, SettlesEachKindOfReply) {
  // Replies framed by length are held open, so a client that waits for the close fails them.
  const TReplyCase cases[] = {
      {"Content-Length 1", {.Reply = AcceptedReply, .Ending = TEnding::HoldOpen}, Reply("0")},
      {"zero and CR LF", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n0\r\n"}, Reply("0\r\n")},
      {"body up to the close",
       {Bytes("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n0\r\n\0\xff end")},
       Reply(Bytes("0\r\n\0\xff end"))},
      {"chunked",
       {.Reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "1\r\n0\r\n9;ext=1\r\n and more\r\n0\r\nTrailer: x\r\n\r\n",
        .Ending = TEnding::HoldOpen},
       Reply("0 and more")},
      // Unknown chunk extensions are ignored, with token or quoted values (RFC 9112, 7.1.1).
      {"chunk extensions with token values",
       {.Reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "1;a=b;c\r\n0\r\n3;q=\"x;y\";t=u;v\r\nabc\r\n0;last=1;n\r\n\r\n",
        .Ending = TEnding::HoldOpen},
       Reply("0abc")},
      {"chunk extension value that is no token",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;a=b@c\r\n0\r\n0\r\n\r\n"},
       Fails(200)},
      {"Content-Length 0",
       {.Reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", .Ending = TEnding::HoldOpen},
       Reply("")},
      {"204 with a stray body",
       {.Reply = "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nstray",
        .Ending = TEnding::HoldOpen},
       Reply("")},
      {"201", {"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"}, Reply("ok")},
      {"100 then 200", {.Reply = AcceptedReply, .SendContinueFirst = true}, Reply("0")},
      {"two HTTP/1.0 100 replies then 200",
       {"HTTP/1.0 100 Continue\r\n\r\nHTTP/1.0 100 Continue\r\nX: y\r\n\r\n" + AcceptedReply},
       Reply("0")},
      // An interim reply has no body: its length, whatever it says, frames nothing after it.
      {"HTTP/1.0 100 with a length, then 200",
       {.Reply = "HTTP/1.0 100 Continue\r\nContent-Length: 5\r\n\r\n"
                 "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n0",
        .Ending = TEnding::HoldOpen},
       Reply("0")},
      {"1xx with Connection: close and a length, then 200 and more bytes",
       {.Reply = "HTTP/1.1 102 Processing\r\nConnection: close\r\nContent-Length: "
                 "5\r\n\r\n" +
                 AcceptedReply + std::string(50, 'x'),
        .Ending = TEnding::HoldOpen},
       Reply("0")},
      {"bare LF line ends", {"HTTP/1.0 200 OK\nContent-Length: 1\nServer: x\n\n0"}, Reply("0")},
      {"no reason phrase", {"HTTP/1.1 200\r\nContent-Length: 1\r\n\r\n0"}, Reply("0")},
      {"bytes after the body", {AcceptedReply + "HTTP/1.1 500 Surplus\r\n\r\n"}, Reply("0")},
      {"500 with a body", {"HTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\n10"}, Fails(500)},
      {"500 to the close", {"HTTP/1.0 500 Oops\r\n\r\nsome text"}, Fails(500)},
      {"404", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, Fails(404)},
      {"304",
       {.Reply = "HTTP/1.1 304 Not Modified\r\n\r\n", .Ending = TEnding::HoldOpen},
       Fails(304)},
      {"407", {"HTTP/1.1 407 Proxy\r\nProxy-Authenticate: Basic\r\n\r\n"}, Fails(407)},
      {"199", {"HTTP/1.1 199 Odd\r\n\r\n"}, Fails(199)},
      {"break right after 100", {"HTTP/1.1 100 Continue\r\n\r\n"}, Fails(100)},
      {"reset right after 100",
       {.Reply = "HTTP/1.1 100 Continue\r\n\r\n", .Ending = TEnding::Reset},
       Fails(100)},
      {"break in the final header block", {"HTTP/1.1 503 Busy\r\nContent-Le"}, Fails(503)},
      {"break mid-body", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0"}, Fails(200)},
      {"reset mid-body",
       {.Reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0", .Ending = TEnding::Reset},
       Fails(200)},
      {"break mid-chunk",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n0"},
       Fails(200)},
      {"broken chunk size",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
       Fails(200)},
      {"not a status line", {"hello\r\n\r\n0"}, Fails(-1)},
      {"status not a number", {"HTTP/1.1 abc OK\r\nContent-Length: 1\r\n\r\n0"}, Fails(-1)},
      {"status line without a space", {"HTTP/1.1\r\n\r\n0"}, Fails(-1)},
      {"close before anything", {""}, Fails(-1)},
      {"close before reading the request",
       {.Reply = "", .ReadRequest = false, .Ending = TEnding::CloseAtOnce},
       Fails(-1)},
      {"reset before anything", {.Reply = "", .Ending = TEnding::Reset}, Fails(-1)},
      {"break inside the status line", {"HTTP/1.1 200 O"}, Fails(-1)},
  };
  for (const TReplyCase& reply : cases) {
    SCOPED_TRACE(std::string("reply: ") + reply.Name);
    TScriptedServer server(reply.Script);
    EXPECT_EQ(Post(server.Address()), reply.Outcome);
  }
}

TEST(PostFormTest, RedirectFailsWithItsStatusAndIsNotFollowed) {
  TScriptedServer elsewhere({AcceptedReply});
  TScriptedServer redirect(
      {"HTTP/1.1 302 Found\r\nLocation: " + elsewhere.Address() + "\r\nContent-Length: 0\r\n\r\n"});

  EXPECT_EQ(Post(redirect.Address()), Fails(302));

  EXPECT_EQ(redirect.ConnectionCount(), 1);
  EXPECT_EQ(elsewhere.ConnectionCount(), 0);
}

TEST(PostFormTest, AuthenticationRequestFailsWithoutOfferingTheAddressCredentials) {
  TScriptedServer server(
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
       "Content-Length: 0\r\n\r\n"});
  const std::string port = std::to_string(server.Port());
  TStringBody form("body", FormType);

  EXPECT_EQ(Post("http://user:secret@127.0.0.1:" + port + "/a", form), Fails(401));

  EXPECT_EQ(server.ConnectionCount(), 1);
  EXPECT_EQ(Visible(server.Received()),
            Visible(HeaderBlock("POST /a HTTP/1.0", "127.0.0.1:" + port, 4) + "body"));
}

TEST(PostFormTest, EachAttemptStandsAloneWithoutCookies) {
  TScriptedServer server(
      {"HTTP/1.1 200 OK\r\nSet-Cookie: session=1; Path=/\r\n"
       "Set-Cookie2: other=2\r\nContent-Length: 1\r\n\r\n0"});
  const std::string expected =
      HeaderBlock("POST /upload HTTP/1.0", "127.0.0.1:" + std::to_string(server.Port()), 4) +
      "body";

  for (int attempt = 0; attempt < 2; ++attempt) {
    TStringBody form("body", FormType);
    EXPECT_EQ(Post(server.Address(), form), Reply("0"));
    EXPECT_EQ(Visible(server.Received(attempt)), Visible(expected)) << "attempt " << attempt;
  }
  EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(PostFormTest, FailingReplyWhoseBodyNeverEndsGivesUpAfterTheFailingBodyWait) {
  TScriptedServer server(
      {.Reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1000\r\n\r\npart",
       .Ending = TEnding::HoldOpen});
  const TExchangeTimeouts timeouts{10s, 1h, 100ms};

  EXPECT_EQ(PostWithinBound(server, server.Address(), timeouts), Fails(500));
}

TEST(PostFormTest, FailingReplyIsNotListenedToPastOneMebibyte) {
  TScriptedServer server(
      {.Reply = "HTTP/1.0 500 Internal Server Error\r\n\r\n" + std::string(2 * 1024 * 1024, 'x'),
       .Ending = TEnding::HoldOpen});
  const TExchangeTimeouts timeouts{10s, 1h, 1h};

  EXPECT_EQ(PostWithinBound(server, server.Address(), timeouts), Fails(500));
}

TEST(PostFormTest, SuccessfulReplyLongerThan64MebibytesFailsWithItsStatus) {
  // The body streams in pieces of 64 KiB, with no pause, until the client goes: more than 64 MiB
  // unless the client stops reading first.
  TScriptedServer server({.Reply = "HTTP/1.0 200 OK\r\n\r\n",
                          .Endless = std::string(64 * 1024, '0'),
                          .EndlessPause = std::chrono::milliseconds(0)});
  const TExchangeTimeouts timeouts{10s, 1h, 1h};

  EXPECT_EQ(PostWithinBound(server, server.Address(), timeouts), Fails(200));
}

TEST(PostFormTest, UnusableOrUnreachableAddressesFailWithMinusOneBeforeAnyConnection) {
  TScriptedServer server({AcceptedReply});
  int refusedPort = 0;
  {
    TScriptedServer gone({""});
    refusedPort = gone.Port();
  }
  const std::string port = std::to_string(server.Port());
  const std::string cases[] = {
      "127.0.0.1:" + port + "/upload",
      "http://127.0.0.1:" + port + "x/upload",
      "ftp://127.0.0.1/upload",
      "http://127.0.0.1:" + port + "/upload\r\nCookie: injected=1",
      "http://no-such-host.test:" + port + "/upload",
      "http://127.0.0.1:" + std::to_string(refusedPort) + "/upload",
  };
  // The name lookup knows no name, as the system's would not know this one.
  TStandInNames names;
  TFreshConnections connections(names.LookUp());
  for (const std::string& address : cases) {
    SCOPED_TRACE("address: " + Visible(address));
    TStringBody form("--TestBoundary--\r\n", FormType);
    EXPECT_EQ(Post(address, form, connections), Fails(-1));
  }
  EXPECT_EQ(server.ConnectionCount(), 0);
  // Only the name is looked up: the unusable addresses fail before any lookup.
  EXPECT_EQ(names.AskedFor(), std::vector<std::string>{"no-such-host.test"});
}

// Without MSG_NOSIGNAL the write after the server's close would raise SIGPIPE and end this
// process instead of failing the exchange.
TEST(PostFormTest, WritingToAServerThatHasClosedFailsWithoutSignal) {
  TScriptedServer server({.Reply = "", .ReadRequest = false, .Ending = TEnding::CloseAtOnce});
  TPatternBody form(16 * 1024 * 1024, FormType);

  EXPECT_EQ(Post(server.Address(), form), Fails(-1));
}

// Each request asks the socket for room for itself; on a kept connection the first one sizes it
// and the later ones, as large, a few bytes longer or smaller, leave it so.
TEST(PostFormTest, TheSocketsSendRoomOnlyGrowsOverTheRequestsOfOneConnection) {
  struct TRoomCase {
    const char* Name;
    std::vector<std::size_t> Asks;
    // The ask whose room the connection must end with.
    std::size_t Sizing;
  };
  const TRoomCase cases[] = {
      {.Name = "a smaller request after a block", .Asks = {102800, 700}, .Sizing = 0},
      {.Name = "the same block again and again", .Asks = {102800, 102800, 102800}, .Sizing = 0},
      {.Name = "a block after a smaller request", .Asks = {700, 102800, 700}, .Sizing = 1},
      {.Name = "a block a few bytes longer than the one before",
       .Asks = {102800, 102805},
       .Sizing = 0},
  };
  asio::io_context context;
  asio::ip::tcp::acceptor listener(context, {asio::ip::address_v4::loopback(), 0});
  for (const TRoomCase& room : cases) {
    TBlockingConnection connection(context);
    connection.Connect(asio::ip::address_v4::loopback(), listener.local_endpoint().port(), 5s);
    std::vector<std::size_t> rooms;
    for (const std::size_t bytes : room.Asks) {
      connection.MakeRoomFor(bytes);
      rooms.push_back(connection.SendRoom());
    }
    EXPECT_EQ(rooms.back(), rooms[room.Sizing]) << room.Name;
    EXPECT_GE(rooms[room.Sizing], room.Asks[room.Sizing]) << room.Name;
  }
}

}  // namespace
