#pragma once

#include <string>

#include "SystemContentTypes.h"

// The content-type sources the engine itself has for a program to hand its workers. On Linux the
// program brings its own (the Qt program reads the shared MIME database through QtCore).

// Windows: the registry's MIME database, as RegisteredContentType reads it. One source file:
// ContentTypeSourcesWindows.cpp.
class TRegistryContentTypes final : public TSystemContentTypes {
 public:
  // `extension` is UTF-8.
  std::string RegisteredType(const std::string& extension) const override;
};
