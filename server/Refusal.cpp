// The storage failure of a failed system call, told apart by its errno and, for some, by the
// file system the store lies on.
#include "Refusal.h"

#include <cerrno>
#include <cstring>

#include <sys/vfs.h>

namespace {

// The file system types (statfs's f_type) of network file systems: FUSE (a GlusterFS client
// among others), NFS, SMB (cifs and smb2) and CephFS.
constexpr long FuseMagic = 0x65735546;
constexpr long NfsMagic = 0x6969;
constexpr long CifsMagic = 0xff534d42;
constexpr long Smb2Magic = 0xfe534d42;
constexpr long CephMagic = 0x00c36400;

}  // namespace

void ThrowStorageFailure(const std::string& what) {
  const int error = errno;
  const bool outOfReach = error == ENOTCONN || error == ECONNABORTED || error == EBADFD ||
                          error == ETIMEDOUT || error == ESTALE || error == EMFILE ||
                          error == ENFILE;
  const bool full = error == ENOSPC || error == EDQUOT;
  throw TStorageFailure(what + ": " + std::strerror(error),
                        outOfReach ? TStorageCause::OutOfReach
                        : full     ? TStorageCause::Full
                                   : TStorageCause::Fault,
                        error);
}

TStorageCause CauseOnStore(const TStorageFailure& failure, bool storeOnNetwork) {
  if (storeOnNetwork && failure.Cause == TStorageCause::Fault &&
      (failure.Error == EIO || failure.Error == EROFS)) {
    return TStorageCause::OutOfReach;
  }
  return failure.Cause;
}

bool StoreOnNetwork(int descriptor) {
  struct statfs system {};
  if (fstatfs(descriptor, &system) == -1) {
    return false;
  }
  const long type = static_cast<long>(system.f_type);
  return type == FuseMagic || type == NfsMagic || type == CifsMagic || type == Smb2Magic ||
         type == CephMagic;
}
