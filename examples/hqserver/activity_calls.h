// The calls a registered hqserver makes on the hatcher's LaunchedServerActivity (its --lsa-*
// options), over the connection on which the hatcher registered it: one at a time, in the order
// they were asked for, on a thread of their own, each answer one line on standard error
// (activity_line.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "examples/hqserver/client_watch.h"
#include "examples/hqserver/server_options.h"
#include "platform/rux/transport/class_proxy.h"

namespace hqserver {

class ActivityCalls final : public ClientWatch {
 public:
  explicit ActivityCalls(const ActivityPlan& plan) : plan_(plan) {}
  ~ActivityCalls();
  ActivityCalls(const ActivityCalls&) = delete;
  ActivityCalls& operator=(const ActivityCalls&) = delete;

  // The registration: SetActivity handed `activity` on `connection` for the server `serverId`.
  // Takes the reference's use and starts the planned calls. False (nothing taken) when a
  // registration came before or the calls are over.
  bool start(hq::transport::RemoteConnection& connection, const hq::wire::WireRef& activity,
             const hq::RuxUuid& serverId);

  // ClientIn and ClientOut with the client's address, when the plan asks for them; asked
  // before the registration, they are made once it came.
  void enter(const std::string& name) override;
  void leave(const std::string& name) override;

  // ReturnReconnectPort with `port`: the server no longer listens there.
  void returnReconnectPort(uint16_t port);

  // Lets the calls asked so far be answered (waiting at most `limit`), drops the rest and hands
  // the reference back. Before the connection closes; idempotent.
  void finish(std::chrono::milliseconds limit);

 private:
  struct Call {
    const char* method;
    std::vector<hq::wire::WireData> inputs;  // after the server id
  };

  void push(Call call);
  void run();
  void make(const Call& call);

  const ActivityPlan plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Call> waiting_;
  bool busy_ = false;  // the worker makes a call
  bool over_ = false;  // finish() ran: nothing more is asked
  hq::RuxUuid serverId_{};
  std::unique_ptr<hq::transport::ClassProxy> proxy_;
  std::thread worker_;
};

}  // namespace hqserver
