// The server program's entry: options, the server, its signals (stop, reload) and systemd's
// notification.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include <systemd/sd-daemon.h>

#include "ProjectVersion.h"
#include "ServerOptions.h"
#include "UploadServer.h"

// blockupload-server: serves the block upload protocol into --root until SIGINT or SIGTERM; SIGHUP
// reads the TLS certificate and key again. Prints its upload address on one line of stdout once
// it is ready, and tells systemd so when it runs as a Type=notify service.
int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "blockupload-server " << BLOCKUPLOAD_VERSION << "\n";
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << ServerUsage;
    return 0;
  }

  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGINT);
  sigaddset(&awaited, SIGTERM);
  sigaddset(&awaited, SIGHUP);
  // Blocked before any thread starts, so every thread leaves them to sigwait below: no handler
  // runs, and the reload reads its files on this thread as any other code would.
  pthread_sigmask(SIG_BLOCK, &awaited, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  TServerOptions options;
  try {
    options = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    std::cerr << "blockupload-server: " << error.what() << "\n" << ServerUsage;
    return 2;
  }
  try {
    TUploadServer server(options);
    std::cout << server.Address() << std::endl;
    // Outside systemd NOTIFY_SOCKET is unset and this does nothing.
    sd_notify(0, "READY=1");
    int signal = 0;
    while (sigwait(&awaited, &signal) == 0 && signal == SIGHUP) {
      server.ReloadCertificate();
    }
    if (!server.Stop()) {
      // Its threads are still at work: leave without the exit handlers they could trip over.
      std::_Exit(1);
    }
  } catch (const TTlsFileError& error) {
    // A certificate or key that cannot serve is a fault of the command line's files, refused as
    // the other wrong options are.
    std::cerr << "blockupload-server: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "blockupload-server: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
