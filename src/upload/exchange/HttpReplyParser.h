// The HTTP reply parser and its error.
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
// Interim replies (every 1xx but 101) are passed over, bodiless; everything about the body concerns
// the final reply. A status code that is not exactly three digits reads as -1.
// Lines may end with a bare LF. Bytes after the final reply has ended are ignored.
class THttpReplyParser {
 public:
  THttpReplyParser();
  ~THttpReplyParser();
  THttpReplyParser(const THttpReplyParser&) = delete;
  THttpReplyParser& operator=(const THttpReplyParser&) = delete;

  // Parses the next bytes received. Throws THttpReplyError when they are not a reply.
  void Feed(const char* data, std::size_t size);
  // The peer has closed: a body that runs to the close ends here. Throws THttpReplyError when the
  // close cuts the reply short in a way the parser can tell.
  void FeedEnd();

  // The code of the last complete status line, interim replies included; -1 before the first, and
  // for a line whose code is not three digits.
  int StatusCode() const { return Status; }
  // The final reply's header block has been read.
  bool HeadersComplete() const { return FinalHeadersComplete; }
  // The final reply has ended, body included.
  bool Complete() const { return FinalComplete; }
  // How many body bytes of the final reply have arrived so far.
  std::uint64_t BodyLength() const { return BodyBytes; }
  // Hands over the body bytes that arrived since the last call.
  std::string TakeBody();
  // The final reply has ended and leaves its connection fit for another request by HTTP's rules
  // (RFC 9112, 9.3): HTTP/1.1 without "Connection: close", or HTTP/1.0 with "Connection:
  // keep-alive", its body framed by Content-Length or chunks (or absent by its status), no interim
  // reply before it and no byte after it.
  bool KeepsConnection() const { return FinalComplete && KeepAlive && !SawInterim && !Surplus; }

 private:
  // The llhttp parser and its callbacks; kept out of this header so that users need no llhttp.
  struct TParser;
  friend struct TParser;

  // Adds the bytes of the current status line found in [from, end) to StatusLine.
  void KeepStatusLine(const char* from, const char* end);

  std::unique_ptr<TParser> Parser;
  std::string StatusLine;  // the beginning of the last status line, without its line end
  bool KeepingStatusLine = false;
  int Status = BlockProtocol::NoStatus;
  bool FinalHeadersComplete = false;
  bool FinalComplete = false;
  bool KeepAlive = false;   // llhttp's word on the final reply, taken when it ended
  bool SawInterim = false;  // an interim reply came first
  bool Surplus = false;     // bytes arrived after the final reply
  std::uint64_t BodyBytes = 0;
  std::string Body;
};
