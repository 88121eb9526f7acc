// The connection acceptor: a blocking listening socket and its accepting thread.
#include "ConnectionAcceptor.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TConnectionAcceptor::TConnectionAcceptor(const sockaddr_in& address, int backlog) {
  // Blocking: the accepting thread waits in accept itself, one system call per connection.
  Listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Listening == -1) {
    ThrowSystemError("socket");
  }
  const int on = 1;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (setsockopt(Listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1 ||
      bind(Listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1 ||
      listen(Listening, backlog) == -1 ||
      getsockname(Listening, reinterpret_cast<sockaddr*>(&bound), &length) == -1) {
    const int error = errno;
    close(Listening);
    errno = error;
    ThrowSystemError("listen");
  }
  BoundPort = ntohs(bound.sin_port);
  Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Wake == -1) {
    close(Listening);
    ThrowSystemError("eventfd");
  }
}

TConnectionAcceptor::~TConnectionAcceptor() {
  Stop();
  close(Wake);
  close(Listening);
}

void TConnectionAcceptor::Start(TTake take, TRoom room) {
  Take = std::move(take);
  Room = std::move(room);
  Thread = std::thread([this] { Accept(); });
}

void TConnectionAcceptor::Stop() {
  if (!Thread.joinable()) {
    return;
  }
  Stopping = true;
  const std::uint64_t one = 1;
  while (write(Wake, &one, sizeof one) == -1 && errno == EINTR) {
  }
  // Ends an accept that waits: a listening socket shut down fails it with EINVAL.
  shutdown(Listening, SHUT_RDWR);
  Thread.join();
}

void TConnectionAcceptor::Accept() {
  // How long a full server waits before it looks for room again, and how long one out of
  // descriptors or memory waits before it tries again.
  constexpr int RoomWaitMs = 10;
  constexpr int ShortageWaitMs = 100;
  pollfd wake = {Wake, POLLIN, 0};
  while (!Stopping) {
    if (!Room()) {
      // The connections wait in the backlog meanwhile.
      poll(&wake, 1, RoomWaitMs);
      continue;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int connection = accept4(Listening, reinterpret_cast<sockaddr*>(&peer), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection != -1) {
      Take(connection, reinterpret_cast<const sockaddr*>(&peer), length);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      poll(&wake, 1, ShortageWaitMs);
    }
    // Otherwise a signal, a connection that went before it was accepted, or the stop.
  }
}
