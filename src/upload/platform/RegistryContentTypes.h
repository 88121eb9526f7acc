#pragma once

#include <string>

// The MIME types that Windows has registered for file extensions, read from the registry's MIME
// database: each subkey of "MIME\Database\Content Type" under HKEY_CLASSES_ROOT is a type and
// names its extension in its value "Extension". The current user's own registrations (under
// HKEY_CURRENT_USER\Software\Classes) come first, as in Windows' merged view of the two.

// The type registered for `extension` (dot included, compared without regard to letter case), in
// lower case and UTF-8; "" when no type names it or the database is missing. Reads the registry
// afresh on every call; a failure to read it is a std::system_error.
std::string RegisteredContentType(const std::wstring& extension);
