// The upload address read: scheme, host, port and request-target, and what is refused.
#include "UploadAddress.h"

#include <string_view>

#include "AsciiText.h"
#include "BlockProtocol.h"
#include "ExchangeFailure.h"

namespace {

[[noreturn]] void RefuseAddress(const std::string& why) {
  throw TExchangeFailure(BlockProtocol::NoStatus, "unusable upload address: " + why);
}

// Control characters would let an address break the request's framing (a CR LF in the
// request-target starts a header line of the address's choosing), so such an address is never
// sent.
// In UTF-8 and in the double-byte code pages no other character has a byte below 0x20 or 0x7F,
// so the bytes tell exactly what the characters would.
bool HoldsControlCharacter(std::string_view address) {
  for (const char byte : address) {
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

std::uint16_t ReadPort(const std::string& portText) {
  unsigned value = 0;
  for (const char digit : portText) {
    if (digit < '0' || digit > '9') {
      RefuseAddress("the port is not a number");
    }
    value = value * 10 + static_cast<unsigned>(digit - '0');
    if (value > 65535) {
      RefuseAddress("the port is out of range");
    }
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string TUploadAddress::HostField() const {
  if (PortText.empty() || PortText == "80") {
    return Host;
  }
  return Host + ":" + PortText;
}

TUploadAddress ReadUploadAddress(std::string_view text) {
  if (HoldsControlCharacter(text)) {
    RefuseAddress("it holds a control character");
  }

  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) {
    RefuseAddress("it names no host (no \"://\")");
  }
  const std::string_view scheme(text.data(), schemeEnd);
  std::string_view rest(text);
  rest.remove_prefix(schemeEnd + 3);
  // The fragment belongs to the client alone and is never sent.
  rest = rest.substr(0, rest.find('#'));

  const std::size_t authorityEnd = rest.find('/');
  std::string_view authority = rest.substr(0, authorityEnd);
  TUploadAddress result;
  result.Target.push_back('/');  // not = "/": GCC 12 warns falsely (-Wrestrict) on that
  if (authorityEnd != std::string_view::npos) {
    result.Target.append(rest.substr(authorityEnd + 1));
  }

  // User information is dropped: no credentials are ever offered.
  const std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  const std::size_t colon = authority.find(':');
  result.Host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    result.PortText = std::string(authority.substr(colon + 1));
  }
  if (result.Host.empty()) {
    RefuseAddress("the host is empty");
  }

  result.Secure = EqualsIgnoringCase(scheme, "https");
  if (!result.PortText.empty()) {
    result.Port = ReadPort(result.PortText);
  } else if (result.Secure) {
    result.Port = 443;
  } else if (EqualsIgnoringCase(scheme, "http")) {
    result.Port = 80;
  } else {
    RefuseAddress("no port for the scheme \"" + std::string(scheme) + "\"");
  }
  return result;
}
