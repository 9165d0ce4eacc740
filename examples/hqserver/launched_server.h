// What a version-2 hqserver serves the hatcher that launched it, on its Connect Back connection:
// its server object (the class the hatcher's hello names, handed back in the welcome), the
// LaunchedRuxServer_1_0 interface through which the hatcher registers it (SetActivity) and ends
// it (Close, Abandon), and the interfaces it is administered by (ServerAdministration,
// ServerInformation, ServerSessions), which the runtime serves (hosted_runtime.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/rux/transport/remote_object.h"

namespace hqserver {

class ActivityCalls;
class ReconnectPort;

// What the hatcher asked of the server, for the thread that decides when the server ends.
class HatcherRequests {
 public:
  // `calls`, when given, makes the server's calls on the hatcher's LaunchedServerActivity;
  // `reconnect`, when given, is the port BeginReconnectListen opens.
  explicit HatcherRequests(ActivityCalls* calls = nullptr, ReconnectPort* reconnect = nullptr)
      : calls_(calls), reconnect_(reconnect) {}

  // SetActivity for the server `uniqueId` (its GUID text) on `connection`: the activity
  // reference goes to the calls when there are any, else it is kept for takeActivity.
  void registered(hq::transport::RemoteConnection& connection, const std::string& uniqueId,
                  const hq::wire::WireRef& activity);
  void endAsked();
  // The server is to stop now (StopServer, or a deferred stop once its clients went): the end is
  // asked for and its client is let go.
  void stopAsked();
  bool stopping();
  // True once the end was asked for; false when `limit` passed first.
  bool waitForEnd(std::chrono::milliseconds limit);
  // The hatcher's LaunchedServerActivity, once SetActivity handed it over (taken: one use).
  std::optional<hq::wire::WireRef> takeActivity();
  // BeginReconnectListen: true once the server listens on `port` for a reconnecting client.
  bool listenForReconnect(int32_t port);

 private:
  ActivityCalls* const calls_;
  ReconnectPort* const reconnect_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool endAsked_ = false;
  bool stopAsked_ = false;
  std::optional<hq::wire::WireRef> activity_;
};

// The object that serves an administration interface, or null (hqserver offers none).
using AdministrationFinder =
    std::function<std::shared_ptr<hq::transport::RemoteObject>(const hq::RuxUuid& iid)>;

// The server object, whose query for LaunchedRuxServer_1_0 finds the interface, and for an
// administration interface what `administration` finds. SetActivity writes "hqserver registered
// <uniqueId> with <hatcherName>" on standard error; Close and Abandon ask for the end (the server
// ends once its client is done); BeginReconnectListen opens the reconnect port, and answers
// HQ_E_NOT_SUPPORTED when the server has none or cannot bind the port.
std::shared_ptr<hq::transport::RemoteObject> makeLaunchedServer(
    HatcherRequests* requests, AdministrationFinder administration = {});

}  // namespace hqserver
