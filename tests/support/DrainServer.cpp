// The drain server: every request read whole and answered, the connection closed.
#include "DrainServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "ByteText.h"

namespace {

// It closes the connection after every reply, and says so.
constexpr std::string_view ClosingReply =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\n0";
constexpr std::string_view KeepingReply = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n0";
constexpr std::string_view KeepingRequest = "POST /keep";
// A client that stops sending cannot hold the server (and its destructor) for longer than this.
constexpr auto ReadLimit = std::chrono::seconds(10);
constexpr int PollSliceMilliseconds = 20;

}  // namespace

TDrainServer::TDrainServer(const std::string& listenAddress)
    : Listener(64, listenAddress), Worker([this] { Run(); }) {}

TDrainServer::~TDrainServer() {
  Stopping = true;
  Worker.join();
  for (TServing& serving : Serving) {
    serving.Thread.join();
  }
}

std::string TDrainServer::Address() const {
  return Listener.Address("/upload");
}

std::string TDrainServer::KeepingAddress() const {
  return Listener.Address("/keep");
}

TDrainTally TDrainServer::Tally() const {
  std::lock_guard lock(Guard);
  return Seen;
}

void TDrainServer::Run() {
  while (!Stopping) {
    const int socket = Listener.Accept(std::chrono::milliseconds(100));
    // Threads that have ended are joined as new ones come, so they do not pile up.
    std::erase_if(Serving, [](TServing& serving) {
      if (!serving.Done->load()) {
        return false;
      }
      serving.Thread.join();
      return true;
    });
    if (socket >= 0) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      Serving.push_back({std::thread([this, socket, done] {
                           Serve(socket);
                           ::close(socket);
                           done->store(true);
                         }),
                         done});
    }
  }
}

ssize_t TDrainServer::Receive(int socket, char* buffer, std::size_t size) const {
  const auto giveUp = std::chrono::steady_clock::now() + ReadLimit;
  while (!Stopping && std::chrono::steady_clock::now() < giveUp) {
    pollfd watched{socket, POLLIN, 0};
    if (::poll(&watched, 1, PollSliceMilliseconds) > 0) {
      return ::recv(socket, buffer, size, 0);
    }
  }
  return -1;
}

void TDrainServer::Serve(int socket) {
  {
    std::lock_guard lock(Guard);
    ++Seen.Connections;
  }
  char buffer[65536];
  for (bool firstRequest = true;; firstRequest = false) {
    std::string headers;
    std::size_t bodyLeft = 0;
    bool inBody = false;
    for (bool first = true;; first = false) {
      const ssize_t count = Receive(socket, buffer, sizeof buffer);
      if (count <= 0) {
        if (firstRequest && first && count == 0) {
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
        break;
      }
    }
    {
      // Taken before the reply goes out, so a gap is never shorter than the client's pause.
      std::lock_guard lock(Guard);
      ++Seen.Requests;
      LastReply = std::chrono::steady_clock::now();
    }
    const bool keep = headers.starts_with(KeepingRequest);
    SendAll(socket, keep ? KeepingReply : ClosingReply);
    if (!keep) {
      return;
    }
  }
}
