// A test server that reads each multipart form with an independent parser.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

class THeldReply;

// One part of a received multipart form, as an independent parser (cpp-httplib) read it.
struct TReceivedPart {
  std::string Name;
  std::string FileName;
  std::string ContentType;
  std::string Content;
};

// One request as the form server received it.
struct TReceivedRequest {
  std::string Method;
  std::string Target;
  std::multimap<std::string, std::string> Headers;
  // Grouped by name, in arrival order within a name. The raw body is not kept: cpp-httplib parses
  // a multipart body straight into its parts (TScriptedServer records raw bytes).
  std::vector<TReceivedPart> Parts;

  // The content of the first part named `name` that has no file name (a text field); "" if none.
  std::string Field(const std::string& name) const;
  // The first part that carries a file name, or nullptr.
  const TReceivedPart* FilePart() const;
};

struct TScriptedReply {
  int Status = 200;
  std::string Body = "0";
};

// A real HTTP server on 127.0.0.1 that parses each POST as multipart/form-data, records it and
// answers with what the script returns for it. The script runs on the server's thread.
class TFormServer {
 public:
  using TScript = std::function<TScriptedReply(const TReceivedRequest& request, int index)>;

  // Listens on `port`, or on any free port when it is 0; throws when it cannot bind or has not
  // started listening within 10 s.
  explicit TFormServer(TScript script = {}, int port = 0);
  ~TFormServer();
  TFormServer(const TFormServer&) = delete;
  TFormServer& operator=(const TFormServer&) = delete;

  int Port() const { return BoundPort; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(const std::string& path = "/upload") const;

  std::vector<TReceivedRequest> Requests() const;
  std::size_t RequestCount() const;

 private:
  void Record(const httplib::Request& request, httplib::Response& response);
  void Bind(int port);
  void WaitUntilListening();

  TScript Script;
  httplib::Server Server;
  std::thread Listener;
  int BoundPort = 0;
  mutable std::mutex Guard;
  std::vector<TReceivedRequest> Received;
};

// A script that first lets `held` hold its request, then answers request i with replies[i], and
// "0" beyond them. `held` must outlive the server.
TFormServer::TScript HeldThenReplies(THeldReply& held, std::vector<std::string> replies = {});
