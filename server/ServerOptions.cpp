// The server's command line read into its options: counts, durations, addresses and files.
#include "ServerOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "UploadRequest.h"

const char* const ServerUsage =
    "usage: blockupload-server --root DIR [--listen ADDR] [--port N] [--token-file FILE]\n"
    "                          [--health-port N (GET /health and /metrics only)]\n"
    "                          [--threads N] [--max-connections N]\n"
    "                          [--connections-per-address N (0: no limit)]\n"
    "                          [--idle-timeout SECONDS] [--request-timeout SECONDS]\n"
    "                          [--expire-after DURATION (7d, 12h, 30m, 90s, 90; 0: keep)]\n"
    "                          [--tls-cert FILE --tls-key FILE (PEM: https)]\n"
    "       blockupload-server --help | --version\n";

namespace {

std::int64_t ReadCount(const std::string& option, const std::string& text, std::int64_t lowest,
                       std::int64_t highest) {
  const auto value = ReadDecimal(text);
  if (!value || *value < lowest || *value > highest) {
    throw std::invalid_argument(option + " takes a number from " + std::to_string(lowest) + " to " +
                                std::to_string(highest) + ", not '" + text + "'");
  }
  return *value;
}

// A duration: a number of seconds, or a number followed by "s", "m", "h" or "d"; at most 3650
// days, far past any upload's pause, which keeps every sum of times in range.
std::chrono::seconds ReadDuration(const std::string& option, const std::string& text) {
  constexpr std::int64_t Longest = 3650 * 86400;
  std::int64_t unit = 1;
  std::string digits = text;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        unit = 0;
    }
    if (unit != 0) {
      digits.pop_back();
    } else {
      unit = 1;
    }
  }
  const auto value = ReadDecimal(digits);
  if (!value || *value > Longest / unit) {
    throw std::invalid_argument(option +
                                " takes a duration of at most 3650 days, as seconds or with s, m, "
                                "h or d (7d, 12h, 30m, 90s, 90), not '" +
                                text + "'");
  }
  return std::chrono::seconds(*value * unit);
}

// The address to listen on, checked here with the other options so that every wrong command line is
// refused one way.
std::string ReadAddress(const std::string& option, const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
    throw std::invalid_argument(option + " takes a dotted IPv4 address, not '" + text + "'");
  }
  return text;
}

// The token is the file's first line; the file is read once, at start-up.
std::string ReadToken(const std::string& path) {
  std::ifstream file(path);
  std::string token;
  if (!file || !std::getline(file, token)) {
    throw std::invalid_argument("cannot read the token file " + path);
  }
  if (!token.empty() && token.back() == '\r') {
    token.pop_back();
  }
  if (token.empty()) {
    throw std::invalid_argument("the token file " + path + " starts with an empty line");
  }
  // Requests whose token holds control bytes are refused, so such a token would let none in.
  for (const char c : token) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw std::invalid_argument("the token in " + path + " holds control characters");
    }
  }
  return token;
}

}  // namespace

TServerOptions ParseServerOptions(const std::vector<std::string>& arguments) {
  TServerOptions options;
  bool rooted = false;
  std::optional<std::filesystem::path> certificate;
  std::optional<std::filesystem::path> key;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (i + 1 >= arguments.size()) {
      throw std::invalid_argument("unknown option or missing value: " + option);
    }
    const std::string& value = arguments[++i];
    if (option == "--root") {
      options.Root = value;
      rooted = true;
    } else if (option == "--listen") {
      options.Listen = ReadAddress(option, value);
    } else if (option == "--port") {
      options.Port = static_cast<std::uint16_t>(ReadCount(option, value, 0, 65535));
    } else if (option == "--health-port") {
      // A balancer's checks name it in advance: no port the system picks.
      options.HealthPort = static_cast<std::uint16_t>(ReadCount(option, value, 1, 65535));
    } else if (option == "--token-file") {
      options.Token = ReadToken(value);
    } else if (option == "--threads") {
      options.Threads = static_cast<unsigned>(ReadCount(option, value, 1, 256));
    } else if (option == "--max-connections") {
      options.MaxConnections = static_cast<unsigned>(ReadCount(option, value, 1, 100000));
    } else if (option == "--connections-per-address") {
      options.ConnectionsPerAddress = static_cast<unsigned>(ReadCount(option, value, 0, 100000));
    } else if (option == "--idle-timeout") {
      options.IdleTimeout = std::chrono::seconds(ReadCount(option, value, 1, 86400));
    } else if (option == "--request-timeout") {
      options.RequestTimeout = std::chrono::seconds(ReadCount(option, value, 1, 86400));
    } else if (option == "--expire-after") {
      options.ExpireAfter = ReadDuration(option, value);
    } else if (option == "--tls-cert") {
      certificate = value;
    } else if (option == "--tls-key") {
      key = value;
    } else {
      throw std::invalid_argument("unknown option: " + option);
    }
  }
  if (!rooted) {
    throw std::invalid_argument("--root DIR is required");
  }
  // The files themselves are read when the server starts, and again on each reload.
  if (certificate.has_value() != key.has_value()) {
    throw std::invalid_argument(
        "--tls-cert FILE and --tls-key FILE go together: give both for "
        "https, neither for http");
  }
  if (certificate) {
    options.Tls = TTlsFiles{*certificate, *key};
  }
  if (options.HealthPort && *options.HealthPort == options.Port) {
    throw std::invalid_argument("--health-port takes a port other than --port, not " +
                                std::to_string(options.Port));
  }
  return options;
}
