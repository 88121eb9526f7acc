// Tests of the upload address reader.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "AddressedPost.h"
#include "ExchangeFailure.h"
#include "UploadAddress.h"

namespace {

struct TReadCase {
  const char* Address;
  const char* Host;
  int Port;
  const char* Target;
  const char* HostField;
};

TEST(UploadAddressTest, DividesAddressAsTyped) {
  const TReadCase cases[] = {
      {"http://example.test/upload", "example.test", 80, "/upload", "example.test"},
      {"http://example.test", "example.test", 80, "/", "example.test"},
      {"http://example.test/", "example.test", 80, "/", "example.test"},
      {"http://example.test:80/a", "example.test", 80, "/a", "example.test"},
      {"http://example.test:080/a", "example.test", 80, "/a", "example.test:080"},
      {"http://example.test:8080/a", "example.test", 8080, "/a", "example.test:8080"},
      {"http://example.test:/a", "example.test", 80, "/a", "example.test"},
      {"HtTp://Example.Test/a", "Example.Test", 80, "/a", "Example.Test"},
      {"http://user:secret@example.test:81/a", "example.test", 81, "/a", "example.test:81"},
      {"http://a@b@example.test/", "b@example.test", 80, "/", "b@example.test"},
      {"http://example.test/p/q.php?x=1&y=%41#frag", "example.test", 80, "/p/q.php?x=1&y=%41",
       "example.test"},
      {"http://example.test#frag/not/a/path", "example.test", 80, "/", "example.test"},
      {"http:\\\\example.test:81\\up\\load.php", "example.test", 81, "/up/load.php",
       "example.test:81"},
      {"http://example.test/a b/../c//d", "example.test", 80, "/a b/../c//d", "example.test"},
      {"ftp://example.test:21/x", "example.test", 21, "/x", "example.test:21"},
      {"http://127.0.0.1:65535/", "127.0.0.1", 65535, "/", "127.0.0.1:65535"},
      {"http://example.test/\xE4\xB8\x8A\xE4\xBC\xA0", "example.test", 80,
       "/\xE4\xB8\x8A\xE4\xBC\xA0", "example.test"},
  };
  for (const TReadCase& expected : cases) {
    SCOPED_TRACE(std::string("address: ") + expected.Address);
    const TUploadAddress address = ReadUploadAddress(WindowAddress(expected.Address));
    EXPECT_EQ(address.Host, expected.Host);
    EXPECT_EQ(address.Port, expected.Port);
    EXPECT_EQ(address.Target, expected.Target);
    EXPECT_EQ(address.HostField(), expected.HostField);
  }
}

// HTTPS, in any letter case, carries TLS and goes to port 443 unless told otherwise; the Host line
// follows the same rule as for HTTP.
TEST(UploadAddressTest, HttpsCarriesTlsOnPort443ByDefault) {
  struct TSchemeCase {
    const char* Address;
    bool Secure;
    int Port;
    const char* HostField;
  };
  const TSchemeCase cases[] = {
      {.Address = "https://example.test/upload",
       .Secure = true,
       .Port = 443,
       .HostField = "example.test"},
      {.Address = "HTTPS://example.test:443/upload",
       .Secure = true,
       .Port = 443,
       .HostField = "example.test:443"},
      {.Address = "hTTpS://127.0.0.1:8443/",
       .Secure = true,
       .Port = 8443,
       .HostField = "127.0.0.1:8443"},
      {.Address = "https://example.test:80/",
       .Secure = true,
       .Port = 80,
       .HostField = "example.test"},
      {.Address = "http://example.test:443/",
       .Secure = false,
       .Port = 443,
       .HostField = "example.test:443"},
      {.Address = "ftp://example.test:443/",
       .Secure = false,
       .Port = 443,
       .HostField = "example.test:443"},
  };
  for (const TSchemeCase& expected : cases) {
    SCOPED_TRACE(std::string("address: ") + expected.Address);
    const TUploadAddress address = ReadUploadAddress(expected.Address);
    EXPECT_EQ(address.Secure, expected.Secure);
    EXPECT_EQ(address.Port, expected.Port);
    EXPECT_EQ(address.HostField(), expected.HostField);
  }
}

TEST(UploadAddressTest, RefusesAddressesThatNameNoReachablePlace) {
  const char* const cases[] = {
      "",
      "example.test/upload",
      "ftp://example.test/upload",
      "http://example.test:8o/upload",
      "http://example.test:-1/",
      "http://example.test:65536/",
      "http://example.test:99999999999999999999/",
      "http://example.test: 80/",
      "http:///upload",
      "http://user@/upload",
      "http://:8080/upload",
      "http://example.test/a\r\nX-Injected: 1",
      "http://example.test/a\tb",
      "http://example.test/a\x7f",
      "http://example.test/#\n",
  };
  for (const char* address : cases) {
    SCOPED_TRACE(std::string("address: ") + address);
    try {
      ReadUploadAddress(WindowAddress(address));
      ADD_FAILURE() << "accepted";
    } catch (const TExchangeFailure& failure) {
      EXPECT_EQ(failure.StatusCode(), -1);
    }
  }
}

TEST(UploadAddressTest, RefusesNulCharacter) {
  const std::string address = std::string("http://example.test/a") + '\0' + "b";
  try {
    ReadUploadAddress(address);
    ADD_FAILURE() << "accepted";
  } catch (const TExchangeFailure& failure) {
    EXPECT_EQ(failure.StatusCode(), -1);
  }
}

// The 8-bit reader takes the bytes as they come: "表" in code page 932 is 0x95 0x5C, and its trail
// byte stays although it is the byte of a backslash. Control bytes are refused there too.
TEST(UploadAddressTest, EightBitReaderKeepsTrailBytesAndRefusesControlBytes) {
  const std::string_view doubleByte = "http://example.test:81/\x95\x5C/a";
  const TUploadAddress address = ReadUploadAddress(doubleByte);
  EXPECT_EQ(address.Host, "example.test");
  EXPECT_EQ(address.Target, "/\x95\x5C/a");

  for (const std::string_view address : {std::string_view("http://example.test/a\r\nX: 1"),
                                         std::string_view("http://example.test/a\0b", 23)}) {
    try {
      ReadUploadAddress(address);
      ADD_FAILURE() << "accepted";
    } catch (const TExchangeFailure& failure) {
      EXPECT_EQ(failure.StatusCode(), -1);
    }
  }
}

}  // namespace
