#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <QString>

// The content type of the file part of a block request, found by the path's extension: our
// built-in table, where a type the system has registered for the extension takes precedence.

// Where the system keeps the MIME types it has registered for file extensions. Asked once per
// lookup, so a type registered while the program runs counts from the next block on.
class TSystemContentTypes {
 public:
  virtual ~TSystemContentTypes() = default;
  // The type registered for `extension` (dot included, any letter case), or "" when none is.
  virtual QString RegisteredType(const QString& extension) const = 0;
};

// A system that registers nothing: only the built-in table counts.
class TNoSystemContentTypes final : public TSystemContentTypes {
 public:
  QString RegisteredType(const QString&) const override { return {}; }
};

// What this machine registers: the registry's MIME database on Windows (ContentTypeWindows.cpp,
// over the Qt-free RegisteredContentType), the shared MIME database (QMimeDatabase) elsewhere
// (ContentTypePosix.cpp).
class TPlatformContentTypes final : public TSystemContentTypes {
 public:
  QString RegisteredType(const QString& extension) const override;

 private:
  // The latest answer of the shared MIME database, kept as long as QMimeDatabase itself goes
  // without looking for a changed database (ContentTypePosix.cpp).
  struct TKeptAnswer {
    QString Extension;
    QString Type;
    std::chrono::steady_clock::time_point Asked;
  };
  mutable std::mutex KeptGuard;
  mutable std::optional<TKeptAnswer> Kept;
};

struct TContentTypeEntry {
  std::string_view Extension;  // lower case, dot included
  std::string_view Type;       // lower case
};

// Our own list of common audio, image, text, video and application types.
std::span<const TContentTypeEntry> BuiltInContentTypes();

// The last path component's part from its last "." on, or "" when that component has no ".".
// Components are split on both "/" and "\".
QString ExtensionOf(const QString& path);

// The lower-case content type for `path`; "application/octet-stream" for a missing or unknown
// extension.
std::string ContentTypeFor(const QString& path, const TSystemContentTypes& system);
