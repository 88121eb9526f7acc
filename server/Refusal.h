// Refusals and storage failures: why a block request is refused, and the store's failures.
#pragma once

#include <stdexcept>
#include <string>

// What a refusal is about, for the metrics: the form (fields, file part), the file's name or
// path, the block's numbers, a gap, a "Size" other than the upload's, bytes other than those held,
// an upload started afresh in between (or another upload's name), a name taken by no plain file.
enum class TRefusalReason { Form, Name, Numbers, Gap, Size, Differs, StartedAfresh, NotPlainFile };

// A request the server declines: the text says why, goes back to the client as the reply and into
// the log. Anything but "0", so the client counts the block as not taken.
class TRefusal : public std::runtime_error {
 public:
  TRefusal(TRefusalReason reason, const std::string& what)
      : std::runtime_error(what), Reason(reason) {}
  const TRefusalReason Reason;
};

// Why the root's storage failed, which decides the reply: a fault (an I/O error, a refused
// permission) gets HTTP 500, which ends the upload. A store out of reach for the moment (a
// replicated volume that lost a peer in the middle of the call) and a full store (a disk or a
// quota) get HTTP 503 with the reason: the client asks, and the user may send the block again,
// through another server, later or once space is freed; the block rules check it against what is
// held.
enum class TStorageCause { Fault, OutOfReach, Full };

// The root's storage failed: the client gets the reply its cause calls for, the log the cause.
class TStorageFailure : public std::runtime_error {
 public:
  explicit TStorageFailure(const std::string& what, TStorageCause cause = TStorageCause::Fault,
                           int error = 0)
      : std::runtime_error(what), Cause(cause), Error(error) {}
  const TStorageCause Cause;
  const int Error;  // the failed call's errno; 0 for a failure of no call
};

// A TStorageFailure for a failed system call: `what` and the errno text. Out of reach for the
// errors a network file system gives when it loses a peer (ENOTCONN, and EBADFD for a descriptor
// whose locks it could not keep across the loss) or times out (ETIMEDOUT), that a FUSE mount
// gives the calls under way when its client process dies (ECONNABORTED), for a name or handle
// that another client of the volume changed under the call, or whose copies disagree until the
// volume has healed (ESTALE, which no local disk gives), and for a process or system out of
// descriptors for the moment (EMFILE, ENFILE): the block goes through once connections have
// closed. Full for ENOSPC and EDQUOT.
[[noreturn]] void ThrowStorageFailure(const std::string& what);

// The cause of `failure` on a store that lies on a network file system (a FUSE, NFS or SMB
// mount, StoreOnNetwork): there an I/O error (EIO: a replicated volume that finds no copy it may
// read while a peer is lost or its copies are being healed) and a read-only store (EROFS: a
// volume below its quorum of copies, as older GlusterFS answers) are out of reach for the moment
// too. On a local disk both stay faults: the disk itself failed.
TStorageCause CauseOnStore(const TStorageFailure& failure, bool storeOnNetwork);

// Whether the folder `descriptor` lies on a network file system, by its file system's type.
bool StoreOnNetwork(int descriptor);
