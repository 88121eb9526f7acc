// The server's command line: its options, their values and how they are read.
#pragma once

#include <string>
#include <vector>

#include "UploadServer.h"

// The command line of blockupload-server:
//   --root DIR (required)  --listen ADDR (127.0.0.1)  --port N (0: any free port)
//   --health-port N (1 to 65535, not --port's; none: the checks go to the main port)
//   --token-file FILE  --threads N  --max-connections N  --connections-per-address N
//   --idle-timeout SECONDS  --request-timeout SECONDS  --expire-after DURATION
//   --tls-cert FILE --tls-key FILE (both or neither: https with this PEM certificate and key)
// Throws std::invalid_argument with a message for the user on anything else, a --listen that is
// not a dotted IPv4 address included: each is a wrong command line (exit status 2, with usage).
TServerOptions ParseServerOptions(const std::vector<std::string>& arguments);

extern const char* const ServerUsage;
