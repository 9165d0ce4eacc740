// srvhatch: the hosting program of the Server Hatcher. It makes the kernel, fills and publishes
// the state, creates the ServerHatcher component of the module hqhatcher and serves until
// SIGTERM or SIGINT, which stop it through the component's destruction.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "hq/hqhatcher.h"
#include "hq/hqruxpeb.h"
#include "hq/rux.h"
#include "platform/host/command_line.h"
#include "platform/host/error_capture.h"
#include "platform/host/host_state.h"
#include "platform/host/open_files.h"
#include "platform/host/remote_serving.h"
#include "platform/host/server_host.h"
#include "platform/host/stop_signal.h"
#include "platform/host/tls_files.h"
#include "platform/kernel/kernel_factory.h"

namespace hq {
namespace {

// A call context of the runtime for the component's creation and destruction.
class HostContext {
 public:
  explicit HostContext(HostKernel* kernel) {
    auto* rux = static_cast<RuxExtension*>(kernel->hqExtLoad(u"hqruxen", 7, kernel->statusSink()));
    RuxSessionFactory* factory = rux ? rux->sessionFactory(0, 0, kernel->statusSink()) : nullptr;
    if (rux) rux->release();
    bound_ = factory && factory->bind(context(), sizeof storage_, nullptr) == HQ_OK;
  }
  ~HostContext() {
    if (!bound_) return;
    RuxSession* session = context()->session;
    bool owned = !(context()->flags & HQ_CTX_SESSION_NOT_OWNED);
    context()->ctxOps->closeCtx(context(), context()->ctxOps);
    if (session && owned) session->release();
  }
  bool bound() const { return bound_; }
  CallCtx* context() { return reinterpret_cast<CallCtx*>(storage_); }

 private:
  alignas(16) unsigned char storage_[HQ_CALL_CTX_SIZE] = {};
  bool bound_ = false;
};

int refuse(const char* what, const std::string& detail) {
  flushLogWriters();
  std::fprintf(stderr, "srvhatch: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  return 1;
}

// Serves until a stop signal; 0 when the Server Hatcher started and stopped cleanly.
int serve(HostKernel* kernel, HostState& host, StopSignal& stop, RemoteServing& remote) {
  ErrorCapture errors(kernel);
  auto* module = static_cast<HatcherClassModule*>(kernel->hqExtLoad(u"hqhatcher", 9, kernel->statusSink()));
  if (!module) return refuse("the module hqhatcher cannot be loaded", errors.lastError());
  RuxClassObject* classObject = module->classObject(0);
  int exitCode = 0;
  {
    // The runtime's administration of the server (pause, stop, ...) works on this host.
    LentServerHost lent(kernel, host.state());
    HostContext call(kernel);
    CompRef* component = nullptr;
    Status status = call.bound() ? classObject->classNew(call.context(), &component)
                                 : HQ_E_RUX_SESSION_UNAVAILABLE;
    if (status != HQ_OK) {
      char head[96];
      std::snprintf(head, sizeof head, "the Server Hatcher did not start (status 0x%08x)", status);
      exitCode = refuse(head, errors.lastError());
    } else if (std::string why; !remote.start(&why)) {
      exitCode = refuse("remote calls cannot be served", why);
      remote.end();
      lent.takeBack();
      classObject->finalRelease(call.context(), component);
    } else {
      flushLogWriters();
      std::fprintf(stderr, "srvhatch: serving; SIGTERM or SIGINT stops\n");
      int signal = stop.wait();
      // A failure that stopped the Server Hatcher (a refresh that could not load the
      // configuration) sends the same signal; its status tells them apart.
      Status failure = host.state()->stopStatus.load();
      std::string cause = failure ? errors.causeOf(failure) : std::string();
      flushLogWriters();
      if (!failure) std::fprintf(stderr, "srvhatch: signal %d, stopping\n", signal);
      if (auto* runtime = static_cast<ServerRuntime*>(host.state()->serverRuntime))
        runtime->setServerState(HQ_SERVER_STATE_STOPPING);
      remote.end();
      lent.takeBack();
      status = classObject->finalRelease(call.context(), component);
      if (status != HQ_OK) exitCode = refuse("the Server Hatcher did not stop cleanly", errors.lastError());
      if (failure) {
        char head[96];
        std::snprintf(head, sizeof head, "the refresh failed (status 0x%08x), stopped", failure);
        exitCode = refuse(head, cause);
      }
    }
  }
  module->release();
  return exitCode;
}

}  // namespace
}  // namespace hq

int main(int argc, char** argv) {
  hq::StopSignal stop;  // first, so that every thread started later has the signals blocked
  hq::HostOptions options;
  if (!hq::parseCommandLine(argc, argv, &options)) {
    hq::printUsage(stderr);
    return 2;
  }
  if (options.help) {
    hq::printUsage(stdout);
    return 0;
  }
  if (!stop.valid()) return hq::refuse("the stop signals cannot be watched", "");
  if (options.ldapUrl.empty() && options.metadata.address.empty() && access(options.ldif.c_str(), R_OK) != 0)
    return hq::refuse("the configuration file cannot be read", options.ldif);
  if (std::string why;
      !options.tlsCert.empty() && !hq::checkTlsFiles(options.tlsCert, options.tlsKey, &why))
    return hq::refuse("TLS cannot be served", why);
  struct stat pamFolder {};
  if (!options.pamConfdir.empty() &&
      (stat(options.pamConfdir.c_str(), &pamFolder) != 0 || !S_ISDIR(pamFolder.st_mode)))
    return hq::refuse("the PAM configuration folder is not a folder", options.pamConfdir);
  if (!options.gridSettings.empty() && access(options.gridSettings.c_str(), R_OK) != 0)
    return hq::refuse("the grid settings file cannot be read", options.gridSettings);
  // Before the kernel starts threads: taking a secret from the environment changes it.
  hq::HostSecrets secrets;
  if (!hq::takeHostSecrets(options, &secrets)) return 1;

  hq::KernelConfig config;
  config.logFile = options.logFile;
  config.rootLevel = options.logLevel;
  // The listener reads its send time-out from this named value when it is loaded.
  if (!options.sendTimeout.empty())
    config.options.push_back("LISTENER.SENDTIMEOUT=" + options.sendTimeout);
  // And the certificate and key it serves TLS with.
  if (!options.tlsCert.empty()) {
    config.options.push_back("LISTENER.TLSCERT=" + options.tlsCert);
    config.options.push_back("LISTENER.TLSKEY=" + options.tlsKey);
  }
  // The runtime checks the passwords of remote callers with these.
  config.options.push_back("RUX.PAMSERVICE=" + options.pamService);
  if (!options.pamConfdir.empty())
    config.options.push_back("RUX.PAMCONFDIR=" + options.pamConfdir);
  // The grid extension reads its settings file from this named value.
  if (!options.gridSettings.empty()) config.options.push_back("GRID.SETTINGS=" + options.gridSettings);
  // The launch extension starts no server as root without it.
  if (options.allowRootLaunch) config.options.push_back("LAUNCH.ALLOWROOT");
  if (options.allowRootLaunch && geteuid() == 0)
    std::fprintf(stderr, "srvhatch: --allow-root-launch: launched servers may run as root\n");
  hq::KernelHandle kernel = hq::createHostKernel(config);
  if (!kernel) return 1;
  hq::prepareOpenFiles(kernel.get(), options);
  hq::HostState host(kernel.get());
  if (!host.prepare(options, &secrets)) return 1;
  hq::RemoteServing remote(kernel.get());
  if (std::string why; !remote.open(options.ruxSocket, &why))
    return hq::refuse("the local socket cannot be made", why);
  return hq::serve(kernel.get(), host, stop, remote);
}
