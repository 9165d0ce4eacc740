/*
 * Sends calls to the hatcher one at a time from a single worker thread, so reporting a client does
 * not wait for an answer. start makes the proxy, queues the planned calls and starts the worker;
 * later events join the same queue through push. run takes calls from the front, and make performs
 * each and writes its outcome to stderr. One mutex guards the queue and the flags, and finish lets
 * the queue drain for a limited time before it stops the worker and drops the proxy.
 */
#include "examples/hqserver/activity_calls.h"

#include <unistd.h>

#include <cstdio>

#include "examples/hqserver/activity_line.h"
#include "examples/hqserver/utf16_text.h"
#include "hatcher/class/server_hatcher_desc.h"

namespace hqserver {

namespace {

using hq::wire::WireData;

// A call the hatcher does not answer in this time is written with HQ_E_TIMEOUT.
constexpr std::chrono::milliseconds kCallLimit{10000};

WireData clientName(const std::string& name) {
  return std::optional<std::u16string>(clientNameUnits(name));
}

}  // namespace

// A zero limit drops the calls still waiting, but the join inside finish still waits for a call
// already under way, which kCallLimit bounds.
ActivityCalls::~ActivityCalls() { finish(std::chrono::milliseconds(0)); }

bool ActivityCalls::start(hq::transport::RemoteConnection& connection,
                          const hq::wire::WireRef& activity, const hq::RuxUuid& serverId) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only the first start takes effect, and none does after finish, so worker_ is never assigned
  // over a running thread.
  if (proxy_ || over_) return false;
  proxy_ = std::make_unique<hq::transport::ClassProxy>(hq::kServerHatcherClass, connection,
                                                       activity);
  serverId_ = serverId;
  // The order the usage text gives.
  if (plan_.processId) waiting_.push_back({"ProcessIdentifier", {int64_t{getpid()}}});
  if (plan_.cost) waiting_.push_back({"Cost", {*plan_.cost}});
  if (plan_.clientUserName) waiting_.push_back({"GetClientUserName", {}});
  if (plan_.serverUriObject) {
    waiting_.push_back({"GetServerURI", {*plan_.serverUriObject}});
    waiting_.push_back({"ClientDisconnect", {*plan_.serverUriObject}});
  }
  for (uint32_t i = 0; i < plan_.listenParameters; ++i)
    waiting_.push_back({"GetListenParameters", {}});
  if (plan_.returnReconnectPort)
    waiting_.push_back({"ReturnReconnectPort", {*plan_.returnReconnectPort}});
  worker_ = std::thread(&ActivityCalls::run, this);
  return true;
}

void ActivityCalls::enter(const std::string& name) {
  if (plan_.clients) push({"ClientIn", {clientName(name)}});
}

void ActivityCalls::leave(const std::string& name) {
  if (plan_.clients) push({"ClientOut", {clientName(name)}});
}

void ActivityCalls::returnReconnectPort(uint16_t port) {
  push({"ReturnReconnectPort", {int32_t{port}}});
}

void ActivityCalls::push(Call call) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (over_) return;
    waiting_.push_back(std::move(call));
  }
  changed_.notify_all();
}

void ActivityCalls::run() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (true) {
    changed_.wait(hold, [&] { return over_ || !waiting_.empty(); });
    if (over_) return;
    Call call = std::move(waiting_.front());
    waiting_.pop_front();
    // Set before the lock is let go: during the last call the queue is already empty, and without
    // this flag finish would take that call for done.
    busy_ = true;
    hold.unlock();
    make(call);
    hold.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void ActivityCalls::make(const Call& call) {
  hq::transport::ProxyMethod method;
  std::string why;
  hq::transport::ProxyResult result;
  // The server's id leads the inputs of each call, so Cost is sent as the id and then the cost. A
  // failed step skips the later ones, but the line is written all the same.
  std::vector<WireData> inputs{serverId_};
  inputs.insert(inputs.end(), call.inputs.begin(), call.inputs.end());
  std::vector<hq::wire::CallValue> values;
  hq::Status status = hq::transport::findProxyMethod(hq::kServerHatcherClass, call.method,
                                                     "LaunchedServerActivity", &method, &why);
  if (status == hq::HQ_OK)
    status = hq::transport::buildCallValues(method.method(), std::move(inputs), &values, &why);
  if (status == hq::HQ_OK) status = proxy_->call(method, std::move(values), &result, kCallLimit);
  std::string line = activityLine(call.method, status, result) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);  // one write: other threads write there too
}

void ActivityCalls::finish(std::chrono::milliseconds limit) {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    if (proxy_) changed_.wait_for(hold, limit, [&] { return waiting_.empty() && !busy_; });
    over_ = true;
    waiting_.clear();
  }
  changed_.notify_all();
  // Joined without the lock, because run needs it to see over_ and return. The joinable test lets
  // the destructor call finish again after an explicit one.
  if (worker_.joinable()) worker_.join();
  // Under the lock: a registration answered on a call thread may still look at the proxy in start.
  std::lock_guard<std::mutex> hold(mutex_);
  proxy_.reset();
}

}  // namespace hqserver
