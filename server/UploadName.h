// Upload names: the name under the root for an uploaded path, and the part file's suffix.
#pragma once

#include <string>
#include <string_view>

// Partial uploads live beside the completed files as NAME plus this suffix.
inline constexpr std::string_view PartSuffix = ".part";

// The name under the root that an uploaded path lands as: its last component, split on both "/"
// and "\" (the client sends whole Windows or POSIX paths). Throws TRefusal for a name that is
// empty, "." or "..", holds control characters, is too long for the file system once the part
// suffix is added, or ends in that suffix (it would collide with another upload's part file).
std::string UploadNameFromPath(std::string_view path);

// `text` for a log line between double quotes: control characters, "\" and '"' become \xNN, so no
// request can forge or break a log line. Other bytes (UTF-8 names) stay as they are.
std::string EscapeForLog(std::string_view text);
