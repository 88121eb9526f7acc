// The reference upload server fed any bytes as requests on one connection (several requests may
// follow one another on it). The connection is a socket pair handed to the server's libmicrohttpd
// daemon as if accepted from 127.0.0.1, and the daemon runs on this thread only: each input goes
// through libmicrohttpd's parsing, the server's handler and its storage, and the end of the
// exchange is seen from the connection's state, without waiting out a clock. Whatever the bytes,
// the server stays up, answers or ends the connection within a bound, answers only in well-framed
// HTTP replies, logs lines without control characters, and writes nothing but regular files, and
// those only inside its uploads folder. The folder is emptied before each input, so every input
// stands alone.

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include <microhttpd.h>

#include "BlockStore.h"
#include "FuzzCheck.h"
#include "UploadServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long one input's connection may take, from its first byte to its end.
constexpr auto ConnectionBound = 5s;
// How many turns of the daemon in a row may pass with nothing moving on the connection before the
// server counts as waiting for bytes that will never come. A turn reads, handles and queues a
// reply, which goes out on the next; a few more turns leave no doubt, and cost microseconds.
constexpr int StillTurns = 8;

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
  options.Threads = 1;
  options.ExternalPolling = true;
  options.IdleTimeout = 1s;
  options.RequestTimeout = 2000ms;
  // One probe of the store, at start: its folder stays through the inputs, which leave it alone.
  options.ProbePause = std::chrono::hours(1);
  options.LogLine = [](const std::string& line) {
    std::lock_guard lock(Fixture->LogGuard);
    Fixture->LogLines.push_back(line);
  };
  Fixture->Server = std::make_unique<TUploadServer>(options);

  std::atexit(StopFixture);
}

void EmptyRoot() {
  for (const fs::directory_entry& entry : fs::directory_iterator(Fixture->Root)) {
    if (entry.path().filename() != ProbeFolder) {
      fs::remove_all(entry.path());
    }
  }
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

// What can be seen of a connection's progress from outside the server: what this side has sent
// and received, what the server has yet to read, and what this side has sent that the server's
// end has not yet taken in.
struct TProgress {
  std::size_t Sent = 0;
  std::size_t Received = 0;
  int Unread = 0;
  int InFlight = 0;
  bool operator==(const TProgress&) const = default;
};

int QueuedBytes(int socket, unsigned long request) {
  int count = 0;
  return ioctl(socket, request, &count) == 0 ? count : -1;
}

int OpenConnections() {
  const MHD_DaemonInfo* info =
      MHD_get_daemon_info(Fixture->Server->Daemon(), MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return info != nullptr ? static_cast<int>(info->num_connections) : 0;
}

// Makes a connection as a socket pair and hands one end to the server as if accepted from
// 127.0.0.1; returns the other end, and the server's end in `serverEnd`, which the server owns
// from here on. A socket pair leaves nothing behind in the kernel, where a loopback connection
// per input would use up the ephemeral ports in TIME_WAIT within half a minute, and carries bytes
// at once. libmicrohttpd cannot set TCP options on it and logs so; it sends the same bytes.
int Connect(int& serverEnd) {
  int ends[2];
  Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0,
          "a socket pair can be made");
  static std::uint16_t nextPort = 1024;
  nextPort = nextPort == 65535 ? 1024 : nextPort + 1;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(nextPort);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  serverEnd = ends[1];
  Require(MHD_add_connection(Fixture->Server->Daemon(), ends[1],
                             reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == MHD_YES,
          "the server takes the connection");
  return ends[0];
}

// Sends `request` and half-closes, turning the daemon meanwhile, and reads what comes back. A
// refusal may close the connection before all of the request is written; that is no fault. The
// server closes most connections itself. One it keeps open, for a further request or for the rest
// of a body that is shorter than announced, is closed from this side once a few turns pass with
// nothing moving, as the server's idle time-out would end it, and the server must then let go of
// it. Every reply that came must be framed whole.
void Exchange(std::string_view request) {
  MHD_Daemon* daemon = Fixture->Server->Daemon();
  int serverEnd = -1;
  const int socket = Connect(serverEnd);
  const auto deadline = std::chrono::steady_clock::now() + ConnectionBound;
  const auto RequireInTime = [&] {
    if (std::chrono::steady_clock::now() >= deadline) {
      PrintLog();
      Require(false, "the server answers or ends the connection within the bound");
    }
  };

  std::size_t sent = 0;
  bool sending = true;
  std::string replies;
  char buffer[16384];
  TProgress last;
  int stillTurns = 0;
  bool closedByServer = false;
  while (!closedByServer && stillTurns < StillTurns) {
    RequireInTime();
    while (sending && sent < request.size()) {
      const ssize_t count =
          send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) {
        sending = count < 0 && errno == EAGAIN;  // else the server has closed its end
        break;
      }
      sent += static_cast<std::size_t>(count);
    }
    if (sending && sent == request.size()) {
      shutdown(socket, SHUT_WR);
      sending = false;
    }
    MHD_run(daemon);
    while (true) {
      const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
      if (count > 0) {
        replies.append(buffer, static_cast<std::size_t>(count));
        continue;
      }
      closedByServer = count == 0 || errno != EAGAIN;  // closed, or reset after a refusal
      break;
    }
    const TProgress now{sent, replies.size(), QueuedBytes(serverEnd, SIOCINQ),
                        QueuedBytes(socket, SIOCOUTQ)};
    stillTurns = now == last ? stillTurns + 1 : 0;
    last = now;
  }
  close(socket);
  while (OpenConnections() > 0) {
    RequireInTime();
    MHD_run(daemon);
  }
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
    Require(
        (entry.is_regular_file() || entry.path().filename() == ProbeFolder) && !entry.is_symlink(),
        "the uploads folder holds only regular files and the store probe's folder");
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
