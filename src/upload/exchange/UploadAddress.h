// The upload address divided into the parts a request needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where one exchange goes: the upload address as typed, divided into the parts the request needs.
// Every text is in the system's 8-bit encoding, byte for byte as typed; user information and
// fragment are gone.
struct TUploadAddress {
  std::string Host;
  std::string PortText;  // as typed after the host's ":"; empty when there was none
  std::uint16_t Port = 80;
  bool Secure = false;  // HTTPS: the connection carries TLS
  std::string Target;   // the request-target: "/" and the rest of the path, query included

  // The value of the Host header: the host, and ":" with the port text unless that is "80".
  std::string HostField() const;
};

// Reads `address`, the upload address in the system's 8-bit encoding, the way the exchange uses
// it. Backslashes must already have become "/": the window does that on characters, before
// encoding, since a trail byte of a double-byte character may look like one. Throws
// TExchangeFailure with -1 for an address that no connection can be made for: no "://", a scheme
// other than HTTP or HTTPS without a port, a port that is not a number in 0..65535, an empty host,
// or a control character anywhere. HTTP gives port 80 by default, HTTPS port 443.
TUploadAddress ReadUploadAddress(std::string_view address);
