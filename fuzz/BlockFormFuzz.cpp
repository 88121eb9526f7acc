// The block request's form built from any path, numbers, block and moment, and read in pieces of
// any size, copied or viewed. Its announced length is exactly the bytes it yields, it never stops
// short, and the bytes are the six parts laid out as the upload server reads them, the block whole
// at its place.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QDir>
#include <QString>

#include "BlockProtocol.h"
#include "ContentType.h"
#include "FileBlock.h"
#include "FuzzCheck.h"
#include "FuzzText.h"
#include "MimeContentTypes.h"
#include "MultipartForm.h"
#include "TextEdge.h"

namespace {

// The last millisecond the system clock holds (in 2262 with its nanoseconds): the boundary's
// two-digit year needs no more.
constexpr std::int64_t LastMoment =
    std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::time_point::max().time_since_epoch())
        .count();

// The most reads that take one body apart: under the fuzzer's instrumentation a whole block read
// a byte at a time costs the time of a hundred inputs (figures in docs/testing.md, "Fuzzing").
constexpr std::size_t MostReads = 1000;

// The block: `pattern` repeated, or the bytes 0, 7, 14, ... (their period is 256) when there is
// none. Built by doubling what is already there: a loop over each byte would cost more, under the
// fuzzer's instrumentation, than all of the form's reading.
std::vector<char> BlockBytes(std::size_t length, std::vector<char> pattern) {
  if (pattern.empty()) {
    for (int index = 0; index < 256; ++index) {
      pattern.push_back(static_cast<char>(index * 7));
    }
  }
  std::vector<char> block(length);
  std::size_t filled = std::min(pattern.size(), length);
  std::memcpy(block.data(), pattern.data(), filled);
  while (filled < length) {
    const std::size_t count = std::min(filled, length - filled);
    std::memcpy(block.data() + filled, block.data(), count);
    filled += count;
  }
  return block;
}

bool IsBoundary(const std::string& boundary) {
  return boundary.size() == 23 && boundary.compare(0, 8, "--------") == 0 &&
         boundary.find_first_not_of("0123456789", 8) == std::string::npos;
}

bool IsContentType(const std::string& type) {
  return !type.empty() && std::none_of(type.begin(), type.end(), [](char byte) {
    return (byte >= 'A' && byte <= 'Z') || static_cast<unsigned char>(byte) < 0x20;
  });
}

// The path in double quotes, its quote, CR and LF written as HTML forms write them, so that no
// path can end the quoted name or the header line early.
std::string QuotedPath(const std::filesystem::path& path) {
  std::string quoted;
  for (const char byte : QDir::toNativeSeparators(TextFromPath(path)).toUtf8().toStdString()) {
    quoted += byte == '"'    ? "%22"
              : byte == '\r' ? "%0D"
              : byte == '\n' ? "%0A"
                             : std::string(1, byte);
  }
  return '"' + quoted + '"';
}

// The body written out plainly, part after part, to hold the form's reading against.
std::string ExpectedBody(const TFileBlock& block, const std::string& contentType,
                         const std::string& boundary) {
  const std::string path = QuotedPath(block.Path);
  const std::string delimiter = "--" + boundary + "\r\n";
  const std::string disposition = "Content-Disposition: form-data; name=\"";
  auto field = [&](std::string_view name, const std::string& value) {
    return delimiter + disposition + std::string(name) + "\"\r\n\r\n" + value + "\r\n";
  };
  using namespace BlockProtocol;
  std::string body;
  body += field(CommandField, std::string(UploadCommand));
  body += field(SizeField, std::to_string(block.FileSize));
  body += field(PositionField, std::to_string(block.Position));
  body += field(BlockField, std::to_string(block.Bytes.size()));
  body += field(FileDataField, "filename=" + path);
  body += delimiter + disposition + std::string(FileDataField) + "\"; filename=" + path +
          "\r\nContent-Type: " + contentType + "\r\n\r\n";
  body.append(block.Bytes.data(), block.Bytes.size());
  body += "\r\n\r\n--" + boundary + "--\r\n";
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const QString path = TextFromBytes(input.ConsumeRandomLengthString(4096));
  const std::filesystem::path filePath = PathFromText(path);
  const auto fileSize =
      input.ConsumeIntegralInRange<std::int64_t>(0, std::numeric_limits<std::int64_t>::max());
  const auto position =
      input.ConsumeIntegralInRange<std::int64_t>(0, std::numeric_limits<std::int64_t>::max());
  const auto length = input.ConsumeIntegralInRange<std::size_t>(1, BlockProtocol::BlockSize);
  const auto moment = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(input.ConsumeIntegralInRange<std::int64_t>(0, LastMoment)));
  const auto chosenSmallestRead = input.ConsumeIntegralInRange<std::size_t>(1, 40000);
  const auto chosenLargestRead =
      input.ConsumeIntegralInRange<std::size_t>(chosenSmallestRead, 70000);
  // Read() copies; ReadViews(), which the exchange calls, hands out views of the bytes where they
  // are kept. The body is read by one of them, or by the two in turn.
  const auto reading = input.ConsumeIntegralInRange<int>(0, 2);
  const std::vector<char> block = BlockBytes(length, input.ConsumeRemainingBytes<char>());

  // The machine's own MIME database is asked about whatever extension the path ends in.
  const TMimeDatabaseContentTypes system;
  const std::string contentType = ContentTypeFor(NativeUtf8(filePath), system);
  Require(IsContentType(contentType), "the content type is lower case, without control bytes");

  const TFileBlock fileBlock{filePath, block, fileSize, position};
  TMultipartForm form = MakeBlockForm(fileBlock, contentType, moment);
  Require(IsBoundary(form.Boundary()), "the boundary is eight hyphens and fifteen digits");
  Require(form.ContentType() == "multipart/form-data; boundary=" + form.Boundary(),
          "the content type names the boundary");

  // Piece sizes stride through the chosen range, so one input meets many cuts. The smallest piece
  // is raised where the body would otherwise take more than MostReads reads: a body under that
  // many bytes (a block of a few hundred) still meets reads of one byte.
  const std::int64_t announced = form.Length();
  const std::size_t smallestRead =
      std::max(chosenSmallestRead, static_cast<std::size_t>(announced) / MostReads + 1);
  const std::size_t largestRead = std::max(chosenLargestRead, smallestRead);
  const std::size_t range = largestRead - smallestRead + 1;
  std::string body;
  body.reserve(static_cast<std::size_t>(announced));
  std::vector<char> buffer(largestRead);
  std::vector<std::span<const char>> views;
  for (std::size_t turn = 0;; ++turn) {
    const std::size_t capacity = smallestRead + turn * 7919 % range;
    const bool byViews = reading == 1 || (reading == 2 && turn % 2 == 1);
    std::size_t count = 0;
    if (byViews) {
      views.clear();
      const std::optional<std::size_t> viewed = form.ReadViews(capacity, views);
      Require(viewed.has_value(), "the form hands out views of its bytes");
      count = *viewed;
      Require(count <= capacity, "a read never yields more than asked");
      const std::size_t before = body.size();
      for (const std::span<const char> view : views) {
        body.append(view.data(), view.size());
      }
      Require(body.size() - before == count, "the views hold as many bytes as the read counts");
    } else {
      count = form.Read(buffer.data(), capacity);
      Require(count <= capacity, "a read never yields more than asked");
      body.append(buffer.data(), count);
    }
    if (count == 0) {
      break;
    }
    Require(static_cast<std::int64_t>(body.size()) <= announced,
            "the form never yields more than its announced length");
  }
  Require(static_cast<std::int64_t>(body.size()) == announced,
          "the form yields exactly its announced length");
  Require(form.Read(buffer.data(), buffer.size()) == 0, "a read after the end yields nothing");
  Require(body == ExpectedBody(fileBlock, contentType, form.Boundary()),
          "the body is the six parts with the whole block");
  return 0;
}
