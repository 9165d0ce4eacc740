// hqserver: a sample server for the Server Hatcher to launch. It greets the client handed over
// in ZEL_SOCKET (or on standard input and output, as inetd hands it) and echoes its lines; given
// a port it also serves clients there. Test options make it exit with a chosen status, hang, or
// outlive SIGTERM.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "examples/hqserver/client_socket.h"
#include "examples/hqserver/echo_session.h"
#include "examples/hqserver/port_service.h"
#include "examples/hqserver/server_options.h"

namespace {

int fail(const std::string& error, int status) {
  std::fprintf(stderr, "hqserver: %s\n", error.c_str());
  return status;
}

// The client handed over (ZEL_SOCKET, or standard input and output), until it closes.
struct Client {
  int input = -1;
  int output = -1;
};

void serveClient(Client client) {
  hqserver::echoLines(client.input, client.output);
  close(client.input);
  if (client.output != client.input) close(client.output);
}

}  // namespace

int main(int argc, char** argv) {
  hqserver::Options options;
  std::string error;
  if (!hqserver::parseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "hqserver: %s\n%s", error.c_str(), hqserver::kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(hqserver::kUsage, stdout);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (options.ignoreTerm) std::signal(SIGTERM, SIG_IGN);
  Client client;
  if (options.inetd)
    client = {STDIN_FILENO, STDOUT_FILENO};
  else if (!hqserver::clientSocketFromEnvironment(&client.input, &error))
    return fail(error, 2);
  else
    client.output = client.input;
  if (client.input < 0 && !options.port && !options.exitCode && !options.hang)
    return fail("no client: ZEL_SOCKET is not set and no port was given", 2);
  int listener = -1;
  if (options.port && !options.exitCode && !options.hang) {
    listener = hqserver::openPort(options.port, &error);
    if (listener < 0) return fail(error, 1);
  }
  if (client.output >= 0 && !hqserver::sendAll(client.output, hqserver::greeting(options.kind)))
    return fail("the client left before the greeting", 1);
  if (options.exitCode) return *options.exitCode;
  if (options.hang) {
    while (true) pause();
  }
  if (listener < 0) {
    serveClient(client);
    return 0;
  }
  if (client.input >= 0) std::thread(serveClient, client).detach();
  hqserver::acceptClients(listener, options.kind);
}
