#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TLoopbackListener::TLoopbackListener(int backlog) : Socket(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (Socket < 0 || ::bind(Socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(Socket, backlog) != 0 ||
      ::getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (Socket >= 0) {
      ::close(Socket);
    }
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  BoundPort = ntohs(address.sin_port);
}

TLoopbackListener::~TLoopbackListener() {
  ::close(Socket);
}

std::string TLoopbackListener::Address(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(BoundPort) + std::string(target);
}

int TLoopbackListener::Accept(std::chrono::milliseconds wait) const {
  pollfd ready{Socket, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
    return -1;
  }
  return ::accept(Socket, nullptr, nullptr);
}

void SendAll(int socket, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(count);
  }
}
