// The next block's content type, asked ahead during the pause.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ContentType.h"

// The system's registered type for the next block's file part, asked while the pause after a
// block runs: the lookup takes tens of microseconds, which would otherwise stand between the
// pause and the next request. The first lookup of that extension gets the answer asked for it;
// every later one asks `system` again, so each block still sees what the system registers.
class TNextBlockContentTypes final : public TSystemContentTypes {
 public:
  // `system` must outlive this object.
  explicit TNextBlockContentTypes(const TSystemContentTypes& system) : System(system) {}

  // Asks the system now for the type of `path`'s extension (UTF-8), for the next lookup.
  void Prepare(std::string_view path);

  std::string RegisteredType(const std::string& extension) const override;

 private:
  struct TAnswer {
    std::string Extension;
    std::string Type;
  };

  const TSystemContentTypes& System;
  // Taken by the lookup it was asked for; the worker's thread alone touches it.
  mutable std::optional<TAnswer> Prepared;
};
