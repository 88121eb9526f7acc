// A completed file's bytes as the tests read them under a server's root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The bytes of the file `name` under a server's root, or nullopt when there is none. A server
// answers a file's last block before it renames NAME.part to NAME, under the part file's lock:
// this waits for that lock first, as any request for the file would.
std::optional<std::string> ReadCompletedFile(const std::filesystem::path& root,
                                             const std::string& name);
