// blockupload, the Linux program: the window and nothing else. It takes no arguments; --help and
// --version answer on standard output without a display, and anything else is refused with a
// line, before Qt looks for a display.

#include <iostream>
#include <string_view>

#include "ProjectVersion.h"
#include "Startup.h"

namespace {

constexpr std::string_view Usage =
    "usage: blockupload            opens the window (断点续传[上传]); it takes no arguments\n"
    "       blockupload --help     this text\n"
    "       blockupload --version  the version\n";

// The answer to the command line when it holds anything, as main's exit status.
int AnswerArguments(std::string_view argument, int count) {
  if (count == 2 && argument == "--help") {
    std::cout << Usage;
    return 0;
  }
  if (count == 2 && argument == "--version") {
    std::cout << "blockupload " << BLOCKUPLOAD_VERSION << "\n";
    return 0;
  }
  std::cerr << "blockupload: takes no arguments, not '" << argument << "'\n" << Usage;
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 1) {
    return AnswerArguments(argv[1], argc);
  }
  RunApplication(argc, argv);
}
