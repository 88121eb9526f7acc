// The form exchange: one POST of a form body and its reply.
#pragma once

#include <cstddef>
#include <string>

#include "BodySource.h"
#include "ExchangeTimeouts.h"
#include "UploadAddress.h"

class TConnectionSource;

// The form body goes out in pieces of this size at most, each as soon as it has been read.
inline constexpr std::size_t BodyPieceSize = 32768;

// The request's header block for `form` to `address`, as PostForm sends it.
std::string HeaderBlock(const TUploadAddress& address, const TBodySource& form);

// One HTTP/1.0 POST of `form` to `address` on a connection of its own, closed before it returns.
// Returns the reply body exactly as received; throws TExchangeFailure with the status code for
// every other outcome. The reply is read as it arrives, also while the request is still going
// out; each wait and the whole exchange are bounded by `timeouts`.
std::string PostForm(const TUploadAddress& address, TBodySource& form,
                     const TExchangeTimeouts& timeouts = {});
// The same on a connection that `connections` gives, which takes it back when the reply keeps it.
// On a connection kept from an earlier reply, a break before any reply byte throws
// TKeptConnectionLost.
std::string PostForm(const TUploadAddress& address, TBodySource& form,
                     const TExchangeTimeouts& timeouts, TConnectionSource& connections);
