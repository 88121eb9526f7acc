#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr auto WaitLimit = std::chrono::seconds(10);
constexpr int PollSliceMilliseconds = 5;
constexpr char Continue[] = "HTTP/1.1 100 Continue\r\n\r\n";

void SendAll(int socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a client that has gone must not kill the test process.
    const ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(count);
  }
}

// The Content-Length of a request header block, 0 when there is none.
std::size_t ContentLength(const std::string& headerBlock) {
  std::string lower = headerBlock;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char letter) { return static_cast<char>(std::tolower(letter)); });
  const std::size_t name = lower.find("\r\ncontent-length:");
  if (name == std::string::npos) {
    return 0;
  }
  return std::strtoull(lower.c_str() + name + 17, nullptr, 10);
}

}  // namespace

TScriptedServer::TScriptedServer(TScript script) : Script(std::move(script)) {
  Listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (Listener < 0 || ::bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(Listener, 16) != 0 ||
      ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (Listener >= 0) {
      ::close(Listener);
    }
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  }
  BoundPort = ntohs(address.sin_port);
  Worker = std::thread([this] { Run(); });
}

TScriptedServer::~TScriptedServer() {
  Stopping = true;
  Worker.join();
  ReleaseHeld();
  ::close(Listener);
}

std::string TScriptedServer::Address(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(BoundPort) + target;
}

int TScriptedServer::ConnectionCount() const {
  std::lock_guard lock(Guard);
  return static_cast<int>(Connections.size());
}

std::string TScriptedServer::Received(int index) const {
  std::unique_lock lock(Guard);
  Changed.wait_for(lock, WaitLimit, [&] {
    return index < static_cast<int>(Connections.size()) && Connections[index].Done;
  });
  return index < static_cast<int>(Connections.size()) ? Connections[index].Received : std::string();
}

void TScriptedServer::ReleaseHeld() {
  std::lock_guard lock(Guard);
  for (const int socket : Held) {
    ::close(socket);
  }
  Held.clear();
}

void TScriptedServer::Run() {
  while (!Stopping) {
    if (!WaitReadable(Listener)) {
      continue;
    }
    const int socket = ::accept(Listener, nullptr, nullptr);
    if (socket >= 0) {
      Serve(socket);
    }
  }
}

void TScriptedServer::Serve(int socket) {
  int index = 0;
  {
    std::lock_guard lock(Guard);
    index = static_cast<int>(Connections.size());
    Connections.emplace_back();
  }
  if (Script.ReadRequest) {
    ReadRequest(socket, index);
  }
  if (Script.SendContinueFirst) {
    SendAll(socket, Continue);
  }
  SendAll(socket, Script.Reply);
  switch (Script.Ending) {
    case TEnding::Close:
      ::shutdown(socket, SHUT_WR);
      ReadUntilClosed(socket, index);
      ::close(socket);
      break;
    case TEnding::CloseAtOnce:
      ::shutdown(socket, SHUT_WR);
      ::close(socket);
      break;
    case TEnding::Reset: {
      const linger abortive{1, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      ::close(socket);
      break;
    }
    case TEnding::HoldOpen: {
      std::lock_guard lock(Guard);
      Held.push_back(socket);
      break;
    }
  }
  {
    std::lock_guard lock(Guard);
    Connections[index].Done = true;
  }
  Changed.notify_all();
}

void TScriptedServer::ReadRequest(int socket, int index) {
  std::string request;
  while (true) {
    {
      std::lock_guard lock(Guard);
      request = Connections[index].Received;
    }
    const std::size_t headerEnd = request.find("\r\n\r\n");
    if (headerEnd != std::string::npos &&
        request.size() >= headerEnd + 4 + ContentLength(request.substr(0, headerEnd + 2))) {
      return;
    }
    if (!ReadSome(socket, index)) {
      return;
    }
  }
}

void TScriptedServer::ReadUntilClosed(int socket, int index) {
  while (ReadSome(socket, index)) {
  }
}

bool TScriptedServer::WaitReadable(int socket) const {
  const auto giveUp = std::chrono::steady_clock::now() + WaitLimit;
  while (!Stopping && std::chrono::steady_clock::now() < giveUp) {
    pollfd watched{socket, POLLIN, 0};
    if (::poll(&watched, 1, PollSliceMilliseconds) > 0) {
      return true;
    }
  }
  return false;
}

// Reads what has arrived and records it; false when the client has closed, on an error, on
// time-out or when the server stops.
bool TScriptedServer::ReadSome(int socket, int index) {
  if (!WaitReadable(socket)) {
    return false;
  }
  char buffer[65536];
  const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
  if (count <= 0) {
    return false;
  }
  Record(index, buffer, static_cast<std::size_t>(count));
  return true;
}

void TScriptedServer::Record(int index, const char* data, std::size_t size) {
  std::lock_guard lock(Guard);
  Connections[index].Received.append(data, size);
}
