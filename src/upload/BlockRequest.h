// The block request: one block of the file sent and settled as the worker needs it.
#pragma once

#include <string>

#include "AddressReading.h"
#include "ExchangeTimeouts.h"
#include "FileBlock.h"
#include "WorkerLink.h"

class TConnectionSource;
class TSystemContentTypes;

// Posts `block` to `address` until it is settled and returns its reply code: the server's reply
// text, "10" after a 500 reply, or "9" when the user declined to send the block again.
// `contentTypes` is asked afresh for every attempt's file part, and each attempt's connection
// comes from `connections`; a kept connection that broke before any reply byte is not asked
// about: the block goes once more on a fresh connection. An address that cannot be used fails every
// attempt as an exchange with -1 does: the user is asked.
std::string SettleBlock(const TAddressReading& address, const TFileBlock& block,
                        TRetryPrompt& prompt, const TSystemContentTypes& contentTypes,
                        const TExchangeTimeouts& timeouts, TConnectionSource& connections);
