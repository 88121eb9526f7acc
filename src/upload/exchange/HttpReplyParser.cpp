// The HTTP reply parser: status line, header fields and body framing, read in pieces.
#include "HttpReplyParser.h"

#include <string_view>
#include <utility>

#include <llhttp.h>

namespace {

constexpr int SwitchingProtocolsStatus = 101;
constexpr int NoContentStatus = 204;

// Every 1xx reply but 101 is interim: it is passed over and the final reply follows (RFC 9110,
// 15.2). 101 would end HTTP on this connection, so it counts as a final reply that fails.
bool IsInterim(int status) {
  return status >= 100 && status <= 199 && status != SwitchingProtocolsStatus;
}

// The status line's beginning is kept only as far as the status code can reach.
constexpr std::size_t StatusLineKept = 32;

// The status code as the status line's second field gives it: exactly three digits, the first
// not 0 (RFC 9112, 4). llhttp takes any run of digits ("9", "0200"), so the field is checked here.
// Anything else is not a status code.
int ThreeDigitStatus(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    return BlockProtocol::NoStatus;
  }
  const std::string_view rest = line.substr(space + 1);
  const std::string_view field = rest.substr(0, rest.find_first_of(" \r\n"));
  const auto isDigit = [](char letter) { return letter >= '0' && letter <= '9'; };
  if (field.size() != 3 || !isDigit(field[0]) || !isDigit(field[1]) || !isDigit(field[2]) ||
      field[0] == '0') {
    return BlockProtocol::NoStatus;
  }
  return (field[0] - '0') * 100 + (field[1] - '0') * 10 + (field[2] - '0');
}

// What on_headers_complete returns to tell llhttp that the message has no body.
constexpr int MessageHasNoBody = 1;

}  // namespace

struct THttpReplyParser::TParser {
  explicit TParser(THttpReplyParser& reply) {
    llhttp_settings_init(&Settings);
    Settings.on_message_begin = &TParser::OnMessageBegin;
    Settings.on_status_complete = &TParser::OnStatusComplete;
    Settings.on_headers_complete = &TParser::OnHeadersComplete;
    Settings.on_body = &TParser::OnBody;
    Settings.on_message_complete = &TParser::OnMessageComplete;
    llhttp_init(&Parser, HTTP_RESPONSE, &Settings);
    Parser.data = &reply;
    // Servers put all sorts of bytes into header values; we read none of them, so none may fail
    // the reply.
    llhttp_set_lenient_headers(&Parser, 1);
  }

  [[noreturn]] void ThrowError(llhttp_errno_t error) const {
    const char* reason = llhttp_get_error_reason(&Parser);
    throw THttpReplyError(std::string("unreadable reply: ") + llhttp_errno_name(error) + " " +
                          (reason != nullptr ? reason : ""));
  }

  static THttpReplyParser& ReplyOf(llhttp_t* parser) {
    return *static_cast<THttpReplyParser*>(parser->data);
  }

  // Pausing here lets Feed() see where the status line starts, so it can keep that line.
  static int OnMessageBegin(llhttp_t* parser) {
    THttpReplyParser& reply = ReplyOf(parser);
    reply.StatusLine.clear();
    reply.KeepingStatusLine = true;
    return HPE_PAUSED;
  }

  static int OnStatusComplete(llhttp_t* parser) {
    THttpReplyParser& reply = ReplyOf(parser);
    reply.Status = ThreeDigitStatus(reply.StatusLine);
    return HPE_OK;
  }

  static int OnHeadersComplete(llhttp_t* parser) {
    THttpReplyParser& reply = ReplyOf(parser);
    if (IsInterim(reply.Status)) {
      // An interim reply has no body, whatever its headers say.
      return MessageHasNoBody;
    }
    reply.FinalHeadersComplete = true;
    // A 204 reply has no body whatever its headers say (RFC 9110, 15.3.5).
    return reply.Status == NoContentStatus ? MessageHasNoBody : HPE_OK;
  }

  static int OnBody(llhttp_t* parser, const char* data, std::size_t size) {
    THttpReplyParser& reply = ReplyOf(parser);
    reply.Body.append(data, size);
    reply.BodyBytes += size;
    return HPE_OK;
  }

  static int OnMessageComplete(llhttp_t* parser) {
    THttpReplyParser& reply = ReplyOf(parser);
    if (!reply.FinalHeadersComplete) {
      // An interim reply: Feed() starts the parser afresh for the next status line.
      reply.Parser->InterimEnded = true;
      reply.SawInterim = true;
      return HPE_PAUSED;
    }
    reply.FinalComplete = true;
    // Asked here, while llhttp still holds the reply's flags: it clears them once the message
    // is over.
    reply.KeepAlive = llhttp_should_keep_alive(parser) != 0;
    // Pausing stops the parse here, so whatever follows the final reply is never parsed.
    return HPE_PAUSED;
  }

  // llhttp keeps a pointer to its settings, so they live exactly as long as the parser.
  llhttp_settings_t Settings;
  llhttp_t Parser;
  // Paused at the end of an interim reply.
  bool InterimEnded = false;
};

THttpReplyParser::THttpReplyParser() : Parser(std::make_unique<TParser>(*this)) {}

THttpReplyParser::~THttpReplyParser() = default;

void THttpReplyParser::Feed(const char* data, std::size_t size) {
  const char* const end = data + size;
  const char* next = data;
  if (FinalComplete && size > 0) {
    Surplus = true;
  }
  while (next < end && !FinalComplete) {
    KeepStatusLine(next, end);
    const llhttp_errno_t error = llhttp_execute(&Parser->Parser, next, end - next);
    if (FinalComplete) {
      // Paused at the final reply's end: anything after it is no part of it.
      Surplus = Surplus || (error == HPE_PAUSED && llhttp_get_error_pos(&Parser->Parser) < end);
      return;
    }
    if (error == HPE_OK) {
      return;
    }
    if (error != HPE_PAUSED) {
      Parser->ThrowError(error);
    }
    next = llhttp_get_error_pos(&Parser->Parser);
    if (Parser->InterimEnded) {
      // llhttp carries what an interim reply said (its Content-Length, whether it closes the
      // connection) into the message after it, although an interim reply frames nothing
      // (RFC 9110, 15.2). Reset, the parser reads the final reply as a first message.
      Parser->InterimEnded = false;
      llhttp_reset(&Parser->Parser);
    } else {
      // Paused where a status line begins: go on from there, keeping that line.
      llhttp_resume(&Parser->Parser);
    }
  }
}

void THttpReplyParser::KeepStatusLine(const char* from, const char* end) {
  while (KeepingStatusLine && from < end) {
    if (*from == '\n' || StatusLine.size() == StatusLineKept) {
      KeepingStatusLine = false;
    } else {
      StatusLine += *from++;
    }
  }
}

void THttpReplyParser::FeedEnd() {
  if (FinalComplete) {
    return;
  }
  const llhttp_errno_t error = llhttp_finish(&Parser->Parser);
  if (error != HPE_OK && !FinalComplete) {
    Parser->ThrowError(error);
  }
}

std::string THttpReplyParser::TakeBody() {
  return std::exchange(Body, std::string());
}
