// The bare-socket peer: the floor the engine's block request is measured against.
#pragma once

#include <string>
#include <string_view>

#include "Samples.h"

// The floor: a plain blocking socket that connects, writes a request made beforehand (its header
// block in one write, then the body in pieces of 32768 bytes, as the engine writes them), reads
// the reply up to its Content-Length and closes, or keeps the socket for the next request. No form,
// no parsing, no deadlines.
class TBareSocketPeer {
 public:
  // `address` is "http://A.B.C.D:PORT/..."; `request` the header block, `headerLength` long,
  // followed by the body.
  TBareSocketPeer(const std::string& address, std::string request, std::size_t headerLength);

  // Sends the request on a new connection; returns the reply's body. Throws std::runtime_error.
  std::string Post() const;
  // The two halves of Post: a connected socket, and the exchange on it, which closes it.
  int Connect() const;
  std::string Exchange(int socket) const;
  // The exchange on a socket that stays open for the next one, as a server that keeps
  // connections allows; it closes the socket only when it throws.
  std::string ExchangeKept(int socket) const;

 private:
  std::string Host;
  int Port = 0;
  std::string Request;
  std::size_t HeaderLength;
};

// The link's round trip as a handshake sees it: `count` TCP connects to `address`, each timed
// and closed at once.
TSamples TimedConnects(const std::string& address, int count);
