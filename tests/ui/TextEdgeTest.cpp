#include <string>

#include <gtest/gtest.h>

#include <QString>

#include "TextEdge.h"
#include "UploadAddress.h"

namespace {

// The window turns the address box's backslashes into "/" before the engine reads the address.
TEST(UploadAddressBytes, BackslashesBecomeSlashesBeforeTheAddressIsRead) {
  const TUploadAddress address = ReadUploadAddress(
      UploadAddressBytes(QString::fromUtf8("http:\\\\example.test:81\\up\\load.php")));
  EXPECT_EQ(address.Host, "example.test");
  EXPECT_EQ(address.Port, 81);
  EXPECT_EQ(address.Target, "/up/load.php");
  EXPECT_EQ(address.HostField(), "example.test:81");
}

}  // namespace
