// The loopback listener: a socket bound at a free port, close-on-exec.
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

// Binds a TCP socket to a local address at a port the system picks, and keeps that number for the
// addresses it hands out. Accepting waits for a bounded time, and sending goes on until the bytes
// are out or the peer fails. The two constructors share one body, and this one only fills in the
// address.
TLoopbackListener::TLoopbackListener(int backlog) : TLoopbackListener(backlog, "127.0.0.1") {}

// Close-on-exec, here and on accepted sockets: the tests fork and exec servers, which must not
// inherit these sockets.
TLoopbackListener::TLoopbackListener(int backlog, const std::string& address)
    : Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), BoundAddress(address) {
  // The port stays zero from the braces, so bind picks a free one and getsockname reads it back
  // into the same structure.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  socklen_t length = sizeof local;
  if (Socket < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(Socket, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
      ::listen(Socket, backlog) != 0 ||
      ::getsockname(Socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    // No destructor runs for a constructor that throws, so the socket is closed here.
    if (Socket >= 0) {
      ::close(Socket);
    }
    throw std::runtime_error("cannot listen on " + address);
  }
  BoundPort = ntohs(local.sin_port);
}

TLoopbackListener::~TLoopbackListener() {
  ::close(Socket);
}

std::string TLoopbackListener::Address(std::string_view target) const {
  return "http://" + BoundAddress + ":" + std::to_string(BoundPort) + std::string(target);
}

int TLoopbackListener::Accept(std::chrono::milliseconds wait) const {
  pollfd ready{Socket, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
    return -1;
  }
  return ::accept4(Socket, nullptr, nullptr, SOCK_CLOEXEC);
}

int RefusingLoopbackPort() {
  const TLoopbackListener probe(1);
  return probe.Port();
}

void SendAll(int socket, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // A send may take only part of the bytes, so each round starts where the last one stopped.
    const ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(count);
  }
}
