// The health listener: its daemon, started on one thread and stopped with its connections.
#include "HealthListener.h"

#include <stdexcept>
#include <string>

#include "TlsCredentials.h"

namespace {

// Tells the holder of the pairs of each TLS connection's session, which its handshake asks for.
void SessionChanged(void* certificates, MHD_Connection* connection, void**,
                    MHD_ConnectionNotificationCode code) {
  static_cast<TCertificateHolder*>(certificates)->ConnectionChanged(connection, code);
}

}  // namespace

THealthListener::THealthListener(const sockaddr_in& address, MHD_AccessHandlerCallback handler,
                                 void* state, MHD_LogCallback log,
                                 TCertificateHolder* certificates) {
  // poll, as the main daemon, and the listening socket kept by the daemon itself: one thread
  // accepts and answers.
  const unsigned flags =
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | (certificates ? MHD_USE_TLS : 0);
  Daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, handler, state, MHD_OPTION_EXTERNAL_LOGGER, log, state,
      MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_CONNECTION_LIMIT, MaxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds,
      // Without TLS the list ends before these, and the daemon serves plain http.
      certificates ? MHD_OPTION_NOTIFY_CONNECTION : MHD_OPTION_END, &SessionChanged, certificates,
      MHD_OPTION_HTTPS_CERT_CALLBACK, &TCertificateHolder::Select, MHD_OPTION_HTTPS_PRIORITIES,
      TlsPriorities, MHD_OPTION_END);
  if (Daemon == nullptr) {
    throw std::runtime_error("the health daemon did not start");
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(Daemon, MHD_DAEMON_INFO_BIND_PORT);
  BoundPort = info != nullptr ? info->port : ntohs(address.sin_port);
}

THealthListener::~THealthListener() {
  Stop();
}

void THealthListener::Stop() {
  if (Daemon != nullptr) {
    MHD_stop_daemon(Daemon);
    Daemon = nullptr;
  }
}
