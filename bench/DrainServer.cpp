/*
 * Accepts uploads on a loopback port, discards their bodies and answers each with a fixed reply.
 * One worker thread polls the listener and serves connections one after another, a single request
 * on each. The constructor starts that thread and the destructor stops it.
 */
#include "DrainServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace {

// The announced length must match the single byte after the blank line.
constexpr std::string_view Reply = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n0";

// The announced body length, or 0 when the header block names none.
std::size_t ContentLengthOf(std::string_view headerBlock) {
  constexpr std::string_view name = "Content-Length: ";
  const std::size_t at = headerBlock.find(name);
  if (at == std::string_view::npos) {
    return 0;
  }
  // Parsing stops at the carriage return that follows the digits in the caller's string, even
  // where the view itself ends.
  return std::strtoull(headerBlock.data() + at + name.size(), nullptr, 10);
}

}  // namespace

TDrainServer::TDrainServer() {
  Listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the kernel picks a free one, which getsockname reads back.
  socklen_t length = sizeof address;
  if (Listener < 0 || ::bind(Listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(Listener, 64) != 0 ||
      ::getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("drain server: cannot listen on 127.0.0.1");
  }
  BoundPort = ntohs(address.sin_port);
  // Started last, when the listener is ready and nothing after it can throw past a running thread.
  Worker = std::thread([this] { Run(); });
}

TDrainServer::~TDrainServer() {
  Stopping = true;
  Worker.join();
  ::close(Listener);
}

std::string TDrainServer::Address() const {
  return "http://127.0.0.1:" + std::to_string(BoundPort) + "/upload";
}

void TDrainServer::Run() {
  while (!Stopping) {
    pollfd ready{Listener, POLLIN, 0};
    // The 100 ms limit lets an idle loop notice Stopping.
    if (::poll(&ready, 1, 100) <= 0) {
      continue;
    }
    const int socket = ::accept(Listener, nullptr, nullptr);
    if (socket >= 0) {
      Serve(socket);
      ::close(socket);
    }
  }
}

void TDrainServer::Serve(int socket) {
  std::string headers;
  char buffer[65536];
  std::size_t bodyLeft = 0;
  bool inBody = false;
  for (;;) {
    const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0) {
      return;
    }
    std::size_t taken = static_cast<std::size_t>(count);
    if (!inBody) {
      headers.append(buffer, taken);
      const std::size_t end = headers.find("\r\n\r\n");
      if (end == std::string::npos) {
        continue;
      }
      inBody = true;
      bodyLeft = ContentLengthOf(std::string_view(headers).substr(0, end));
      // Body bytes may arrive with the headers: 300 bytes gathered with the blank line at 196
      // leave 100 of body.
      taken = headers.size() - (end + 4);
    }
    // Capped so that surplus bytes cannot wrap the unsigned count.
    bodyLeft -= std::min(bodyLeft, taken);
    if (bodyLeft == 0) {
      ::send(socket, Reply.data(), Reply.size(), MSG_NOSIGNAL);
      return;
    }
  }
}
