// A scriptable TLS server on 127.0.0.1 (OpenSSL in-process) and the suites' private certificates.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"

// The suites' certificates, made once per test process with the openssl command in a temporary
// folder. The first call also points SSL_CERT_FILE at the private root CA, for this process only,
// so the engine trusts it and nothing else: call it before any thread starts.
class TTestCertificates {
 public:
  static const TTestCertificates& Get();

  // The server certificate `name` (a file of MakeTestCertificates.sh without ".pem"): the
  // certificate file and its key.
  std::filesystem::path Certificate(const std::string& name) const;
  std::filesystem::path Key(const std::string& name) const;

 private:
  explicit TTestCertificates(std::filesystem::path folder) : Folder(std::move(folder)) {}
  std::filesystem::path Folder;
};

// What the server does with each connection.
enum class TTlsBehaviour {
  Answer,             // TLS: answers each whole request with Reply, then ends as End says
  Relay,              // TLS: relays the decrypted bytes to a plain server on 127.0.0.1 and back
  CloseInHandshake,   // reads the ClientHello and closes
  SilentInHandshake,  // reads the ClientHello and answers nothing, until the client goes
  PlainHttp,          // no TLS: reads the first bytes and answers Reply in plain text
  Garbage,            // no TLS: reads the first bytes and answers bytes that are no TLS record
};

// How an answering connection goes on after each reply.
enum class TTlsEnd {
  Keep,         // waits for the next request
  CloseNotify,  // sends close_notify and closes
  Cut,          // closes the TCP connection without close_notify
};

// What a kept connection gets a little after each reply, while it idles.
enum class TTlsIdle {
  Nothing,
  Ticket,      // a TLS 1.3 session ticket: no application data
  StrayBytes,  // application data that no request asked for
};

struct TTlsServerSetup {
  TTlsBehaviour Behaviour = TTlsBehaviour::Answer;
  // Certificate and key names of TTestCertificates; "chained-chain" carries its intermediate.
  std::string Certificate = "good";
  std::string Key = "good";
  // 0: TLS 1.2 and 1.3. TLS1_2_VERSION for TLS 1.2 alone, TLS1_1_VERSION for TLS 1.0 and 1.1 alone.
  int MaxVersion = 0;
  std::string Reply = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n0";
  TTlsEnd End = TTlsEnd::Keep;
  TTlsIdle Idle = TTlsIdle::Nothing;
  // For Relay: the plain server's port.
  int RelayPort = 0;
};

// A TLS server on 127.0.0.1 at a free port that plays its setup to every connection, each on a
// thread of its own, and records the decrypted requests and whether each handshake resumed a
// session. Stops and joins every thread when it goes.
class TTlsServer {
 public:
  explicit TTlsServer(TTlsServerSetup setup);
  ~TTlsServer();
  TTlsServer(const TTlsServer&) = delete;
  TTlsServer& operator=(const TTlsServer&) = delete;

  int Port() const { return Listener.Port(); }
  // "https://HOST:PORT" followed by `target`.
  std::string Address(const std::string& target = "/upload",
                      const std::string& host = "localhost") const;

  int ConnectionCount() const { return Connections.load(); }
  int ResumedCount() const { return Resumed.load(); }
  // Connections whose serving has ended, and of those the ones whose client ended its side of TLS
  // with close_notify.
  int EndedCount() const { return Ended.load(); }
  int CloseNotifiedCount() const { return CloseNotified.load(); }
  // Records sent while a connection idled (Idle).
  int IdleRecordCount() const { return IdleRecords.load(); }
  // Each whole request an answering connection read, decrypted, in arrival order.
  std::vector<std::string> Requests() const;

 private:
  struct TContext;

  void AcceptLoop();
  void Serve(int socket);
  void Answer(struct ssl_st* ssl, int socket);
  void Relay(struct ssl_st* ssl, int socket);
  void Record(std::string request);

  const TTlsServerSetup Setup;
  std::unique_ptr<TContext> Context;
  TLoopbackListener Listener;
  std::atomic<bool> Stopping{false};
  std::atomic<int> Connections{0};
  std::atomic<int> Resumed{0};
  std::atomic<int> Ended{0};
  std::atomic<int> CloseNotified{0};
  std::atomic<int> IdleRecords{0};
  mutable std::mutex Guard;
  std::vector<std::string> Received;
  std::vector<int> OpenSockets;
  std::vector<std::thread> Workers;
  std::thread Acceptor;
};
