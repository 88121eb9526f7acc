// The block request's multipart form body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BodySource.h"
#include "FileBlock.h"

// `path` in native separators ("\\" on Windows), as UTF-8: how a block request names its file.
std::string NativeUtf8(const std::filesystem::path& path);

// Eight hyphens and fifteen digits of `moment` in local time: month, day, two-digit year, hour
// (00-23), minute, second, millisecond. Two forms made in the same millisecond share it; it is
// never compared with the data it encloses.
std::string MakeBoundary(std::chrono::system_clock::time_point moment);

// A multipart/form-data body (RFC 2388) whose length is known before the first byte is read.
// Text fields and part headers are held by the form; a file part's data stays where the caller
// keeps it and is copied straight from there into the reader's buffer, or viewed there, so a block
// is never held twice. The caller keeps that data alive and unchanged while the form is read.
//
// Each part is the delimiter line, its header lines, an empty line, its content and CR LF; the
// closing delimiter follows the last part's CR LF. Add every part before the first Read().
class TMultipartForm : public TBodySource {
 public:
  explicit TMultipartForm(std::chrono::system_clock::time_point moment);

  void AddField(std::string_view name, std::string_view value);
  // `fileName` goes into a quoted string, with its '"', CR and LF written as %22, %0D and %0A.
  void AddFile(std::string_view name, std::string_view fileName, std::string_view contentType,
               std::span<const char> data);

  const std::string& Boundary() const { return BoundaryText; }

  std::string ContentType() const override;
  std::int64_t Length() const override;
  std::size_t Read(char* buffer, std::size_t capacity) override;
  std::optional<std::size_t> ReadViews(std::size_t capacity,
                                       std::vector<std::span<const char>>& views) override;

 private:
  // A run of body bytes: text the form holds, or data the caller holds.
  struct TPiece {
    std::string Text;
    std::span<const char> Data;
    bool IsData = false;
  };

  void AddText(std::string text);
  std::span<const char> PieceBytes(std::size_t index) const;

  std::string BoundaryText;
  std::string Closing;
  std::vector<TPiece> Pieces;  // the parts; the closing delimiter comes after them
  std::size_t ReadPiece = 0;
  std::size_t ReadOffset = 0;  // within ReadPiece
};

// The form of one block request, its six parts in the order the upload server reads them:
// "Command", "Size", "Position", "Block", the text field "FileData" and the file part "FileData"
// carrying `block` from its first byte. The path goes in whole, in native separators, as UTF-8;
// only its '"', CR and LF are written as %22, %0D and %0A, in both filename="..." places.
TMultipartForm MakeBlockForm(const TFileBlock& block, const std::string& contentType,
                             std::chrono::system_clock::time_point moment);
