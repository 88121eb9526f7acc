#pragma once

#include <stdexcept>
#include <string>

// A request the server declines: the text says why, goes back to the client as the reply and into
// the log. Anything but "0", so the client counts the block as not taken.
class TRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The root's storage failed (disk full, I/O error): the client gets HTTP 500, the log the cause.
class TStorageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A TStorageFailure for a failed system call: `what` and the errno text.
[[noreturn]] void ThrowStorageFailure(const std::string& what);
