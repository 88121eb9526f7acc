// The server's multipart form reader, fed the request body in pieces as they arrive.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// What a part's headers say of it.
struct TFormPart {
  std::string Name;     // the name parameter of its Content-Disposition; empty when it has none
  bool IsFile = false;  // its Content-Disposition has a filename parameter
};

// Takes the parts of a form as a TFormReader reads them.
class TFormSink {
 public:
  virtual ~TFormSink() = default;
  virtual void StartPart(const TFormPart& part) = 0;
  // The next bytes of the current part's content.
  virtual void TakeBytes(std::string_view bytes) = 0;
  virtual void EndPart() = 0;
};

// A body that is no multipart form.
class TFormError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The boundary of a multipart/form-data Content-Type; nullopt for another type, or for a boundary
// that is missing or longer than 70 characters.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// Reads a multipart/form-data body as it arrives, in pieces of any size, and hands each part on
// to its sink. The content goes on as views into the pieces given, never copied; only the few
// bytes that might begin a delimiter at the end of a piece are held back, and they are a prefix
// of the delimiter itself. The preamble and the epilogue are skipped.
class TFormReader {
 public:
  TFormReader(std::string_view boundary, TFormSink& sink);

  // The next bytes of the body. Throws TFormError where they break the form; the reader is then
  // of no further use.
  void Read(std::string_view bytes);
  // True once the closing delimiter has been read.
  bool Closed() const { return State == TState::Epilogue; }

 private:
  enum class TState { Preamble, DelimiterLine, Headers, Content, Epilogue };

  bool ScanContent(std::string_view& bytes, bool hand);
  void ReadDelimiterLine(std::string_view& bytes);
  void ReadHeaders(std::string_view& bytes);
  void TakeHeader(std::string_view line);

  TFormSink& Sink;
  const std::string Delimiter;  // CR LF "--" boundary
  TState State = TState::Preamble;
  // How many bytes of the delimiter end what has been read; those are held back.
  std::size_t Held;
  std::string Line;  // the header or delimiter line read so far
  std::size_t HeaderBytes = 0;
  TFormPart Part;
};
