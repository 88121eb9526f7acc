// The raw client: requests written byte for byte to a server on 127.0.0.1.
#include "RawClient.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Binding happens only when `from` is given. A local address that cannot be used throws, while a
// failed connect returns -1, so tests can tell a wrong setup from a server that takes no
// connection. The caller closes the returned socket.
int ConnectToLoopback(std::uint16_t port, const char* from) {
  const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != nullptr) {
    sockaddr_in local{};
    // The port stays zero, so the system picks a free one and only the source address is fixed.
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        bind(connection, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(connection);
      throw std::runtime_error(std::string("cannot connect from ") + from);
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(connection);
    return -1;
  }
  return connection;
}

// A failed connect throws here, so a status of -1 means the connection was made but no complete
// reply header came back. The bound starts counting once sending is over.
TRawReply SendRaw(std::uint16_t port, std::string_view request, std::chrono::milliseconds bound,
                  const char* from) {
  const int socket = ConnectToLoopback(port, from);
  if (socket == -1) {
    throw std::runtime_error("cannot connect");
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // `send` may take only part of the request, hence the running offset. MSG_NOSIGNAL turns a
    // connection closed by the server into an error return instead of a SIGPIPE that would end the
    // test process.
    const ssize_t put = send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) {
      break;  // the server may answer early and close; read what it said
    }
    sent += static_cast<std::size_t>(put);
  }
  const TRawReply reply = ReadReply(socket, bound);
  close(socket);
  return reply;
}

// The end of the reply is the server's close, not its Content-Length: on a connection kept open
// this waits out the whole bound, then parses what has arrived.
TRawReply ReadReply(int socket, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string reply;
  char buffer[65536];
  while (true) {
    // Computed anew on each pass, so a server that trickles bytes cannot stretch the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{socket, POLLIN, 0};
    if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) {
      break;
    }
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  // An interim "100 Continue" ahead of the reply is skipped.
  while (reply.starts_with("HTTP/1.1 100") && reply.find("\r\n\r\n") != std::string::npos) {
    reply.erase(0, reply.find("\r\n\r\n") + 4);
  }
  TRawReply parsed;
  const std::size_t space = reply.find(' ');
  const std::size_t headerEnd = reply.find("\r\n\r\n");
  if (reply.starts_with("HTTP/") && space != std::string::npos && headerEnd != std::string::npos) {
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200.
    parsed.Status = std::stoi(reply.substr(space + 1, 3));
    parsed.Body = reply.substr(headerEnd + 4);
  }
  return parsed;
}

std::string BlockForm(const std::string& boundary, const std::string& path, std::int64_t size,
                      std::int64_t position, std::int64_t length, std::string_view block) {
  std::string body;
  const auto Field = [&](const std::string& name, const std::string& value) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  };
  Field("Command", "Upload");
  Field("Size", std::to_string(size));
  Field("Position", std::to_string(position));
  Field("Block", std::to_string(length));
  Field("FileData", "filename=\"" + path + "\"");
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"" +
          path + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  body += block;
  // The first CR LF still belongs to the content and the second to the delimiter: a block "hello"
  // reaches a form reader as 7 bytes.
  body += "\r\n\r\n--" + boundary + "--\r\n";
  return body;
}

// The HTTP/1.0 request with "Connection: close" asks the server to close after replying, which is
// what lets ReadReply finish before its bound.
std::string PostRequest(std::string_view body, std::string_view contentType,
                        std::string_view target) {
  std::string request =
      "POST " + std::string(target) +
      " HTTP/1.0\r\nConnection: close\r\nContent-Type: " + std::string(contentType) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nHost: 127.0.0.1\r\n\r\n";
  request += body;
  return request;
}

TRawReply PostBlock(std::uint16_t port, const std::string& path, std::int64_t size,
                    std::int64_t position, std::string_view block) {
  const std::string boundary(FormBoundary);
  // The Block field is taken from the block itself, so it agrees with the bytes sent; a test of a
  // mismatch has to call BlockForm directly.
  const std::string body = BlockForm(boundary, path, size, position, std::ssize(block), block);
  return SendRaw(port, PostRequest(body, "multipart/form-data; boundary=" + boundary));
}
