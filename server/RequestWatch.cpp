// The request watch: shuts down the socket of a connection past its deadline, checked by the
// socket's cookie so that a descriptor number reused meanwhile is never reached.
#include "RequestWatch.h"

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::optional<std::uint64_t> SocketCookie(int socket) {
  std::uint64_t cookie = 0;
  socklen_t length = sizeof cookie;
  if (getsockopt(socket, SOL_SOCKET, SO_COOKIE, &cookie, &length) == -1) {
    return std::nullopt;
  }
  return cookie;
}

// Shuts down the socket `descriptor` names, if it is still the one with `cookie`. The check and
// the shutdown go through a descriptor of our own, so the daemon closing its descriptor (and the
// number going to a new connection) at any moment in between cannot make this reach another.
void ShutDownSocket(int descriptor, std::uint64_t cookie) {
  const int own = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (own == -1) {
    return;
  }
  if (SocketCookie(own) == cookie) {
    shutdown(own, SHUT_RDWR);
  }
  close(own);
}

}  // namespace

TRequestWatch::TRequestWatch(std::chrono::milliseconds requestTimeout)
    : RequestTimeout(requestTimeout) {}

TRequestWatch::~TRequestWatch() {
  Stop();
}

void TRequestWatch::Start() {
  Watcher = std::thread([this] { Watch(); });
}

void TRequestWatch::Stop() {
  {
    std::lock_guard lock(WatchGuard);
    Stopping = true;
  }
  WatchChanged.notify_all();
  if (Watcher.joinable()) {
    Watcher.join();
  }
}

// Cuts off connections past their deadline by shutting their socket down: the daemon then sees
// the connection end and closes it on its own thread. libmicrohttpd does not say whether its close
// notice comes before or after it closes the descriptor, so the socket is checked by its cookie.
void TRequestWatch::Watch() {
  const auto period = std::clamp(RequestTimeout / 4, std::chrono::milliseconds(10),
                                 std::chrono::milliseconds(1000));
  std::unique_lock lock(WatchGuard);
  while (!Stopping) {
    WatchChanged.wait_for(lock, period);
    const auto now = std::chrono::steady_clock::now();
    for (auto& [connection, watched] : Watched) {
      if (!watched.Cut && now >= watched.Deadline.load(std::memory_order_relaxed)) {
        watched.Cut = true;
        ShutDownSocket(watched.Socket, watched.Cookie);
      }
    }
  }
}

TRequestWatch::TWatched* TRequestWatch::Opened(const void* connection, int socket) {
  const std::optional<std::uint64_t> cookie = SocketCookie(socket);
  if (!cookie) {
    return nullptr;
  }
  std::lock_guard lock(WatchGuard);
  Watched.erase(connection);
  return &Watched
              .try_emplace(connection, socket, *cookie,
                           std::chrono::steady_clock::now() + RequestTimeout)
              .first->second;
}

void TRequestWatch::RequestEnded(TWatched& watched) const {
  watched.Deadline.store(std::chrono::steady_clock::now() + RequestTimeout,
                         std::memory_order_relaxed);
}

void TRequestWatch::Closed(const void* connection) {
  std::lock_guard lock(WatchGuard);
  Watched.erase(connection);
}
