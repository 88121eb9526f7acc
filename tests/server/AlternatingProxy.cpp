// The alternating proxy: connections forwarded to two backends in turn.
#include "AlternatingProxy.h"

#include "ByteText.h"
#include "LoopbackListener.h"
#include "RawClient.h"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Whether `reply` holds a whole reply framed by its Content-Length.
bool WholeReply(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end != std::string::npos &&
         reply.size() >= end + 4 + ContentLengthOf(std::string_view(reply).substr(0, end + 2));
}

// Copies both ways until either side closes or the backend's first reply has gone through.
void Splice(int client, int backend) {
  pollfd ends[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
  char buffer[65536];
  std::string reply;
  while (poll(ends, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (ends[i].revents == 0) {
        continue;
      }
      const ssize_t got = recv(ends[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0 ||
          send(ends[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) {
        return;
      }
      if (ends[i].fd == backend) {
        reply.append(buffer, static_cast<std::size_t>(got));
        if (WholeReply(reply)) {
          return;
        }
      }
    }
  }
}

}  // namespace

struct TAlternatingProxy::TState {
  std::uint16_t Backends[2];
  TLoopbackListener Listener;
  std::atomic<bool> Stopping{false};
  std::thread Acceptor;
  std::vector<std::thread> Connections;
};

TAlternatingProxy::TAlternatingProxy(std::uint16_t first, std::uint16_t second)
    : State(new TState) {
  State->Backends[0] = first;
  State->Backends[1] = second;
  State->Acceptor = std::thread([state = State] {
    // Only an accepted connection moves on to the other backend, so the turns alternate however
    // often the wait for one runs out.
    for (unsigned index = 0; !state->Stopping;) {
      const int client = state->Listener.Accept(std::chrono::milliseconds(50));
      if (client == -1) {
        continue;
      }
      // The port is picked here on the acceptor thread, so turns follow the order of acceptance:
      // 0, 1, 0. A backend that cannot be reached still uses up its turn.
      state->Connections.emplace_back([client, port = state->Backends[index++ % 2]] {
        const int backend = ConnectToLoopback(port);
        if (backend != -1) {
          Splice(client, backend);
          close(backend);
        }
        close(client);
      });
    }
  });
}

TAlternatingProxy::~TAlternatingProxy() {
  State->Stopping = true;
  // Only the acceptor adds to Connections, so after this join the vector can be walked without a
  // lock.
  State->Acceptor.join();
  for (std::thread& connection : State->Connections) {
    connection.join();
  }
  delete State;
}

std::string TAlternatingProxy::Address() const {
  return State->Listener.Address("/");
}
