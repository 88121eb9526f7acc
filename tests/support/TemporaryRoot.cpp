// The temporary root: the test's folder and the watcher that removes it.
#include "TemporaryRoot.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// The watcher: waits until the test process's end of the pipe closes, which happens however
// the test process ends, then removes the folder.
[[noreturn]] void WatchAndRemove(int pipeRead, const std::string& root) {
  // Its own session, so that a kill of the test's process group spares it; no inherited output,
  // so that nobody waits on it for the test's output to end.
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  char byte;
  while (::read(pipeRead, &byte, 1) != 0) {
  }
  ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  ::_exit(0);
}

}  // namespace

void UseTemporaryRoot(const char* name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    std::perror("pipe");
    ::rmdir(pattern.c_str());
    return;
  }
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::close(ends[1]);
    WatchAndRemove(ends[0], pattern);
  }
  ::close(ends[0]);
  if (watcher < 0) {
    std::perror("fork");
    ::close(ends[1]);
    ::rmdir(pattern.c_str());
    return;
  }
  // The write end stays open, unused, for the life of this process; O_CLOEXEC keeps it out of
  // the programs the tests start, so their lives do not hold the folder.
  ::setenv("TMPDIR", pattern.c_str(), 1);
}
