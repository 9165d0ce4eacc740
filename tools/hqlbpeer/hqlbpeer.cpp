// hqlbpeer: speaks to a Server Hatcher as another hatcher of a cluster would (its LoadBalance
// interface), so that tests can play a peer of any version and see what the hatcher does.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hatcher/class/server_hatcher_desc.h"
#include "platform/kernel/utf_text.h"
#include "platform/rux/transport/class_proxy.h"
#include "platform/rux/transport/session_opening.h"
#include "tools/hqcall/call_chain.h"
#include "tools/hqcall/call_endpoint.h"
#include "tools/hqcall/call_options.h"
#include "tools/hqcall/call_output.h"
#include "tools/hqlbpeer/message_file.h"
#include "tools/hqlbpeer/probe_command.h"
#include "tools/hqlbpeer/probe_output.h"
#include "tools/hqlbpeer/recording_load_balance.h"

namespace {

using namespace hq;
using hqcall::statusText;
using hqlbpeer::Command;
using hqlbpeer::CommandKind;
using transport::ClassProxy;
using transport::ProxyMethod;
using transport::ProxyResult;

constexpr int kCallFailed = 1;
constexpr int kUsageOrConnection = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "hqlbpeer: %s\n", message.c_str());
  return kUsageOrConnection;
}

// Lines of the main thread and of the calls the hatcher makes on the probe, whole and at once.
void say(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> hold(mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Session {
  std::unique_ptr<transport::RemoteConnection> connection;
  std::unique_ptr<ClassProxy> hatcher;

  ~Session() {
    hatcher.reset();
    if (connection) connection->close();
  }
};

int open(const hqcall::Options& options, Session* session) {
  wire::Hello hello;
  std::string error;
  if (!hqcall::sessionHello(options, &hello, &error)) return fail(error);
  std::unique_ptr<ByteStream> stream;
  if (!hqcall::connectEndpoint(options, &stream, &error)) return fail(error);
  wire::WireRef root;
  if (Status status = transport::openSession(std::move(stream), hello, {}, &session->connection,
                                             &root);
      status != HQ_OK)
    return fail("the session was refused: " + statusText(status));
  session->hatcher = std::make_unique<ClassProxy>(kServerHatcherClass, *session->connection, root);
  return 0;
}

// A LoadBalance method by its trace name, in the interface version named when two versions
// share the name (both AddLoadBalancer forms are "LoadBalance.AddLoadBalancer"). The description
// holds each method the probe calls: a miss is the probe's own fault and ends it.
ProxyMethod method(const char* name, const char* interfaceName = "") {
  ProxyMethod found;
  std::string why;
  if (transport::findProxyMethod(kServerHatcherClass, name, interfaceName, &found, &why) != HQ_OK) {
    std::fprintf(stderr, "hqlbpeer: %s\n", why.c_str());
    std::exit(kUsageOrConnection);
  }
  return found;
}

// The interface the method's reference parameter is declared as.
const RuxUuid& declaredInterface(const ProxyMethod& m) {
  for (const RuxParamDesc& param : m.method().params)
    if (param.kind == RUX_ARG_INTERFACE) return *param.declared;
  return hqlbpeer::loadBalanceIid(0);
}

// Calls the hatcher and tells its answer line: 0, or the exit status.
int callAndSay(Session& session, const ProxyMethod& m, std::vector<wire::WireData> inputs,
               ProxyResult* result, const std::function<void(const std::string&)>& answer = say) {
  std::vector<wire::CallValue> args;
  std::string why;
  if (Status status = transport::buildCallValues(m.method(), std::move(inputs), &args, &why);
      status != HQ_OK)
    return fail(why);
  Status status = session.hatcher->call(m, std::move(args), result);
  if (status != HQ_OK) {
    std::fprintf(stderr, "hqlbpeer: the call was refused: %s\n", statusText(status).c_str());
    return status == HQ_E_CLOSED || status == HQ_E_TIMEOUT ? kUsageOrConnection : kCallFailed;
  }
  answer("answer " + (result->status == 0 ? statusText(0) : hqcall::failureText(*result)));
  return result->status == 0 ? 0 : kCallFailed;
}

int serverChanged(Session& session, const Command& command) {
  std::u16string message;
  std::string error;
  if (!hqlbpeer::readMessageFile(command.file, &message, &error)) return fail(error);
  ProxyResult result;
  return callAndSay(session, method("ServerChanged"),
                    {std::optional<std::u16string>(std::move(message))}, &result);
}

int join(Session& session, const Command& command) {
  hqlbpeer::ProbeAnswers answers{command.version, utf8ToUtf16(command.peerName), command.answer};
  // The connection's workers may still run the hatcher's calls after this returns.
  auto output = std::make_shared<hqlbpeer::ProbeOutput>(say);
  auto probe = hqlbpeer::makeRecordingLoadBalance(
      answers, [output](const std::string& line) { output->call(line); });
  // The reference goes as the parameter declares it; the hatcher asks it for a later version.
  ProxyMethod m = command.version == 0 ? method("AddLoadBalancer", "LoadBalance_1_0")
                                        : method("AddLoadBalancer_2");
  const RuxUuid& declared = declaredInterface(m);
  wire::WireRef reference;
  if (Status status = session.connection->exportObject(probe->query(declared), declared,
                                                       &reference);
      status != HQ_OK)
    return fail("the probe's reference cannot be exported: " + statusText(status));
  std::vector<wire::WireData> inputs;
  if (command.version > 0)
    inputs.emplace_back(std::optional<std::u16string>(utf8ToUtf16(command.cluster)));
  inputs.emplace_back(reference);
  ProxyResult result;
  int exitStatus = callAndSay(session, m, std::move(inputs), &result,
                              [&output](const std::string& line) { output->answer(line); });
  output->release();
  if (exitStatus == kUsageOrConnection) return exitStatus;
  Status ended = session.connection->waitEnded(std::chrono::seconds(command.holdSeconds));
  if (ended != HQ_OK) say("ended " + statusText(ended));
  return exitStatus;
}

// LoadBalanceID's text: HQ_OK, or why the call failed (*why for a failed method).
Status askName(Session& session, std::string* name, std::string* why) {
  ProxyMethod m = method("LoadBalanceIDGet");
  std::vector<wire::CallValue> args;
  transport::buildCallValues(m.method(), {}, &args, why);
  ProxyResult result;
  Status status = session.hatcher->call(m, std::move(args), &result);
  if (status != HQ_OK) {
    *why = "the call was refused: " + statusText(status);
    return status;
  }
  if (result.status != 0) {
    *why = hqcall::failureText(result);
    return result.status;
  }
  std::vector<std::string> lines = hqcall::outputLines(result.outputs);
  *name = lines.empty() ? std::string() : lines[0];
  return HQ_OK;
}

int loadBalanceId(Session& session) {
  std::string name, why;
  if (askName(session, &name, &why) != HQ_OK) {
    std::fprintf(stderr, "hqlbpeer: %s\n", why.c_str());
    return kCallFailed;
  }
  say(name);
  return 0;
}

// The value of one item of a category, from GetAttribute on the category's list: false when the
// hatcher has no such item; the exit status in *failed when a call failed.
bool itemValue(Session& session, const std::string& category, const std::string& item,
               std::string* value, int* failed) {
  std::vector<hqcall::CallStep> steps;
  std::string error;
  if (!hqcall::planCalls(kServerHatcherClass, "UseCategory",
                         {category, "", "--then", "GetAttribute", item, "value"}, "", &steps,
                         &error)) {
    *failed = fail(error);
    return false;
  }
  ProxyResult listed;
  Status status = session.hatcher->call(steps[0].method, std::move(steps[0].args), &listed);
  wire::WireRef list;
  if (status != HQ_OK || listed.status != 0 ||
      transport::returnedReference(listed, &list) != HQ_OK) {
    *failed = fail("UseCategory " + category + " failed: " +
                   (status != HQ_OK ? statusText(status) : hqcall::failureText(listed)));
    return false;
  }
  ClassProxy items(*steps[1].method.cls, *session.connection, list);
  ProxyResult read;
  status = items.call(steps[1].method, std::move(steps[1].args), &read);
  if (status != HQ_OK || (read.status != 0 && read.status != 1)) {
    *failed = fail("GetAttribute " + item + " failed: " +
                   (status != HQ_OK ? statusText(status) : hqcall::failureText(read)));
    return false;
  }
  if (read.status == 1 || read.outputs.empty()) return false;
  std::vector<std::string> lines = hqcall::outputLines(read.outputs);
  *value = lines.empty() ? std::string() : lines[0];
  return true;
}

// The star as this hatcher sees it: a child names its parent in "LoadBalancingParent"; a parent
// publishes the cluster's counters, "ActivePeers" among them.
int peers(Session& session, const Command& command) {
  std::string prefix = "LogicalServer." + command.cluster + ".";
  std::string parent, activePeers, self;
  int failed = 0;
  bool isChild =
      itemValue(session, "Information", prefix + "LoadBalancingParent", &parent, &failed);
  if (failed) return failed;
  bool isParent = itemValue(session, "Counters", prefix + "ActivePeers", &activePeers, &failed);
  if (failed) return failed;
  std::string why;
  if (askName(session, &self, &why) != HQ_OK) return fail(why);
  if (isChild) {
    say("parent " + parent);
    say("self " + self);
  } else if (isParent) {
    say("parent " + self);
    say("active-peers " + activePeers);
  } else {
    return fail("the hatcher shows no star of the cluster " + command.cluster);
  }
  return 0;
}

// hqcall's connection options, then the command: -1 to go on, else the exit status (all said).
int parse(int argc, char** argv, hqcall::Options* options, Command* command) {
  const hq::cli::Program program{"hqlbpeer", hqlbpeer::kUsage, kUsageOrConnection, true};
  if (int status = hqcall::parseOptions(program, argc, argv, options); status >= 0) return status;
  if (options->list || options->events || !options->interfaceName.empty())
    return hq::cli::usageError(program, "--list, --events and --interface are hqcall's");
  std::string error;
  if (!hqlbpeer::parseCommand(options->method, options->args, command, &error))
    return hq::cli::usageError(program, error);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  hqcall::Options options;
  Command command;
  if (int status = parse(argc, argv, &options, &command); status >= 0) return status;
  Session session;
  if (int failed = open(options, &session)) return failed;
  switch (command.kind) {
    case CommandKind::kServerChanged: return serverChanged(session, command);
    case CommandKind::kJoin: return join(session, command);
    case CommandKind::kId: return loadBalanceId(session);
    case CommandKind::kPeers: return peers(session, command);
  }
  return kUsageOrConnection;
}
