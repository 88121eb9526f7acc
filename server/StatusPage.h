#pragma once

#include <string>
#include <vector>

#include "BlockStore.h"

// The HTML page that GET / answers: each file under the root, complete, completing (all of it
// held, not yet renamed) or bytes held of "Size", and its last activity. Names are escaped; no
// file's contents are shown.
std::string MakeStatusPage(const std::vector<TStoredFile>& files);
