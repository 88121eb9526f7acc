// The server's command line: the values each option takes and those it refuses.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerOptions.h"

namespace {

// An accepted value must come out as an exact number of seconds, so "7d" is 604800; a refused one
// must throw std::invalid_argument rather than fall back to a default.
TEST(ServerOptionsTest, TheExpiryTakesSecondsOrAUnitAndRefusesTheRest) {
  struct TCase {
    std::string Value;
    std::optional<std::chrono::seconds> Taken;  // none: refused
  };
  using std::chrono::seconds;
  // A value is a whole number with at most one lower-case unit directly after it, and no unit
  // means seconds. The upper bound is inclusive: 3650 days pass and 3651 do not. The row of
  // eighteen nines still fits a 64-bit integer, so it has to be refused for its size and not just
  // because it cannot be read.
  const std::vector<TCase> cases = {
      {.Value = "7d", .Taken = seconds(7 * 86400)},
      {.Value = "12h", .Taken = seconds(12 * 3600)},
      {.Value = "30m", .Taken = seconds(30 * 60)},
      {.Value = "90s", .Taken = seconds(90)},
      {.Value = "90", .Taken = seconds(90)},
      {.Value = "0", .Taken = seconds(0)},
      {.Value = "0d", .Taken = seconds(0)},
      {.Value = "3650d", .Taken = seconds(3650 * 86400)},
      {.Value = "3651d", .Taken = std::nullopt},
      {.Value = "999999999999999999", .Taken = std::nullopt},
      {.Value = "", .Taken = std::nullopt},
      {.Value = "d", .Taken = std::nullopt},
      {.Value = "7w", .Taken = std::nullopt},
      {.Value = "7D", .Taken = std::nullopt},
      {.Value = "-1", .Taken = std::nullopt},
      {.Value = "1.5h", .Taken = std::nullopt},
      {.Value = "7 d", .Taken = std::nullopt},
      {.Value = "1h30m", .Taken = std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("--expire-after '" + c.Value + "'");
    const std::vector<std::string> arguments = {"--root", "/srv", "--expire-after", c.Value};
    if (c.Taken) {
      EXPECT_EQ(ParseServerOptions(arguments).ExpireAfter, *c.Taken);
    } else {
      EXPECT_THROW(ParseServerOptions(arguments), std::invalid_argument);
    }
  }
  // Leaving the option out gives the same zero as passing "0".
  EXPECT_EQ(ParseServerOptions({"--root", "/srv"}).ExpireAfter, seconds(0));
}

// The address is checked with the other options, so a bad one is a wrong command line too.
TEST(ServerOptionsTest, TheAddressTakesADottedIPv4AddressAndRefusesTheRest) {
  // The loop variable is a std::string because the trace text below joins it to a literal with +,
  // which two plain character pointers do not allow.
  for (const std::string taken : {"127.0.0.1", "0.0.0.0", "10.1.2.3"}) {
    SCOPED_TRACE("--listen '" + taken + "'");
    EXPECT_EQ(ParseServerOptions({"--root", "/srv", "--listen", taken}).Listen, taken);
  }
  // In turn: too few parts, a part above 255, a host name, an IPv6 address, nothing at all, and a
  // valid address with a trailing space.
  for (const std::string refused : {"1.2.3", "256.1.1.1", "localhost", "::1", "", "1.2.3.4 "}) {
    SCOPED_TRACE("--listen '" + refused + "'");
    EXPECT_THROW(ParseServerOptions({"--root", "/srv", "--listen", refused}),
                 std::invalid_argument);
  }
}

// The certificate and key come together or not at all; their files are read only when the
// server starts.
TEST(ServerOptionsTest, TheTlsFilesComeTogetherOrNotAtAll) {
  // The key is given before the certificate, so the checks below also show that the order is free
  // and that the two paths are not swapped.
  const auto both =
      ParseServerOptions({"--root", "/srv", "--tls-key", "/k.pem", "--tls-cert", "/c.pem"});
  // Stops the test here when the pair is missing, since the next lines dereference the optional.
  ASSERT_TRUE(both.Tls.has_value());
  EXPECT_EQ(both.Tls->Certificate, "/c.pem");
  EXPECT_EQ(both.Tls->Key, "/k.pem");
  EXPECT_FALSE(ParseServerOptions({"--root", "/srv"}).Tls.has_value());
  for (const std::string alone : {"--tls-cert", "--tls-key"}) {
    SCOPED_TRACE(alone);
    // The path plays no part in the refusal: either option without its partner must throw.
    EXPECT_THROW(ParseServerOptions({"--root", "/srv", alone, "/c.pem"}), std::invalid_argument);
  }
}

// The health port is one a balancer names in advance: a port of its own, never the main one.
TEST(ServerOptionsTest, TheHealthPortTakesAFixedPortOtherThanTheMainOne) {
  struct TCase {
    std::vector<std::string> Arguments;  // after --root
    std::optional<std::uint16_t> Taken;  // none: refused
  };
  // 65535 is the largest port; 65536 would wrap to 0 in 16 bits, so it must be refused before
  // narrowing. Port 0 asks the system for any free port, which nobody could name in advance. The
  // clash with the main port appears in both orders, because a check made while reading
  // `--health-port` alone would miss a `--port` that follows it.
  const std::vector<TCase> cases = {
      {.Arguments = {"--health-port", "8081"}, .Taken = 8081},
      {.Arguments = {"--port", "8080", "--health-port", "8081"}, .Taken = 8081},
      {.Arguments = {"--health-port", "65535"}, .Taken = 65535},
      {.Arguments = {"--health-port", "0"}, .Taken = std::nullopt},
      {.Arguments = {"--health-port", "65536"}, .Taken = std::nullopt},
      {.Arguments = {"--health-port", "x"}, .Taken = std::nullopt},
      {.Arguments = {"--port", "8080", "--health-port", "8080"}, .Taken = std::nullopt},
      {.Arguments = {"--health-port", "8080", "--port", "8080"}, .Taken = std::nullopt},
  };
  for (const TCase& c : cases) {
    // Every row gets the same root, so the port options alone decide the outcome.
    std::vector<std::string> arguments = {"--root", "/srv"};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    std::string line;
    for (const std::string& argument : c.Arguments) {
      line += argument + " ";
    }
    SCOPED_TRACE(line);
    if (c.Taken) {
      EXPECT_EQ(ParseServerOptions(arguments).HealthPort, c.Taken);
    } else {
      EXPECT_THROW(ParseServerOptions(arguments), std::invalid_argument);
    }
  }
  // There is no default health port: without the option none is set.
  EXPECT_FALSE(ParseServerOptions({"--root", "/srv"}).HealthPort);
}

}  // namespace
