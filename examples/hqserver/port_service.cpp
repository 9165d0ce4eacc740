/*
 * Opens listening ports and serves the clients that connect to them. acceptClients blocks in a
 * loop and hands each socket to serve on a detached thread. There TLS is settled first, then the
 * client is reported to the watch, greeted, and echoed to, starting with whatever followed its
 * Bridge request.
 */
#include "examples/hqserver/port_service.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "examples/hqserver/client_socket.h"
#include "examples/hqserver/echo_session.h"
#include "examples/hqserver/hand_over.h"
#include "examples/hqserver/tls_client.h"
#include "platform/host/tls_server.h"

namespace hqserver {

int openPort(uint16_t port, std::string* error) {
  int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    *error = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  int off = 0, on = 1;
  // With IPV6_V6ONLY off, the one IPv6 socket takes IPv4 clients as well. It has to be set before
  // bind.
  setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    *error = "cannot listen on port " + std::to_string(port) + ": " + std::strerror(errno);
    // The error text is built before this close, which could change errno.
    close(listener);
    return -1;
  }
  return listener;
}

namespace {

// What the client sent first, less the Bridge request it opened with, if it opened with one.
std::string afterBridgeRequest(int client) {
  // requestLength steers the loop: a length beyond what has arrived means read on, and 0 means
  // there is no request, so the whole input is kept. If the request takes 100 bytes and 120 were
  // read, the last 20 are returned as the start of the client's lines. At end of stream or on a
  // read error, what came so far is returned, even an unfinished request.
  std::string input;
  char buffer[4096];
  size_t length = 0;
  do {
    ssize_t n = read(client, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return input;
    input.append(buffer, static_cast<size_t>(n));
  } while ((length = requestLength(reinterpret_cast<const uint8_t*>(input.data()), input.size())) >
           input.size());
  return length == 0 ? input : input.substr(length);
}

void serve(int client, const std::string& kind, const std::shared_ptr<ClientWatch>& watch,
           const std::shared_ptr<const hq::TlsServer>& tls) {
  // The name is read from the accepted socket, before tlsClientSocket puts another descriptor in
  // its place.
  std::string name = watch ? peerName(client) : "";
  if (tls && opensTls(client)) {
    std::string why;
    if ((client = tlsClientSocket(client, *tls, &why)) < 0) {
      std::fprintf(stderr, "hqserver: a TLS client was not served: %s\n", why.c_str());
      return;
    }
  }
  // Entered only once TLS is settled, so a client whose handshake fails is neither entered nor
  // left.
  if (watch) watch->enter(name);
  if (sendAll(client, greeting(kind)))
    echoLines(client, client, afterBridgeRequest(client), watch.get(), name);
  close(client);
  if (watch) watch->leave(name);
}

}  // namespace

uint16_t boundPort(int listener) {
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin6_port);
}

void acceptClients(int listener, const std::string& kind, std::shared_ptr<ClientWatch> watch,
                   std::shared_ptr<const hq::TlsServer> tls) {
  while (true) {
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINVAL || errno == EBADF) return;  // shut down: the port is closed
      // Out of descriptors or memory: wait instead of spinning; anything else (a client that
      // left before it was taken, a signal) is tried again at once.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // std::thread copies its arguments, so the references serve takes stay valid after this
    // function returns. Being on its own thread also lets a watch's leave wait for the acceptor to
    // end, as the reconnect port's does.
    std::thread(serve, client, kind, watch, tls).detach();
  }
}

}  // namespace hqserver
