// The block request's multipart form: its parts laid out and read in pieces.
#include "MultipartForm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AsciiText.h"
#include "BlockProtocol.h"
#include "LocalTime.h"

namespace {

constexpr std::string_view LineEnd = "\r\n";

// A part's delimiter line and its disposition header up to the end of the name.
std::string PartHead(std::string_view boundary, std::string_view name) {
  return Joined({"--", boundary, LineEnd, "Content-Disposition: form-data; name=\"", name, "\""});
}

// A file name in double quotes, as the two filename="..." places carry it. A POSIX name may hold
// the three bytes that would end the quoted string or the header line; they are written as
// %22, %0D and %0A, as HTML forms write them. Every other byte stays as it is.
std::string QuotedFileName(std::string_view fileName) {
  std::string quoted = "\"";
  for (const char letter : fileName) {
    switch (letter) {
      case '"':
        quoted += "%22";
        break;
      case '\r':
        quoted += "%0D";
        break;
      case '\n':
        quoted += "%0A";
        break;
      default:
        quoted += letter;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string NativeUtf8(const std::filesystem::path& path) {
  std::filesystem::path native = path;
  native.make_preferred();
  // u8string() yields char8_t elements, which std::string cannot take over directly, hence the
  // copy element by element.
  const std::u8string text = native.u8string();
  return std::string(text.begin(), text.end());
}

std::string MakeBoundary(std::chrono::system_clock::time_point moment) {
  const TLocalTime local = LocalTimeOf(moment);
  char digits[32];
  // Zero padding keeps every field at its fixed width: hour 9, minute 5, second 7 and millisecond
  // 42 end the text with "090507042".
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d%03d", local.Month, local.Day,
                local.Year % 100, local.Hour, local.Minute, local.Second, local.Millisecond);
  return "--------" + std::string(digits);
}

// Closing is built from BoundaryText, which works because BoundaryText is declared first in the
// class; members are initialized in declaration order, not in the order written here.
TMultipartForm::TMultipartForm(std::chrono::system_clock::time_point moment)
    : BoundaryText(MakeBoundary(moment)),
      Closing(Joined({LineEnd, "--", BoundaryText, "--", LineEnd})) {}

void TMultipartForm::AddField(std::string_view name, std::string_view value) {
  AddText(Joined({PartHead(BoundaryText, name), LineEnd, LineEnd, value, LineEnd}));
}

void TMultipartForm::AddFile(std::string_view name, std::string_view fileName,
                             std::string_view contentType, std::span<const char> data) {
  AddText(Joined({PartHead(BoundaryText, name), "; filename=", QuotedFileName(fileName), LineEnd,
                  "Content-Type: ", contentType, LineEnd, LineEnd}));
  // Only the view is stored. The flag, not the size, marks the piece as caller's data, so an empty
  // block is still a valid piece of length 0.
  Pieces.push_back({{}, data, true});
  AddText(std::string(LineEnd));
}

void TMultipartForm::AddText(std::string text) {
  Pieces.push_back({std::move(text), {}, false});
}

std::string TMultipartForm::ContentType() const {
  return "multipart/form-data; boundary=" + BoundaryText;
}

std::int64_t TMultipartForm::Length() const {
  std::int64_t length = 0;
  // The index runs up to and including Pieces.size(), which stands for the closing delimiter. The
  // read position plays no part, so the result is the whole length even after reading has begun.
  for (std::size_t index = 0; index <= Pieces.size(); ++index) {
    length += static_cast<std::int64_t>(PieceBytes(index).size());
  }
  return length;
}

std::size_t TMultipartForm::Read(char* buffer, std::size_t capacity) {
  std::vector<std::span<const char>> views;
  // Dereferenced unchecked because this class's ReadViews returns a count in every case, 0 at the
  // end of the body.
  const std::size_t count = *ReadViews(capacity, views);
  for (const std::span<const char> view : views) {
    std::memcpy(buffer, view.data(), view.size());
    buffer += view.size();
  }
  return count;
}

std::optional<std::size_t> TMultipartForm::ReadViews(std::size_t capacity,
                                                     std::vector<std::span<const char>>& views) {
  std::size_t viewed = 0;
  // ReadPiece ends one past the closing delimiter's index; from then on each call returns 0.
  while (viewed < capacity && ReadPiece <= Pieces.size()) {
    const std::span<const char> piece = PieceBytes(ReadPiece);
    // With a capacity of 100 and an unread piece of 70 bytes, the first round takes 70 and the
    // second at most 30; if the next piece is longer, ReadOffset stays at 30 for the next call.
    const std::size_t count = std::min(capacity - viewed, piece.size() - ReadOffset);
    if (count > 0) {
      views.push_back(piece.subspan(ReadOffset, count));
    }
    viewed += count;
    ReadOffset += count;
    // An empty piece also gets here, with 0 equal to 0, and is stepped over without a view;
    // otherwise the loop would not end.
    if (ReadOffset == piece.size()) {
      ++ReadPiece;
      ReadOffset = 0;
    }
  }
  return viewed;
}

// The span for a text piece points into the form itself, so adding a part, which may move the
// pieces, or destroying the form invalidates it.
std::span<const char> TMultipartForm::PieceBytes(std::size_t index) const {
  if (index == Pieces.size()) {
    return Closing;
  }
  const TPiece& piece = Pieces[index];
  return piece.IsData ? piece.Data : std::span<const char>(piece.Text);
}

TMultipartForm MakeBlockForm(const TFileBlock& block, const std::string& contentType,
                             std::chrono::system_clock::time_point moment) {
  using namespace BlockProtocol;
  // Converted once and used for both the text field and the file part, so the two names cannot
  // differ.
  const std::string pathText = NativeUtf8(block.Path);
  TMultipartForm form(moment);
  form.AddField(CommandField, UploadCommand);
  form.AddField(SizeField, std::to_string(block.FileSize));
  form.AddField(PositionField, std::to_string(block.Position));
  form.AddField(BlockField, std::to_string(block.Bytes.size()));
  form.AddField(FileDataField, "filename=" + QuotedFileName(pathText));
  form.AddFile(FileDataField, pathText, contentType, block.Bytes);
  return form;
}
