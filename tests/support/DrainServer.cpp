#include "DrainServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "ByteText.h"

namespace {

constexpr std::string_view Reply = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n0";

}  // namespace

TDrainServer::TDrainServer() : Worker([this] { Run(); }) {}

TDrainServer::~TDrainServer() {
  Stopping = true;
  Worker.join();
}

std::string TDrainServer::Address() const {
  return Listener.Address("/upload");
}

void TDrainServer::Run() {
  while (!Stopping) {
    const int socket = Listener.Accept(std::chrono::milliseconds(100));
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
      bodyLeft = ContentLengthOf(std::string_view(headers).substr(0, end + 2));
      taken = headers.size() - (end + 4);
    }
    bodyLeft -= std::min(bodyLeft, taken);
    if (bodyLeft == 0) {
      SendAll(socket, Reply);
      return;
    }
  }
}
