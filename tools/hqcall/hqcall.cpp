// hqcall: calls one method of a Server Hatcher's ServerHatcher component over the remote-call
// protocol and prints its outputs, or prints the component's events as they come.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hatcher/class/server_hatcher_desc.h"
#include "platform/kernel/utf_text.h"
#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/session_opening.h"
#include "tools/hqcall/call_chain.h"
#include "tools/hqcall/call_endpoint.h"
#include "tools/hqcall/call_output.h"
#include "tools/hqcall/call_options.h"
#include "tools/hqcall/event_watch.h"
#include "tools/hqcall/method_listing.h"

namespace {

using namespace hq;
using hqcall::Options;
using transport::ProxyResult;
using hqcall::statusText;

constexpr int kCallFailed = 1;
// A call may take the hatcher several steps of its own, each bounded at 30 s (a placement
// forwarded to the cluster's parent that then launches a server): the caller waits longer than
// they may, so that it reads the hatcher's answer rather than giving up first.
const transport::ConnectionOptions kCallerOptions{.callTimeout = std::chrono::milliseconds(120000)};
constexpr int kUsageOrConnection = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "hqcall: %s\n", message.c_str());
  return kUsageOrConnection;
}

// References the reply handed over: hqcall does not call them, so their uses go back.
void releaseReferences(transport::RemoteConnection& connection, const ProxyResult& result) {
  for (const transport::ProxyOutput& output : result.outputs)
    if (const auto* ref = std::get_if<wire::WireRef>(&output.value.data);
        ref && ref->exportId && ref->origin == wire::kRefSenderExport)
      connection.release(*ref);
}

// Connects and opens the session as the options say: 0, or the exit status after saying why.
// For --events the stop signals are held from the session on, whose threads must not take
// them; until then they end hqcall as usual (a connect that hangs can still be interrupted).
int openConnection(const Options& options, std::unique_ptr<transport::RemoteConnection>* connection,
                   wire::WireRef* root) {
  wire::Hello hello;
  std::string error;
  if (!hqcall::sessionHello(options, &hello, &error)) return fail(error);
  std::unique_ptr<ByteStream> stream;
  if (!hqcall::connectEndpoint(options, &stream, &error)) return fail(error);
  if (options.events) hqcall::holdStopSignals();
  if (Status status = transport::openSession(std::move(stream), hello, kCallerOptions, connection, root);
      status != HQ_OK)
    return fail("the session was refused: " + statusText(status));
  return 0;
}

// One call's answer: its outputs printed, or why it failed on standard error; 0 or the exit
// status.
int report(Status status, const ProxyResult& result) {
  if (status == HQ_E_CLOSED || status == HQ_E_TIMEOUT)
    return fail("the connection ended before the answer: " + statusText(status));
  if (status != HQ_OK) {
    std::fprintf(stderr, "hqcall: the call was refused: %s\n", statusText(status).c_str());
    return kCallFailed;
  }
  if (result.status != 0) {
    std::fprintf(stderr, "hqcall: %s\n", hqcall::failureText(result).c_str());
    return kCallFailed;
  }
  for (const std::string& line : hqcall::outputLines(result.outputs))
    std::printf("%s\n", line.c_str());
  return std::fflush(stdout) == 0 ? 0 : kUsageOrConnection;
}

// Makes the calls in turn, each after the first on the reference the one before returned (its
// proxy takes that reference's use); the first failure ends the run with its exit status.
int call(const Options& options, std::vector<hqcall::CallStep> steps) {
  std::unique_ptr<transport::RemoteConnection> connection;
  wire::WireRef root;
  if (int failed = openConnection(options, &connection, &root)) return failed;
  auto proxy = std::make_unique<transport::ClassProxy>(kServerHatcherClass, *connection, root);
  int exitStatus = 0;
  for (size_t i = 0; i < steps.size() && exitStatus == 0; ++i) {
    ProxyResult result;
    Status status = proxy->call(steps[i].method, std::move(steps[i].args), &result);
    exitStatus = report(status, result);
    if (status != HQ_OK) continue;
    wire::WireRef next;
    if (exitStatus == 0 && i + 1 < steps.size() &&
        transport::returnedReference(result, &next) == HQ_OK) {
      proxy = std::make_unique<transport::ClassProxy>(*steps[i + 1].method.cls, *connection, next);
      continue;
    }
    releaseReferences(*connection, result);
    if (exitStatus == 0 && i + 1 < steps.size()) {
      std::fprintf(stderr, "hqcall: %s returned no reference for --then\n",
                   std::string(transport::ruxMethodName(steps[i].method.method())).c_str());
      exitStatus = kCallFailed;
    }
  }
  proxy.reset();
  connection->close();
  return exitStatus;
}

// --events: lines until a stop signal (0) or the connection's end (1).
int watch(const Options& options) {
  std::unique_ptr<transport::RemoteConnection> connection;
  wire::WireRef root;
  if (int failed = openConnection(options, &connection, &root)) return failed;
  Status why = HQ_OK;
  std::string what;
  hqcall::WatchEnd end;
  {
    transport::ClassProxy proxy(kServerHatcherClass, *connection, root);
    end = hqcall::watchEvents(proxy, *connection, stdout, &why, &what);
  }
  connection->close();
  switch (end) {
    case hqcall::WatchEnd::kStopped:
      return 0;
    case hqcall::WatchEnd::kLost:
      std::fprintf(stderr, "hqcall: the connection ended: %s\n", statusText(why).c_str());
      return kCallFailed;
    case hqcall::WatchEnd::kRefused:
      return fail("the subscription to " + what + " was refused: " + statusText(why));
    case hqcall::WatchEnd::kOutputFailed:
      return fail("standard output cannot be written");
  }
  return kUsageOrConnection;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  const hq::cli::Program program{"hqcall", hqcall::kUsage, kUsageOrConnection, true};
  if (int status = hqcall::parseOptions(program, argc, argv, &options); status >= 0) return status;
  if (options.list)
    return hqcall::printListing(kServerHatcherClass, options.interfaceName, stdout)
               ? 0
               : fail("the class has no interface " + options.interfaceName);
  if (options.events) return watch(options);
  std::vector<hqcall::CallStep> steps;
  if (!hqcall::planCalls(kServerHatcherClass, options.method, options.args, options.interfaceName,
                         &steps, &error))
    return fail(error);
  return call(options, std::move(steps));
}
