// The form server: requests parsed by cpp-httplib and answered as the script says.
#include "FormServer.h"

#include <chrono>
#include <stdexcept>

#include "HeldReply.h"

std::string TReceivedRequest::Field(const std::string& name) const {
  for (const TReceivedPart& part : Parts) {
    if (part.Name == name && part.FileName.empty()) {
      return part.Content;
    }
  }
  return {};
}

// The pointer refers into Parts, so it lasts only as long as this request and its part list.
const TReceivedPart* TReceivedRequest::FilePart() const {
  for (const TReceivedPart& part : Parts) {
    if (!part.FileName.empty()) {
      return &part;
    }
  }
  return nullptr;
}

TFormServer::TFormServer(TScript script, int port) : Script(std::move(script)) {
  Server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Record(request, response);
  });
  Bind(port);
  Listener = std::thread([this] { Server.listen_after_bind(); });
  WaitUntilListening();
}

void TFormServer::Record(const httplib::Request& request, httplib::Response& response) {
  TReceivedRequest received;
  received.Method = request.method;
  received.Target = request.target;
  for (const auto& [name, value] : request.headers) {
    received.Headers.emplace(name, value);
  }
  for (const auto& [name, part] : request.files) {
    received.Parts.push_back({part.name, part.filename, part.content_type, part.content});
  }
  int index = 0;
  {
    // Index and append share one lock, so concurrent requests get distinct indexes in recorded
    // order. The script runs after the release, so one that blocks does not hold up Requests or
    // RequestCount.
    std::lock_guard lock(Guard);
    index = static_cast<int>(Received.size());
    Received.push_back(received);
  }
  const TScriptedReply reply = Script ? Script(received, index) : TScriptedReply{};
  response.status = reply.Status;
  response.set_content(reply.Body, "text/html");
}

void TFormServer::Bind(int port) {
  if (port == 0) {
    BoundPort = Server.bind_to_any_port("127.0.0.1");
  } else if (Server.bind_to_port("127.0.0.1", port)) {
    BoundPort = port;
  }
  if (BoundPort <= 0) {
    throw std::runtime_error("form server: cannot bind 127.0.0.1");
  }
}

void TFormServer::WaitUntilListening() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Server.is_running()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      // A throwing constructor skips the destructor, and destroying a joinable std::thread ends
      // the process, so the thread is joined first.
      Server.stop();
      Listener.join();
      throw std::runtime_error("form server: did not start listening");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TFormServer::~TFormServer() {
  Server.stop();
  Listener.join();
}

std::string TFormServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(BoundPort) + path;
}

std::vector<TReceivedRequest> TFormServer::Requests() const {
  std::lock_guard lock(Guard);
  return Received;
}

std::size_t TFormServer::RequestCount() const {
  std::lock_guard lock(Guard);
  return Received.size();
}

TFormServer::TScript HeldThenReplies(THeldReply& held, std::vector<std::string> replies) {
  // The script keeps a reference to held, which must outlive its last call. With two replies,
  // indexes 0 and 1 take them and index 2 onward gets "0".
  return [&held, replies = std::move(replies)](const TReceivedRequest&, int index) {
    held.HoldIfDue(index);
    const auto at = static_cast<std::size_t>(index);
    return TScriptedReply{200, at < replies.size() ? replies[at] : "0"};
  };
}
