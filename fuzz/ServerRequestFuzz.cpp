// The reference upload server fed any bytes as requests over a real connection on 127.0.0.1
// (several requests may follow one another on it). Whatever the bytes, the server stays up,
// answers or ends the connection within a bound, answers only in well-framed HTTP replies, logs
// lines without control characters, and writes nothing but regular files, and those only inside
// its uploads folder. The folder is emptied before each input, so every input stands alone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "FuzzCheck.h"
#include "UploadServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long one input's connection may stay open after the request has gone out. The server's
// own request time-out below is well inside it.
constexpr auto ConnectionBound = 5s;
// How long a kept-open connection must stay silent after whole replies before it counts as done.
constexpr auto QuietMoment = 50ms;

const std::string OutsideFile = "outside";
const std::string RootFolder = "root";

// The server, its uploads folder, and the folder around it that must stay as it is.
struct TFixture {
  fs::path Parent;
  fs::path Root;
  std::mutex LogGuard;
  std::vector<std::string> LogLines;
  std::unique_ptr<TUploadServer> Server;
};

TFixture* Fixture = nullptr;

void StopFixture() {
  Fixture->Server.reset();
  std::error_code ignored;
  fs::remove_all(Fixture->Parent, ignored);
}

void StartFixture() {
  std::string pattern = (fs::temp_directory_path() / "ServerRequestFuzz.XXXXXX").string();
  Require(mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
  Fixture = new TFixture;
  Fixture->Parent = pattern;
  Fixture->Root = Fixture->Parent / RootFolder;
  fs::create_directory(Fixture->Root);
  fs::create_directory(Fixture->Parent / OutsideFile);

  TServerOptions options;
  options.Root = Fixture->Root;
  options.Port = 0;
  options.Threads = 2;
  options.IdleTimeout = 1s;
  options.RequestTimeout = 2000ms;
  options.LogLine = [](const std::string& line) {
    std::lock_guard lock(Fixture->LogGuard);
    Fixture->LogLines.push_back(line);
  };
  Fixture->Server = std::make_unique<TUploadServer>(options);
  std::atexit(StopFixture);
}

void EmptyRoot() {
  for (const fs::directory_entry& entry : fs::directory_iterator(Fixture->Root)) {
    fs::remove_all(entry.path());
  }
}

int Connect(std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Require(socket >= 0, "a socket can be made");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Require(connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
          "the server takes a connection");
  return socket;
}

// What the server logged for this input, for the report of a failed check.
void PrintLog() {
  std::lock_guard lock(Fixture->LogGuard);
  for (const std::string& line : Fixture->LogLines) {
    std::fprintf(stderr, "server log: %s\n", line.c_str());
  }
}

// How many whole replies `replies` holds from its start, and whether it ends right after the last
// of them. Every final reply of the server is framed by its Content-Length. (A reply to HEAD has
// none of the body it announces; the server's idle time-out then ends the connection.)
struct TFraming {
  std::size_t Replies = 0;
  bool AtBoundary = true;
};

TFraming FrameReplies(std::string_view replies) {
  TFraming framing;
  while (!replies.empty()) {
    const std::size_t headerEnd = replies.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
      framing.AtBoundary = false;
      return framing;
    }
    const std::string_view header = replies.substr(0, headerEnd);
    Require(header.starts_with("HTTP/1.") && header.size() >= 12 && header[8] == ' ' &&
                header.substr(9, 3).find_first_not_of("0123456789") == std::string_view::npos,
            "every reply begins with an HTTP status line");
    std::size_t total = headerEnd + 4;
    if (header[9] != '1') {  // an interim reply has no body
      const std::size_t field = header.find("\r\nContent-Length: ");
      Require(field != std::string_view::npos, "every final reply is framed by its Content-Length");
      total += std::strtoull(header.data() + field + 18, nullptr, 10);
    }
    if (replies.size() < total) {
      framing.AtBoundary = false;
      return framing;
    }
    replies.remove_prefix(total);
    ++framing.Replies;
  }
  return framing;
}

// Waits at most `wait` for `socket` to have bytes or an end to read. libFuzzer's own timer
// interrupts the wait now and then; that is no answer, so the wait goes on until the deadline.
bool WaitReadable(int socket, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{socket, POLLIN, 0};
    const int result = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (result >= 0 || errno != EINTR) {
      return result > 0;
    }
  }
}

// Sends `request` and half-closes, then reads what comes back. A refusal may close the connection
// before all of the request is written; that is no fault. The server closes most connections
// itself; one it keeps open for a further request is done with once its replies are whole and
// nothing more follows for a moment. Every reply that came must be framed whole.
void Exchange(std::string_view request) {
  const int socket = Connect(Fixture->Server->Port());
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t count = send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      break;
    }
    sent += static_cast<std::size_t>(count);
  }
  shutdown(socket, SHUT_WR);

  std::string replies;
  const auto deadline = std::chrono::steady_clock::now() + ConnectionBound;
  char buffer[16384];
  while (true) {
    const TFraming framing = FrameReplies(replies);
    if (framing.Replies > 0 && framing.AtBoundary && !WaitReadable(socket, QuietMoment)) {
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(socket, left)) {
      PrintLog();
      Require(false, "the server answers or ends the connection within the bound");
    }
    const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) {
      break;  // closed, or reset after a refusal
    }
    replies.append(buffer, static_cast<std::size_t>(count));
  }
  close(socket);
  FrameReplies(replies);  // for its checks on the replies as they ended
}

bool IsControl(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x20 || value == 0x7F;
}

void CheckLog() {
  std::lock_guard lock(Fixture->LogGuard);
  for (const std::string& line : Fixture->LogLines) {
    for (const char byte : line) {
      Require(!IsControl(byte), "a log line holds no control character");
    }
  }
  Fixture->LogLines.clear();
}

void CheckFolders() {
  std::set<std::string> around;
  for (const fs::directory_entry& entry : fs::directory_iterator(Fixture->Parent)) {
    around.insert(entry.path().filename().string());
  }
  Require(around == std::set<std::string>{OutsideFile, RootFolder},
          "nothing appears beside the uploads folder");
  Require(fs::is_empty(Fixture->Parent / OutsideFile), "nothing appears in a folder outside");
  for (const fs::directory_entry& entry : fs::directory_iterator(Fixture->Root)) {
    Require(entry.is_regular_file() && !entry.is_symlink(),
            "the uploads folder holds only regular files");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  StartFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EmptyRoot();
  Exchange(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckLog();
  CheckFolders();
  return 0;
}
