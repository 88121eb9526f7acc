// The storage failure of a failed system call, told apart by its errno.
#include "Refusal.h"

#include <cerrno>
#include <cstring>

void ThrowStorageFailure(const std::string& what) {
  const int error = errno;
  const bool outOfReach = error == ENOTCONN || error == ECONNABORTED || error == EBADFD ||
                          error == ETIMEDOUT || error == EMFILE || error == ENFILE;
  const bool full = error == ENOSPC || error == EDQUOT;
  throw TStorageFailure(what + ": " + std::strerror(error), outOfReach ? TStorageCause::OutOfReach
                                                            : full     ? TStorageCause::Full
                                                                       : TStorageCause::Fault);
}
