// metaserver: serves metadata repository files to remote callers (docs/metadata.md). Signals are
// read from a signalfd in the main loop: SIGHUP reloads the repositories and the access file,
// SIGTERM and SIGINT stop after every connection ended.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/pam/pam_password.h"
#include "platform/rux/process_identity.h"
#include "services/metaserver/query/metadata_query.h"
#include "services/metaserver/repository/meta_repository.h"
#include "services/metaserver/serving/caller_access.h"
#include "services/metaserver/serving/caller_admission.h"
#include "services/metaserver/serving/connection_server.h"
#include "services/metaserver/serving/metadata_service.h"
#include "services/metaserver/serving/one_time_logins.h"
#include "services/metaserver/serving/repository_set.h"
#include "services/metaserver/serving/server_options.h"
#include "platform/host/tls_server.h"

namespace hq::meta {
namespace {

// The stop and reload signals, blocked before any thread exists so that only the loop sees them.
int blockSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&signals, number);
  // A signalfd delivers only signals that are blocked; unblocked, SIGTERM would end the process by
  // its default action before the loop could read it. Threads started later inherit this mask.
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  // Gives -1 on failure, as the mask step does, so run() has one value to test.
  return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

// The next signal: SIGHUP, a stop, or 0 when the descriptor fails.
int nextSignal(int signals) {
  signalfd_siginfo info{};
  for (;;) {
    // Blocks until a signal is pending, which is what keeps the main thread waiting while the
    // server works.
    ssize_t got = ::read(signals, &info, sizeof info);
    if (got == ssize_t(sizeof info)) return int(info.ssi_signo);
    if (got < 0 && errno == EINTR) continue;
    // No signal has the number 0, so the loop in run() takes a failed descriptor as a stop.
    return 0;
  }
}

// A failed access file is logged and serving goes on; "reload done" is said in that case too.
void reload(RepositorySet& repositories, CallerAccess& access, ServerLog& log) {
  log.write(LogLevel::kInfo, "Reloading on SIGHUP");
  repositories.reload();
  std::string error;
  if (!access.load(&error)) log.write(LogLevel::kError, "Access file kept as it was: " + error);
  log.say("reload done");
}

int fail(ServerLog& log, const std::string& error) {
  log.say("cannot start: " + error);
  return 1;
}

// The objects are linked by pointers to those declared before them. Locals are destroyed in
// reverse order, so the server goes first and the log last; keep the declarations in this order.
int run(const ServerOptions& options) {
  ServerLog log(options.logLevel);
  int signals = blockSignals();
  if (signals < 0) return fail(log, "the signals cannot be read");
  RepositorySet repositories(readRepositoryFile, &log, writeRepositoryFile);
  CallerAccess access(options.accessFile);
  std::string error;
  if (!repositories.load(options.repositories, &error) || !access.load(&error))
    return fail(log, error);
  if (options.accessFile.empty())
    log.write(LogLevel::kWarn, "No access file: nobody may read a repository");
  // Copied into the password check below, which therefore does not depend on this local.
  PamSettings pam{options.pamService, options.pamConfdir};
  // One instance is shared by the admission and the service, so both see the same logins.
  OneTimeLogins oneTime;
  CallerAdmission admission(
      &access, &repositories,
      [pam](const std::string& user, std::string_view password, std::string* why) {
        return pamCheckPassword(pam, user, password, why);
      },
      rux::userNameOf, &log, &oneTime);
  MetadataService service(&repositories, &access, QueryEngine{runQuery, readObject}, &log, &oneTime);
  TlsServer tls;
  ConnectionServer server(&service, &admission, &log);
  // A socket path takes precedence: the certificate and key are then not loaded and no TCP port is
  // opened.
  bool local = !options.socketPath.empty();
  bool opened = local ? server.openLocal(options.socketPath, &error)
                      : tls.load(options.tlsCert, options.tlsKey, &error) &&
                            server.openTcp(options.port, options.listenAddresses, &tls, &error);
  // Whichever step failed has filled the error; start() is not tried when opening failed.
  if (!opened || !server.start(&error)) return fail(log, error);
  log.say(local ? "serving on the local socket " + options.socketPath
                : "serving TLS on port " + options.port);
  // Only SIGHUP keeps the loop going. SIGTERM, SIGINT and the 0 of a failed read all end it and
  // lead to the same orderly stop.
  for (int number; (number = nextSignal(signals)) == SIGHUP;) reload(repositories, access, log);
  server.stop();
  ::close(signals);
  log.say("stopped");
  return 0;
}

}  // namespace
}  // namespace hq::meta

int main(int argc, char** argv) {
  hq::meta::ServerOptions options;
  // A status of 0 or more ends the program with that exit code; a negative one means the options
  // are ready to run with.
  if (int status = hq::meta::parseServerOptions(argc, argv, &options); status >= 0) return status;
  return hq::meta::run(options);
}
