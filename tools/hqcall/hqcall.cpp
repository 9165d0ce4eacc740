// hqcall: calls one method of a Server Hatcher's ServerHatcher component over the remote-call
// protocol and prints its outputs, or prints the component's events as they come.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hatcher/class/server_hatcher_desc.h"
#include "platform/kernel/utf_text.h"
#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/session_opening.h"
#include "tools/bridge_client/password_file.h"
#include "tools/hqcall/argument_text.h"
#include "tools/hqcall/call_endpoint.h"
#include "tools/hqcall/call_output.h"
#include "tools/hqcall/call_options.h"
#include "tools/hqcall/event_watch.h"
#include "tools/hqcall/method_listing.h"

namespace {

using namespace hq;
using hqcall::Options;
using transport::ProxyMethod;
using transport::ProxyResult;
using hqcall::statusText;

constexpr int kCallFailed = 1;
constexpr int kUsageOrConnection = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "hqcall: %s\n", message.c_str());
  return kUsageOrConnection;
}

// The values of the inputs, parsed by their described kinds, with the outputs declared.
bool callValues(const ProxyMethod& method, const std::vector<std::string>& texts,
                std::vector<wire::CallValue>* out, std::string* error) {
  std::vector<const RuxParamDesc*> inputs;
  for (size_t i = 0; i < method.method().paramCount(); ++i)
    if (!ruxArgIsOutput(method.method().params[i].kind))
      inputs.push_back(&method.method().params[i]);
  std::vector<wire::WireData> values(inputs.size());
  for (size_t i = 0; i < inputs.size() && i < texts.size(); ++i) {
    std::string why;
    if (!hqcall::parseArgument(*inputs[i], texts[i], &values[i], &why)) {
      *error = "argument " + std::to_string(i + 1) + " (" + std::string(inputs[i]->name()) +
               ": " + hqcall::typeName(*inputs[i]) + "): " + why;
      return false;
    }
  }
  if (texts.size() != inputs.size()) values.resize(texts.size());  // the count is refused below
  return transport::buildCallValues(method.method(), std::move(values), out, error) == HQ_OK;
}

bool fillHello(const Options& options, wire::Hello* hello, std::string* error) {
  hello->clsid = kServerHatcherClass.clsid;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  hello->clientHost = utf8ToUtf16(host);
  if (options.user.empty()) return true;
  hello->method = wire::kHelloPassword;
  hello->user = utf8ToUtf16(options.user);
  return bridgeclient::readPasswordFile(options.passwordFile, &hello->password, error);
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
  if (!fillHello(options, &hello, &error)) return fail(error);
  std::unique_ptr<ByteStream> stream;
  if (!hqcall::connectEndpoint(options, &stream, &error)) return fail(error);
  if (options.events) hqcall::holdStopSignals();
  if (Status status = transport::openSession(std::move(stream), hello, {}, connection, root);
      status != HQ_OK)
    return fail("the session was refused: " + statusText(status));
  return 0;
}

int call(const Options& options, const ProxyMethod& method, std::vector<wire::CallValue> args) {
  std::unique_ptr<transport::RemoteConnection> connection;
  wire::WireRef root;
  if (int failed = openConnection(options, &connection, &root)) return failed;
  ProxyResult result;
  Status status;
  {
    transport::ClassProxy proxy(kServerHatcherClass, *connection, root);
    status = proxy.call(method, std::move(args), &result);
    if (status == HQ_OK) releaseReferences(*connection, result);
  }
  connection->close();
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
  if (!hqcall::parseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "hqcall: %s\n%s", error.c_str(), hqcall::kUsage);
    return kUsageOrConnection;
  }
  if (options.help) {
    std::fputs(hqcall::kUsage, stdout);
    return 0;
  }
  if (options.list)
    return hqcall::printListing(kServerHatcherClass, options.interfaceName, stdout)
               ? 0
               : fail("the class has no interface " + options.interfaceName);
  if (options.events) return watch(options);
  ProxyMethod method;
  if (transport::findProxyMethod(kServerHatcherClass, options.method, options.interfaceName,
                                 &method, &error) != HQ_OK)
    return fail(error + " (hqcall --list shows the methods)");
  std::vector<wire::CallValue> args;
  if (!callValues(method, options.args, &args, &error)) return fail(error);
  return call(options, method, std::move(args));
}
