// The suites' short ways to the exchange and the block request.
#pragma once

#include <string>
#include <string_view>

#include "BlockRequest.h"
#include "BodySource.h"
#include "ConnectionSource.h"
#include "ExchangeTimeouts.h"
#include "PostForm.h"
#include "UploadAddress.h"

// The exchange and the block request addressed as a user types the address (UTF-8), each on
// fresh connections unless given a source: the suites' short ways to the engine's entries, which
// take the address as the window hands it over and a connection source.

// `typed` as a window hands it to the engine: its backslashes turned into "/". In UTF-8 no byte
// of a multi-byte character is a backslash, so bytes can be replaced alone.
inline std::string WindowAddress(std::string_view typed) {
  std::string address(typed);
  for (char& letter : address) {
    if (letter == '\\') {
      letter = '/';
    }
  }
  return address;
}

// PostForm to where the typed `address` leads. An address that cannot be read fails with -1
// before any connection is made.
inline std::string PostForm(std::string_view address, TBodySource& form,
                            const TExchangeTimeouts& timeouts = {}) {
  return PostForm(ReadUploadAddress(WindowAddress(address)), form, timeouts);
}
inline std::string PostForm(std::string_view address, TBodySource& form,
                            const TExchangeTimeouts& timeouts, TConnectionSource& connections) {
  return PostForm(ReadUploadAddress(WindowAddress(address)), form, timeouts, connections);
}

// SettleBlock with every attempt on a fresh connection.
inline std::string SettleBlock(std::string_view address, const TFileBlock& block,
                               TRetryPrompt& prompt, const TSystemContentTypes& contentTypes,
                               const TExchangeTimeouts& timeouts = {}) {
  TFreshConnections connections;
  return SettleBlock(TAddressReading(WindowAddress(address)), block, prompt, contentTypes, timeouts,
                     connections);
}
