// hqcomclient: hosts the Server Hatcher in this process as srvhatch does, but leaves its
// component to COM: the class factory the runtime's COM engine hands out for the registered
// class, CreateInstance, then one method by name through IDispatch, and with --events the
// component's events through COM sinks until SIGINT or SIGTERM. The last Release ends the
// component.
#include <cstdio>
#include <string>

#include "hq/com/com_type_library.h"
#include "hq/hqhatcher.h"
#include "hq/hqruxpeb.h"
#include "platform/host/error_capture.h"
#include "platform/host/host_refusal.h"
#include "platform/host/host_setup.h"
#include "platform/host/server_host.h"
#include "platform/host/stop_signal.h"
#include "tools/hqcomclient/com_class_host.h"
#include "tools/hqcomclient/com_dispatch_call.h"
#include "tools/hqcomclient/com_event_sinks.h"
#include "tools/hqcomclient/com_subscription.h"
#include "tools/hqcomclient/comclient_options.h"

namespace hqcomclient {
namespace {

namespace com = hq::com;

constexpr char kProgram[] = "hqcomclient";
// The ServerHatcher's type library, version 1.4.
constexpr com::GUID kServerHatcherLibid = com::guidFromText("B82CABC0-E34A-4E83-909F-D85E56C536EA");
constexpr com::WORD kLibraryMajor = 1;
constexpr com::WORD kLibraryMinor = 4;

int refuse(const char* what, const std::string& detail) {
  return hq::refuseHosting(kProgram, what, detail);
}

int callMethod(com::IDispatch* object, const ComClientOptions& options) {
  const com::ComTypeLibDesc* library =
      com::comRegisteredTypeLib(kServerHatcherLibid, kLibraryMajor, kLibraryMinor);
  ComCallOutcome outcome = callByName(object, library, options.method, options.arguments);
  if (outcome.exitCode == 0) {
    for (const std::string& line : outcome.lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
  }
  hq::flushLogWriters();
  for (const std::string& line : outcome.lines)
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, options.method.c_str(), line.c_str());
  return outcome.exitCode;
}

// Prints the events until a stop signal; 1 when the stop was a failure of the Server Hatcher (a
// refresh that could not load the configuration), said as srvhatch says it.
int watchEvents(com::IDispatch* object, hq::StopSignal& stop, hq::HatcherState* state,
                hq::ErrorCapture& errors) {
  EventPrinter printer(stdout);
  HatcherEventsSink hatcherSink(&printer);
  LogEventsSink logSink(&printer);
  ComSubscription hatcherEvents(object, kHatcherEventsIid, &hatcherSink);
  ComSubscription logEvents(object, kLogEventsIid, &logSink);
  for (const ComSubscription* subscription : {&hatcherEvents, &logEvents})
    if (com::FAILED(subscription->result()))
      return refuse("the events cannot be subscribed to", comFailureWithErrorInfo(subscription->result()));
  printer.print("subscribed");
  int signal = stop.wait();
  hq::Status failure = state->stopStatus.load();
  if (!failure) {
    hq::flushLogWriters();
    std::fprintf(stderr, "%s: signal %d, stopping\n", kProgram, signal);
    return 0;
  }
  char head[96];
  std::snprintf(head, sizeof head, "the refresh failed (status 0x%08x), stopped", failure);
  return refuse(head, errors.causeOf(failure));
}

// The component made through the class factory, used, and ended by its last Release.
int serveThroughCom(hq::HostSetup& setup, hq::RuxEngine* engine, const ComClientOptions& options,
                    hq::StopSignal& stop, hq::ErrorCapture& errors) {
  hq::HostKernel* kernel = setup.kernel();
  engine->setComTrace(options.comTrace ? kernel->statusSink() : nullptr, options.comTrace);
  // The runtime's administration of the server (pause, stop, ...) works on this host.
  hq::LentServerHost lent(kernel, setup.host().state());
  void* factory = nullptr;
  com::HRESULT hr = engine->comGetClassObject(com::guidOf(hq::HQ_CLSID_SERVER_HATCHER),
                                              com::IID_IClassFactory, &factory);
  if (com::FAILED(hr)) return refuse("the class factory cannot be had", comFailureWithErrorInfo(hr));
  void* made = nullptr;
  hr = static_cast<com::IClassFactory*>(factory)->CreateInstance(nullptr, com::IID_IDispatch, &made);
  static_cast<com::IClassFactory*>(factory)->Release();
  if (com::FAILED(hr)) {
    std::string why = comFailureWithErrorInfo(hr);
    std::string cause = errors.lastError();
    return refuse("the Server Hatcher did not start", cause.empty() ? why : why + "; " + cause);
  }
  auto* object = static_cast<com::IDispatch*>(made);
  int exitCode = 0;
  if (std::string why; !setup.remote().start(&why)) {
    exitCode = refuse("remote calls cannot be served", why);
  } else {
    if (!options.method.empty()) exitCode = callMethod(object, options);
    if (exitCode == 0 && options.events)
      exitCode = watchEvents(object, stop, setup.host().state(), errors);
    if (auto* runtime = static_cast<hq::ServerRuntime*>(setup.host().state()->serverRuntime))
      runtime->setServerState(hq::HQ_SERVER_STATE_STOPPING);
  }
  setup.remote().end();
  lent.takeBack();
  object->Release();
  return exitCode;
}

int run(hq::HostSetup& setup, const ComClientOptions& options, hq::StopSignal& stop) {
  hq::HostKernel* kernel = setup.kernel();
  hq::ErrorCapture errors(kernel);
  auto* module = static_cast<hq::HatcherClassModule*>(kernel->hqExtLoad(u"hqhatcher", 9, kernel->statusSink()));
  if (!module) return refuse("the module hqhatcher cannot be loaded", errors.lastError());
  int exitCode = 0;
  {
    ComClassHost classes(kernel, hq::HQ_CLSID_SERVER_HATCHER, module->classObject(0));
    exitCode = classes.engine() ? serveThroughCom(setup, classes.engine(), options, stop, errors)
                                : refuse(classes.failure(), errors.lastError());
  }
  module->release();
  return exitCode;
}

}  // namespace
}  // namespace hqcomclient

int main(int argc, char** argv) {
  hq::StopSignal stop;  // first, so that every thread started later has the signals blocked
  hqcomclient::ComClientOptions options;
  if (int status = hqcomclient::parseComClientLine(argc, argv, &options); status >= 0) return status;
  if (!stop.valid()) return hqcomclient::refuse("the stop signals cannot be watched", "");
  hq::HostSetup setup(hqcomclient::kProgram);
  if (!setup.prepare(options.host)) return 1;
  return hqcomclient::run(setup, options, stop);
}
