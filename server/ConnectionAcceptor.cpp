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
  Listening = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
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
  const std::uint64_t one = 1;
  while (write(Wake, &one, sizeof one) == -1 && errno == EINTR) {
  }
  Thread.join();
}

void TConnectionAcceptor::Accept() {
  // How long a full server waits before it looks for room again, and how long one out of
  // descriptors or memory waits before it tries again.
  constexpr int RoomWaitMs = 10;
  constexpr int ShortageWaitMs = 100;
  pollfd waits[] = {{Listening, POLLIN, 0}, {Wake, POLLIN, 0}};
  for (;;) {
    const bool room = Room();
    const nfds_t count = room ? 2 : 1;
    pollfd* const first = room ? &waits[0] : &waits[1];
    if (poll(first, count, room ? -1 : RoomWaitMs) == -1 && errno != EINTR) {
      return;
    }
    if (waits[1].revents != 0) {
      return;
    }
    if (!room || waits[0].revents == 0) {
      continue;
    }
    // The connections waiting, while there is room, then back to the wait.
    do {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int connection = accept4(Listening, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection == -1) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The connections wait in the backlog meanwhile.
          poll(&waits[1], 1, ShortageWaitMs);
        }
        break;  // EAGAIN, or a connection that went before it was accepted
      }
      Take(connection, reinterpret_cast<const sockaddr*>(&peer), length);
    } while (Room());
  }
}
