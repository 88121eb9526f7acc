#include "HttpReply.h"

#include <utility>

#include <llhttp.h>

namespace {

constexpr int ContinueStatus = 100;
constexpr int NoContentStatus = 204;

// What on_headers_complete returns to tell llhttp that the message has no body.
constexpr int MessageHasNoBody = 1;

}  // namespace

struct THttpReply::TParser {
  explicit TParser(THttpReply& reply) {
    llhttp_settings_init(&Settings);
    Settings.on_status_complete = &TParser::OnStatusComplete;
    Settings.on_headers_complete = &TParser::OnHeadersComplete;
    Settings.on_body = &TParser::OnBody;
    Settings.on_message_complete = &TParser::OnMessageComplete;
    llhttp_init(&Parser, HTTP_RESPONSE, &Settings);
    Parser.data = &reply;
    // Servers put all sorts of bytes into header values; we read none of them, so none may fail
    // the reply.
    llhttp_set_lenient_headers(&Parser, 1);
    // Without this an HTTP/1.0 "100 Continue" would end the parse, and the final reply after it
    // would be dropped unread.
    llhttp_set_lenient_keep_alive(&Parser, 1);
  }

  [[noreturn]] void ThrowError(llhttp_errno_t error) const {
    const char* reason = llhttp_get_error_reason(&Parser);
    throw THttpReplyError(std::string("unreadable reply: ") + llhttp_errno_name(error) + " " +
                          (reason != nullptr ? reason : ""));
  }

  static THttpReply& ReplyOf(llhttp_t* parser) { return *static_cast<THttpReply*>(parser->data); }

  static int OnStatusComplete(llhttp_t* parser) {
    ReplyOf(parser).Status = llhttp_get_status_code(parser);
    return HPE_OK;
  }

  static int OnHeadersComplete(llhttp_t* parser) {
    THttpReply& reply = ReplyOf(parser);
    if (reply.Status == ContinueStatus) {
      return HPE_OK;
    }
    reply.FinalHeadersComplete = true;
    // A 204 reply has no body whatever its headers say (RFC 9110, 15.3.5).
    return reply.Status == NoContentStatus ? MessageHasNoBody : HPE_OK;
  }

  static int OnBody(llhttp_t* parser, const char* data, std::size_t size) {
    THttpReply& reply = ReplyOf(parser);
    reply.Body.append(data, size);
    reply.BodyBytes += size;
    return HPE_OK;
  }

  static int OnMessageComplete(llhttp_t* parser) {
    THttpReply& reply = ReplyOf(parser);
    if (!reply.FinalHeadersComplete) {
      return HPE_OK;  // an interim reply: the next status line follows
    }
    reply.FinalComplete = true;
    // Pausing stops the parse here, so whatever follows the final reply is never parsed.
    return HPE_PAUSED;
  }

  // llhttp keeps a pointer to its settings, so they live exactly as long as the parser.
  llhttp_settings_t Settings;
  llhttp_t Parser;
};

THttpReply::THttpReply() : Parser(std::make_unique<TParser>(*this)) {}

THttpReply::~THttpReply() = default;

void THttpReply::Feed(const char* data, std::size_t size) {
  if (FinalComplete || size == 0) {
    return;
  }
  const llhttp_errno_t error = llhttp_execute(&Parser->Parser, data, size);
  if (error == HPE_OK || FinalComplete) {
    return;
  }
  Parser->ThrowError(error);
}

void THttpReply::FeedEnd() {
  if (FinalComplete) {
    return;
  }
  const llhttp_errno_t error = llhttp_finish(&Parser->Parser);
  if (error != HPE_OK && !FinalComplete) {
    Parser->ThrowError(error);
  }
}

std::string THttpReply::TakeBody() {
  return std::exchange(Body, std::string());
}
