// The libcurl peer: the client a user would script, set beside the engine in the comparison.
#pragma once

#include <string>

#include "BodySource.h"

// The client a user would script instead of ours: Debian's libcurl posting the same form with the
// same header lines, as HTTP/1.0; on a fresh connection for every request, or reusing the one its
// handle keeps (its connection cache) where the server keeps it. Over https it trusts only the CA
// in `caFile` (PEM), checks the peer's name, speaks TLS 1.2 or 1.3 and resumes the sessions its
// handle keeps, as libcurl does by default.
class TCurlPeer {
 public:
  explicit TCurlPeer(bool reuseConnection = false, std::string caFile = {});
  ~TCurlPeer();
  TCurlPeer(const TCurlPeer&) = delete;
  TCurlPeer& operator=(const TCurlPeer&) = delete;

  // Posts `form` to `address` and returns the reply body; throws std::runtime_error when the
  // transfer fails or the status is not 200.
  std::string Post(const std::string& address, TBodySource& form);

 private:
  void* Handle;
  bool Reuse;
  std::string CaFile;
};
