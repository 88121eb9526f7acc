#include <map>
#include <string>

#include <gtest/gtest.h>

#include <QMimeDatabase>
#include <QString>

#include "ContentType.h"
#include "NextBlockContentTypes.h"

namespace {

// A system that registers the given types, keyed by lower-case extension.
class TFakeSystemContentTypes final : public TSystemContentTypes {
 public:
  explicit TFakeSystemContentTypes(std::map<QString, QString> types) : Types(std::move(types)) {}

  QString RegisteredType(const QString& extension) const override {
    const auto found = Types.find(extension.toLower());
    return found == Types.end() ? QString() : found->second;
  }

 private:
  std::map<QString, QString> Types;
};

const TNoSystemContentTypes NoSystem;
const TFakeSystemContentTypes FakeSystem({
    {".png", "image/png"},
    {".pdf", "Application/PDF"},
    {".foo", "application/x-foo"},
});

TEST(ContentTypeFor, FindsTheTypeByTheLastComponentsLastExtension) {
  struct TCase {
    const char* Path;
    const TSystemContentTypes& System;
    std::string Expected;
  };
  const TCase cases[] = {
      // The entries every upload server may rely on, when the system registers nothing else.
      {"C:\\a\\notes.txt", NoSystem, "text/plain"},
      {"C:\\a\\page.htm", NoSystem, "text/html"},
      {"C:\\a\\page.html", NoSystem, "text/html"},
      {"C:\\a\\feed.xml", NoSystem, "text/xml"},
      {"C:\\a\\anim.gif", NoSystem, "image/gif"},
      {"C:\\a\\photo.jpg", NoSystem, "image/jpeg"},
      {"C:\\a\\photo.png", NoSystem, "image/x-png"},
      {"D:\\data\\report.pdf", NoSystem, "application/pdf"},
      {"C:\\a\\letter.doc", NoSystem, "application/msword"},
      {"C:\\a\\sheet.xls", NoSystem, "application/x-msexcel"},
      {"C:\\a\\bundle.zip", NoSystem, "application/x-zip-compressed"},
      {"C:\\a\\dump.gz", NoSystem, "application/x-gzip"},
      {"C:\\a\\song.mp3", NoSystem, "audio/x-mpg"},
      {"C:\\a\\clip.avi", NoSystem, "video/x-msvideo"},
      // Letter case, several dots, dots in folders, both separators.
      {"D:\\DATA\\REPORT.PDF", NoSystem, "application/pdf"},
      {"/home/me/Song.Mp3", NoSystem, "audio/x-mpg"},
      {"/home/me/backup.tar.gz", NoSystem, "application/x-gzip"},
      {"/home/me/report.pdf.txt", NoSystem, "text/plain"},
      {"/home/me/Makefile", NoSystem, "application/octet-stream"},
      {"/home/me/v1.2/readme", NoSystem, "application/octet-stream"},
      {"C:\\v1.2\\readme", NoSystem, "application/octet-stream"},
      {"C:\\v1.2/readme", NoSystem, "application/octet-stream"},
      {"/home/me.pdf\\readme", NoSystem, "application/octet-stream"},
      {"C:\\mixed/dir.d\\photo.jpg", NoSystem, "image/jpeg"},
      {"/home/me/trailing.", NoSystem, "application/octet-stream"},
      {"/home/me/data.unknownext", NoSystem, "application/octet-stream"},
      {"", NoSystem, "application/octet-stream"},
      // What the system registers takes precedence, lower-cased; the rest stays built in.
      {"C:\\a\\photo.png", FakeSystem, "image/png"},
      {"C:\\a\\PHOTO.PNG", FakeSystem, "image/png"},
      {"D:\\data\\report.pdf", FakeSystem, "application/pdf"},
      {"C:\\a\\thing.foo", FakeSystem, "application/x-foo"},
      {"C:\\a\\photo.jpg", FakeSystem, "image/jpeg"},
      {"C:\\a\\data.unknownext", FakeSystem, "application/octet-stream"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ContentTypeFor(QString::fromUtf8(c.Path), c.System), c.Expected)
        << "path: " << c.Path;
  }
}

TEST(ContentTypeFor, FindsTheTypeOfAPathWithChineseCharacters) {
  EXPECT_EQ(ContentTypeFor(QString::fromUtf8("D:\\资料.v2\\年度报告.PDF"), NoSystem),
            "application/pdf");
}

TEST(BuiltInContentTypes, HoldsLowerCaseExtensionsAndTypes) {
  EXPECT_GE(BuiltInContentTypes().size(), 100u);
  for (const TContentTypeEntry& entry : BuiltInContentTypes()) {
    const std::string extension(entry.Extension);
    const std::string type(entry.Type);
    EXPECT_EQ(QString::fromStdString(extension), QString::fromStdString(extension).toLower())
        << extension;
    EXPECT_EQ(QString::fromStdString(type), QString::fromStdString(type).toLower()) << extension;
    EXPECT_TRUE(extension.size() > 1 && extension[0] == '.') << extension;
    EXPECT_NE(type.find('/'), std::string::npos) << extension;
  }
}

TEST(PlatformContentTypes, ReportsOnlyWhatTheSharedDatabaseRegistersForTheExtension) {
  if (!QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).isValid()) {
    GTEST_SKIP() << "this machine has no shared MIME database";
  }
  const TPlatformContentTypes platform;
  EXPECT_EQ(platform.RegisteredType(QStringLiteral(".pdf")), QStringLiteral("application/pdf"));
  EXPECT_EQ(platform.RegisteredType(QStringLiteral(".PDF")), QStringLiteral("application/pdf"));
  EXPECT_EQ(platform.RegisteredType(QStringLiteral(".unknownext")), QString());
  EXPECT_EQ(platform.RegisteredType(QStringLiteral(".")), QString());
  EXPECT_EQ(ContentTypeFor(QStringLiteral("D:\\data\\report.pdf"), platform), "application/pdf");
}

TEST(PlatformContentTypes, AnAnswerKeptForOneExtensionIsNeverGivenForAnother) {
  if (!QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).isValid()) {
    GTEST_SKIP() << "this machine has no shared MIME database";
  }
  const TPlatformContentTypes platform;
  // Asked in turns, as two workers' files would be, and each again right after itself.
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_EQ(platform.RegisteredType(QStringLiteral(".pdf")), QStringLiteral("application/pdf"));
    EXPECT_EQ(platform.RegisteredType(QStringLiteral(".pdf")), QStringLiteral("application/pdf"));
    EXPECT_EQ(platform.RegisteredType(QStringLiteral(".unknownext")), QString());
    EXPECT_EQ(platform.RegisteredType(QStringLiteral(".png")), QStringLiteral("image/png"));
  }
}

// A system whose one registration can change between questions, counting them.
class TChangingSystemContentTypes final : public TSystemContentTypes {
 public:
  QString RegisteredType(const QString& extension) const override {
    ++Asked;
    return extension == ".dat" ? Type : QString();
  }
  QString Type = "application/x-first";
  mutable int Asked = 0;
};

TEST(NextBlockContentTypes, TheFirstLookupTakesThePreparedAnswerAndLaterOnesAskAgain) {
  TChangingSystemContentTypes system;
  TNextBlockContentTypes types(system);

  types.Prepare("/data/block.dat");
  EXPECT_EQ(system.Asked, 1);
  system.Type = "application/x-second";
  EXPECT_EQ(ContentTypeFor("/data/block.dat", types), "application/x-first");
  EXPECT_EQ(system.Asked, 1);
  EXPECT_EQ(ContentTypeFor("/data/block.dat", types), "application/x-second");
  EXPECT_EQ(system.Asked, 2);

  // Prepared for one extension, it does not answer for another.
  types.Prepare("/data/block.dat");
  EXPECT_EQ(ContentTypeFor("/data/other.zzz", types), "application/octet-stream");
  EXPECT_EQ(system.Asked, 4);
}

}  // namespace
