// Real exchanges of the engine's exchange layer on Winsock, against the peer on 127.0.0.1 that
// scripts/test-windows.sh starts outside wine (RecordingPeer.py); its ports come in
// UPLOAD_TEST_PEER_PORT and UPLOAD_TEST_REFUSED_PORT.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "BodySource.h"
#include "ExchangeFailure.h"
#include "PostForm.h"
#include "UploadAddress.h"

namespace {

using namespace std::chrono_literals;

// Short enough that a peer which never answers fails the run quickly instead of stalling it.
const TExchangeTimeouts TestTimeouts{10s, 10s, 2000ms, 60s};

constexpr char FormType[] = "multipart/form-data; boundary=WindowsBoundary";

// A fixed body held in memory, read in the pieces the exchange asks for.
class TFixedBody : public TBodySource {
 public:
  explicit TFixedBody(std::string bytes) : Content(std::move(bytes)) {}

  std::string ContentType() const override { return FormType; }
  std::int64_t Length() const override { return static_cast<std::int64_t>(Content.size()); }
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t count = std::min(capacity, Content.size() - Position);
    std::memcpy(buffer, Content.data() + Position, count);
    Position += count;
    return count;
  }

 private:
  std::string Content;
  std::size_t Position = 0;
};

// A multipart-like body longer than two of the exchange's pieces, holding every byte value.
std::string MultipartLikeBody() {
  std::string block;
  for (int index = 0; index < 70000; ++index) {
    block += static_cast<char>(index * 7 % 256);
  }
  return "--WindowsBoundary\r\n"
         "Content-Disposition: form-data; name=\"Command\"\r\n\r\n"
         "Upload\r\n"
         "--WindowsBoundary\r\n"
         "Content-Disposition: form-data; name=\"FileData\"; filename=\"C:\\data\\block.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         block + "\r\n--WindowsBoundary--\r\n";
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The status code the exchange to `address` fails with; nullopt when it succeeds.
std::optional<int> FailureStatus(const std::string& address) {
  TFixedBody form("--WindowsBoundary--\r\n");
  try {
    PostForm(ReadUploadAddress(address), form, TestTimeouts);
  } catch (const TExchangeFailure& failure) {
    return failure.StatusCode();
  }
  return std::nullopt;
}

}  // namespace

TEST(WindowsExchangeTest, ExchangeSendsTheWholeRequestAndReturnsTheReply) {
  const std::string port = Environment("UPLOAD_TEST_PEER_PORT");
  EXPECT_TRUE(!port.empty());
  const std::string body = MultipartLikeBody();

  // User information and fragment are never sent; the query is.
  TFixedBody form(body);
  EXPECT_TRUE(PostForm(ReadUploadAddress("http://user@127.0.0.1:" + port + "/upload?block=1#part"),
                       form, TestTimeouts) == "0");

  // The peer answers this one with the bytes of the request before it.
  TFixedBody empty("");
  const std::string received =
      PostForm(ReadUploadAddress("http://127.0.0.1:" + port + "/recorded"), empty, TestTimeouts);
  const std::string expected =
      "POST /upload?block=1 HTTP/1.0\r\n"
      "Connection: keep-alive\r\n"
      "Content-Type: multipart/form-data; boundary=WindowsBoundary\r\n"
      "Content-Length: " +
      std::to_string(body.size()) +
      "\r\n"
      "Host: 127.0.0.1:" +
      port +
      "\r\n"
      "Accept: text/html, */*\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
      "\r\n" +
      body;
  EXPECT_TRUE(received.size() == expected.size());
  EXPECT_TRUE(received == expected);
}

TEST(WindowsExchangeTest, ExchangeFailuresCarryTheirStatusCode) {
  const std::string port = Environment("UPLOAD_TEST_PEER_PORT");
  const std::string refusedPort = Environment("UPLOAD_TEST_REFUSED_PORT");
  EXPECT_TRUE(!port.empty() && !refusedPort.empty());

  EXPECT_TRUE(FailureStatus("http://127.0.0.1:" + port + "/fail") == 500);
  EXPECT_TRUE(FailureStatus("http://127.0.0.1:" + refusedPort + "/upload") == -1);
  EXPECT_TRUE(FailureStatus("https://127.0.0.1:" + port + "/upload") == -1);
}
