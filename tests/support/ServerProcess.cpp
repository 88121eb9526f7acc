// The server process: blockupload-server started, its address read, stopped with the test.
#include "ServerProcess.h"

#include <csignal>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

TServerProcess::TServerProcess(const std::string& program, const std::filesystem::path& root,
                               const TServerStart& start) {
  std::vector<std::string> words = {program, "--root", root.string(), "--port",
                                    std::to_string(start.Port)};
  if (start.Threads > 0) {
    words.insert(words.end(), {"--threads", std::to_string(start.Threads)});
  }
  words.insert(words.end(), start.Options.begin(), start.Options.end());
  std::vector<char*> arguments;
  for (std::string& word : words) {
    arguments.push_back(word.data());
  }
  arguments.push_back(nullptr);

  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  Process = fork();
  if (Process == 0) {
    // A test that dies (a sanitizer's abort) takes its servers with it, and their log (one line
    // per request) stays out of the test's output and the benchmark's time.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (start.Descriptors > 0) {
      const rlimit limit{start.Descriptors, start.Descriptors};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    dup2(output[1], STDOUT_FILENO);
    const int log = start.Log.empty() ? open("/dev/null", O_WRONLY)
                                      : open(start.Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, STDERR_FILENO);
    execv(program.c_str(), arguments.data());
    _exit(127);
  }
  close(output[1]);
  if (Process < 0) {
    close(output[0]);
    throw std::runtime_error("cannot start " + program);
  }
  // The address line, read with a bound so that a server that cannot start fails at once.
  std::string line;
  pollfd wait{output[0], POLLIN, 0};
  char c = 0;
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 30000) > 0 &&
         read(output[0], &c, 1) == 1) {
    line += c;
  }
  close(output[0]);
  if (!line.ends_with("/\n")) {
    Kill();
    throw std::runtime_error(program + " printed no address: " + line);
  }
  PrintedAddress = line.substr(0, line.size() - 1);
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
    Process = -1;
  }
}
