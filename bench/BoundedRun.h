// A benchmark run in a child process of its own, bounded in time.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// One run of a benchmark in a child process of its own, at most `bound`: its result, or nullopt
// when it did not end by then (it is killed, never waited for) or died. A stop that hangs in a
// library, or a client that never gets its reply, then costs one run, not the whole benchmark.
// Call it from a process with no other threads (the child is a fork of it). What the run
// prints goes to the same standard output. Its temporary files go in a folder of the parent's
// (TMPDIR in the child), removed when the run has ended either way.
template <typename TResult, typename TRun>
std::optional<TResult> RunBounded(std::chrono::seconds bound, TRun run) {
  static_assert(std::is_trivially_copyable_v<TResult>, "the result crosses a pipe as bytes");
  std::cout.flush();
  std::fflush(nullptr);
  std::string folder = (std::filesystem::temp_directory_path() / "bench-run-XXXXXX").string();
  int channel[2];
  if (mkdtemp(folder.data()) == nullptr) {
    return std::nullopt;
  }
  if (pipe2(channel, O_CLOEXEC) != 0) {
    std::filesystem::remove_all(folder);
    return std::nullopt;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    setenv("TMPDIR", folder.c_str(), 1);
    const TResult result = run();
    std::cout.flush();
    std::fflush(nullptr);
    const bool sent = write(channel[1], &result, sizeof result) == sizeof result;
    _exit(sent ? 0 : 1);  // the exit handlers belong to the parent
  }
  close(channel[1]);
  if (child < 0) {
    close(channel[0]);
    std::filesystem::remove_all(folder);
    return std::nullopt;
  }
  std::optional<TResult> result;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  pollfd wait{channel[0], POLLIN, 0};
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    const int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready == -1 && errno == EINTR) {
      continue;
    }
    if (ready == 1) {
      TResult got{};
      if (read(channel[0], &got, sizeof got) == sizeof got) {
        result = got;
      }
    }
    break;
  }
  close(channel[0]);
  if (!result) {
    kill(child, SIGKILL);
  }
  waitpid(child, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}
