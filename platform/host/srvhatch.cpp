// srvhatch: the hosting program of the Server Hatcher. It makes the kernel, fills and publishes
// the state, creates the ServerHatcher component of the module hqhatcher and serves until
// SIGTERM or SIGINT, which stop it through the component's destruction. SIGHUP reopens the log
// file (after a log rotation) and stops nothing.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hatcher/core/hatcher_state.h"
#include "hq/hqhatcher.h"
#include "hq/hqruxpeb.h"
#include "hq/rux.h"
#include "platform/host/cluster_classes.h"
#include "platform/host/command_line.h"
#include "platform/host/error_capture.h"
#include "platform/host/host_context.h"
#include "platform/host/host_refusal.h"
#include "platform/host/host_setup.h"
#include "platform/host/log_reopen.h"
#include "platform/host/service_notify.h"
#include "platform/host/start_watch.h"
#include "platform/host/server_host.h"
#include "platform/host/stop_signal.h"

namespace hq {
namespace {

int refuse(const char* what, const std::string& detail) {
  return refuseHosting("srvhatch", what, detail);
}

// A stop this process sent itself came through the runtime (a remote StopServer, or a
// DeferredStopServer once its last caller went): no operator sent a signal.
std::string stopText(int signal, bool fromItself) {
  if (fromItself) return "stopping, as a remote call asked (StopServer or DeferredStopServer)";
  return "signal " + std::to_string(signal) + ", stopping (SIG" + sigabbrev_np(signal) + ")";
}

// The component's start, during which a stop signal ends the process (nothing serves yet).
Status startWatched(HostKernel* kernel, HostState& host, StopSignal& stop, const std::string& source,
                    RuxClassObject* classObject, HostContext& call, CompRef** component) {
  StartWatch watch(kernel, stop, host.state()->startWaitsOn, source);
  return classObject->classNew(call.context(), component);
}

// Serves until a stop signal; 0 when the Server Hatcher started and stopped cleanly.
int serve(HostKernel* kernel, HostState& host, StopSignal& stop, RemoteServing& remote,
          const std::string& source) {
  ErrorCapture errors(kernel);
  auto* module = static_cast<HatcherClassModule*>(kernel->hqExtLoad(u"hqhatcher", 9, kernel->statusSink()));
  if (!module) return refuse("the module hqhatcher cannot be loaded", errors.lastError());
  RuxClassObject* classObject = module->classObject(0);
  int exitCode = 0;
  {
    // The runtime's administration of the server (pause, stop, ...) works on this host.
    LentServerHost lent(kernel, host.state());
    HostContext call(kernel);
    // The cluster classes come before the Server Hatcher and go after it: its clusters make
    // their components, and its cluster teardown ends them.
    ClusterClasses clusterClasses;
    std::string missing;
    CompRef* component = nullptr;
    Status status = HQ_OK;
    if (call.bound() && !clusterClasses.start(kernel, call.context(), &missing)) {
      exitCode = refuse(missing.c_str(), errors.lastError());
    } else if ((status = call.bound() ? startWatched(kernel, host, stop, source, classObject, call, &component)
                                      : HQ_E_RUX_SESSION_UNAVAILABLE) != HQ_OK) {
      char head[96];
      std::snprintf(head, sizeof head, "the Server Hatcher did not start (status 0x%08x)", status);
      exitCode = refuse(head, errors.story());
    } else if (std::string why; !remote.start(&why)) {
      // Said once the component has gone, after what its stop logs.
      remote.end();
      lent.takeBack();
      classObject->finalRelease(call.context(), component);
      exitCode = refuse("remote calls cannot be served", why);
    } else {
      announceHosting("srvhatch", "serving; SIGTERM or SIGINT stops, SIGHUP reopens the log file");
      notifyServiceManager("READY=1");
      int signal;
      while ((signal = stop.wait()) == SIGHUP) reopenLog(kernel);
      // A failure that stopped the Server Hatcher (a refresh that could not load the
      // configuration) sends the same signal; its status tells them apart.
      Status failure = host.state()->stopStatus.load();
      std::string cause = failure ? errors.causeOf(failure) : std::string();
      notifyServiceManager("STOPPING=1");
      if (!failure) announceHosting("srvhatch", stopText(signal, stop.lastFromItself()));
      if (auto* runtime = static_cast<ServerRuntime*>(host.state()->serverRuntime))
        runtime->setServerState(HQ_SERVER_STATE_STOPPING);
      // The clients waiting for an instance are let go first, so that their answers go out
      // before the connections end (which waits a bounded time for calls still running).
      HatcherCallbacks& callbacks = host.state()->callbacks;
      if (callbacks.beginStop) callbacks.beginStop(&callbacks, host.state()->sink);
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
  // The last line of a clean stop, after everything the stop logged.
  if (exitCode == 0) announceHosting("srvhatch", "stopped");
  return exitCode;
}

}  // namespace
}  // namespace hq

int main(int argc, char** argv) {
  hq::StopSignal stop;  // first, so that every thread started later has the signals blocked
  hq::takeNotifySocket();
  // Blocks of 1 MiB and more (large calls' buffers) are mapped each for itself and unmapped when
  // freed. A fixed threshold also keeps the allocator from raising it after the first large free,
  // which kept freed call buffers in the heap, hundreds of MB after a burst of large calls.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  hq::HostOptions options;
  if (int status = hq::parseCommandLine(argc, argv, &options); status >= 0) return status;
  if (!stop.valid()) return hq::refuse("the stop signals cannot be watched", "");
  hq::HostSetup setup("srvhatch");
  if (!setup.prepare(options)) return 1;
  return hq::serve(setup.kernel(), setup.host(), stop, setup.remote(),
                   hq::describeSource(options.ldapUrl, options.metadata.address, options.ldif));
}
