// Tests of the server's form reader: parts, content, broken forms and any cut of the body.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FormReader.h"
#include "RawClient.h"
#include "TempFolder.h"

namespace {

// What the reader handed on, as one text: "[name]" or "[name file]" for a part's start, its
// content in between, "|" at its end; "." once the form is closed.
class TTranscript : public TFormSink {
 public:
  void StartPart(const TFormPart& part) override {
    Text += "[" + part.Name + (part.IsFile ? " file]" : "]");
  }
  void TakeBytes(std::string_view bytes) override { Text += bytes; }
  void EndPart() override { Text += "|"; }

  std::string Text;
};

// Reads `body` in pieces whose sizes `nextPiece` gives; the transcript, or "error".
template <typename TNextPiece>
std::string ReadInPieces(std::string_view body, TNextPiece nextPiece, std::string_view boundary) {
  TTranscript transcript;
  TFormReader reader(boundary, transcript);
  try {
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t piece = nextPiece();
      reader.Read(body.substr(at, piece));
      at += piece;
    }
  } catch (const TFormError&) {
    return "error";
  }
  return transcript.Text + (reader.Closed() ? "." : "");
}

// Reads `body` in pieces of `piece` bytes (all at once for 0).
std::string Read(const std::string& body, std::size_t piece, std::string_view boundary = "b") {
  return ReadInPieces(
      body, [&] { return piece == 0 ? body.size() : piece; }, boundary);
}

// Every case is read whole, a byte at a time and in pieces of every size up to 9, and in random
// pieces: a delimiter split anywhere across pieces must be found, and bytes that only begin like
// one must come out as content.
TEST(FormReaderTest, ReadsTheSameFormHoweverItsBytesArriveInPieces) {
  struct TCase {
    std::string Name;
    std::string Body;
    std::string Transcript;
  };
  const std::vector<TCase> cases = {
      {"two fields",
       "--b\r\nContent-Disposition: form-data; name=\"Size\"\r\n\r\n5\r\n"
       "--b\r\ncontent-disposition: form-data; name=Command\r\n\r\nUpload\r\n--b--\r\n",
       "[Size]5|[Command]Upload|."},
      {"a file part with its type, quoted parameters and escapes",
       "--b\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"C:\\\\a\\\"b.bin\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\nbytes\r\n\r\n--b--",
       "[FileData file]bytes\r\n|."},
      {"content that begins like a delimiter",
       "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\r\r\n\r\n-\r\n--\r\n--c\r\n--b"
       "\r\n\r\n\r\n--b--",
       "[x]\r\r\n\r\n-\r\n--\r\n--c|[]|."},
      {"a preamble, transport padding and an epilogue",
       "ignored\r\n--b \t\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--b--after",
       "[x]1|."},
      {"empty content and no closing delimiter",
       "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n\r\n--b\r\n\r\nopen",
       "[x]|[]open"},
      {"garbage after a delimiter", "--b\r\n\r\n1\r\n--bx\r\n", "error"},
      {"a header line without a colon", "--b\r\ngarbage without headers\r\n\r\n", "error"},
      {"a header line ended by LF alone", "--b\r\nContent-Type: a\n\r\n", "error"},
      {"a quoted name without its closing quote",
       "--b\r\nContent-Disposition: form-data; name=\"x\r\n\r\n", "error"},
      {"headers longer than 16384 bytes", "--b\r\nX-Long: " + std::string(16384, 'a'), "error"},
  };
  std::mt19937 random(7);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (std::size_t piece = 0; piece <= 9; ++piece) {
      EXPECT_EQ(Read(c.Body, piece), c.Transcript) << "pieces of " << piece;
    }
    for (int round = 0; round < 20; ++round) {
      const auto randomPiece = [&] {
        return std::uniform_int_distribution<std::size_t>(1, 40)(random);
      };
      EXPECT_EQ(ReadInPieces(c.Body, randomPiece, "b"), c.Transcript) << "random pieces";
    }
  }
}

// The block form as the test client builds it, with a block holding CR LF and near-delimiters,
// comes out field by field with the block whole.
TEST(FormReaderTest, ReadsABlockFormWithItsBytesWhole) {
  std::string block = PatternBytes(102400, 3);
  const std::string near = "\r\n--" + std::string(FormBoundary).substr(0, 10);
  block.replace(5000, near.size(), near);
  block.replace(block.size() - near.size(), near.size(), near);
  const std::string body = BlockForm(std::string(FormBoundary), "a.bin", 102400, 0, 102400, block);
  const std::string expected =
      "[Command]Upload|[Size]102400|[Position]0|[Block]102400|[FileData]filename=\"a.bin\"|"
      "[FileData file]" +
      block + "\r\n|.";
  for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{16384}}) {
    EXPECT_EQ(Read(body, piece, FormBoundary), expected) << "pieces of " << piece;
  }
}

TEST(FormReaderTest, TakesTheBoundaryOfAMultipartFormDataTypeOnly) {
  struct TCase {
    std::string Type;
    std::optional<std::string> Boundary;
  };
  const std::vector<TCase> cases = {
      {"multipart/form-data; boundary=----1234", "----1234"},
      {"Multipart/Form-Data ; charset=utf-8; BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/form-data; boundary=" + std::string(70, 'x'), std::string(70, 'x')},
      {"multipart/form-data; boundary=" + std::string(71, 'x'), std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=x", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"", std::nullopt},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(MultipartBoundary(c.Type), c.Boundary) << c.Type;
  }
}

}  // namespace
