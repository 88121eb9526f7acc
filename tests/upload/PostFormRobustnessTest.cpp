// Tests of the form exchange under bad input from the user or a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "AddressedPost.h"
#include "BodySource.h"
#include "ByteText.h"
#include "ConnectionSource.h"
#include "ExchangeFailure.h"
#include "HttpReplyParser.h"
#include "ScriptedServer.h"
#include "StandInNames.h"

// Bad input from the user or from a server must end an exchange cleanly: a reply text or a
// TExchangeFailure, never a crash, a hang or a broken request. The generators are seeded, so a
// failure repeats.

namespace {

using namespace std::chrono_literals;
using TEnding = TScriptedServer::TEnding;

const TExchangeTimeouts ShortTimeouts{5s, 5s, 100ms};

// Splits a received request into its CR LF lines up to the empty line; the body is left out.
std::vector<std::string> HeaderLines(const std::string& request) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = request.find("\r\n", start);
    if (end == std::string::npos || end == start) {
      return lines;
    }
    lines.push_back(request.substr(start, end - start));
    start = end + 2;
  }
}

// Address bytes as the 8-bit reader takes them.
std::string RandomText(std::mt19937& random, std::size_t length) {
  std::string text;
  for (std::size_t index = 0; index < length; ++index) {
    switch (random() % 4) {
      case 0:  // any byte, broken UTF-8 and lone double-byte halves included
        text += static_cast<char>(random() % 0x100);
        break;
      case 1:  // control characters
        text += static_cast<char>(random() % 0x20);
        break;
      default: {
        const char pieces[] = ":/\\@#?% .aZ09~\x7f";
        text += pieces[random() % (sizeof pieces - 1)];
      }
    }
  }
  return text;
}

TEST(PostFormRobustnessTest, AnyAddressTextReadsToAUsableAddressOrFailsWithMinusOne) {
  std::mt19937 random(20240611);
  const std::string prefixes[] = {"", "http://", "HTTP://host", "https://", "http://a@b:1/"};
  for (int round = 0; round < 5000; ++round) {
    const std::string address =
        prefixes[random() % std::size(prefixes)] + RandomText(random, random() % 40);
    SCOPED_TRACE("address: " + Visible(address));
    try {
      const TUploadAddress read = ReadUploadAddress(WindowAddress(address));
      EXPECT_FALSE(read.Host.empty());
      ASSERT_FALSE(read.Target.empty());
      EXPECT_EQ(read.Target.front(), '/');
      const std::string line = read.Target + read.HostField();
      EXPECT_TRUE(std::none_of(line.begin(), line.end(),
                               [](unsigned char byte) { return byte < 0x20 || byte == 0x7F; }));
    } catch (const TExchangeFailure& failure) {
      EXPECT_EQ(failure.StatusCode(), -1);
    }
  }
}

TEST(PostFormRobustnessTest, AnyAddressTextFailsWithMinusOneOrSendsAWellFramedRequest) {
  TScriptedServer server({AcceptedReply});
  const std::string serverAddress = server.Address("/");
  std::mt19937 random(7);
  std::vector<std::string> addresses = {
      "",
      "garbage",
      std::string(1 << 20, 'x'),
      serverAddress + std::string(1 << 20, 'p'),
      serverAddress + "a\r\nX-Injected: 1",
      serverAddress + "a" + std::string(1, '\0') + "b",
  };
  for (int round = 0; round < 200; ++round) {
    addresses.push_back(RandomText(random, random() % 60));
    // Only the part after the authority is varied, so the host is always the server's.
    addresses.push_back(serverAddress + RandomText(random, random() % 60));
  }
  // A whole random text can hold a host name of its own (":/\\" reads as "://"): the stand-in
  // does not know it, so the system's resolver is never asked.
  TStandInNames names;
  TFreshConnections connections(names.LookUp());

  int answered = 0;
  for (const std::string& address : addresses) {
    SCOPED_TRACE("address: " + Visible(address.substr(0, 200)));
    TStringBody form("body", "multipart/form-data; boundary=B");
    try {
      EXPECT_EQ(PostForm(address, form, ShortTimeouts, connections), "0");
    } catch (const TExchangeFailure& failure) {
      EXPECT_EQ(failure.StatusCode(), -1);
      continue;
    }
    const std::vector<std::string> lines = HeaderLines(server.Received(answered++));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[0].starts_with("POST /"));
    EXPECT_TRUE(lines[0].ends_with(" HTTP/1.0"));
    EXPECT_EQ(lines[4], "Host: 127.0.0.1:" + std::to_string(server.Port()));
  }
  EXPECT_GT(answered, 0);
  EXPECT_EQ(server.ConnectionCount(), answered);
}

const std::string SeedReplies[] = {
    AcceptedReply,
    "HTTP/1.0 200 OK\r\n\r\n0\r\n",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n0\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
    "HTTP/1.0 100 Continue\n\nHTTP/1.0 500 Oops\nContent-Length: 2\n\n10",
    "HTTP/1.0 100 Continue\r\nContent-Length: 5\r\n\r\n"
    "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n0",
    "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nSet-Cookie: a=b\r\n\r\n",
};

std::string MutatedReply(std::mt19937& random) {
  std::string reply = SeedReplies[random() % std::size(SeedReplies)];
  const int mutations = 1 + static_cast<int>(random() % 4);
  for (int step = 0; step < mutations && !reply.empty(); ++step) {
    const std::size_t at = random() % reply.size();
    switch (random() % 6) {
      case 0:
        reply[at] = static_cast<char>(random());
        break;
      case 1:
        reply.insert(at, 1, static_cast<char>(random()));
        break;
      case 2:
        reply.erase(at, 1 + random() % 8);
        break;
      case 3:
        reply.insert(at, reply.substr(at, random() % 32));
        break;
      case 4:
        reply.resize(at);
        break;
      default: {
        const char* const digits[] = {"0", "9", "-1", "99999999999999999999", "ffffffff", " "};
        reply.insert(at, digits[random() % std::size(digits)]);
      }
    }
  }
  return reply;
}

std::string RandomBytes(std::mt19937& random) {
  std::string bytes(random() % 200, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(random());
  }
  return bytes;
}

TEST(PostFormRobustnessTest, AnyReplyBytesGiveAReplyTextOrAFailureWithAStatusCode) {
  std::mt19937 random(12345);
  const TEnding endings[] = {TEnding::Close, TEnding::Reset, TEnding::CloseAtOnce};
  for (int round = 0; round < 300; ++round) {
    const std::string reply = random() % 5 == 0 ? RandomBytes(random) : MutatedReply(random);
    const TEnding ending = endings[random() % std::size(endings)];
    SCOPED_TRACE("reply: " + Visible(reply));
    TScriptedServer server({reply, true, false, ending});
    TStringBody form("body", "multipart/form-data; boundary=B");
    try {
      PostForm(server.Address(), form, ShortTimeouts);
    } catch (const TExchangeFailure& failure) {
      EXPECT_NE(failure.StatusCode(), 0);
      EXPECT_GE(failure.StatusCode(), -1);
      EXPECT_LE(failure.StatusCode(), 999);
    }
  }
}

struct TReadOutcome {
  int Status = -1;
  bool HeadersComplete = false;
  bool Complete = false;
  std::string Body;
  bool Broken = false;

  bool operator==(const TReadOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const TReadOutcome& outcome) {
  return stream << "status " << outcome.Status << ", headers " << outcome.HeadersComplete
                << ", complete " << outcome.Complete << ", broken " << outcome.Broken << ", body \""
                << Visible(outcome.Body) << "\"";
}

// Feeds `reply` in pieces whose sizes `nextSize` picks, then the close.
template <typename TNextSize>
TReadOutcome ReadInPieces(const std::string& reply, TNextSize nextSize) {
  THttpReplyParser reader;
  TReadOutcome outcome;
  try {
    for (std::size_t at = 0; at < reply.size();) {
      const std::size_t size = std::min(nextSize(), reply.size() - at);
      reader.Feed(reply.data() + at, size);
      outcome.Body += reader.TakeBody();
      at += size;
    }
    reader.FeedEnd();
  } catch (const THttpReplyError&) {
    outcome.Broken = true;
  }
  outcome.Body += reader.TakeBody();
  outcome.Status = reader.StatusCode();
  outcome.HeadersComplete = reader.HeadersComplete();
  outcome.Complete = reader.Complete();
  return outcome;
}

// Reply bytes arrive in whatever pieces the network makes of them; the reading must not depend
// on where a piece ends.
TEST(PostFormRobustnessTest, ReplyReadsTheSameWhereverItsPiecesEnd) {
  std::mt19937 random(99);
  std::vector<std::string> replies(std::begin(SeedReplies), std::end(SeedReplies));
  for (int round = 0; round < 300; ++round) {
    replies.push_back(MutatedReply(random));
  }
  for (const std::string& reply : replies) {
    SCOPED_TRACE("reply: " + Visible(reply));
    const TReadOutcome whole = ReadInPieces(reply, [&] { return reply.size(); });
    EXPECT_EQ(ReadInPieces(reply, [] { return std::size_t{1}; }), whole);
    EXPECT_EQ(ReadInPieces(reply, [&] { return std::size_t{1} + random() % 7; }), whole);
  }
}

}  // namespace
