/*
 * Runs the server program as a child process, and puts a proxy in front of two backends that sends
 * accepted connections to them in turn. Starting a server blocks until the child has printed its
 * address line, from which the port is read, so a constructed object already knows where to
 * connect. The proxy has one accepting thread and a copying thread per connection, all working on
 * a heap state that is freed only after they are joined.
 */
#include "ServerProcess.h"

#include "LoopbackListener.h"
#include "RawClient.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

TServerProcess::TServerProcess(const std::filesystem::path& root, std::uint16_t port) {
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // Both texts are built before the fork, so the child need not allocate memory, which could
  // deadlock if another thread of the test held the allocator's lock.
  const std::string rootText = root.string();
  const std::string portText = std::to_string(port);
  Process = fork();
  if (Process == 0) {
    // A test that dies (a sanitizer's abort) takes its servers with it, and their log stays out
    // of the test's output.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(output[1], STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    execl(SERVER_PROGRAM, SERVER_PROGRAM, "--root", rootText.c_str(), "--port", portText.c_str(),
          "--threads", "2", static_cast<char*>(nullptr));
    // Reached only when the exec failed; `_exit` skips the exit handlers and stream buffers copied
    // from the test.
    _exit(127);
  }
  // While the parent held this end open, a child that died early would not show as end of file and
  // the read would wait out its bound.
  close(output[1]);
  // The address line, read with a bound so that a server that cannot start fails the test.
  std::string line;
  pollfd wait{output[0], POLLIN, 0};
  char c = 0;
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 30000) > 0 &&
         read(output[0], &c, 1) == 1) {
    line += c;
  }
  close(output[0]);
  if (!line.ends_with("/\n")) {
    // The destructor does not run when a constructor throws, so the child must be ended and reaped
    // here.
    Kill();
    throw std::runtime_error("the server printed no address: " + line);
  }
  PrintedAddress = line.substr(0, line.size() - 1);
  // For an address ending in ":8080/", the last colon starts the port and `stoi` stops at the
  // slash, giving 8080.
  BoundPort =
      static_cast<std::uint16_t>(std::stoi(PrintedAddress.substr(PrintedAddress.rfind(':') + 1)));
}

TServerProcess::~TServerProcess() {
  if (Process > 0) {
    kill(Process, SIGTERM);
    waitpid(Process, nullptr, 0);
  }
}

void TServerProcess::Kill() {
  if (Process > 0) {
    kill(Process, SIGKILL);
    waitpid(Process, nullptr, 0);
    // Keeps the destructor from signalling or waiting for a process already reaped.
    Process = -1;
  }
}

namespace {

// Copies both ways until either side closes.
void Splice(int client, int backend) {
  pollfd ends[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
  char buffer[65536];
  while (poll(ends, 2, 30000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors also set `revents`; the `recv` below then reports them and ends the
      // copying.
      if (ends[i].revents == 0) {
        continue;
      }
      const ssize_t got = recv(ends[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0 ||
          send(ends[1 - i].fd, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) {
        return;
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
      // The short wait bounds how long the destructor waits for this thread to notice `Stopping`.
      const int client = state->Listener.Accept(std::chrono::milliseconds(50));
      if (client == -1) {
        continue;
      }
      // The backend is picked in the capture, on the accepting thread, so turns follow the order
      // of acceptance: first, second, first. A backend that refuses still uses up its turn, and
      // the client is closed.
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
  // Joined first because this thread adds to `Connections`; only afterwards can the list be
  // walked.
  State->Acceptor.join();
  for (std::thread& connection : State->Connections) {
    connection.join();
  }
  delete State;
}

std::string TAlternatingProxy::Address() const {
  return State->Listener.Address("/");
}
