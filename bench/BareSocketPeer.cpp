// The bare-socket floor of the comparison: the request written as the engine writes it, the
// reply read up to its Content-Length.
#include "BareSocketPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "ByteText.h"
#include "PostForm.h"
#include "UploadAddress.h"

namespace {

// send may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left. MSG_NOSIGNAL turns a connection the peer has closed into an error here instead of a
// SIGPIPE that would end the process.
void WriteAll(int socket, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t count = ::send(socket, data, size, MSG_NOSIGNAL);
    if (count <= 0) {
      throw std::runtime_error("bare socket: write failed");
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

}  // namespace

TBareSocketPeer::TBareSocketPeer(const std::string& address, std::string request,
                                 std::size_t headerLength)
    : Request(std::move(request)), HeaderLength(headerLength) {
  const TUploadAddress target = ReadUploadAddress(address);
  Host = target.Host;
  Port = target.Port;
}

std::string TBareSocketPeer::Post() const {
  return Exchange(Connect());
}

int TBareSocketPeer::Connect() const {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(Port));
  ::inet_pton(AF_INET, Host.c_str(), &peer.sin_addr);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  // Without TCP_NODELAY a short last piece of the body could wait for the acknowledgement of
  // earlier data, and that wait would be measured too.
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(socket);
    throw std::runtime_error("bare socket: connect failed");
  }
  return socket;
}

std::string TBareSocketPeer::Exchange(int socket) const {
  std::string reply = ExchangeKept(socket);
  ::close(socket);
  return reply;
}

// On a throw the socket is already closed here, so Exchange closes it only after a normal return
// and never twice.
std::string TBareSocketPeer::ExchangeKept(int socket) const {
  std::string reply;
  try {
    WriteAll(socket, Request.data(), HeaderLength);
    // A body of 70000 bytes goes out as 32768, 32768 and 4464.
    for (std::size_t sent = HeaderLength; sent < Request.size(); sent += BodyPieceSize) {
      WriteAll(socket, Request.data() + sent, std::min(BodyPieceSize, Request.size() - sent));
    }
    char buffer[4096];
    for (;;) {
      // The check comes before recv: once the reply is whole, another recv on a kept connection
      // would block. With the blank line found at 100 and a Content-Length of 1, the reply is
      // whole at 105 bytes. The view runs to end + 2 so that the last header line keeps its line
      // break.
      const std::size_t end = reply.find("\r\n\r\n");
      if (end != std::string::npos &&
          reply.size() >= end + 4 + ContentLengthOf(std::string_view(reply).substr(0, end + 2))) {
        reply.erase(0, end + 4);
        break;
      }
      const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
      if (count <= 0) {
        throw std::runtime_error("bare socket: the reply broke off");
      }
      reply.append(buffer, static_cast<std::size_t>(count));
    }
  } catch (...) {
    ::close(socket);
    throw;
  }
  return reply;
}

TSamples TimedConnects(const std::string& address, int count) {
  // Only Connect is used, so the request stays empty.
  const TBareSocketPeer probe(address, "", 0);
  TSamples connects;
  for (int i = 0; i < count; ++i) {
    const auto began = std::chrono::steady_clock::now();
    const int socket = probe.Connect();
    connects.Add(std::chrono::steady_clock::now() - began);
    ::close(socket);
  }
  return connects;
}
