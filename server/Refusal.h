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
// A store that is out of reach for the moment (a replicated volume that lost a peer in the middle
// of the call) gets HTTP 503 instead: the client may send the block again, through another
// server or later, and the block rules check it against what is held.
class TStorageFailure : public std::runtime_error {
 public:
  explicit TStorageFailure(const std::string& what, bool outOfReach = false)
      : std::runtime_error(what), OutOfReach(outOfReach) {}
  const bool OutOfReach;
};

// A TStorageFailure for a failed system call: `what` and the errno text; out of reach for the
// errors a network file system gives when it loses a peer (ENOTCONN, and EBADFD for a descriptor
// whose locks it could not keep across the loss) or times out (ETIMEDOUT), and for a process or
// system out of descriptors for the moment (EMFILE, ENFILE): the block goes through once
// connections have closed.
[[noreturn]] void ThrowStorageFailure(const std::string& what);
