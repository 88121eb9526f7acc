#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "BlockProtocol.h"

// A reply that cannot be read: its bytes break HTTP's framing.
class THttpReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one HTTP/1.0 or HTTP/1.1 reply from the bytes fed to it, as they arrive, with llhttp.
// Interim 100 replies are passed over; everything about the body concerns the final reply.
// Lines may end with a bare LF. Bytes after the final reply has ended are ignored.
class THttpReply {
 public:
  THttpReply();
  ~THttpReply();
  THttpReply(const THttpReply&) = delete;
  THttpReply& operator=(const THttpReply&) = delete;

  // Parses the next bytes received. Throws THttpReplyError when they are not a reply.
  void Feed(const char* data, std::size_t size);
  // The peer has closed: a body that runs to the close ends here. Throws THttpReplyError when the
  // close cuts the reply short in a way the parser can tell.
  void FeedEnd();

  // The code of the last complete status line, interim replies included; -1 before the first.
  int StatusCode() const { return Status; }
  // The final reply's header block has been read.
  bool HeadersComplete() const { return FinalHeadersComplete; }
  // The final reply has ended, body included.
  bool Complete() const { return FinalComplete; }
  // How many body bytes of the final reply have arrived so far.
  std::uint64_t BodyLength() const { return BodyBytes; }
  // Hands over the body bytes that arrived since the last call.
  std::string TakeBody();

 private:
  // The llhttp parser and its callbacks; kept out of this header so that users need no llhttp.
  struct TParser;
  friend struct TParser;

  std::unique_ptr<TParser> Parser;
  int Status = BlockProtocol::NoStatus;
  bool FinalHeadersComplete = false;
  bool FinalComplete = false;
  std::uint64_t BodyBytes = 0;
  std::string Body;
};
