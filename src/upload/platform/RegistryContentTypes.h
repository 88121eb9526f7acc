// The content types that Windows has registered for file extensions.
#pragma once

#include <string>

#include "SystemContentTypes.h"

// The MIME types that Windows has registered for file extensions: the content-type source the
// engine itself has for a program to hand its workers on Windows. On Linux the program brings its
// own (the Qt program reads the shared MIME database through QtCore). Windows only: one source
// file, RegistryContentTypesWindows.cpp.
//
// Read from the registry's MIME database: each subkey of "MIME\Database\Content Type" under
// HKEY_CLASSES_ROOT is a type and names its extension in its value "Extension". The current
// user's own registrations (under HKEY_CURRENT_USER\Software\Classes) come first, as in Windows'
// merged view of the two.
class TRegistryContentTypes final : public TSystemContentTypes {
 public:
  // The type registered for `extension` (UTF-8, dot included, compared without regard to letter
  // case), in lower case and UTF-8; "" when no type names it or the database is missing. Reads
  // the registry afresh on every call; a failure to read it is a std::system_error.
  std::string RegisteredType(const std::string& extension) const override;
};
