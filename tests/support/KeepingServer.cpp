// The keeping server: each connection's requests read and answered as the script says.
#include "KeepingServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "ByteText.h"

namespace {

constexpr auto WaitLimit = std::chrono::seconds(10);
constexpr int PollSliceMilliseconds = 5;

}  // namespace

std::string AcceptingReply(const std::string& statusAndHeaders) {
  return statusAndHeaders + "Content-Length: 1\r\n\r\n0";
}

TKeepingServer::TKeepingServer(TScript script)
    : Script(std::move(script)), Worker([this] { Run(); }) {}

TKeepingServer::~TKeepingServer() {
  Stopping = true;
  Worker.join();
}

std::string TKeepingServer::Address(const std::string& target) const {
  return Listener.Address(target);
}

int TKeepingServer::Connections() const {
  std::lock_guard lock(Guard);
  return Accepted;
}

int TKeepingServer::ClosedConnections() const {
  std::lock_guard lock(Guard);
  return Closed;
}

bool TKeepingServer::WaitForClosed(int count) const {
  std::unique_lock lock(Guard);
  return Changed.wait_for(lock, WaitLimit, [&] { return Closed >= count; });
}

std::vector<TKeepingServer::TRequest> TKeepingServer::Requests() const {
  std::lock_guard lock(Guard);
  return Received;
}

void TKeepingServer::Run() {
  while (!Stopping) {
    const int socket = Listener.Accept(std::chrono::milliseconds(PollSliceMilliseconds));
    if (socket < 0) {
      continue;
    }
    int connection = 0;
    {
      std::lock_guard lock(Guard);
      connection = Accepted++;
    }
    Changed.notify_all();
    Serve(socket, connection);
    ::close(socket);
    {
      std::lock_guard lock(Guard);
      ++Closed;
    }
    Changed.notify_all();
  }
}

void TKeepingServer::Serve(int socket, int connection) {
  std::string pending;
  for (int onConnection = 0;; ++onConnection) {
    // The script is asked once the header block is in, so it answers only requests that came.
    std::string request;
    if (!ReadRequest(socket, pending, request, true)) {
      return;
    }
    int index = 0;
    {
      std::lock_guard lock(Guard);
      index = static_cast<int>(Received.size());
      Received.push_back({connection, request, false});
    }
    const TAnswer answer = Script(index, onConnection);
    if (answer.Action == TAction::ResetAfterHeaderBlock) {
      const linger abortive{1, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      return;
    }
    const bool whole = ReadRequest(socket, pending, request, false);
    {
      std::lock_guard lock(Guard);
      Received[static_cast<std::size_t>(index)].Bytes = request;
      Received[static_cast<std::size_t>(index)].Whole = whole;
    }
    if (!whole || answer.Action == TAction::CloseWithoutReply) {
      return;
    }
    SendAll(socket, answer.Reply);
    if (answer.Action == TAction::ReplyThenClose) {
      return;
    }
    if (answer.Action == TAction::ReplyThenHalfClose) {
      ::shutdown(socket, SHUT_WR);
      ReadUnanswered(socket, connection, pending);
      return;
    }
  }
}

void TKeepingServer::ReadUnanswered(int socket, int connection, std::string& pending) {
  for (;;) {
    std::string request;
    if (!ReadRequest(socket, pending, request, false)) {
      if (!request.empty()) {
        std::lock_guard lock(Guard);
        Received.push_back({connection, request, false});
      }
      return;
    }
    std::lock_guard lock(Guard);
    Received.push_back({connection, request, true});
  }
}

bool TKeepingServer::ReadRequest(int socket, std::string& pending, std::string& request,
                                 bool headerOnly) const {
  const auto giveUp = std::chrono::steady_clock::now() + WaitLimit;
  for (;;) {
    request.append(pending);
    pending.clear();
    const std::size_t headerEnd = request.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
      if (headerOnly) {
        return true;
      }
      const std::size_t end =
          headerEnd + 4 + ContentLengthOf(std::string_view(request).substr(0, headerEnd + 2));
      if (request.size() >= end) {
        pending = request.substr(end);
        request.resize(end);
        return true;
      }
    }
    pollfd watched{socket, POLLIN, 0};
    if (Stopping || std::chrono::steady_clock::now() >= giveUp) {
      return false;
    }
    if (::poll(&watched, 1, PollSliceMilliseconds) <= 0) {
      continue;
    }
    char buffer[65536];
    const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) {
      return false;
    }
    pending.append(buffer, static_cast<std::size_t>(count));
  }
}
