// The scripted server: one script played to each connection, every byte recorded.
#include "ScriptedServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "ByteText.h"

namespace {

// Plays one script to each accepted connection on a single worker thread, which finishes with a
// connection before it takes the next. The test's thread looks in through one record per
// connection, guarded by a mutex, and a condition variable wakes it when a connection is added or
// done. Waits on sockets are cut into short slices, so that the worker soon notices the stop flag
// the destructor sets.
constexpr auto WaitLimit = std::chrono::seconds(10);
constexpr int PollSliceMilliseconds = 5;
constexpr char Continue[] = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

// The worker is declared last in the class, so its thread starts only once the script, the
// listener, the mutex and the lists it uses exist.
TScriptedServer::TScriptedServer(TScript script)
    : Script(std::move(script)), Listener(16), Worker([this] { Run(); }) {}

TScriptedServer::~TScriptedServer() {
  // The flag comes before the join, since Run ends only on seeing it. Held sockets are closed
  // after the join, when Serve can add no more.
  Stopping = true;
  Worker.join();
  ReleaseHeld();
}

std::string TScriptedServer::Address(const std::string& target) const {
  return Listener.Address(target);
}

int TScriptedServer::ConnectionCount() const {
  std::lock_guard lock(Guard);
  return static_cast<int>(Connections.size());
}

bool TScriptedServer::WaitForConnections(int count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(Guard);
  return Changed.wait_for(lock, bound,
                          [&] { return static_cast<int>(Connections.size()) == count; });
}

std::string TScriptedServer::Received(int index) const {
  std::unique_lock lock(Guard);
  Changed.wait_for(lock, WaitLimit, [&] {
    return index < static_cast<int>(Connections.size()) && Connections[index].Done;
  });
  // A connection that never came gives an empty string, one that is not done in time the bytes
  // recorded so far.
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
    const int socket = Listener.Accept(std::chrono::milliseconds(PollSliceMilliseconds));
    if (socket >= 0) {
      Serve(socket);
    }
  }
}

void TScriptedServer::Serve(int socket) {
  int index = 0;
  {
    // Records are only ever appended, so the index taken here stays right after the lock is
    // released.
    std::lock_guard lock(Guard);
    index = static_cast<int>(Connections.size());
    Connections.emplace_back();
  }
  Changed.notify_all();
  if (Script.ReadRequest) {
    ReadRequest(socket, index);
  }
  if (Script.SendContinueFirst) {
    Send(socket, Continue);
  }
  // An empty Endless must not get into the loop: Send reports success for no bytes, so it would
  // spin until the stop.
  if (Send(socket, Script.Reply) && !Script.Endless.empty()) {
    SendEndlessly(socket);
  }
  switch (Script.Ending) {
    // The half-close tells the client that the reply is over, while its remaining bytes are still
    // read. Closing with bytes unread would make the system send a reset instead.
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
    // Done is set for a held connection too, so Received can return while its socket is still
    // open.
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
    if (request.size() >= Script.ReadAtMost) {
      return;
    }
    const std::size_t headerEnd = request.find("\r\n\r\n");
    // The request is whole at the head, its four closing bytes and the body: with the head ending
    // at 40 and a length of 5, that is 49 bytes.
    if (headerEnd != std::string::npos &&
        request.size() >=
            headerEnd + 4 + ContentLengthOf(std::string_view(request).substr(0, headerEnd + 2))) {
      return;
    }
    // Asks only for what is left of the limit: with a limit of 10 and 4 bytes in hand, at most 6
    // more are taken.
    if (!ReadSome(socket, index, Script.ReadAtMost - request.size())) {
      return;
    }
  }
}

void TScriptedServer::SendEndlessly(int socket) const {
  while (Send(socket, Script.Endless)) {
    const auto resume = std::chrono::steady_clock::now() + Script.EndlessPause;
    while (std::chrono::steady_clock::now() < resume) {
      if (Stopping) {
        return;
      }
      ::poll(nullptr, 0, PollSliceMilliseconds);
    }
  }
}

bool TScriptedServer::Send(int socket, std::string_view bytes) const {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd watched{socket, POLLOUT, 0};
    if (Stopping) {
      return false;
    }
    if (::poll(&watched, 1, PollSliceMilliseconds) <= 0) {
      continue;
    }
    // A blocking send could wait for as long as the client does not read. This one returns when
    // the buffer is full, and the loop goes back to poll and the stop flag.
    const ssize_t count =
        ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

void TScriptedServer::ReadUntilClosed(int socket, int index) {
  while (ReadSome(socket, index)) {
  }
}

bool TScriptedServer::WaitReadable(int socket) const {
  // The limit starts afresh with each read, so it bounds the client's silence and not the whole
  // connection.
  const auto giveUp = std::chrono::steady_clock::now() + WaitLimit;
  while (!Stopping && std::chrono::steady_clock::now() < giveUp) {
    pollfd watched{socket, POLLIN, 0};
    if (::poll(&watched, 1, PollSliceMilliseconds) > 0) {
      return true;
    }
  }
  return false;
}

// Reads what has arrived, at most `atMost` bytes, and records it; false when the client has closed,
// on an error, on time-out or when the server stops.
bool TScriptedServer::ReadSome(int socket, int index, std::size_t atMost) {
  if (!WaitReadable(socket)) {
    return false;
  }
  char buffer[65536];
  const ssize_t count = ::recv(socket, buffer, std::min(sizeof buffer, atMost), 0);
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
