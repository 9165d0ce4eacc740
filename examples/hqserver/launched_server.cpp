/*
 * Answers the hatcher's calls and passes what they ask to the thread that waits for the server's
 * end. makeLaunchedServer builds a root object without methods and, behind it, the interface that
 * checks a call's arguments and forwards it to HatcherRequests. There the flags and the activity
 * reference are shared under one mutex. The interface holds HatcherRequests by plain pointer, so
 * that object must outlive it.
 */
#include "examples/hqserver/launched_server.h"

#include <cstdio>
#include <utility>
#include <variant>

#include "examples/hqserver/activity_calls.h"
#include "examples/hqserver/reconnect_port.h"
#include "examples/hqserver/server_options.h"
#include "examples/hqserver/utf16_text.h"
#include "hq/launched_server_iface.h"

namespace hqserver {

namespace {

using namespace hq;  // the statuses and argument kinds
using hq::transport::RemoteConnection;
using hq::transport::RemoteObject;
using hq::wire::CallValue;
using hq::wire::Reply;
namespace launched = hq::launched;

// Compares count first, then kinds in order: two strings against string, string, interface fail on
// 2 != 3. invoke calls it before std::get, which throws when the variant holds another type.
bool kindsAre(const std::vector<CallValue>& args, std::initializer_list<uint32_t> kinds) {
  if (args.size() != kinds.size()) return false;
  size_t i = 0;
  for (uint32_t kind : kinds)
    if (args[i++].kind != kind) return false;
  return true;
}

// A null string becomes empty text.
std::string textOf(const CallValue& value) {
  const auto& text = std::get<std::optional<std::u16string>>(value.data);
  return text ? utf8FromUtf16(*text) : "";
}

class RuxServerInterface final : public RemoteObject {
 public:
  RuxServerInterface(HatcherRequests* requests, AdministrationFinder administration)
      : requests_(requests), administration_(std::move(administration)) {}

  Status invoke(RemoteConnection& connection, uint16_t method,
                const std::vector<CallValue>& args, Reply* reply) override {
    switch (method) {
      case launched::kCloseMethod:
      case launched::kAbandonMethod:
        if (!kindsAre(args, {})) return HQ_E_RUX_VALUE_KIND;
        // Close and Abandon only ask for the end; unlike stopAsked, this leaves stopping() false.
        requests_->endAsked();
        return HQ_OK;
      case launched::kSetActivityMethod:
        if (!kindsAre(args, {RUX_ARG_STRING, RUX_ARG_STRING, RUX_ARG_INTERFACE}))
          return HQ_E_RUX_VALUE_KIND;
        std::fprintf(stderr, "hqserver registered %s with %s\n", textOf(args[0]).c_str(),
                     textOf(args[1]).c_str());
        requests_->registered(connection, textOf(args[0]),
                              std::get<hq::wire::WireRef>(args[2].data));
        return HQ_OK;
      case launched::kBeginReconnectListenMethod:
        if (!kindsAre(args, {RUX_ARG_I32})) return HQ_E_RUX_VALUE_KIND;
        // A port that cannot be opened is reported in the reply's status, while the returned
        // status stays HQ_OK because the call itself was well formed.
        if (!requests_->listenForReconnect(std::get<int32_t>(args[0].data)))
          reply->status = HQ_E_NOT_SUPPORTED;
        return HQ_OK;
      default:
        return HQ_E_RUX_NO_METHOD;
    }
  }

  std::shared_ptr<RemoteObject> query(const hq::RuxUuid& iid) override {
    if (iid == launched::kLaunchedRuxServer) return self.lock();
    if (iid == launched::kLaunchedServerObject) return root.lock();
    return administration_ ? administration_(iid) : nullptr;
  }

  // Weak because the root owns this interface through rux_: a strong pointer to either object
  // would form a cycle that is never freed.
  std::weak_ptr<RemoteObject> self, root;

 private:
  HatcherRequests* requests_;
  const AdministrationFinder administration_;
};

class ServerObject final : public RemoteObject {
 public:
  explicit ServerObject(std::shared_ptr<RuxServerInterface> rux) : rux_(std::move(rux)) {}

  Status invoke(RemoteConnection&, uint16_t, const std::vector<CallValue>&, Reply*) override {
    return HQ_E_RUX_NO_METHOD;
  }
  std::shared_ptr<RemoteObject> query(const hq::RuxUuid& iid) override {
    return iid == launched::kLaunchedServerObject ? rux_->root.lock() : rux_->query(iid);
  }

 private:
  std::shared_ptr<RuxServerInterface> rux_;
};

}  // namespace

void HatcherRequests::registered(RemoteConnection& connection, const std::string& uniqueId,
                                 const hq::wire::WireRef& activity) {
  // The reference is kept in activity_ in three cases: there are no calls_, the id is not a UUID,
  // or start returns false. Once start returns true, nothing is stored and takeActivity finds
  // nothing from this registration.
  if (calls_) {
    hq::RuxUuid serverId;
    if (!parseUuidText(uniqueId, &serverId))
      std::fprintf(stderr, "hqserver: the server id \"%s\" is not a UUID: no activity calls\n",
                   uniqueId.c_str());
    else if (calls_->start(connection, activity, serverId))
      return;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  activity_ = activity;
}

void HatcherRequests::endAsked() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    endAsked_ = true;
  }
  // Notified after the lock is released, so the woken thread need not wait for it. Setting the
  // flag under the mutex keeps waitForEnd from missing it between its test and its sleep.
  changed_.notify_all();
}

void HatcherRequests::stopAsked() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Both flags change under one lock: a stop also wakes waitForEnd, and a thread woken by it
    // already sees stopping() as true.
    endAsked_ = true;
    stopAsked_ = true;
  }
  changed_.notify_all();
}

bool HatcherRequests::stopping() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stopAsked_;
}

bool HatcherRequests::waitForEnd(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  // endAsked_ is never cleared, so a request made before the wait returns true at once, as does
  // each later call.
  return changed_.wait_for(hold, limit, [&] { return endAsked_; });
}

std::optional<hq::wire::WireRef> HatcherRequests::takeActivity() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Leaves activity_ empty, so a second call returns nothing unless another reference was stored
  // in between.
  return std::exchange(activity_, std::nullopt);
}

bool HatcherRequests::listenForReconnect(int32_t port) {
  return reconnect_ && reconnect_->open(port);
}

std::shared_ptr<RemoteObject> makeLaunchedServer(HatcherRequests* requests,
                                                 AdministrationFinder administration) {
  auto rux = std::make_shared<RuxServerInterface>(requests, std::move(administration));
  auto server = std::make_shared<ServerObject>(rux);
  // The weak pointers can be set only once both shared pointers exist, and before the first query,
  // which would otherwise find null. The caller's pointer to the root keeps the interface alive as
  // well.
  rux->self = rux;
  rux->root = server;
  return server;
}

}  // namespace hqserver
