#pragma once

#include <string>

#include <QString>

#include "BodySource.h"
#include "ExchangeTimeouts.h"

class TConnectionSource;

// One HTTP/1.0 POST of `form` to `address` on a connection of its own, closed before it returns.
// Returns the reply body exactly as received; throws TExchangeFailure with the status code for
// every other outcome. The reply is read as it arrives, also while the request is still going
// out; each wait and the whole exchange are bounded by `timeouts`.
std::string PostForm(const QString& address, TBodySource& form,
                     const TExchangeTimeouts& timeouts = {});
// The same on a connection that `connections` gives.
std::string PostForm(const QString& address, TBodySource& form, const TExchangeTimeouts& timeouts,
                     TConnectionSource& connections);
