// The content type of a block request's file part.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "SystemContentTypes.h"

// The content type of the file part of a block request, found by the path's extension: our
// built-in table, where a type the system has registered for the extension takes precedence.

struct TContentTypeEntry {
  std::string_view Extension;  // lower case, dot included
  std::string_view Type;       // lower case
};

// Our own list of common audio, image, text, video and application types.
std::span<const TContentTypeEntry> BuiltInContentTypes();

// The last path component's part from its last "." on, or "" when that component has no ".".
// Components are split on both "/" and "\". `path` is UTF-8.
std::string ExtensionOf(std::string_view path);

// The lower-case content type for `path`; "application/octet-stream" for a missing or unknown
// extension.
std::string ContentTypeFor(std::string_view path, const TSystemContentTypes& system);
