// The Schannel TLS session over a plain Winsock socket, against the TLS peers on 127.0.0.1 that
// scripts/test-windows.sh starts outside wine (TlsPeer.py), with the run's CA in the prefix's
// root store; their ports come in UPLOAD_TEST_TLS_PORTS as NAME=PORT pairs.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TlsSession.h"

namespace {

// The peer hung up before the handshake ended.
class THungUp : public std::runtime_error {
 public:
  THungUp() : std::runtime_error("the peer closed the connection in the handshake") {}
};

// Winsock for the whole suite.
class TWinsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
const auto* const Winsock = ::testing::AddGlobalTestEnvironment(new TWinsock);

std::uint16_t PeerPort(const std::string& name) {
  const char* ports = std::getenv("UPLOAD_TEST_TLS_PORTS");
  std::istringstream pairs(ports ? ports : "");
  std::string pair;
  while (pairs >> pair) {
    if (pair.rfind(name + "=", 0) == 0) {
      return static_cast<std::uint16_t>(std::stoi(pair.substr(name.size() + 1)));
    }
  }
  throw std::runtime_error("UPLOAD_TEST_TLS_PORTS names no peer " + name);
}

// A TCP connection to 127.0.0.1 carrying one TLS session, driven the way the engine's connection
// drives it: what the session has to send goes out, what arrives goes in.
class TTlsConnection {
 public:
  TTlsConnection(TTlsClient& client, std::uint16_t port, const std::string& host) {
    Socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (Socket == INVALID_SOCKET) {
      throw std::runtime_error("no socket");
    }
    // A peer that stalls fails the check instead of hanging it.
    const DWORD timeout = 10000;
    setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the peer");
    }
    Session = client.NewSession(host, port);
    Flush();
    while (!Session->Established()) {
      if (!ReadSome()) {
        throw THungUp();
      }
      Flush();
    }
  }
  ~TTlsConnection() { closesocket(Socket); }

  // Sends `head` and `body` as two pieces, then reads until the peer closes: the reply's bytes.
  std::string Exchange(const std::string& head, const std::string& body) {
    const std::span<const char> pieces[] = {{head.data(), head.size()}, {body.data(), body.size()}};
    Session->Send(pieces);
    Flush();
    std::string reply;
    while (!Session->PeerClosed() && ReadSome()) {
      Flush();
      Session->TakeReceived(reply);
    }
    Session->TakeReceived(reply);
    return reply;
  }

  bool PeerClosed() const { return Session->PeerClosed(); }

  // Ends the session with close_notify.
  void Close() {
    Session->Close();
    Flush();
  }

 private:
  void Flush() {
    std::string records;
    Session->TakeRecords(records);
    std::size_t sent = 0;
    while (sent < records.size()) {
      const int count =
          send(Socket, records.data() + sent, static_cast<int>(records.size() - sent), 0);
      if (count <= 0) {
        throw std::runtime_error("cannot send to the peer");
      }
      sent += static_cast<std::size_t>(count);
    }
  }

  // Feeds the session what one read gives; false at the end of the stream.
  bool ReadSome() {
    char buffer[16384];
    const int count = recv(Socket, buffer, sizeof buffer, 0);
    if (count < 0) {
      throw std::runtime_error("reading from the peer failed or timed out");
    }
    if (count == 0) {
      return false;
    }
    Session->Receive(std::string_view(buffer, static_cast<std::size_t>(count)));
    return true;
  }

  SOCKET Socket = INVALID_SOCKET;
  std::unique_ptr<TTlsSession> Session;
};

// A body of every byte value, longer than six TLS records.
std::string LongBody() {
  std::string body;
  for (int index = 0; index < 100000; ++index) {
    body += static_cast<char>(index * 13 % 256);
  }
  return body;
}

std::string PostHead(const std::string& path, std::size_t length) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: upload.test\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The peer's reply to a POST of `body`: its status line, what the peer saw and the body echoed.
struct TReply {
  std::string StatusLine;
  std::string Seen;
  std::string Body;
};

TReply ReadReply(const std::string& reply) {
  TReply parts;
  const std::size_t lineEnd = reply.find("\r\n");
  const std::size_t headEnd = reply.find("\r\n\r\n");
  if (lineEnd == std::string::npos || headEnd == std::string::npos) {
    return parts;
  }
  parts.StatusLine = reply.substr(0, lineEnd);
  const std::size_t seenEnd = reply.find('\n', headEnd + 4);
  if (seenEnd != std::string::npos) {
    parts.Seen = reply.substr(headEnd + 4, seenEnd - headEnd - 4);
    parts.Body = reply.substr(seenEnd + 1);
  }
  return parts;
}

struct TTrustedCase {
  const char* Peer;
  const char* Host;
  // What the peer reports seeing: the SNI, resumption and the protocol version.
  const char* Seen;
};

TEST(WindowsTlsTest, TrustedPeersAnswerARequestAndCloseWithCloseNotify) {
  const TTrustedCase cases[] = {
      // Schannel offers TLS 1.3 where the system has it; 1.2 is the least it takes.
      {"trusted", "upload.test", "sni=upload.test reused=no version=TLSv1."},
      {"tls12", "upload.test", "sni=upload.test reused=no version=TLSv1.2"},
      // An IP literal goes without SNI and matches the certificate's IP address.
      {"trusted", "127.0.0.1", "sni=- reused=no version=TLSv1."},
      // The server sends its intermediate; the chain goes on to the trusted root.
      {"chained", "upload.test", "sni=upload.test reused=no version=TLSv1."},
  };
  const std::string body = LongBody();
  for (const TTrustedCase& trusted : cases) {
    SCOPED_TRACE(std::string(trusted.Peer) + " as " + trusted.Host);
    const auto client = NewTlsClient();
    try {
      TTlsConnection connection(*client, PeerPort(trusted.Peer), trusted.Host);
      const TReply reply = ReadReply(connection.Exchange(PostHead("/echo", body.size()), body));
      std::printf("%s as %s: %s\n", trusted.Peer, trusted.Host, reply.Seen.c_str());
      EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
      EXPECT_EQ(reply.Seen.rfind(trusted.Seen, 0), 0u) << reply.Seen;
      EXPECT_TRUE(reply.Body == body) << reply.Body.size() << " bytes came back";
      EXPECT_TRUE(connection.PeerClosed());
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
    }
  }
}

TEST(WindowsTlsTest, AnEndWithoutCloseNotifyIsNoPeerClose) {
  const auto client = NewTlsClient();
  TTlsConnection connection(*client, PeerPort("trusted"), "upload.test");
  const TReply reply = ReadReply(connection.Exchange(PostHead("/truncate", 5), "block"));
  EXPECT_EQ(reply.StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.Body, "block");
  EXPECT_FALSE(connection.PeerClosed());
}

// The number after "closes=" in what the peer saw.
int ClosesSeen(const TReply& reply) {
  const std::size_t at = reply.Seen.find("closes=");
  return at == std::string::npos ? -1 : std::atoi(reply.Seen.c_str() + at + 7);
}

// A session closed after the peer's close_notify answers it with its own, which the peer counts.
TEST(WindowsTlsTest, AClosedSessionAnswersCloseNotify) {
  const auto client = NewTlsClient();
  int before = -1;
  {
    TTlsConnection connection(*client, PeerPort("tls12"), "upload.test");
    before = ClosesSeen(ReadReply(connection.Exchange(PostHead("/echo", 1), "x")));
    ASSERT_TRUE(connection.PeerClosed());
    connection.Close();
  }
  TTlsConnection next(*client, PeerPort("tls12"), "upload.test");
  const TReply reply = ReadReply(next.Exchange(PostHead("/echo", 1), "x"));
  ASSERT_GE(before, 0) << reply.Seen;
  EXPECT_EQ(ClosesSeen(reply), before + 1) << reply.Seen;
}

// Wine's Schannel, on GnuTLS, resumes no session: there the rounds only have to succeed.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(WindowsTlsTest, TheNextSessionOfAClientToTheSameHostResumes) {
  const bool resumes = !UnderWine();
  if (!resumes) {
    std::printf("wine's Schannel resumes no session: only the rounds are checked\n");
  }
  for (const char* peer : {"trusted", "tls12"}) {
    SCOPED_TRACE(peer);
    const auto client = NewTlsClient();
    std::vector<std::string> seen;
    for (int round = 0; round < 3; ++round) {
      TTlsConnection connection(*client, PeerPort(peer), "upload.test");
      const TReply reply = ReadReply(connection.Exchange(PostHead("/echo", 1), "x"));
      EXPECT_EQ(reply.Body, "x");
      seen.push_back(reply.Seen);
    }
    EXPECT_NE(seen[0].find("reused=no"), std::string::npos) << seen[0];
    if (resumes) {
      EXPECT_NE(seen[1].find("reused=yes"), std::string::npos) << seen[1];
      EXPECT_NE(seen[2].find("reused=yes"), std::string::npos) << seen[2];
    }
  }
}

struct TRefusedCase {
  const char* Peer;
  const char* Host;
  // A piece of the refusal's message; empty for a peer that only hangs up.
  const char* Reason;
};

TEST(WindowsTlsTest, RefusedPeersFailTheHandshake) {
  const TRefusedCase cases[] = {
      {"self-signed", "upload.test", "certificate"},
      {"unknown-ca", "upload.test", "certificate"},
      {"trusted", "other.test", "issued for another host"},
      {"expired", "upload.test", "expired"},
      {"dns-only", "127.0.0.1", "issued for another host"},
      {"legacy", "upload.test", "handshake"},
      {"plain-http", "upload.test", "does not speak TLS"},
      {"hangup", "upload.test", ""},
  };
  for (const TRefusedCase& refused : cases) {
    SCOPED_TRACE(std::string(refused.Peer) + " as " + refused.Host);
    const std::uint16_t port = PeerPort(refused.Peer);
    if (port == 0) {
      std::printf("the host's OpenSSL cannot offer the old protocols: no %s peer\n", refused.Peer);
      continue;
    }
    const auto client = NewTlsClient();
    try {
      TTlsConnection connection(*client, port, refused.Host);
      ADD_FAILURE() << "the handshake passed";
    } catch (const TTlsFailure& failure) {
      EXPECT_NE(std::string(refused.Reason), "") << failure.what();
      EXPECT_NE(std::string(failure.what()).find(refused.Reason), std::string::npos)
          << failure.what();
    } catch (const THungUp&) {
      EXPECT_EQ(std::string(refused.Reason), "");
    }
  }
}

}  // namespace
