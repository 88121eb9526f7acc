// The completed file read under its lock, as the server leaves it.
#include "CompletedFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "TempFolder.h"

std::optional<std::string> ReadCompletedFile(const std::filesystem::path& root,
                                             const std::string& name) {
  const int part = open((root / (name + ".part")).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (part != -1) {
    struct flock region {};
    region.l_type = F_RDLCK;
    region.l_whence = SEEK_SET;
    while (fcntl(part, F_OFD_SETLKW, &region) == -1 && errno == EINTR) {
    }
    close(part);  // releases the lock
  }
  return ReadWholeFile(root / name);
}
