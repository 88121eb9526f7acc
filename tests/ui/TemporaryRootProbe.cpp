// Takes a temporary root, puts a file into it, prints the root and then ends as the argument
// says: "kill" by SIGKILL, "quick" by quick_exit. The temporary root test runs it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TemporaryRoot.h"

int main(int argc, char** argv) {
  UseTemporaryRoot("temporary-root-probe");
  const std::string root = std::getenv("TMPDIR");
  if (std::FILE* file = std::fopen((root + "/upload.bin").c_str(), "w")) {
    std::fputs("bytes", file);
    std::fclose(file);
  }
  std::printf("%s\n", root.c_str());
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "kill") == 0) {
    std::raise(SIGKILL);
  }
  std::quick_exit(0);
}
