// Tests of the block request's multipart form.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ByteText.h"
#include "ContentType.h"
#include "LocalMoment.h"
#include "MultipartForm.h"

namespace {

// The last block of a 102401-byte file: one byte, at position 102400.
const std::string ReportPath = "D:\\data\\report.pdf";
const auto ReportMoment = LocalMoment(2024, 3, 7, 14, 5, 9, 42);
// Month, day, two-digit year, hour, minute, second and milliseconds: 03 07 24 14 05 09 042. The
// eight hyphens belong to the boundary itself, so they appear in the Content-Type header too.
const std::string ReportBoundary = "--------030724140509042";

// `name` is the path as the two filename="..." places carry it.
std::string ReportBody(char blockByte, const std::string& name = "D:\\data\\report.pdf") {
  // A delimiter line puts two more hyphens before the boundary, so it starts with ten.
  const std::string delimiter = "--" + ReportBoundary + "\r\n";
  const std::string disposition = "Content-Disposition: form-data; name=";
  std::string body;
  body += delimiter + disposition + "\"Command\"\r\n\r\nUpload\r\n";
  body += delimiter + disposition + "\"Size\"\r\n\r\n102401\r\n";
  body += delimiter + disposition + "\"Position\"\r\n\r\n102400\r\n";
  body += delimiter + disposition + "\"Block\"\r\n\r\n1\r\n";
  // FileData is sent twice: here as a plain field whose value is the text filename="...", then as
  // the part that carries the block.
  body += delimiter + disposition + "\"FileData\"\r\n\r\nfilename=\"" + name + "\"\r\n";
  body += delimiter + disposition + "\"FileData\"; filename=\"" + name + "\"\r\n";
  body += "Content-Type: application/pdf\r\n\r\n";
  body += blockByte;
  // Two line breaks follow the data. The first is the 2 in the size sum of the worked example, the
  // second is counted in the closing 31.
  body += "\r\n\r\n--" + ReportBoundary + "--\r\n";
  return body;
}

TEST(MakeBoundary, IsEightHyphensAndFifteenDigitsOfTheLocalMoment) {
  struct TCase {
    std::chrono::system_clock::time_point Moment;
    const char* Shown;
    std::string Expected;
  };
  // Only the last two digits of the year count, so 2000 gives 00 and 2105 gives 05, and each field
  // keeps its leading zeros.
  const TCase cases[] = {
      {LocalMoment(2024, 3, 7, 14, 5, 9, 42), "2024-03-07 14:05:09.042", "--------030724140509042"},
      {LocalMoment(1999, 12, 31, 23, 59, 59, 999), "1999-12-31 23:59:59.999",
       "--------123199235959999"},
      {LocalMoment(2000, 1, 1, 0, 0, 0, 0), "2000-01-01 00:00:00.000", "--------010100000000000"},
      {LocalMoment(2105, 10, 20, 9, 30, 7, 5), "2105-10-20 09:30:07.005",
       "--------102005093007005"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MakeBoundary(c.Moment), c.Expected) << "moment: " << c.Shown;
  }
}

TEST(BlockForm, LastBlockOfReportMatchesTheWorkedExampleByteForByte) {
  // An array of one char, not a string literal, whose terminating zero would make the block two
  // bytes long.
  const char block[] = {'%'};
  const TNoSystemContentTypes noSystem;
  TMultipartForm form = MakeBlockForm({ReportPath, block, 102401, 102400},
                                      ContentTypeFor(ReportPath, noSystem), ReportMoment);

  const std::string expected = ReportBody('%');
  ASSERT_EQ(expected.size(),
            614u);  // the fields 85, 82, 86, 78, 109, the file part 140 + 1 + 2, 31
  EXPECT_EQ(form.ContentType(), "multipart/form-data; boundary=" + ReportBoundary);
  EXPECT_EQ(form.Length(), 614);
  EXPECT_EQ(ReadAll(form, 32768), expected);
}

// A POSIX name may hold the bytes that end a quoted string or a header line. Exactly those three
// are written as HTML forms write them; every other byte, '%' and '\' included, stays.
TEST(BlockForm, QuoteCrAndLfOfThePathAreWrittenAsPercentCodesInBothPlaces) {
  struct TCase {
    std::string Path;
    std::string Name;
  };
  // A percent code already in the path is not escaped again, so in the fourth case two quotes
  // followed by a literal %22 come out as %22%22%22.
  const TCase cases[] = {
      {"/tmp/a\"b.pdf", "/tmp/a%22b.pdf"},
      {"/tmp/x.pdf\"; name=\"Command", "/tmp/x.pdf%22; name=%22Command"},
      {"/tmp/a\r\nContent-Type: text/html\r\n\r\n.pdf",
       "/tmp/a%0D%0AContent-Type: text/html%0D%0A%0D%0A.pdf"},
      {"/tmp/\n\r\"\"%22\t\\.pdf", "/tmp/%0A%0D%22%22%22\t\\.pdf"},
      {"/tmp/\xE4\xB8\x8A 100%.pdf", "/tmp/\xE4\xB8\x8A 100%.pdf"},
  };
  const char block[] = {'%'};
  for (const TCase& c : cases) {
    SCOPED_TRACE("path: " + Visible(c.Path));
    TMultipartForm form =
        MakeBlockForm({c.Path, block, 102401, 102400}, "application/pdf", ReportMoment);
    const std::string body = ReadAll(form, 32768);
    EXPECT_EQ(Visible(body), Visible(ReportBody('%', c.Name)));
    // Each replaced byte grows to three and the name appears twice, so one quote adds four bytes
    // that Length must include.
    EXPECT_EQ(form.Length(), static_cast<std::int64_t>(body.size()));
  }
}

TEST(BlockForm, ReadingInAnyPieceSizeGivesTheSameBytes) {
  // A zero byte as data shows that the body is handled by length and not as a terminated string.
  const char block[] = {'\0'};
  for (const std::size_t capacity : {std::size_t{1}, std::size_t{7}, std::size_t{32768}}) {
    TMultipartForm form =
        MakeBlockForm({ReportPath, block, 102401, 102400}, "application/pdf", ReportMoment);
    EXPECT_EQ(ReadAll(form, capacity), ReportBody('\0')) << "capacity: " << capacity;
    char spare[8];
    // Once the body is used up, a further read gives 0 and does not start over.
    EXPECT_EQ(form.Read(spare, sizeof spare), 0u) << "capacity: " << capacity;
  }
}

TEST(BlockForm, CarriesAWholeBlockStraightFromTheCallersBuffer) {
  // A full block, so the data spans several reads, with every byte value in it.
  std::vector<char> block(102400);
  for (std::size_t index = 0; index < block.size(); ++index) {
    // 7 and 256 share no factor, so each run of 256 places holds every byte value once; the block
    // has 400 such runs.
    block[index] = static_cast<char>(index * 7 % 256);
  }
  TMultipartForm form = MakeBlockForm({"/srv/in/archive.bin", block, 102400, 0},
                                      "application/octet-stream", ReportMoment);
  const std::int64_t announced = form.Length();

  // The form refers to the block rather than holding a copy of it: what the buffer holds when the
  // body is read is what goes out.
  block.front() = 'A';
  // The pattern put 0 in the first place and 249 in the last, so both new letters differ from what
  // a copy would hold.
  block.back() = 'Z';

  const std::string body = ReadAll(form, 32768);
  EXPECT_EQ(announced, static_cast<std::int64_t>(body.size()));

  const std::string delimiter = "--" + ReportBoundary + "\r\n";
  const std::string disposition = "Content-Disposition: form-data; name=";
  const std::string head = delimiter + disposition + "\"Command\"\r\n\r\nUpload\r\n" + delimiter +
                           disposition + "\"Size\"\r\n\r\n102400\r\n" + delimiter + disposition +
                           "\"Position\"\r\n\r\n0\r\n" + delimiter + disposition +
                           "\"Block\"\r\n\r\n102400\r\n" + delimiter + disposition +
                           "\"FileData\"\r\n\r\nfilename=\"/srv/in/archive.bin\"\r\n" + delimiter +
                           disposition + "\"FileData\"; filename=\"/srv/in/archive.bin\"\r\n" +
                           "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n\r\n--" + ReportBoundary + "--\r\n";
  // Stops the test on a wrong size, since the substr and compare calls below throw when their
  // start lies beyond the body's end.
  ASSERT_EQ(body.size(), head.size() + block.size() + tail.size());
  EXPECT_EQ(body.substr(0, head.size()), head);
  EXPECT_TRUE(body.compare(head.size(), block.size(), block.data(), block.size()) == 0);
  EXPECT_EQ(body.substr(head.size() + block.size()), tail);
}

}  // namespace
