// The form reader: the multipart body read piece by piece, its boundaries, part headers and
// content.
#include "FormReader.h"

#include <algorithm>
#include <cstring>

#include "AsciiText.h"

namespace {

// A part's headers in all: its file name holds the client's whole path, up to 8192 bytes.
constexpr std::size_t LongestHeaders = 16384;
// A delimiter's line after the boundary: transport padding and CR LF.
constexpr std::size_t LongestDelimiterLine = 256;
// RFC 2046 allows a boundary of 1 to 70 characters.
constexpr std::size_t LongestBoundary = 70;

constexpr std::string_view Blanks = " \t";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(Blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// A parameter's value at the start of `text` (a token, or a quoted string whose backslash escapes
// a character); `text` is left after it.
std::string ParameterValue(std::string_view& text) {
  if (!text.starts_with('"')) {
    const std::size_t end = std::min(text.find(';'), text.size());
    std::string value(Trimmed(text.substr(0, end)));
    text.remove_prefix(end);
    return value;
  }
  std::string value;
  for (std::size_t at = 1; at < text.size(); ++at) {
    if (text[at] == '"') {
      text.remove_prefix(at + 1);
      return value;
    }
    if (text[at] == '\\' && at + 1 < text.size()) {
      ++at;
    }
    value += text[at];
  }
  throw TFormError("a quoted parameter has no closing quote");
}

// The parameters of a Content-Type or Content-Disposition value after its first word, each given
// to `take` with its name in lower case.
template <typename TTake>
void ReadParameters(std::string_view value, TTake take) {
  std::size_t semicolon = value.find(';');
  while (semicolon != std::string_view::npos) {
    value.remove_prefix(semicolon + 1);
    const std::size_t equals = value.find('=');
    const std::size_t next = value.find(';');
    if (equals == std::string_view::npos || equals > next) {
      semicolon = next;  // a parameter without a value
      continue;
    }
    const std::string name = AsciiLower(Trimmed(value.substr(0, equals)));
    value.remove_prefix(equals + 1);
    value = value.substr(std::min(value.find_first_not_of(Blanks), value.size()));
    take(name, ParameterValue(value));
    semicolon = value.find(';');
  }
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  const std::size_t semicolon = std::min(contentType.find(';'), contentType.size());
  if (!EqualsIgnoringCase(Trimmed(contentType.substr(0, semicolon)), "multipart/form-data")) {
    return std::nullopt;
  }
  std::optional<std::string> boundary;
  try {
    ReadParameters(contentType, [&](const std::string& name, std::string value) {
      if (name == "boundary") {
        boundary = std::move(value);
      }
    });
  } catch (const TFormError&) {
    return std::nullopt;
  }
  // A delimiter begins at its CR only when the boundary holds no line end (ScanContent).
  if (!boundary || boundary->empty() || boundary->size() > LongestBoundary ||
      boundary->find_first_of("\r\n") != std::string::npos) {
    return std::nullopt;
  }
  return boundary;
}

// The body's start counts as a line end, so that a first delimiter right at the start is found.
TFormReader::TFormReader(std::string_view boundary, TFormSink& sink)
    : Sink(sink), Delimiter("\r\n--" + std::string(boundary)), Held(2) {}

void TFormReader::Read(std::string_view bytes) {
  while (!bytes.empty()) {
    switch (State) {
      case TState::Preamble:
        if (ScanContent(bytes, false)) {
          State = TState::DelimiterLine;
        }
        break;
      case TState::DelimiterLine:
        ReadDelimiterLine(bytes);
        break;
      case TState::Headers:
        ReadHeaders(bytes);
        break;
      case TState::Content:
        if (ScanContent(bytes, true)) {
          Sink.EndPart();
          State = TState::DelimiterLine;
        }
        break;
      case TState::Epilogue:
        return;
    }
  }
}

// Looks for the delimiter in `bytes`, handing what comes before it on as content when `hand`;
// true when found, with `bytes` left after it. A delimiter can begin only at a CR, and the
// boundary holds none, so bytes held back that turn out not to be one are the delimiter's first
// bytes, and none of them can begin another.
bool TFormReader::ScanContent(std::string_view& bytes, bool hand) {
  const std::string_view delimiter = Delimiter;
  if (Held > 0) {
    const std::size_t more = std::min(delimiter.size() - Held, bytes.size());
    if (bytes.substr(0, more) == delimiter.substr(Held, more)) {
      Held += more;
      bytes.remove_prefix(more);
      if (Held < delimiter.size()) {
        return false;
      }
      Held = 0;
      return true;
    }
    if (hand) {
      Sink.TakeBytes(delimiter.substr(0, Held));
    }
    Held = 0;
  }
  // The whole delimiter is looked for at once: a file's bytes hold many CRs, and stopping at
  // each of them cost more than the rest of the block's handling.
  const void* whole = memmem(bytes.data(), bytes.size(), delimiter.data(), delimiter.size());
  if (whole != nullptr) {
    const auto at = static_cast<std::size_t>(static_cast<const char*>(whole) - bytes.data());
    if (hand && at > 0) {
      Sink.TakeBytes(bytes.substr(0, at));
    }
    bytes.remove_prefix(at + delimiter.size());
    return true;
  }
  // No whole delimiter: its first bytes may still end the piece, beginning at a CR among its last
  // bytes, and are held back until the next piece tells.
  std::size_t from = bytes.size() - std::min(bytes.size(), delimiter.size() - 1);
  while (true) {
    const void* found = std::memchr(bytes.data() + from, '\r', bytes.size() - from);
    if (found == nullptr) {
      break;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    const std::size_t length = bytes.size() - at;
    if (bytes.substr(at) == delimiter.substr(0, length)) {
      if (hand && at > 0) {
        Sink.TakeBytes(bytes.substr(0, at));
      }
      bytes = {};
      Held = length;
      return false;
    }
    from = at + 1;
  }
  if (hand) {
    Sink.TakeBytes(bytes);
  }
  bytes = {};
  return false;
}

// After a boundary: "--" closes the form; otherwise transport padding and CR LF, then a part.
void TFormReader::ReadDelimiterLine(std::string_view& bytes) {
  while (!bytes.empty()) {
    Line += bytes.front();
    bytes.remove_prefix(1);
    if (Line == "--") {
      Line.clear();
      State = TState::Epilogue;
      return;
    }
    if (Line.ends_with("\r\n")) {
      if (Line.find_first_not_of(Blanks) != Line.size() - 2) {
        throw TFormError("a delimiter is followed by more than its line end");
      }
      Line.clear();
      HeaderBytes = 0;
      Part = {};
      State = TState::Headers;
      return;
    }
    if (Line.size() > LongestDelimiterLine) {
      throw TFormError("a delimiter's line is too long");
    }
  }
}

// A part's header lines, each ended by CR LF, up to the empty line before its content.
void TFormReader::ReadHeaders(std::string_view& bytes) {
  while (!bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::size_t take = newline == std::string_view::npos ? bytes.size() : newline + 1;
    HeaderBytes += take;
    if (HeaderBytes > LongestHeaders) {
      throw TFormError("a part's headers are too long");
    }
    Line += bytes.substr(0, take);
    bytes.remove_prefix(take);
    if (newline == std::string_view::npos) {
      return;
    }
    if (!Line.ends_with("\r\n")) {
      throw TFormError("a part's header line does not end in CR LF");
    }
    Line.resize(Line.size() - 2);
    if (Line.empty()) {
      Sink.StartPart(Part);
      State = TState::Content;
      return;
    }
    TakeHeader(Line);
    Line.clear();
  }
}

void TFormReader::TakeHeader(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    throw TFormError("a part's header line has no colon");
  }
  if (!EqualsIgnoringCase(Trimmed(line.substr(0, colon)), "content-disposition")) {
    return;  // Content-Type and the rest say nothing the form needs
  }
  Part = {};
  ReadParameters(line.substr(colon + 1), [&](const std::string& name, std::string value) {
    if (name == "name") {
      Part.Name = std::move(value);
    } else if (name == "filename" || name == "filename*") {
      Part.IsFile = true;
    }
  });
}
