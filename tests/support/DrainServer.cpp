#include "DrainServer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "ByteText.h"

namespace {

// It closes the connection after every reply, and says so.
constexpr std::string_view Reply =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n0";
// A client that stops sending cannot hold the server (and its destructor) for longer than this.
constexpr timeval ReadLimit{10, 0};

}  // namespace

TDrainServer::TDrainServer(const std::string& listenAddress)
    : Listener(64, listenAddress), Worker([this] { Run(); }) {}

TDrainServer::~TDrainServer() {
  Stopping = true;
  Worker.join();
}

std::string TDrainServer::Address() const {
  return Listener.Address("/upload");
}

TDrainTally TDrainServer::Tally() const {
  std::lock_guard lock(Guard);
  return Seen;
}

void TDrainServer::Run() {
  while (!Stopping) {
    const int socket = Listener.Accept(std::chrono::milliseconds(100));
    if (socket >= 0) {
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &ReadLimit, sizeof ReadLimit);
      Serve(socket);
      ::close(socket);
    }
  }
}

void TDrainServer::Serve(int socket) {
  {
    std::lock_guard lock(Guard);
    ++Seen.Connections;
  }
  std::string headers;
  char buffer[65536];
  std::size_t bodyLeft = 0;
  bool inBody = false;
  for (bool first = true;; first = false) {
    const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) {
      if (first && count == 0) {
        std::lock_guard lock(Guard);
        ++Seen.EmptyConnections;
      }
      return;
    }
    if (first) {
      const auto arrived = std::chrono::steady_clock::now();
      std::lock_guard lock(Guard);
      if (Seen.Requests > 0) {
        Seen.Gaps.push_back(arrived - LastReply);
      }
    }
    std::size_t taken = static_cast<std::size_t>(count);
    if (!inBody) {
      headers.append(buffer, taken);
      const std::size_t end = headers.find("\r\n\r\n");
      if (end == std::string::npos) {
        continue;
      }
      inBody = true;
      bodyLeft = ContentLengthOf(std::string_view(headers).substr(0, end + 2));
      taken = headers.size() - (end + 4);
    }
    bodyLeft -= std::min(bodyLeft, taken);
    if (bodyLeft == 0) {
      {
        // Taken before the reply goes out, so a gap is never shorter than the client's pause.
        std::lock_guard lock(Guard);
        ++Seen.Requests;
        LastReply = std::chrono::steady_clock::now();
      }
      SendAll(socket, Reply);
      return;
    }
  }
}
