#pragma once

#include <string>

#include <QString>

#include "ExchangeTimeouts.h"
#include "FileBlock.h"
#include "UploadHost.h"

class TConnectionSource;
class TSystemContentTypes;

// Posts `block` to `url` until it is settled and returns its reply code: the server's reply text,
// "10" after a 500 reply, or "9" when the user declined to send the block again. `contentTypes`
// is asked afresh for every attempt's file part.
std::string SettleBlock(const QString& url, const TFileBlock& block, TRetryPrompt& prompt,
                        const TSystemContentTypes& contentTypes,
                        const TExchangeTimeouts& timeouts = {});
// The same with each attempt's connection from `connections`.
std::string SettleBlock(const QString& url, const TFileBlock& block, TRetryPrompt& prompt,
                        const TSystemContentTypes& contentTypes, const TExchangeTimeouts& timeouts,
                        TConnectionSource& connections);
