// The upload address reader fed any 8-bit bytes, and any text as the Qt window's address box
// holds it and hands it over. An address is either refused with -1 before any connection,
// or divided into parts that cannot change the request's framing, and reading the parts back as
// an address gives the same parts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ExchangeFailure.h"
#include "FuzzCheck.h"
#include "FuzzText.h"
#include "TextEdge.h"
#include "UploadAddress.h"

namespace {

bool HoldsAny(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

bool HoldsControlByte(std::string_view text) {
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 || value == 0x7F) {
      return true;
    }
  }
  return false;
}

template <typename TText>
bool Read(const TText& text, TUploadAddress& address) {
  try {
    address = ReadUploadAddress(text);
    return true;
  } catch (const TExchangeFailure& failure) {
    Require(failure.StatusCode() == -1, "a refused address fails with -1");
    return false;
  }
}

void CheckParts(const TUploadAddress& address) {
  Require(!address.Host.empty(), "the host is not empty");
  Require(!HoldsAny(address.Host, "/:#"), "the host holds no \"/\", \":\" or \"#\"");
  Require(!HoldsAny(address.PortText, "/#"), "the port text holds no \"/\" or \"#\"");
  Require(!address.Target.empty() && address.Target.front() == '/',
          "the request-target starts with \"/\"");
  Require(address.Target.find('#') == std::string::npos, "the request-target holds no fragment");
  Require(!HoldsControlByte(address.Host) && !HoldsControlByte(address.PortText) &&
              !HoldsControlByte(address.Target),
          "no part holds a control character");
  if (address.PortText.empty()) {
    Require(address.Port == (address.Secure ? 443 : 80),
            "an address without port text goes to port 80, over TLS to 443");
  } else {
    Require(address.PortText.find_first_not_of("0123456789") == std::string::npos,
            "the port text is digits");
    Require(std::stoul(address.PortText) == address.Port, "the port is the port text's value");
  }
  const std::string field = address.HostField();
  Require(field == address.Host || field == address.Host + ":" + address.PortText,
          "the Host line is the host, or the host and its port text");
}

// An empty user information before the host keeps an "@" inside the host where it is.
std::string Rewritten(const TUploadAddress& address) {
  std::string text = (address.Secure ? "https://@" : "http://@") + address.Host;
  if (!address.PortText.empty()) {
    text += ":" + address.PortText;
  }
  return text + address.Target;
}

void CheckReadsBack(const TUploadAddress& address) {
  TUploadAddress again;
  Require(Read(std::string_view(Rewritten(address)), again), "the parts read back as an address");
  Require(again.Host == address.Host && again.PortText == address.PortText &&
              again.Port == address.Port && again.Target == address.Target &&
              again.Secure == address.Secure,
          "the parts read back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TUploadAddress address;
  if (Read(bytes, address)) {
    CheckParts(address);
    CheckReadsBack(address);
  }

  // Typed text has its backslashes turned into "/" before it is read, so none is left.
  if (Read(UploadAddressBytes(TextFromBytes(bytes)), address)) {
    CheckParts(address);
    Require(address.Target.find('\\') == std::string::npos &&
                address.Host.find('\\') == std::string::npos,
            "typed backslashes became \"/\"");
    CheckReadsBack(address);
  }
  return 0;
}
