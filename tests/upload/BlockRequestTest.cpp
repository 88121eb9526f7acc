// Tests of the block request: its form on the wire, its replies and its retries.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "AddressedPost.h"
#include "BlockRequest.h"
#include "ByteText.h"
#include "ContentType.h"
#include "FormServer.h"
#include "LocalMoment.h"
#include "LoopbackListener.h"
#include "MultipartForm.h"
#include "ScriptedPrompt.h"
#include "ScriptedServer.h"

namespace {

// The system registers nothing here: every type comes from the built-in table.
const TNoSystemContentTypes Platform;

// Answers each request with the next reply of the list, repeating the last one.
TFormServer::TScript Replies(std::vector<TScriptedReply> replies) {
  // The list is captured by value, so the script does not depend on the caller's copy. It must
  // hold at least one reply, as size() - 1 wraps around at zero. With two replies, requests 0, 1
  // and 2 get replies 0, 1 and 1.
  return [replies](const TReceivedRequest&, int index) {
    return replies[std::min<std::size_t>(index, replies.size() - 1)];
  };
}

// Used just for expected forms, where the boundary is blanked out or only its length counts.
const auto AnyMoment = LocalMoment(2024, 1, 2, 3, 4, 5, 6);

std::string UrlOf(const TFormServer& server) {
  return server.Url();
}

std::string HeaderOf(const TReceivedRequest& request, const std::string& name) {
  const auto found = request.Headers.find(name);
  // A missing header reads as "", so the comparison in the test fails with a message instead of
  // reading past the map's end.
  return found == request.Headers.end() ? std::string() : found->second;
}

// The boundary announced in a Content-Type value, or "".
std::string BoundaryIn(const std::string& contentType) {
  const std::string prefix = "multipart/form-data; boundary=";
  // rfind from position 0 can match only at the very start, which makes it a prefix test. Any
  // other content type gives "", and the size check of the calling test then fails.
  return contentType.rfind(prefix, 0) == 0 ? contentType.substr(prefix.size()) : std::string();
}

// `body` with every occurrence of `boundary` blanked out.
std::string WithoutBoundary(std::string body, const std::string& boundary) {
  // Replace would never end on an empty `from`.
  if (boundary.empty()) {
    return body;
  }
  return Replace(std::move(body), boundary, "<boundary>");
}

// A request as the raw server recorded it, split at the end of its header block.
struct TRawRequest {
  std::string Head;
  std::string Body;

  explicit TRawRequest(const std::string& received) {
    const std::size_t end = received.find("\r\n\r\n");
    // Keeps the line end of the last header, so Header() finds an end for that line as well. For
    // "POST / HTTP/1.1\r\nA: b\r\n\r\nxy" the blank line is found at 21: Head is the first 23
    // characters and Body, from 25, is "xy". Without a blank line everything is Head and Body
    // stays empty.
    Head = received.substr(0, end == std::string::npos ? received.size() : end + 2);
    Body = end == std::string::npos ? std::string() : received.substr(end + 4);
  }

  // The value of the header line `name`, or "".
  std::string Header(const std::string& name) const {
    // The leading line end ties the name to the start of a line, so "Length" does not match inside
    // "Content-Length". The match is exact in letter case and expects one space after the colon.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = Head.find(key);
    if (at == std::string::npos) {
      return {};
    }
    const std::size_t start = at + key.size();
    return Head.substr(start, Head.find("\r\n", start) - start);
  }
};

std::vector<char> PatternBlock(std::size_t length) {
  std::vector<char> block(length);
  for (std::size_t index = 0; index < length; ++index) {
    // Gives 7, 38, 69 and so on, up to 255 at index 8 and then 30 at index 9. As 31 is odd, 256
    // bytes in a row hold each byte value once, zero, CR and LF included, so a transfer that
    // treats the block as text would show.
    block[index] = static_cast<char>((index * 31 + 7) % 256);
  }
  return block;
}

TEST(SettleBlock, PostsTheSixPartsAsAnIndependentParserReadsThem) {
  TFormServer server;
  TScriptedPrompt prompt;
  // "上传" and "报告" in UTF-8, three bytes a character; the "%25" must not be decoded.
  const std::filesystem::path path = std::u8string(u8"C:\\上传\\报告 100%25.pdf");
  const std::string pathUtf8 = "C:\\\xE4\xB8\x8A\xE4\xBC\xA0\\\xE6\x8A\xA5\xE5\x91\x8A 100%25.pdf";
  // A middle block: it starts at 102400 and ends at 204800, short of the file's 250000 bytes.
  const std::vector<char> block = PatternBlock(102400);

  EXPECT_EQ(SettleBlock(UrlOf(server), {path, block, 250000, 102400}, prompt, Platform), "0");
  EXPECT_EQ(prompt.Asked.load(), 0u);

  const std::vector<TReceivedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const TReceivedRequest& request = requests[0];
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Target, "/upload");
  const std::string boundary = BoundaryIn(HeaderOf(request, "Content-Type"));
  // Eight dashes and 15 digits.
  ASSERT_EQ(boundary.size(), 23u) << HeaderOf(request, "Content-Type");
  EXPECT_EQ(boundary.substr(0, 8), "--------");
  EXPECT_EQ(boundary.find_first_not_of("0123456789", 8), std::string::npos) << boundary;
  // The length does not depend on the boundary's digits, so any moment gives the expected one.
  const TMultipartForm expected =
      MakeBlockForm({path, block, 250000, 102400}, "application/pdf", AnyMoment);
  EXPECT_EQ(HeaderOf(request, "Content-Length"), std::to_string(expected.Length()));

  ASSERT_EQ(request.Parts.size(), 6u);
  EXPECT_EQ(request.Field("Command"), "Upload");
  EXPECT_EQ(request.Field("Size"), "250000");
  EXPECT_EQ(request.Field("Position"), "102400");
  EXPECT_EQ(request.Field("Block"), "102400");
  // Two of the six parts are named FileData: a plain field, whose value is the text filename="..."
  // itself, and the file part checked below.
  EXPECT_EQ(request.Field("FileData"), "filename=\"" + pathUtf8 + "\"");
  const TReceivedPart* file = request.FilePart();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Name, "FileData");
  EXPECT_EQ(file->FileName, pathUtf8);
  EXPECT_EQ(file->ContentType, "application/pdf");
  const std::string blockText(block.begin(), block.end());
  // The line end after the block belongs to the part's content. Compared with EXPECT_TRUE so that
  // a failure prints the size and not 100 KB of bytes.
  EXPECT_TRUE(file->Content == blockText + "\r\n") << "file part of " << file->Content.size();
}

// A name that would otherwise end the quoted string and add a header line of its own choosing.
TEST(SettleBlock, PathWithQuoteCrAndLfStillGivesSixPartsAndItsNameWithPercentCodes) {
  TFormServer server;
  TScriptedPrompt prompt;
  const std::filesystem::path path = "/tmp/a\".pdf\r\nContent-Type: text/html\n.txt";
  // Only the quote, CR and LF become percent codes; spaces, colons and slashes stay as they are.
  const std::string name = "/tmp/a%22.pdf%0D%0AContent-Type: text/html%0A.txt";
  const std::vector<char> block = PatternBlock(1000);

  EXPECT_EQ(SettleBlock(UrlOf(server), {path, block, 1000, 0}, prompt, Platform), "0");

  const std::vector<TReceivedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].Parts.size(), 6u);
  EXPECT_EQ(requests[0].Field("FileData"), "filename=\"" + name + "\"");
  const TReceivedPart* file = requests[0].FilePart();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->FileName, name);
  // The slash in "text/html" is a separator too, so the last component is "html", a line feed and
  // ".txt". Neither the ".pdf" nor the "text/html" in the path decides the type.
  EXPECT_EQ(file->ContentType, "text/plain");
  EXPECT_TRUE(file->Content == std::string(block.begin(), block.end()) + "\r\n");
}

TEST(SettleBlock, SettlesTheReplyCode) {
  struct TCase {
    const char* Name;
    std::vector<TScriptedReply> Replies;
    std::vector<bool> Answers;
    std::string Expected;
    std::size_t Requests;
  };
  const TCase cases[] = {
      {"accepted", {{200, "0"}}, {}, "0", 1},
      {"zero and line end", {{200, "0\r\n"}}, {}, "0\r\n", 1},
      {"empty reply", {{200, ""}}, {}, "", 1},
      {"the server's own refusal", {{200, "3"}}, {}, "3", 1},
      {"server error", {{500, "broken"}}, {}, "10", 1},
      {"not found, No", {{404, "gone"}}, {false}, "9", 1},
      {"not found, Yes three times",
       {{404, "gone"}, {404, "gone"}, {404, "gone"}, {200, "0"}},
       {true, true, true},
       "0",
       4},
      {"not found, Yes, then server error", {{404, "gone"}, {500, "broken"}}, {true}, "10", 2},
      // Only 500 ends the upload: a store out of reach (503) or a gateway fault is asked about.
      {"unavailable, No", {{503, "store out of reach"}}, {false}, "9", 1},
      {"bad gateway, Yes, then accepted", {{502, "bad gateway"}, {200, "0"}}, {true}, "0", 2},
  };
  const std::vector<char> block = PatternBlock(100);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormServer server(Replies(c.Replies));
    TScriptedPrompt prompt(c.Answers);

    EXPECT_EQ(
        SettleBlock(UrlOf(server), {"/home/me/notes.txt", block, 20580, 20480}, prompt, Platform),
        c.Expected);
    EXPECT_EQ(prompt.Asked.load(), c.Answers.size());

    // Every attempt sends the same block with the same numbers.
    const std::vector<TReceivedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), c.Requests);
    for (const TReceivedRequest& request : requests) {
      EXPECT_EQ(request.Field("Position"), "20480");
      EXPECT_EQ(request.Field("Block"), "100");
      ASSERT_NE(request.FilePart(), nullptr);
      EXPECT_EQ(request.FilePart()->Content, std::string(block.begin(), block.end()) + "\r\n");
    }
  }
}

TEST(SettleBlock, SendsTheSameBodyAgainAfterEachYes) {
  // The single reply serves all four connections; its length of 4 is that of "gone".
  TScriptedServer server({"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"});
  // The first attempt and three repeats make four connections, and the fourth question ends the
  // upload with "9".
  TScriptedPrompt prompt({true, true, true, false});
  const std::filesystem::path path = "/home/me/notes.txt";
  const std::vector<char> block = PatternBlock(100);

  EXPECT_EQ(SettleBlock(server.Address(), {path, block, 20580, 20480}, prompt, Platform), "9");
  EXPECT_EQ(prompt.Asked.load(), 4u);

  // What the server read, byte for byte, is the block form with the boundary of its moment.
  TMultipartForm form = MakeBlockForm({path, block, 20580, 20480}, "text/plain", AnyMoment);
  const std::string expected = WithoutBoundary(ReadAll(form), form.Boundary());
  ASSERT_EQ(server.ConnectionCount(), 4);
  for (int index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    const TRawRequest request(server.Received(index));
    const std::string boundary = BoundaryIn(request.Header("Content-Type"));
    // Fatal, because WithoutBoundary leaves the body unchanged for an empty boundary and the
    // comparison below would then mislead.
    ASSERT_EQ(boundary.size(), 23u) << request.Head;
    // The announced length must match the bytes that really came, on repeated attempts too.
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.Body.size()));
    EXPECT_EQ(WithoutBoundary(request.Body, boundary), expected);
  }
}

TEST(SettleBlock, AsksAgainAfterARefusedConnectionUntilTheUserSaysNo) {
  // Nothing listens on this port, so there is no status to judge. The failed connection is settled
  // like a 404: Yes tries once more, that attempt is refused too, and No gives "9".
  const std::string url = "http://127.0.0.1:" + std::to_string(RefusingLoopbackPort()) + "/upload";
  TScriptedPrompt prompt({true, false});
  const std::vector<char> block = PatternBlock(10);
  EXPECT_EQ(SettleBlock(url, {"/home/me/notes.txt", block, 10, 0}, prompt, Platform), "9");
  EXPECT_EQ(prompt.Asked.load(), 2u);
}

}  // namespace
