// Tests of the Qt window's text edge.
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

// A path is any text: one that begins with U+FEFF keeps it, although UTF-8 readers commonly drop
// a leading one as a byte order mark.
TEST(PathFromText, ATextComesBackWholeALeadingFeffIncluded) {
  const QString text = QString(QChar(0xFEFF)) + QStringLiteral("a\u4e0a.bin");
  EXPECT_EQ(TextFromPath(PathFromText(text)), text);
  const std::u8string bytes = PathFromText(text).u8string();
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "\xEF\xBB\xBF");
}

}  // namespace
