// Tests of the upload server in-process: block requests, refusals, pages, tokens and limits.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BlockStore.h"
#include "CompletedFile.h"
#include "LoopbackListener.h"
#include "RawClient.h"
#include "ServerLog.h"
#include "TempFolder.h"
#include "UploadServer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t Block = 102400;
const std::string Refused = "refused: ";

// A file of three blocks, the last one short.
constexpr std::int64_t FileSize = 250000;
const std::string FileBytes = PatternBytes(FileSize);

std::string Piece(std::int64_t position, std::int64_t length = Block) {
  return FileBytes.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(length));
}

class UploadServerTest : public testing::Test {
 protected:
  void SetUp() override { StartServer(); }

  // A server on the root, its options as the fixture sets them and then as `change` says.
  void StartServer(const std::function<void(TServerOptions&)>& change = {}) {
    Server.reset();
    TServerOptions options;
    options.Root = Root.Path;
    options.Threads = 2;
    options.RequestTimeout = std::chrono::seconds(60);
    options.LogLine = Log.Sink();
    if (change) {
      change(options);
    }
    Server = std::make_unique<TUploadServer>(options);
  }

  TRawReply Post(const std::string& path, std::int64_t position, const std::string& block,
                 std::int64_t size = FileSize) {
    return PostBlock(Server->Port(), path, size, position, block);
  }

  TRawReply Get(const std::string& target) {
    return SendRaw(Server->Port(), "GET " + target + " HTTP/1.0\r\n\r\n");
  }

  // The root's entries but the store probe's folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Root.Path)) {
      if (entry.path().filename() != ProbeFolder) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string LogText() const { return Log.Text(); }

  // A connection from `from` that has sent the headers of a block request and holds back its
  // body: it holds a slot until it is closed.
  int HoldRequest(const char* from = "127.0.0.1") {
    const int socket = ConnectToLoopback(Server->Port(), from);
    if (socket != -1) {
      SendAll(socket,
              "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Type: "
              "multipart/form-data; boundary=x\r\nContent-Length: 1000\r\n\r\n");
    }
    return socket;
  }

  // What arrives first on `socket`: "HTTP/1.1 100 Continue" once the server holds the request,
  // empty when the server closed the connection or nothing came within a bound.
  static std::string FirstBytes(int socket) {
    pollfd wait{socket, POLLIN, 0};
    char bytes[64] = {};
    if (poll(&wait, 1, 10000) != 1) {
      return {};
    }
    const ssize_t got = recv(socket, bytes, sizeof bytes - 1, 0);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
  }

  TTempFolder Outside;  // declared first: lives longer than the server
  TTempFolder Root;
  TServerLog Log;
  std::unique_ptr<TUploadServer> Server;
};

TEST_F(UploadServerTest, FileNamesLandInTheRootOrAreRefused) {
  struct TCase {
    std::string Path;
    std::string Lands;  // empty: refused
  };
  const std::vector<TCase> cases = {
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"/home/me/notes.txt", "notes.txt"},
      {"D:\\数据\\报告 100%.bin", "报告 100%.bin"},
      {"mixed/slash\\name.bin", "name.bin"},
      {"../../../../etc/escape.txt", "escape.txt"},
      {"C:\\dir\\..", ""},
      {"/a/.", ""},
      {"", ""},
      {"C:\\dir\\", ""},
      {"bad\x01name.bin", ""},
      {"tab\tname.bin", ""},
      {std::string(300, 'n'), ""},
      {"upload.bin.part", ""},
      // The file part's header cannot carry the raw quotes; the text field's path can.
      {"C:\\up\\report \"final\".bin", "report \"final\".bin"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("path: " + c.Path);
    const std::vector<std::string> before = Entries();
    const TRawReply reply = Post(c.Path, 0, "hello", 5);
    EXPECT_EQ(reply.Status, 200);
    if (c.Lands.empty()) {
      EXPECT_TRUE(reply.Body.starts_with(Refused)) << reply.Body;
      EXPECT_EQ(Entries(), before);
    } else {
      EXPECT_EQ(reply.Body, "0");
      EXPECT_EQ(ReadCompletedFile(Root.Path, c.Lands), "hello");
    }
  }
  EXPECT_TRUE(fs::is_empty(Outside.Path));
}

// The upload's whole path is kept in an attribute of its file; one that could not be kept is
// refused with its reason before anything is written, never taken for a full disk.
TEST_F(UploadServerTest, APathLongerThanTheStoreKeepsIsRefusedBeforeAnythingIsWritten) {
  struct TCase {
    std::size_t Length;
    bool Accepted;
  };
  const std::vector<TCase> cases = {
      {.Length = LongestUploadPath, .Accepted = true},
      {.Length = LongestUploadPath + 1, .Accepted = false},
      {.Length = 4096, .Accepted = false},
      {.Length = 8000, .Accepted = false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Length);
    const std::string name = "long" + std::to_string(c.Length) + ".bin";
    const std::string path = "/" + std::string(c.Length - name.size() - 2, 'd') + "/" + name;
    ASSERT_EQ(path.size(), c.Length);
    const std::vector<std::string> before = Entries();
    const TRawReply reply = Post(path, 0, "hello", 5);
    EXPECT_EQ(reply.Status, 200);
    if (c.Accepted) {
      EXPECT_EQ(reply.Body, "0");
      EXPECT_EQ(ReadCompletedFile(Root.Path, name), "hello");
    } else {
      const std::string reason = "refused: the path is " + std::to_string(c.Length) +
                                 " bytes long, more than the " + std::to_string(LongestUploadPath) +
                                 " that the store keeps with an upload";
      EXPECT_EQ(reply.Body, reason);
      EXPECT_EQ(Entries(), before);
      EXPECT_NE(LogText().find("\"" + name + "\" position 0 length 5: " + reason),
                std::string::npos)
          << LogText();
    }
  }
  EXPECT_EQ(LogText().find("No space"), std::string::npos) << LogText();
}

TEST_F(UploadServerTest, SymbolicLinksOutOfTheRootAreNeverFollowed) {
  const fs::path target = Outside.Path / "target.bin";
  WriteWholeFile(target, "outside");
  fs::create_symlink(target, Root.Path / "link.bin");
  fs::create_symlink(target, Root.Path / "linkpart.bin.part");
  for (const std::string name : {"link.bin", "linkpart.bin"}) {
    SCOPED_TRACE(name);
    for (const std::int64_t position : {std::int64_t{0}, std::int64_t{2}}) {
      const TRawReply reply = Post("C:\\" + name, position, "abc", 5);
      EXPECT_TRUE(reply.Body.starts_with(Refused)) << reply.Body;
    }
  }
  EXPECT_EQ(ReadWholeFile(target), "outside");
  EXPECT_TRUE(fs::is_symlink(Root.Path / "link.bin"));
}

TEST_F(UploadServerTest, BlockSequencesGiveTheirRepliesAndBytesOnDisk) {
  struct TStep {
    std::int64_t Position;
    std::string Bytes;
    bool Accepted;
    std::int64_t Size = FileSize;
    std::string Folder = "C:\\up\\";  // where the client's file lies
  };
  struct TCase {
    std::string Name;
    std::vector<TStep> Steps;
    std::optional<std::string> Complete;  // the file NAME afterwards
    std::optional<std::string> Part;      // NAME.part afterwards
  };
  const std::string other = PatternBytes(Block, 7);
  const std::string fresh = PatternBytes(50, 9);
  // Another client's file of the same name and size, in another folder.
  const std::string twin = PatternBytes(FileSize, 11);
  const auto TwinPiece = [&](std::int64_t position, std::int64_t length = Block) {
    return twin.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(length));
  };
  const std::string elsewhere = "D:\\other\\";
  // A file of four blocks, so that a block can lie wholly inside what is held.
  const std::string four = PatternBytes(3 * Block + 500, 13);
  const auto FourPiece = [&](std::int64_t position, std::int64_t length = Block) {
    return four.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(length));
  };
  const std::int64_t fourSize = std::ssize(four);
  const std::vector<TCase> cases = {
      {"in order",
       {{0, Piece(0), true},
        {Block, Piece(Block), true},
        {2 * Block, Piece(2 * Block, 45200), true}},
       FileBytes,
       std::nullopt},
      {"re-send of the last block",
       {{0, Piece(0), true},
        {0, Piece(0), true},
        {Block, Piece(Block), true},
        {Block, Piece(Block), true}},
       std::nullopt,
       Piece(0, 2 * Block)},
      {"re-send of the last block of a complete file",
       {{0, Piece(0), true},
        {Block, Piece(Block), true},
        {2 * Block, Piece(2 * Block, 45200), true},
        {2 * Block, Piece(2 * Block, 45200), true}},
       FileBytes,
       std::nullopt},
      {"re-send with other bytes",
       {{0, Piece(0), true}, {Block, Piece(Block), true}, {Block, other, false}},
       std::nullopt,
       Piece(0, 2 * Block)},
      {"other bytes against a complete file",
       {{0, Piece(0), true},
        {Block, Piece(Block), true},
        {2 * Block, Piece(2 * Block, 45200), true},
        {Block, other, false}},
       FileBytes,
       std::nullopt},
      {"gap",
       {{0, Piece(0), true}, {2 * Block, Piece(2 * Block, 45200), false}},
       std::nullopt,
       Piece(0)},
      {"nothing held", {{Block, Piece(Block), false}}, std::nullopt, std::nullopt},
      {"past Size",
       {{0, Piece(0), true},
        {Block, Piece(Block), true},
        {2 * Block, Piece(2 * Block, 45200) + "extra", false}},
       std::nullopt,
       Piece(0, 2 * Block)},
      {"changed Size",
       {{0, Piece(0), true}, {Block, Piece(Block), false, FileSize + 1}},
       std::nullopt,
       Piece(0)},
      {"changed Size against a complete file",
       {{0, Piece(0), true},
        {Block, Piece(Block), true},
        {2 * Block, Piece(2 * Block, 45200), true},
        {Block, Piece(Block), false, FileSize + 1}},
       FileBytes,
       std::nullopt},
      {"position 0 restarts a complete file",
       {{0, Piece(0), true},
        {Block, Piece(Block), true},
        {2 * Block, Piece(2 * Block, 45200), true},
        {0, fresh, true, 50}},
       fresh,
       std::nullopt},
      {"a restarted upload keeps the complete file until it completes",
       {{0, Piece(0), true},
        {Block, Piece(Block), true},
        {2 * Block, Piece(2 * Block, 45200), true},
        {0, other, true, 300000}},
       FileBytes,
       other},
      {"position 0 restarts an upload in progress",
       {{0, Piece(0), true}, {Block, Piece(Block), true}, {0, other, true, 300000}},
       std::nullopt,
       other},
      {"another path's position 0 takes the name over, the first upload's blocks are refused",
       {{0, Piece(0), true},
        {0, TwinPiece(0), true, FileSize, elsewhere},
        {Block, Piece(Block), false},
        {Block, TwinPiece(Block), true, FileSize, elsewhere},
        {2 * Block, Piece(2 * Block, 45200), false},
        {2 * Block, TwinPiece(2 * Block, 45200), true, FileSize, elsewhere}},
       twin,
       std::nullopt},
      {"an earlier block arriving again after a later one cuts nothing",
       {{0, FourPiece(0), true, fourSize},
        {Block, FourPiece(Block), true, fourSize},
        {2 * Block, FourPiece(2 * Block), true, fourSize},
        {Block, FourPiece(Block), true, fourSize},
        {3 * Block, FourPiece(3 * Block, 500), true, fourSize}},
       four,
       std::nullopt},
      {"another path's re-send against a complete file, even of equal bytes",
       {{0, Piece(0), true},
        {Block, Piece(Block), true},
        {2 * Block, Piece(2 * Block, 45200), true},
        {2 * Block, Piece(2 * Block, 45200), false, FileSize, elsewhere}},
       FileBytes,
       std::nullopt},
  };
  int index = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "sequence" + std::to_string(index++) + ".bin";
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      const TStep& step = c.Steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const TRawReply reply = Post(step.Folder + name, step.Position, step.Bytes, step.Size);
      EXPECT_EQ(reply.Status, 200);
      if (step.Accepted) {
        EXPECT_EQ(reply.Body, "0");
      } else {
        EXPECT_TRUE(reply.Body.starts_with(Refused)) << reply.Body;
      }
    }
    EXPECT_EQ(ReadCompletedFile(Root.Path, name), c.Complete);
    EXPECT_EQ(ReadWholeFile(Root.Path / (name + ".part")), c.Part);
  }
}

TEST_F(UploadServerTest, RequestsThatAreNotTheBlockFormAreRefused) {
  const std::string boundary(FormBoundary);
  const std::string type = "multipart/form-data; boundary=" + boundary;
  const std::string form = BlockForm(boundary, "a.bin", 5, 0, 5, "hello");
  // `form` with the first `from` replaced.
  const auto Replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  std::string noPosition = form;
  const std::size_t start =
      noPosition.find("--" + boundary + "\r\nContent-Disposition: form-data; name=\"Position\"");
  noPosition.erase(start, noPosition.find("--" + boundary, start + 2) - start);
  std::string fileFirst =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"a.bin\"\r\n\r\nhello\r\n" +
      form;
  struct TCase {
    std::string Name;
    std::string Request;
  };
  const std::vector<TCase> cases = {
      {"plain text", PostRequest("Command=Upload", "text/plain")},
      {"url-encoded", PostRequest("Command=Upload&Size=5", "application/x-www-form-urlencoded")},
      {"no Position", PostRequest(noPosition, type)},
      {"file part before the fields", PostRequest(fileFirst, type)},
      {"no path in the text field FileData",
       PostRequest(Replaced(form, "\r\n\r\nfilename=\"a.bin\"\r\n", "\r\n\r\na.bin\r\n"), type)},
      {"non-numeric Size", PostRequest(Replaced(form, "\r\n\r\n5\r\n", "\r\n\r\n5x\r\n"), type)},
      {"negative Position", PostRequest(Replaced(form, "\r\n\r\n0\r\n", "\r\n\r\n-1\r\n"), type)},
      {"Block longer than the file part",
       PostRequest(BlockForm(boundary, "a.bin", 9, 0, 9, "hello"), type)},
      {"Block shorter than the file part",
       PostRequest(BlockForm(boundary, "a.bin", 5, 0, 3, "hello"), type)},
      {"Block 0", PostRequest(BlockForm(boundary, "a.bin", 5, 0, 0, ""), type)},
      {"another command", PostRequest(Replaced(form, "Upload", "Delete"), type)},
      {"broken form", PostRequest("--" + boundary + "\r\ngarbage without headers", type)},
      {"no closing delimiter",
       PostRequest(form.substr(0, form.size() - boundary.size() - 6), type)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRawReply reply = SendRaw(Server->Port(), c.Request);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_TRUE(reply.Body.starts_with(Refused)) << reply.Body;
    EXPECT_TRUE(Entries().empty());
  }
  EXPECT_EQ(Get("/elsewhere").Status, 404);
  EXPECT_EQ(SendRaw(Server->Port(), "PUT / HTTP/1.0\r\nContent-Length: 0\r\n\r\n").Status, 405);
}

TEST_F(UploadServerTest, AnOversizeRequestIsRefusedBeforeItsBodyIsRead) {
  // Only the header block is sent: the reply must come without the body.
  const std::string headers =
      "POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: " +
      std::to_string(LargestRequestBody + 1) + "\r\n\r\n";
  const TRawReply reply = SendRaw(Server->Port(), headers);
  EXPECT_EQ(reply.Status, 413);
  EXPECT_EQ(SendRaw(Server->Port(), "POST / HTTP/1.0\r\nContent-Type: text/plain\r\n\r\n").Status,
            411);
}

// Meanwhile short requests come and go on fresh connections, whose sockets take the numbers that
// closed ones leave: none of them is cut.
TEST_F(UploadServerTest, ASlowClientIsCutOff) {
  StartServer(
      [](TServerOptions& options) { options.RequestTimeout = std::chrono::milliseconds(300); });
  const int socket = ConnectToLoopback(Server->Port());
  ASSERT_NE(socket, -1);
  // One byte every 50 ms, never idle long enough for the idle time-out.
  const std::string request = "POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789";
  bool closed = false;
  for (std::size_t i = 0; i < 400 && !closed; ++i) {
    EXPECT_EQ(Get("/").Status, 200);
    const char byte = request[i % request.size()];
    if (send(socket, &byte, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd wait{socket, POLLIN, 0};
    if (poll(&wait, 1, 50) > 0) {
      char ignored[256];
      closed = recv(socket, ignored, sizeof ignored, 0) <= 0;
    }
  }
  close(socket);
  EXPECT_TRUE(closed);
}

// Only a query argument named exactly "token" whose whole value is the token lets a request
// through; no form of the token, wherever in the target a client puts it, reaches the log.
TEST_F(UploadServerTest, ATokenGuardsEveryRequestAndIsNeverLogged) {
  StartServer([](TServerOptions& options) { options.Token = "s3cret-token"; });
  const auto port = Server->Port();
  const std::string boundary(FormBoundary);
  const std::string type = "multipart/form-data; boundary=" + boundary;
  struct TCase {
    std::string Method;
    std::string Target;
    int Status;
    std::string Logged;  // the request's path as its log line shows it
  };
  const std::vector<TCase> cases = {
      {.Method = "POST", .Target = "/", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?token=wrong", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?token=", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?token", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?token=s3cret", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?token=s3cret-token-", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?TOKEN=s3cret-token", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?Token=s3cret-token", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?token=s3cret-token%00more", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?token=%00s3cret-token", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/?token=s3cret-token%0A", .Status = 403, .Logged = "/"},
      {.Method = "POST", .Target = "/up#token=s3cret-token", .Status = 403, .Logged = "/up[cut]"},
      {.Method = "POST", .Target = "/up%3Ftoken=s3cret-token", .Status = 403, .Logged = "/up[cut]"},
      {.Method = "POST", .Target = "/up%3ftoken=s3cret-token", .Status = 403, .Logged = "/up[cut]"},
      {.Method = "POST", .Target = "/up%23token=s3cret-token", .Status = 403, .Logged = "/up[cut]"},
      {.Method = "POST",
       .Target = "/up%253Ftoken=s3cret-token",
       .Status = 403,
       .Logged = "/up[cut]"},
      {.Method = "GET", .Target = "/", .Status = 403, .Logged = "/"},
      {.Method = "GET", .Target = "/?token=s3cre", .Status = 403, .Logged = "/"},
      {.Method = "GET", .Target = "/health?token=", .Status = 403, .Logged = "/health"},
      {.Method = "GET", .Target = "/health?token=s3cret-toke", .Status = 403, .Logged = "/health"},
      {.Method = "GET", .Target = "/metrics", .Status = 403, .Logged = "/metrics"},
      {.Method = "GET",
       .Target = "/metrics?token=s3cret-token",
       .Status = 200,
       .Logged = "/metrics"},
      {.Method = "GET",
       .Target = "/%E4%B8%8A%20%22x%22%5C?token=s3cret-token",
       .Status = 404,
       .Logged = "/%E4%B8%8A%20%22x%22%5C"},
      {.Method = "GET", .Target = "/?other=1&token=s3cret-token", .Status = 200, .Logged = "/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Method + " " + c.Target);
    const std::string body = BlockForm(boundary, "t.bin", 5, 0, 5, "hello");
    const TRawReply reply =
        SendRaw(port, c.Method == "POST" ? PostRequest(body, type, c.Target)
                                         : c.Method + " " + c.Target + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_FALSE(fs::exists(Root.Path / "t.bin"));
    EXPECT_NE(LogText().find(" " + c.Method + " " + c.Logged + ": " + std::to_string(c.Status)),
              std::string::npos)
        << LogText();
  }
  const TRawReply accepted = SendRaw(
      port,
      PostRequest(BlockForm(boundary, "t.bin", 5, 0, 5, "hello"), type, "/up?token=s3cret-token"));
  EXPECT_EQ(accepted.Body, "0");
  EXPECT_EQ(ReadCompletedFile(Root.Path, "t.bin"), "hello");
  EXPECT_NE(LogText().find(" POST /up \"t.bin\" position 0 length 5: stored"), std::string::npos)
      << LogText();
  EXPECT_EQ(LogText().find("s3cret"), std::string::npos) << LogText();
}

// Each part file shows how long it has been untouched, the age the expiry goes by.
TEST_F(UploadServerTest, TheStatusPageListsCompleteAndPartialFiles) {
  EXPECT_EQ(Post("C:\\a\\done.txt", 0, "hello", 5).Body, "0");
  EXPECT_EQ(Post("C:\\a\\<b>&.bin", 0, Piece(0)).Body, "0");
  // The last block's reply goes out before its file is renamed.
  ASSERT_TRUE(HoldsSoon([&] { return fs::exists(Root.Path / "done.txt"); }));
  fs::last_write_time(
      Root.Path / "<b>&.bin.part",
      fs::file_time_type::clock::now() - std::chrono::seconds(2 * 3600 + 5 * 60 + 30));
  const TRawReply page = Get("/");
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("<td>done.txt</td><td>complete, 5 bytes</td>"), std::string::npos)
      << page.Body;
  EXPECT_NE(page.Body.find("<td>&lt;b&gt;&amp;.bin</td><td>in progress, 102400 of 250000 bytes"),
            std::string::npos)
      << page.Body;
  EXPECT_NE(page.Body.find(" UTC</td><td>2 h 5 min</td></tr>"), std::string::npos) << page.Body;
  EXPECT_NE(page.Body.find(" UTC</td><td></td></tr>"), std::string::npos) << page.Body;
  EXPECT_EQ(page.Body.find("hello"), std::string::npos);
  EXPECT_NE(LogText().find("POST / \"done.txt\" position 0 length 5: stored"), std::string::npos)
      << LogText();
}

TEST_F(UploadServerTest, TheHealthPathAnswersOkAndIsGuardedByTheToken) {
  EXPECT_EQ(Post("part.bin", 0, Piece(0)).Body, "0");
  const TRawReply health = Get("/health");
  EXPECT_EQ(health.Status, 200);
  EXPECT_EQ(health.Body, "ok\n");
  EXPECT_EQ(Get("/health/more").Status, 404);
  StartServer([](TServerOptions& options) { options.Token = "s3cret-token"; });
  EXPECT_EQ(Get("/health").Status, 403);
  EXPECT_EQ(Get("/health?token=s3cret-token").Body, "ok\n");
}

// The health port answers the checks and the counts, under the token's guard as the main port
// does, and nothing else: no block is taken there, no page of the root's files is shown.
TEST_F(UploadServerTest, TheHealthPortServesTheChecksAndNothingElse) {
  EXPECT_FALSE(Server->HealthPort());
  struct TCase {
    std::string Request;
    int Status;
    std::string BodyStart;
  };
  const std::string form =
      BlockForm(std::string(FormBoundary), "C:\\up\\there.bin", 5, 0, 5, "hello");
  const std::string post =
      PostRequest(form, "multipart/form-data; boundary=" + std::string(FormBoundary));
  const std::vector<TCase> open = {
      {.Request = "GET /health HTTP/1.0\r\n\r\n", .Status = 200, .BodyStart = "ok\n"},
      {.Request = "HEAD /health HTTP/1.0\r\n\r\n", .Status = 200, .BodyStart = ""},
      {.Request = "GET /metrics HTTP/1.0\r\n\r\n",
       .Status = 200,
       .BodyStart = "# HELP blockupload_"},
      {.Request = "GET / HTTP/1.0\r\n\r\n", .Status = 404, .BodyStart = "not found"},
      {.Request = "GET /health/more HTTP/1.0\r\n\r\n", .Status = 404, .BodyStart = "not found"},
      {.Request = post, .Status = 404, .BodyStart = "not found"},
  };
  const std::vector<TCase> guarded = {
      {.Request = "GET /health HTTP/1.0\r\n\r\n", .Status = 403, .BodyStart = "forbidden"},
      {.Request = "GET /metrics?token=s3cret HTTP/1.0\r\n\r\n",
       .Status = 403,
       .BodyStart = "forbidden"},
      {.Request = "GET /health?token=s3cret-token HTTP/1.0\r\n\r\n",
       .Status = 200,
       .BodyStart = "ok\n"},
  };
  for (const bool withToken : {false, true}) {
    StartServer([&](TServerOptions& options) {
      options.HealthPort = 0;
      if (withToken) {
        options.Token = "s3cret-token";
      }
    });
    ASSERT_TRUE(Server->HealthPort());
    EXPECT_NE(*Server->HealthPort(), Server->Port());
    for (const TCase& c : withToken ? guarded : open) {
      SCOPED_TRACE(c.Request.substr(0, c.Request.find('\r')));
      const TRawReply reply = SendRaw(*Server->HealthPort(), c.Request);
      EXPECT_EQ(reply.Status, c.Status);
      EXPECT_TRUE(reply.Body.starts_with(c.BodyStart)) << reply.Body;
    }
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  // The main port still answers the checks too.
  EXPECT_EQ(Get("/health?token=s3cret-token").Body, "ok\n");
}

// With an expiry, a part file untouched that long is removed, at start and from then on, and the
// log says so; the others' uploads go on.
TEST_F(UploadServerTest, APartFileUntouchedForTheExpiryIsRemovedAndLogged) {
  EXPECT_EQ(Post("/x/gone.bin", 0, Piece(0)).Body, "0");
  EXPECT_EQ(Post("/x/kept.bin", 0, Piece(0)).Body, "0");
  fs::last_write_time(Root.Path / "gone.bin.part",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  StartServer([](TServerOptions& options) { options.ExpireAfter = std::chrono::hours(1); });
  EXPECT_TRUE(HoldsSoon([&] { return !fs::exists(Root.Path / "gone.bin.part"); }));
  EXPECT_TRUE(HoldsSoon([&] {
    return LogText().find("expired \"gone.bin.part\": untouched for 720") != std::string::npos;
  })) << LogText();
  EXPECT_TRUE(Post("/x/gone.bin", Block, Piece(Block)).Body.starts_with(Refused + "gap"));
  EXPECT_EQ(Post("/x/kept.bin", Block, Piece(Block)).Body, "0");
  EXPECT_TRUE(fs::exists(Root.Path / "kept.bin.part"));
}

// The value of the sample `name` (with its labels) on the metrics page; nullopt when it has none.
std::optional<double> Sample(const std::string& page, const std::string& name) {
  const std::string start = "\n" + name + " ";
  const std::size_t at = page.find(start);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return std::stod(page.substr(at + start.size(), page.find('\n', at + 1) - at - start.size()));
}

// The metrics count each request by its outcome and each refusal by its reason, the bytes written
// (not those of a re-send, which are only checked), the uploads started and completed, the part
// files and the block requests' times; a restarted server counts its root's part files at once.
TEST_F(UploadServerTest, TheMetricsCountRequestsBytesUploadsAndPartFiles) {
  const std::string boundary(FormBoundary);
  struct TStep {
    std::string Name;
    std::function<TRawReply()> Send;
    int Status;
  };
  const std::vector<TStep> steps = {
      {"a first block", [&] { return Post("/x/a.bin", 0, Piece(0)); }, 200},
      {"the second", [&] { return Post("/x/a.bin", Block, Piece(Block)); }, 200},
      {"the second again", [&] { return Post("/x/a.bin", Block, Piece(Block)); }, 200},
      {"the last", [&] { return Post("/x/a.bin", 2 * Block, Piece(2 * Block, 45200)); }, 200},
      {"a gap", [&] { return Post("/x/b.bin", Block, Piece(Block)); }, 200},
      {"a part file's name", [&] { return Post("/x/b.part", 0, Piece(0)); }, 200},
      {"no form", [&] { return SendRaw(Server->Port(), PostRequest("x", "text/plain")); }, 200},
      {"a block past Size", [&] { return Post("/x/c.bin", 0, Piece(0), 10); }, 200},
      {"an unknown path", [&] { return Get("/elsewhere"); }, 404},
      {"the status page", [&] { return Get("/"); }, 200},
      {"the health check", [&] { return Get("/health"); }, 200},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    EXPECT_EQ(step.Send().Status, step.Status);
  }
  std::string page;
  EXPECT_TRUE(HoldsSoon([&] {
    page = Get("/metrics").Body;
    return Sample(page, "blockupload_uploads_completed_total") == 1;
  })) << page;
  struct TExpected {
    std::string Name;
    double Value;
  };
  const std::vector<TExpected> expected = {
      {"blockupload_requests_total{outcome=\"accepted\"}", 4},
      {"blockupload_requests_total{outcome=\"refused\"}", 4},
      {"blockupload_requests_total{outcome=\"4xx\"}", 1},
      {"blockupload_requests_total{outcome=\"500\"}", 0},
      {"blockupload_requests_total{outcome=\"503\"}", 0},
      {"blockupload_refusals_total{reason=\"gap\"}", 1},
      {"blockupload_refusals_total{reason=\"name\"}", 1},
      {"blockupload_refusals_total{reason=\"form\"}", 1},
      {"blockupload_refusals_total{reason=\"numbers\"}", 1},
      {"blockupload_refusals_total{reason=\"differs\"}", 0},
      {"blockupload_stored_bytes_total", static_cast<double>(FileSize)},
      {"blockupload_uploads_started_total", 1},
      {"blockupload_uploads_completed_total", 1},
      {"blockupload_completions_waiting", 0},
      {"blockupload_completions_failed", 0},
      {"blockupload_store_working", 1},
      {"blockupload_block_request_seconds_count", 8},
      {"blockupload_block_request_seconds_bucket{le=\"+Inf\"}", 8},
  };
  for (const TExpected& e : expected) {
    EXPECT_EQ(Sample(page, e.Name), e.Value) << e.Name << "\n" << page;
  }
  // The status page, the health check and at least one metrics request.
  EXPECT_GE(Sample(page, "blockupload_requests_total{outcome=\"served\"}").value_or(0), 3);
  EXPECT_GE(Sample(page, "blockupload_open_connections").value_or(0), 1);
  EXPECT_NE(page.find("# TYPE blockupload_block_request_seconds histogram\n"), std::string::npos);

  EXPECT_EQ(Post("/x/d.bin", 0, Piece(0)).Body, "0");
  EXPECT_EQ(Post("/x/e.bin", 0, Piece(0)).Body, "0");
  StartServer();
  EXPECT_TRUE(HoldsSoon([&] {
    page = Get("/metrics").Body;
    return Sample(page, "blockupload_part_files") == 2;
  })) << page;
  EXPECT_EQ(Sample(page, "blockupload_stored_bytes_total"), 0);
}

TEST_F(UploadServerTest, ARestartedServerContinuesTheUpload) {
  EXPECT_EQ(Post("/x/restart.bin", 0, Piece(0)).Body, "0");
  StartServer();
  EXPECT_EQ(Post("/x/restart.bin", Block, Piece(Block)).Body, "0");
  EXPECT_TRUE(Post("/x/restart.bin", Block, Piece(Block), FileSize + 5).Body.starts_with(Refused));
  StartServer();
  EXPECT_EQ(Post("/x/restart.bin", 2 * Block, Piece(2 * Block, 45200)).Body, "0");
  EXPECT_EQ(ReadCompletedFile(Root.Path, "restart.bin"), FileBytes);
}

// The last block is answered before its file is renamed; a server killed in between leaves a part
// file that holds the whole upload. The status page shows it completing, and a restart completes
// it.
TEST_F(UploadServerTest, APartFileLeftWholeByAKilledServerIsCompletedAtStartUp) {
  WriteWholeFile(Root.Path / "whole.bin.part", FileBytes);
  const std::string size = std::to_string(FileSize);
  ASSERT_EQ(setxattr((Root.Path / "whole.bin.part").c_str(), "user.blockupload.size", size.data(),
                     size.size(), 0),
            0);
  const TRawReply page = Get("/");
  EXPECT_NE(page.Body.find("<td>whole.bin</td><td>completing, 250000 bytes</td>"),
            std::string::npos)
      << page.Body;
  StartServer();
  EXPECT_EQ(ReadWholeFile(Root.Path / "whole.bin"), FileBytes);
  EXPECT_FALSE(fs::exists(Root.Path / "whole.bin.part"));
  EXPECT_NE(LogText().find("completed \"whole.bin\""), std::string::npos) << LogText();
  EXPECT_EQ(Post("/x/whole.bin", 2 * Block, Piece(2 * Block, 45200)).Body, "0");
}

TEST_F(UploadServerTest, APartFileEndingInsideABlockIsCompletedByTheResentBlock) {
  EXPECT_EQ(Post("/x/cut.bin", 0, Piece(0)).Body, "0");
  // A write killed after 5000 bytes of the second block.
  {
    std::ofstream part(Root.Path / "cut.bin.part", std::ios::binary | std::ios::app);
    const std::string cut = Piece(Block, 5000);
    part.write(cut.data(), static_cast<std::streamsize>(cut.size()));
  }
  EXPECT_EQ(Post("/x/cut.bin", Block, Piece(Block)).Body, "0");
  EXPECT_EQ(Post("/x/cut.bin", 2 * Block, Piece(2 * Block, 45200)).Body, "0");
  EXPECT_EQ(ReadCompletedFile(Root.Path, "cut.bin"), FileBytes);
}

// A client that sends most of a block and closes at once, with its last bytes and its close
// arriving together: the server must see the close then, not when the idle time-out runs out, and
// take back what the block wrote.
TEST_F(UploadServerTest, AClosedConnectionEndsItsRequestAtOnce) {
  struct TCase {
    std::string Name;
    std::int64_t Position;
    std::optional<std::string> Part;  // NAME.part once the request has ended
  };
  const std::vector<TCase> cases = {
      {.Name = "first block", .Position = 0, .Part = std::nullopt},
      {.Name = "second block", .Position = Block, .Part = Piece(0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = "closed" + std::to_string(c.Position) + ".bin";
    if (c.Position > 0) {
      ASSERT_EQ(Post("/x/" + name, 0, Piece(0)).Body, "0");
    }
    const std::string boundary(FormBoundary);
    const std::string body =
        BlockForm(boundary, "/x/" + name, FileSize, c.Position, Block, Piece(c.Position));
    const std::string request = PostRequest(body, "multipart/form-data; boundary=" + boundary);
    const int socket = ConnectToLoopback(Server->Port());
    ASSERT_NE(socket, -1);
    SendAll(socket, std::string_view(request).substr(0, request.size() - 2500));
    close(socket);
    EXPECT_TRUE(HoldsSoon([&] { return ReadWholeFile(Root.Path / (name + ".part")) == c.Part; }));
  }
}

// Connections from 127.0.0.2 that would fill the whole cap, each holding a request whose body
// never comes: a block from another address must still be answered, not wait for their idle
// time-out.
TEST_F(UploadServerTest, OneAddressCannotTakeEveryConnection) {
  constexpr unsigned Cap = 8;
  StartServer([](TServerOptions& options) {
    options.MaxConnections = Cap;
    options.ConnectionsPerAddress = 2;
  });
  std::vector<int> held;
  for (unsigned i = 0; i < Cap; ++i) {
    const int socket = ConnectToLoopback(Server->Port(), "127.0.0.2");
    ASSERT_NE(socket, -1);
    held.push_back(socket);
    SendAll(socket,
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Type: "
            "multipart/form-data; boundary=x\r\nContent-Length: 1000\r\n\r\n");
    // "100 Continue" once the server holds the request, or the close of a connection past the
    // address's limit.
    pollfd wait{socket, POLLIN, 0};
    EXPECT_EQ(poll(&wait, 1, 5000), 1);
  }
  const std::string boundary(FormBoundary);
  const std::string request = PostRequest(BlockForm(boundary, "/x/other.bin", 5, 0, 5, "hello"),
                                          "multipart/form-data; boundary=" + boundary);
  EXPECT_EQ(SendRaw(Server->Port(), request, std::chrono::seconds(5), "127.0.0.1").Body, "0");
  for (const int socket : held) {
    close(socket);
  }
}

// Connections that come faster than the daemon's threads take them: the one past the cap is
// neither reset nor dropped but waits in the backlog, and is served once a connection closes.
TEST_F(UploadServerTest, AConnectionPastTheCapWaitsAndIsServedOnceOneCloses) {
  constexpr unsigned Cap = 4;
  StartServer([](TServerOptions& options) { options.MaxConnections = Cap; });
  const std::string boundary(FormBoundary);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<int> held;
    for (unsigned i = 0; i < Cap; ++i) {
      held.push_back(HoldRequest());
      ASSERT_NE(held.back(), -1);
    }
    const std::string name = "/x/waited" + std::to_string(round) + ".bin";
    const int waiting = ConnectToLoopback(Server->Port());
    ASSERT_NE(waiting, -1);
    SendAll(waiting, PostRequest(BlockForm(boundary, name, 5, 0, 5, "hello"),
                                 "multipart/form-data; boundary=" + boundary));
    for (const int socket : held) {
      EXPECT_TRUE(FirstBytes(socket).starts_with("HTTP/1.1 100 "));
    }
    close(held[0]);
    EXPECT_EQ(ReadReply(waiting).Body, "0");
    close(waiting);
    for (std::size_t i = 1; i < held.size(); ++i) {
      close(held[i]);
    }
  }
}

// Connections the daemon closes at once (past their address's limit) give their slots back.
TEST_F(UploadServerTest, ConnectionsRefusedForTheirAddressLeaveTheirSlots) {
  constexpr unsigned Cap = 4;
  StartServer([](TServerOptions& options) {
    options.MaxConnections = Cap;
    options.ConnectionsPerAddress = 1;
  });
  for (int round = 0; round < 3; ++round) {
    std::vector<int> sockets;
    for (unsigned i = 0; i < Cap; ++i) {
      sockets.push_back(HoldRequest("127.0.0.2"));
      ASSERT_NE(sockets.back(), -1);
      FirstBytes(sockets.back());  // held, or closed past the address's limit
    }
    for (const int socket : sockets) {
      close(socket);
    }
  }
  std::vector<int> held;
  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    held.push_back(HoldRequest(from));
    EXPECT_TRUE(FirstBytes(held.back()).starts_with("HTTP/1.1 100 "));
  }
  EXPECT_EQ(Post("/x/last-slot.bin", 0, "hello", 5).Body, "0");
  for (const int socket : held) {
    close(socket);
  }
}

// A server out of descriptors in the middle of a request answers 503, so the client asks and sends
// the block again, rather than 500, which ends the upload. The test fills the process's table
// once the server holds the request, so its part file cannot be opened.
TEST_F(UploadServerTest, ARequestThatFindsNoDescriptorIsAskedAgain) {
#ifdef UPLOAD_SANITIZED
  GTEST_SKIP() << "the sanitizers need descriptors of their own; AttributeFailureTest's EMFILE "
                  "and the descriptor limit's end-to-end test stand in";
#endif
  // The store probe's own descriptors, open for a moment each round, would leave room.
  StartServer([](TServerOptions& options) { options.ProbePause = std::chrono::hours(1); });
  const std::string boundary(FormBoundary);
  const std::string body = BlockForm(boundary, "/x/short.bin", 5, 0, 5, "hello");
  const std::string request =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nExpect: 100-continue\r\n"
      "Content-Type: multipart/form-data; boundary=" +
      boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  const int socket = ConnectToLoopback(Server->Port());
  ASSERT_NE(socket, -1);
  SendAll(socket, request);
  ASSERT_TRUE(FirstBytes(socket).starts_with("HTTP/1.1 100 "));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit full = saved;
  full.rlim_cur = static_cast<rlim_t>(highest) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
  std::vector<int> fillers;
  for (int filler = dup(socket); filler != -1; filler = dup(socket)) {
    fillers.push_back(filler);
  }
  SendAll(socket, body);
  const TRawReply reply = ReadReply(socket);
  for (const int filler : fillers) {
    close(filler);
  }
  close(socket);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(reply.Status, 503);
  EXPECT_EQ(reply.Body, "storage out of reach, send the block again");
  EXPECT_NE(LogText().find("Too many open files"), std::string::npos) << LogText();
  EXPECT_EQ(Post("/x/short.bin", 0, "hello", 5).Body, "0");
  EXPECT_EQ(ReadCompletedFile(Root.Path, "short.bin"), "hello");
}

// Stops while clients keep opening connections, sending requests whole or in part and closing
// them: each stop ends, and nothing it left behind keeps the next server from its work.
TEST_F(UploadServerTest, AStopWhileConnectionsArriveEnds) {
  const std::string boundary(FormBoundary);
  const std::string request = PostRequest(BlockForm(boundary, "/x/busy.bin", 5, 0, 5, "hello"),
                                          "multipart/form-data; boundary=" + boundary);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StartServer([](TServerOptions& options) {
      options.Threads = 4;
      options.MaxConnections = 16;
    });
    const std::uint16_t port = Server->Port();
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
      clients.emplace_back([&, i] {
        for (std::size_t n = 0; !done; ++n) {
          const int socket = ConnectToLoopback(port);
          if (socket == -1) {
            continue;
          }
          // Every third request is cut off halfway; the others wait for their reply.
          const bool whole = (n + static_cast<std::size_t>(i)) % 3 != 0;
          SendAll(socket, whole ? std::string_view(request)
                                : std::string_view(request).substr(0, request.size() / 2));
          if (whole && ReadReply(socket, std::chrono::seconds(5)).Body == "0") {
            ++answered;
          }
          close(socket);
        }
      });
    }
    EXPECT_TRUE(HoldsSoon([&] { return answered >= 20; }));
    Server.reset();
    done = true;
    for (std::thread& client : clients) {
      client.join();
    }
  }
  StartServer();
  EXPECT_EQ(Post("/x/after.bin", 0, "hello", 5).Body, "0");
}

// A request stuck in a call that never returns (here the log line of its reply) holds a daemon
// thread: the stop still returns, says so, and the rest of the stop ends once the call does.
TEST_F(UploadServerTest, AStopThatCannotEndIsBounded) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> stuck{false};
  StartServer([&](TServerOptions& options) {
    options.StopBound = std::chrono::milliseconds(200);
    options.LogLine = [&, released, sink = Log.Sink()](const std::string& line) {
      if (line.find("stuck.bin") != std::string::npos) {
        stuck = true;
        released.wait();
      }
      sink(line);
    };
  });
  std::thread client([port = Server->Port()] { PostBlock(port, "/x/stuck.bin", 5, 0, "hello"); });
  ASSERT_TRUE(HoldsSoon([&] { return stuck.load(); }));
  EXPECT_FALSE(Server->Stop());
  EXPECT_NE(LogText().find("stop did not end within 200 ms"), std::string::npos) << LogText();
  release.set_value();
  EXPECT_TRUE(HoldsSoon(
      [&] { return LogText().find("stop has ended, after its bound") != std::string::npos; }));
  client.join();
  EXPECT_FALSE(Server->Stop());
  Server.reset();
}

}  // namespace
