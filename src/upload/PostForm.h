#pragma once

#include <string>

#include <QString>

#include "BodySource.h"
#include "ExchangeTimeouts.h"

// One HTTP/1.0 POST of `form` to `address` on a connection of its own, closed before it returns.
// Returns the reply body exactly as received; throws TExchangeFailure with the status code for
// every other outcome.
std::string PostForm(const QString& address, TBodySource& form,
                     const TExchangeTimeouts& timeouts = {});
