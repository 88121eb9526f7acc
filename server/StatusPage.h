// The status page that GET / answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BlockStore.h"

// The HTML page that GET / answers: each file under the root, complete, completing (all of it
// held, not yet renamed) or bytes held of "Size", its last activity and, for a part file, how long
// it has been untouched at `now` (seconds since the epoch), the age --expire-after goes by. Names
// are escaped; no file's contents are shown.
std::string MakeStatusPage(const std::vector<TStoredFile>& files, std::int64_t now);
