#include "MicrohttpdSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <stdexcept>

#include <microhttpd.h>

#include "ConnectionAcceptor.h"
#include "UploadServer.h"

namespace {

constexpr char Accepted[] = "0";

// Drains the body: the first call of a request only marks it begun; later calls with bytes take
// them all; the last call, with none, answers.
MHD_Result Drain(void*, MHD_Connection* connection, const char*, const char*, const char*,
                 const char*, std::size_t* size, void** context) {
  static int begun = 0;
  if (*context == nullptr) {
    *context = &begun;
    return MHD_YES;
  }
  if (*size > 0) {
    *size = 0;
    return MHD_YES;
  }
  MHD_Response* response = MHD_create_response_from_buffer(
      sizeof Accepted - 1, const_cast<char*>(Accepted), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) {
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

TMicrohttpdSink::TMicrohttpdSink(unsigned threads) {
  const TServerOptions defaults;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Acceptor = std::make_unique<TConnectionAcceptor>(address, ListenBacklog);
  Daemon = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0,
      nullptr, nullptr, &Drain, nullptr, MHD_OPTION_THREAD_POOL_SIZE, threads > 0 ? threads : 1u,
      MHD_OPTION_CONNECTION_LIMIT, defaults.MaxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(defaults.IdleTimeout.count()), MHD_OPTION_END);
  if (Daemon == nullptr) {
    throw std::runtime_error("the libmicrohttpd sink cannot start");
  }
  Port = Acceptor->Port();
  Acceptor->Start([this](int socket, const sockaddr* peer,
                         socklen_t length) { MHD_add_connection(Daemon, socket, peer, length); },
                  [] { return true; });
}

TMicrohttpdSink::~TMicrohttpdSink() {
  Acceptor->Stop();
  MHD_stop_daemon(Daemon);
}

std::string TMicrohttpdSink::Address() const {
  return "http://127.0.0.1:" + std::to_string(Port) + "/";
}
