// The content types of the Linux program, from the shared MIME database.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "SystemContentTypes.h"

// The content types the Linux program hands its workers: the shared MIME database, read through
// QtCore's QMimeDatabase. Only a type registered for exactly the extension counts.
class TMimeDatabaseContentTypes final : public TSystemContentTypes {
 public:
  std::string RegisteredType(const std::string& extension) const override;

 private:
  // The database's latest answer, kept as long as QMimeDatabase itself goes without looking for a
  // changed database.
  struct TKeptAnswer {
    std::string Extension;
    std::string Type;
    std::chrono::steady_clock::time_point Asked;
  };
  mutable std::mutex KeptGuard;
  mutable std::optional<TKeptAnswer> Kept;
};
