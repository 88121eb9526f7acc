// The reference server keeps the engine's connections: a whole upload goes over one of them, the
// server closes one that idles past its bound, and a kept connection holds its place under the
// address's cap.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BlockingConnection.h"
#include "CompletedFile.h"
#include "ConnectionSource.h"
#include "ExchangeFailure.h"
#include "LoopbackListener.h"
#include "MultipartForm.h"
#include "PostForm.h"
#include "RawClient.h"
#include "TempFolder.h"
#include "UploadAddress.h"
#include "UploadServer.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t Block = 102400;
constexpr int Blocks = 30;

// Hands every exchange the connection the previous reply kept, else a new one, and counts those.
class TKeepingSource final : public TConnectionSource {
 public:
  std::unique_ptr<TBlockingConnection> Connect(const TUploadAddress& target,
                                               std::chrono::milliseconds timeout) override {
    if (Kept) {
      return std::move(Kept);
    }
    ++Opened;
    return ConnectNew(target, timeout);
  }
  void ExchangeSucceeded(const TUploadAddress&,
                         std::unique_ptr<TBlockingConnection> kept) override {
    Kept = std::move(kept);
  }

  std::unique_ptr<TBlockingConnection> Kept;
  int Opened = 0;
};

class KeptConnectionServerTest : public testing::Test {
 protected:
  void StartServer(std::chrono::seconds idleTimeout, unsigned perAddress = 100,
                   std::chrono::milliseconds requestTimeout = 60s) {
    TServerOptions options;
    options.RequestTimeout = requestTimeout;
    options.Root = Root.Path;
    options.Threads = 2;
    options.IdleTimeout = idleTimeout;
    options.ConnectionsPerAddress = perAddress;
    options.LogLine = [](const std::string&) {};
    Server = std::make_unique<TUploadServer>(options);
  }

  // Posts the block of `file` at `position` with the engine's exchange; its reply text.
  std::string PostBlockOf(const std::string& file, std::int64_t position,
                          TConnectionSource& connections) {
    const std::int64_t length = std::min<std::int64_t>(Block, file.size() - position);
    const std::span<const char> bytes(file.data() + position, static_cast<std::size_t>(length));
    TMultipartForm form = MakeBlockForm(
        {"/home/me/kept.bin", bytes, static_cast<std::int64_t>(file.size()), position},
        "application/octet-stream", std::chrono::system_clock::now());
    try {
      return PostForm(ReadUploadAddress(Server->Address()), form, {}, connections);
    } catch (const TExchangeFailure& failure) {
      return "fails with " + std::to_string(failure.StatusCode());
    }
  }

  TTempFolder Root;
  std::unique_ptr<TUploadServer> Server;
};

TEST_F(KeptConnectionServerTest, ThirtyBlocksGoOverOneConnection) {
  StartServer(30s);
  const std::string file = PatternBytes(Blocks * Block);
  TKeepingSource connections;

  for (int block = 0; block < Blocks; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    ASSERT_EQ(PostBlockOf(file, block * Block, connections), "0");
    EXPECT_NE(connections.Kept, nullptr) << "the reply did not keep its connection";
  }

  EXPECT_EQ(connections.Opened, 1);
  EXPECT_EQ(ReadCompletedFile(Root.Path, "kept.bin"), file);
}

// Each request's deadline starts when the one before it ended: an upload that outlasts the request
// time-out many times over is never cut off.
TEST_F(KeptConnectionServerTest, EachRequestOnAKeptConnectionGetsAFreshDeadline) {
  StartServer(30s, 100, 300ms);
  const std::string file = PatternBytes(Blocks * Block);
  TKeepingSource connections;

  for (int block = 0; block < Blocks; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    ASSERT_EQ(PostBlockOf(file, block * Block, connections), "0");
    std::this_thread::sleep_for(50ms);
  }

  EXPECT_EQ(connections.Opened, 1);
  EXPECT_EQ(ReadCompletedFile(Root.Path, "kept.bin"), file);
}

// Reads from `socket` until `bytes` holds `ending`; false when the server closed first or a wait
// of 10 s ran out.
bool ReadUntil(int socket, std::string& bytes, const std::string& ending) {
  while (bytes.find(ending) == std::string::npos) {
    pollfd wait{socket, POLLIN, 0};
    char buffer[4096];
    if (poll(&wait, 1, 10000) != 1) {
      return false;
    }
    const ssize_t count = read(socket, buffer, sizeof buffer);
    if (count <= 0) {
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

TEST_F(KeptConnectionServerTest, AnHttp11ConnectionCarriesOneBlockAfterAnother) {
  StartServer(30s);
  const int socket = ConnectToLoopback(Server->Port());
  ASSERT_NE(socket, -1);
  const std::string boundary(FormBoundary);
  std::string received;
  for (int block = 0; block < 2; ++block) {
    SCOPED_TRACE("block " + std::to_string(block));
    const std::string body = BlockForm(boundary, "/home/me/eleven.bin", 10, block * 5, 5,
                                       block == 0 ? "hello" : "world");
    SendAll(socket,
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
            "boundary=" +
                boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body);
    ASSERT_TRUE(ReadUntil(socket, received, "\r\n\r\n0")) << received;
    EXPECT_EQ(received.find("Connection: close"), std::string::npos) << received;
    received.clear();
  }
  close(socket);
  EXPECT_EQ(ReadCompletedFile(Root.Path, "eleven.bin"), "helloworld");
}

TEST_F(KeptConnectionServerTest, AKeptConnectionThatIdlesPastTheBoundIsClosed) {
  StartServer(1s);
  const std::string file = PatternBytes(Block + 1);
  TKeepingSource connections;
  ASSERT_EQ(PostBlockOf(file, 0, connections), "0");
  ASSERT_NE(connections.Kept, nullptr);

  // Bounded far beyond the idle time-out, so a server that never closes fails the test.
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (connections.Kept->IsQuiet() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(connections.Kept->IsQuiet()) << "the idle connection is still open";

  // The next block finds the connection gone and goes on a new one.
  connections.Kept.reset();
  EXPECT_EQ(PostBlockOf(file, Block, connections), "0");
  EXPECT_EQ(connections.Opened, 2);
  EXPECT_EQ(ReadCompletedFile(Root.Path, "kept.bin"), file);
}

TEST_F(KeptConnectionServerTest, AKeptConnectionCountsUnderTheAddressCap) {
  StartServer(30s, 1);
  const std::string file = PatternBytes(Block + 1);
  TKeepingSource connections;
  ASSERT_EQ(PostBlockOf(file, 0, connections), "0");
  ASSERT_NE(connections.Kept, nullptr);

  // A second connection from the same address is closed unserved while the kept one stands.
  const TRawReply other = PostBlock(Server->Port(), "/home/me/other.bin", 5, 0, "hello");
  EXPECT_EQ(other.Status, -1);

  EXPECT_EQ(PostBlockOf(file, Block, connections), "0");
  EXPECT_EQ(connections.Opened, 1);
}

}  // namespace
