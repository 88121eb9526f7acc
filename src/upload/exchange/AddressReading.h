// The upload address read once for all of a worker's exchanges.
#pragma once

#include <optional>
#include <string_view>

#include "ExchangeFailure.h"
#include "UploadAddress.h"

// The upload address read once for all the exchanges of a worker: its parts, or, for an address
// that no connection can be made for, the failure with -1 that every exchange to it meets, as
// reading it afresh for each would.
class TAddressReading {
 public:
  // `address` as ReadUploadAddress takes it. Never throws TExchangeFailure itself.
  explicit TAddressReading(std::string_view address) {
    try {
      Address = ReadUploadAddress(address);
    } catch (const TExchangeFailure& failure) {
      Failure = failure;
    }
  }

  // The parts; throws the reading's TExchangeFailure for an address that cannot be used.
  const TUploadAddress& Parts() const {
    if (!Address) {
      throw *Failure;
    }
    return *Address;
  }

 private:
  std::optional<TUploadAddress> Address;
  std::optional<TExchangeFailure> Failure;
};
