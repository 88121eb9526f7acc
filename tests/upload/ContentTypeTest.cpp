// Tests of the content type by extension, the system's registered types first.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "AsciiText.h"
#include "ContentType.h"
#include "NextBlockContentTypes.h"

namespace {

// A system that registers the given types, keyed by lower-case extension.
class TFakeSystemContentTypes final : public TSystemContentTypes {
 public:
  explicit TFakeSystemContentTypes(std::map<std::string, std::string> types)
      : Types(std::move(types)) {}

  // Lower-cases the extension asked for, so ".PNG" finds the ".png" key. The value goes back
  // exactly as registered, capitals included, which leaves the lowering of the type to
  // ContentTypeFor. An empty string stands for "not registered".
  std::string RegisteredType(const std::string& extension) const override {
    const auto found = Types.find(AsciiLower(extension));
    return found == Types.end() ? std::string() : found->second;
  }

 private:
  std::map<std::string, std::string> Types;
};

const TNoSystemContentTypes NoSystem;
// ".png" contradicts the built-in image/x-png, so a row shows which source won; ".pdf" differs
// from the built-in type only in its capitals. ".jpg" is left out on purpose of the lookup: its
// row has to fall through to the built-in table.
const TFakeSystemContentTypes FakeSystem({
    {".png", "image/png"},
    {".pdf", "Application/PDF"},
    {".foo", "application/x-foo"},
});

// The folder part is cut off at the last separator of either kind, then the last dot counts:
// "backup.tar.gz" is looked up as ".gz", and "v1.2/readme" has no extension at all. No extension,
// a lone trailing dot, an unknown extension and an empty path all end in application/octet-stream.
TEST(ContentTypeFor, FindsTheTypeByTheLastComponentsLastExtension) {
  struct TCase {
    const char* Path;
    // Held by reference because a copy would slice off the derived override. The two systems live
    // at namespace scope and so outlast the table.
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
    EXPECT_EQ(ContentTypeFor(c.Path, c.System), c.Expected) << "path: " << c.Path;
  }
}

// The dot in the folder name must not count, the capitals of the extension must not matter, and
// the multi-byte characters around them must not disturb the search.
TEST(ContentTypeFor, FindsTheTypeOfAPathWithChineseCharacters) {
  EXPECT_EQ(ContentTypeFor("D:\\资料.v2\\年度报告.PDF", NoSystem), "application/pdf");
}

// Keeps the table in the form the lookup relies on: an entry with a capital in its extension could
// not match an extension that was lower-cased first. The size is a lower bound, so entries can be
// added without touching this test.
TEST(BuiltInContentTypes, HoldsLowerCaseExtensionsAndTypes) {
  EXPECT_GE(BuiltInContentTypes().size(), 100u);
  for (const TContentTypeEntry& entry : BuiltInContentTypes()) {
    const std::string extension(entry.Extension);
    const std::string type(entry.Type);
    EXPECT_EQ(extension, AsciiLower(extension)) << extension;
    EXPECT_EQ(type, AsciiLower(type)) << extension;
    // Rejects an empty extension and a lone "." as well as one written without its dot.
    EXPECT_TRUE(extension.size() > 1 && extension[0] == '.') << extension;
    EXPECT_NE(type.find('/'), std::string::npos) << extension;
  }
}

// A system whose one registration can change between questions, counting them.
class TChangingSystemContentTypes final : public TSystemContentTypes {
 public:
  // Compares without lowering, unlike the fake above, so only ".dat" in lower case is answered.
  std::string RegisteredType(const std::string& extension) const override {
    // Counted before the comparison, so questions that get no answer count too. The method is
    // const, hence the mutable counter.
    ++Asked;
    return extension == ".dat" ? Type : std::string();
  }
  std::string Type = "application/x-first";
  mutable int Asked = 0;
};

// Prepare asks the system once and keeps the answer for one lookup. The type changes right after,
// yet the first lookup still gives x-first and leaves the count at 1; the second finds nothing
// prepared, asks, and gets x-second with the count at 2.
TEST(NextBlockContentTypes, TheFirstLookupTakesThePreparedAnswerAndLaterOnesAskAgain) {
  // Declared before the object built on it, so it is destroyed after it; later lookups still reach
  // this system.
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
  // Two more questions since the count of 2: one by Prepare for ".dat", one by the lookup for
  // ".zzz", which the prepared answer must not serve.
  EXPECT_EQ(system.Asked, 4);
}

}  // namespace
