// hqserver: a sample server for the Server Hatcher to launch. It greets the client handed over
// in ZEL_SOCKET (or on standard input and output, as inetd hands it) and echoes its lines; given
// a port it also serves clients there. Launched with a Connect Back port it first connects back
// to the hatcher and takes its client through it; once registered it makes the calls on the
// hatcher's LaunchedServerActivity that its --lsa- options ask for. As a queue server it answers
// the messages of the queue its environment names instead. Test options make it exit
// with a chosen status, hang, outlive SIGTERM, refuse its client or connect back late.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "examples/hqserver/activity_calls.h"
#include "examples/hqserver/callback_proof.h"
#include "examples/hqserver/client_notices.h"
#include "examples/hqserver/client_socket.h"
#include "examples/hqserver/connect_back.h"
#include "examples/hqserver/echo_session.h"
#include "examples/hqserver/hand_over.h"
#include "examples/hqserver/hosted_runtime.h"
#include "examples/hqserver/metadata_login.h"
#include "examples/hqserver/port_service.h"
#include "examples/hqserver/queue_mode.h"
#include "examples/hqserver/reconnect_port.h"
#include "runtime/cli/command_line.h"
#include "examples/hqserver/registration.h"
#include "examples/hqserver/served_clients.h"
#include "examples/hqserver/tls_client.h"
#include "examples/hqserver/server_options.h"
#include "examples/hqserver/utf16_text.h"
#include "platform/rux/process_identity.h"

namespace {

void say(const std::string& text) { std::fprintf(stderr, "hqserver: %s\n", text.c_str()); }

int fail(const std::string& error, int status) {
  say(error);
  return status;
}

// The client handed over (ZEL_SOCKET, or standard input and output), until it closes.
struct Client {
  int input = -1;
  int output = -1;
};

void closeClient(Client client) {
  close(client.input);
  if (client.output != client.input) close(client.output);
}

// Echoes the client's lines until it is done; the caller closes it.
void echoClient(Client client, std::string firstInput, hqserver::ClientWatch* watch) {
  std::string name = watch ? hqserver::peerName(client.input) : "";
  if (watch) watch->enter(name);
  hqserver::echoLines(client.input, client.output, std::move(firstInput), watch, name);
  if (watch) watch->leave(name);
}

void serveClient(Client client, std::string firstInput, hqserver::ClientWatch* watch) {
  echoClient(client, std::move(firstInput), watch);
  closeClient(client);
}

// Waits until the hatcher ends the Connect Back connection (what it sends is not for a server
// of this version).
void waitForHatcherEnd(int connection) {
  char buffer[256];
  ssize_t n;
  while ((n = read(connection, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
  }
}

// The Connect Back connection, once the hatcher took the hello, and what it handed over.
struct ConnectedBack {
  int connection = -1;
  hqserver::HandOver handOver;
};

// Connects back and, with a client, takes it from the hatcher. False when the server is done:
// *status is its exit status (0 after refusing the client).
bool connectBack(const hqserver::Options& options, const hqserver::CallbackProof& proof,
                 const Client& client, ConnectedBack* back, int* status) {
  std::string error;
  back->connection = hqserver::connectBack(options, proof, &error);
  if (back->connection < 0) return (*status = fail(error, 1)), false;
  if (client.input < 0) return true;
  if (!hqserver::takeClient(back->connection, options.refuseClient, options.cbVersion >= 2,
                            &back->handOver, &error))
    return (*status = fail(error, 1)), false;
  if (!back->handOver.requested || options.refuseClient == 0) return true;
  say("refused the client with " + std::to_string(options.refuseClient));
  return (*status = 0), false;
}

// A server the hatcher registers: the handed client and the port's clients on threads of their
// own, each in the list of clients (and reported by the activity calls when there are any). It
// ends once its client is done, or, without one, once the hatcher asks it to end; a stop lets
// the client go at once.
int serveRegistered(hqserver::Registration& registration, Client client, std::string firstInput,
                    int listener, const std::string& kind,
                    const std::shared_ptr<hqserver::ServedClients>& clients) {
  std::thread handed;
  if (client.input >= 0)
    handed = std::thread([&registration, client, first = std::move(firstInput), clients,
                          alone = listener < 0]() mutable {
      echoClient(client, std::move(first), clients.get());
      if (alone) registration.endNow();
    });
  if (listener >= 0) std::thread(hqserver::acceptClients, listener, kind, clients, nullptr).detach();
  registration.waitForEnd();
  if (handed.joinable()) {
    if (registration.stopping()) shutdown(client.input, SHUT_RDWR);
    handed.join();
    closeClient(client);
  }
  registration.finish();
  return 0;
}

// The certificate of this server's own (never the hatcher's) that its reconnect port serves TLS
// with, when the launcher named one; one that cannot be used is said, and the port serves clear
// clients only.
std::shared_ptr<const hq::TlsServer> reconnectTls(const hqserver::Options& options) {
  const hqserver::NamedValue* cert = hqserver::findNamed(options.launchOptions, "sslcertloc");
  const hqserver::NamedValue* key = hqserver::findNamed(options.launchOptions, "sslpvtkeyloc");
  if (!cert || !key) return nullptr;
  std::string why;
  std::shared_ptr<const hq::TlsServer> tls = hqserver::launcherTls(cert->value, key->value, &why);
  if (!tls) std::fprintf(stderr, "hqserver: the reconnect port serves no TLS: %s\n", why.c_str());
  return tls;
}

// The registration of a version-2 server, administered through the runtime it hosts.
int serveAdministered(int connection, hqserver::HandOver handOver, Client client, int listener,
                      const hqserver::Options& options) {
  // Port clients' threads hold the calls and the list of clients as long as they run, past the
  // registration's end; a stop they cause then finds no registration. The calls are made
  // whatever the options ask: a reconnect port goes back to the hatcher through them.
  auto calls = std::make_shared<hqserver::ActivityCalls>(options.activity);
  struct StopTarget {
    std::mutex mutex;
    hqserver::Registration* registration = nullptr;
  };
  auto registered = std::make_shared<StopTarget>();
  auto ask = [registered](void (hqserver::Registration::*request)()) {
    return [registered, request] {
      std::lock_guard<std::mutex> hold(registered->mutex);
      if (registered->registration) (registered->registration->*request)();
    };
  };
  auto stop = ask(&hqserver::Registration::stopNow);
  // A delayed-connection server's one client comes through the reconnect port.
  auto end = ask(&hqserver::Registration::endNow);
  auto target = [&registered](hqserver::Registration* registration) {
    std::lock_guard<std::mutex> hold(registered->mutex);
    registered->registration = registration;
  };
  std::u16string owner;
  if (!hqserver::utf16FromUtf8(hq::rux::effectiveUserName(), &owner)) owner = u"?";
  auto clients = std::make_shared<hqserver::ServedClients>(owner, stop, calls);
  hqserver::HostedRuntime runtime(clients.get(), stop);
  clients->countCallsOn(runtime.callFigures());
  auto reconnect = std::make_shared<hqserver::ReconnectPort>(
      options.kind, clients, calls,
      options.delayedConnection ? std::function<void()>(end) : std::function<void()>(),
      reconnectTls(options));
  hqserver::Registration registration(connection, std::move(handOver.sessionBytes), calls.get(),
                                      runtime.ready() ? &runtime : nullptr, reconnect.get());
  target(&registration);
  int status = serveRegistered(registration, client, std::move(handOver.firstInput), listener,
                               options.kind, clients);
  target(nullptr);
  reconnect->close();
  // A client that reached the server on its reconnect port is served to its end, as the handed
  // one is, when the hatcher goes away (stopped, or gone): only a stop asked of the server lets
  // its clients go.
  if (!registration.stopping()) clients->waitUntilNone();
  return status;
}

// Serves the queue the environment names, when the server was asked to (queue_mode.h).
int serveQueue(const hqserver::Options& options) {
  hqserver::QueueSettings settings;
  std::string error;
  if (!hqserver::queueSettingsFromEnvironment(&settings, &error)) return fail(error, 2);
  settings.leaveWork = options.leaveWork;
  settings.jmsListener = options.jmsListener;
  return hqserver::serveQueue(settings);
}

}  // namespace

int main(int argc, char** argv) {
  hqserver::Options options;
  std::string error;
  // Its options are the launcher's (-NAME, compared without regard to case) as well as its own,
  // which no getopt table reads; the conventions of every program hold all the same.
  if (!hqserver::parseOptions(argc, argv, &options, &error))
    return hq::cli::usageError({"hqserver", hqserver::kUsage}, error);
  if (options.help) {
    std::fputs(hqserver::kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", hq::cli::versionLine("hqserver").c_str());
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (options.ignoreTerm) std::signal(SIGTERM, SIG_IGN);
  if (std::string said = hqserver::metadataLogin(options.launchOptions, options.metadataCa); !said.empty())
    say(said);
  Client client;
  if (options.inetd)
    client = {STDIN_FILENO, STDOUT_FILENO};
  else if (!hqserver::clientSocketFromEnvironment(&client.input, &error))
    return fail(error, 2);
  else
    client.output = client.input;
  if (options.leaveWork && client.input >= 0)
    return fail("--leave-work is for a queue server, which takes no client (ZEL_SOCKET is set)", 2);
  if (options.queue) {
    if (client.input >= 0) return fail("a queue server takes no client (ZEL_SOCKET is set)", 2);
    return serveQueue(options);
  }
  std::optional<hqserver::CallbackProof> proof;
  if (!hqserver::proofFromEnvironment(&proof, &error)) return fail(error, 2);
  // --exit and --hang stand for servers that end or stall before they connect back.
  bool connectsBack = options.callbackPort && !options.exitCode && !options.hang;
  if (connectsBack && !proof) {
    say("spp is given but not ZEL_CBPROOF, the launch's proof: no Connect Back");
    connectsBack = false;
  }
  if (client.input < 0 && !options.port && !options.exitCode && !options.hang && !connectsBack) {
    if (hqserver::queueNamedInEnvironment()) return serveQueue(options);
    return fail("no client: ZEL_SOCKET is not set and no port was given", 2);
  }
  int listener = -1;
  if (options.port && !options.exitCode && !options.hang) {
    listener = hqserver::openPort(options.port, &error);
    if (listener < 0) return fail(error, 1);
  }
  ConnectedBack back;
  int status;
  if (connectsBack && !connectBack(options, *proof, client, &back, &status)) return status;
  if (client.output >= 0 && !hqserver::sendAll(client.output, hqserver::greeting(options.kind)))
    return fail("the client left before the greeting", 1);
  if (options.exitCode) return *options.exitCode;
  if (options.hang) {
    while (true) pause();
  }
  if (back.connection >= 0 && options.cbVersion >= 2)
    return serveAdministered(back.connection, std::move(back.handOver), client, listener, options);
  std::shared_ptr<hqserver::ClientNotices> notices;
  if (back.connection >= 0) {
    notices = std::make_shared<hqserver::ClientNotices>(back.connection);
    if (options.load) notices->load(*options.load);
  }
  if (listener >= 0) {
    if (client.input >= 0)
      std::thread(serveClient, client, std::move(back.handOver.firstInput), notices.get())
          .detach();
    hqserver::acceptClients(listener, options.kind, notices);  // the port is never closed
    return 0;
  }
  if (client.input >= 0)
    serveClient(client, std::move(back.handOver.firstInput), notices.get());
  else
    waitForHatcherEnd(back.connection);
  return 0;
}
