// The server's form reader fed any body under any boundary, whole and in pieces of any size. How
// the bytes arrive never changes what it reads: the parts, their content, where it stops at a
// broken form and whether the form was closed are the same for every cut, and a piece is never
// handed on in more bytes than it holds.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FormReader.h"
#include "FuzzCheck.h"

namespace {

// The most reads that take one body apart, so that a long body read a byte at a time does not
// cost the time of many inputs.
constexpr std::size_t MostReads = 2000;

// What the reader handed on: the parts' starts and ends marked by bytes no content can mistake
// for them, since each mark is followed by its length.
class TTranscript : public TFormSink {
 public:
  void StartPart(const TFormPart& part) override {
    Text += "\x01" + std::to_string(part.Name.size()) + ":" + part.Name + (part.IsFile ? "F" : "T");
  }
  void TakeBytes(std::string_view bytes) override {
    Require(!bytes.empty(), "no piece of content is empty");
    Text += "\x02" + std::to_string(bytes.size()) + ":";
    Content += bytes;
    Text += bytes;
  }
  void EndPart() override { Text += "\x03"; }

  // The content alone, however it was cut into pieces.
  std::string Content;
  std::string Text;
};

struct TReading {
  std::string Content;
  std::string Marks;  // the transcript without its content pieces' cuts
  bool Failed = false;
  bool Closed = false;
};

// Reads `body` in pieces of `piece` bytes (0: whole).
TReading Read(std::string_view boundary, std::string_view body, std::size_t piece) {
  TTranscript transcript;
  TFormReader reader(boundary, transcript);
  TReading reading;
  try {
    const std::size_t step = piece == 0 ? body.size() : piece;
    for (std::size_t at = 0; at < body.size(); at += step) {
      reader.Read(body.substr(at, step));
    }
  } catch (const TFormError&) {
    reading.Failed = true;
  }
  reading.Closed = reader.Closed();
  reading.Content = transcript.Content;
  // Each part's content as one piece: marks of where it was cut are dropped.
  std::string marks;
  std::string_view text = transcript.Text;
  bool inContent = false;
  while (!text.empty()) {
    const char mark = text.front();
    text.remove_prefix(1);
    const std::size_t colon = text.find(':');
    if (mark == '\x02') {
      const std::size_t length = std::stoul(std::string(text.substr(0, colon)));
      if (!inContent) {
        marks += "C";
      }
      inContent = true;
      text.remove_prefix(colon + 1 + length);
      continue;
    }
    inContent = false;
    if (mark == '\x01') {
      const std::size_t length = std::stoul(std::string(text.substr(0, colon)));
      marks += "S" + std::string(text.substr(0, colon + 1 + length + 1));
      text.remove_prefix(colon + 1 + length + 1);
    } else {
      marks += "E";
    }
  }
  reading.Marks = marks;
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string boundary = input.ConsumeRandomLengthString(80);
  const auto piece = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::string body = input.ConsumeRemainingBytesAsString();
  if (boundary.empty() || boundary.size() > 70 ||
      boundary.find_first_of("\r\n") != std::string::npos) {
    return 0;  // MultipartBoundary never hands such a boundary over
  }
  const TReading whole = Read(boundary, body, 0);
  const TReading cut = Read(boundary, body, std::max(piece, body.size() / MostReads + 1));
  const TReading bytes =
      Read(boundary, body, std::max<std::size_t>(1, body.size() / MostReads + 1));
  for (const TReading* other : {&cut, &bytes}) {
    Require(other->Failed == whole.Failed, "a broken form is broken however it is cut");
    Require(other->Closed == whole.Closed, "a closed form is closed however it is cut");
    Require(other->Marks == whole.Marks, "the parts are the same however the form is cut");
    Require(other->Content == whole.Content, "the content is the same however the form is cut");
  }
  Require(whole.Content.size() <= body.size(), "the content is never more than the body");
  return 0;
}
