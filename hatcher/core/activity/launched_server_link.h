// A registered launched server as the hatcher holds it (LaunchedServerRef): the remote-call
// connection the hatcher opened on the server's Connect Back stream, its LaunchedRuxServer_1_0
// reference, and its administration interface once asked for. The registration's SetActivity is
// asked without waiting; later calls wait at most their time-out; the release ends the
// connection without waiting for the peer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "hatcher/launch/launched_server_ref.h"
#include "hq/rux.h"

namespace hq {

class LaunchedServerLink final : public LaunchedServerRef, private RuxPeerAnswer {
 public:
  // Told once how SetActivity went.
  class SetActivityDone {
   public:
    virtual void setActivityDone(Status status) = 0;

   protected:
    ~SetActivityDone() = default;
  };

  // How long a call after the registration waits for its answer.
  static constexpr uint32_t kCallTimeoutMs = 30000;

  // Takes the connection (closed by release()).
  explicit LaunchedServerLink(RuxPeerConnection* connection) : connection_(connection) {}

  // Asks SetActivity(uniqueId, hatcherName, the served component's LaunchedServerActivity)
  // without waiting: the server's LaunchedRuxServer_1_0 first, then the call. `done` is told
  // once, on the connection's own thread or the one that ended it (perhaps before this returns):
  // HQ_OK when the server answered 0; HQ_E_TIMEOUT when the connection's deadline passed first;
  // HQ_E_CLOSED when the connection ended first; HQ_E_NOT_SUPPORTED for every other failure,
  // the transport's or the server's.
  void askSetActivity(std::u16string uniqueId, std::u16string hatcherName, SetActivityDone* done);
  // The connection's deadline no longer applies: the server registered.
  void settle() { connection_->settle(); }

  // The server's end of the connection came (or the connection failed).
  bool ended() const { return connection_->ended() != HQ_OK; }
  // The CallCtx::connectionId the server's own calls on this connection carry.
  uint64_t connectionId() const { return connection_->connectionId(); }

  // The context is not used: the calls cross the connection, whatever context asks.
  Status abandon(CallCtx* ctx) override;
  Status close(CallCtx* ctx) override;
  Status administration(CallCtx* ctx) override;
  Status stopServer(CallCtx* ctx) override;
  Status deferredStopServer(CallCtx* ctx) override;
  Status beginReconnectListen(CallCtx* ctx, uint32_t port) override;
  // Ends the connection and frees the link; ctx may be null.
  void release(CallCtx* ctx) override;
  RuxPeerConnection* registration() override { return connection_; }

 private:
  ~LaunchedServerLink() = default;

  // The reference to interface `iid` of the server's object, asked for once.
  Status reference(const RuxUuid& iid, RuxPeerRef* cell, RuxPeerRef* out);
  // Calls a method of the interface in `cell`; the method's nonzero status is the answer.
  Status call(const RuxUuid& iid, RuxPeerRef* cell, uint16_t index, const RuxCallInput* inputs,
              uint32_t count, uint32_t timeoutMs);

  // The answers of SetActivity's query and call.
  void answered(Status status, uint32_t result, const RuxPeerRef& ref) override;
  Status callSetActivity();
  void setActivityOver(Status status);

  RuxPeerConnection* connection_;
  std::u16string uniqueId_, hatcherName_;  // SetActivity's texts, while it is asked
  SetActivityDone* setActivityDone_ = nullptr;
  bool settingActivity_ = false;  // the query was answered; the call's answer comes next
  std::mutex mutex_;
  RuxPeerRef launched_;        // LaunchedRuxServer_1_0
  RuxPeerRef administration_;  // ServerAdministration_1_0
};

}  // namespace hq
