#pragma once

#include <string>

#include "SystemContentTypes.h"

// The content types the Linux program hands its workers: the shared MIME database, read through
// QtCore's QMimeDatabase. Only a type registered for exactly the extension counts.
class TMimeDatabaseContentTypes final : public TSystemContentTypes {
 public:
  std::string RegisteredType(const std::string& extension) const override;
};
