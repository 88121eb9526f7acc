// The block upload protocol's words and limits, shared by the client and the server.
#pragma once

#include <cstdint>
#include <string_view>

// The block upload protocol as both sides speak it: the client's form and the reference server
// read their field names, the block limit and the reply codes from here. Qt-free on purpose, so
// the server needs nothing of the client's stack.
namespace BlockProtocol {

// The largest number of file bytes that one request carries.
inline constexpr std::int64_t BlockSize = 102400;

// The form's field names, in the order the parts are sent. "FileData" names two parts: first a
// text field holding `filename="..."`, then the file part carrying the block's bytes.
inline constexpr std::string_view CommandField = "Command";
inline constexpr std::string_view SizeField = "Size";
inline constexpr std::string_view PositionField = "Position";
inline constexpr std::string_view BlockField = "Block";
inline constexpr std::string_view FileDataField = "FileData";

// The only value the "Command" field takes.
inline constexpr std::string_view UploadCommand = "Upload";

// Reply codes. Only Accepted lets an upload go on. The client makes the other two itself: after an
// HTTP 500 reply, and when the user declines to send a failed block again.
inline constexpr std::string_view AcceptedCode = "0";
inline constexpr std::string_view DeclinedCode = "9";
inline constexpr std::string_view ServerErrorCode = "10";

// The HTTP status that settles a block as ServerErrorCode without asking the user.
inline constexpr int ServerErrorStatus = 500;

// The status code an exchange reports when it read no status line.
inline constexpr int NoStatus = -1;

}  // namespace BlockProtocol
