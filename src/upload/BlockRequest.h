#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <QString>

#include "PostForm.h"
#include "UploadHost.h"

// Posts one block to `url` until it is settled and returns its reply code: the server's reply
// text, "10" after a 500 reply, or "9" when the user declined to send the block again.
std::string SettleBlock(const QString& url, const QString& path, std::span<const char> block,
                        std::int64_t fileSize, std::int64_t position, TRetryPrompt& prompt,
                        const TExchangeTimeouts& timeouts = {});
