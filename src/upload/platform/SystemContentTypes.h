// Where the system keeps its registered content types.
#pragma once

#include <string>

// Where the system keeps the MIME types it has registered for file extensions. Asked once per
// lookup, so a type registered while the program runs counts from the next block on.
class TSystemContentTypes {
 public:
  virtual ~TSystemContentTypes() = default;
  // The type registered for `extension` (dot included, any letter case, UTF-8), or "" when none
  // is. Called on a worker's thread.
  virtual std::string RegisteredType(const std::string& extension) const = 0;
};

// A system that registers nothing: only the built-in table counts.
class TNoSystemContentTypes final : public TSystemContentTypes {
 public:
  std::string RegisteredType(const std::string&) const override { return {}; }
};
