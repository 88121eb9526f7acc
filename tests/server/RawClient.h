// A raw HTTP client for the server tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A reply as the tests read it: the status code (-1 when none arrived) and the body.
struct TRawReply {
  int Status = -1;
  std::string Body;
};

// A TCP connection to 127.0.0.1:`port`, or -1 when it is refused. From the local address `from`
// when given (127.0.0.2 and the rest of 127.0.0.0/8 stand for other clients).
int ConnectToLoopback(std::uint16_t port, const char* from = nullptr);

// Sends `request` as it stands to 127.0.0.1:`port` and reads the reply until the server closes
// the connection, at most `bound` in all.
TRawReply SendRaw(std::uint16_t port, std::string_view request,
                  std::chrono::milliseconds bound = std::chrono::seconds(30),
                  const char* from = nullptr);

// Reads the reply on the open `socket` until the server closes the connection, at most `bound`
// in all; an interim "100 Continue" before it is skipped.
TRawReply ReadReply(int socket, std::chrono::milliseconds bound = std::chrono::seconds(30));

// The multipart boundary of the forms PostBlock sends, for tests that build such forms themselves.
inline constexpr std::string_view FormBoundary = "--------122024101010123";

// The block form as the engine lays it out: the five text fields, then the file part whose
// content is `block` followed by CR LF. `block` may differ in length from `length` on purpose.
std::string BlockForm(const std::string& boundary, const std::string& path, std::int64_t size,
                      std::int64_t position, std::int64_t length, std::string_view block);

// A POST of `body` to "/" with the given content type, closing the connection after the reply.
std::string PostRequest(std::string_view body, std::string_view contentType,
                        std::string_view target = "/");

// Posts one block of the file `path` (whole path, as a client sends it) and returns the reply.
TRawReply PostBlock(std::uint16_t port, const std::string& path, std::int64_t size,
                    std::int64_t position, std::string_view block);
