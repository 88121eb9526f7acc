#pragma once

#include <string>

#include "BodySource.h"
#include "ExchangeTimeouts.h"
#include "UploadAddress.h"

class TConnectionSource;

// One HTTP/1.0 POST of `form` to `target` on a connection of its own, closed before it returns.
// Returns the reply body exactly as received; throws TExchangeFailure with the status code for
// every other outcome. The reply is read as it arrives, also while the request is still going
// out; each wait and the whole exchange are bounded by `timeouts`. Free of Qt: the address box's
// text comes in through TypedAddress.h.
std::string PostForm(const TUploadAddress& target, TBodySource& form,
                     const TExchangeTimeouts& timeouts = {});
// The same on a connection that `connections` gives.
std::string PostForm(const TUploadAddress& target, TBodySource& form,
                     const TExchangeTimeouts& timeouts, TConnectionSource& connections);
