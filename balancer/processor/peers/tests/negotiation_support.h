// What the negotiation tests play: another hatcher's LoadBalance reference as the remote-call
// transport hands it out (its versions, its identity, its answer to AddLoadBalancer, the peer
// messages it receives), the Server Hatcher component whose events a linked child follows, and the
// object the core is told of peer connections through.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "balancer/algsupport/remote_calls/lb_remote_calls.h"
#include "balancer/processor/peers/lb_peer_protocol.h"
#include "hq/rux_arg.h"
#include "hq/rux_remote.h"
#include "runtime/testsupport/plain_class_object.h"

namespace hq::testing {

class RemotePeer final : public RuxRemoteInterface {
 public:
  RemotePeer(const RuxUuid& iid, std::u16string id) : iid_(iid), id_(std::move(id)) {}

  Status addRef(CallCtx*, uint32_t*) override {
    uses.fetch_add(1);
    return HQ_OK;
  }
  Status release(CallCtx*, uint32_t*) override {
    uses.fetch_sub(1);
    return HQ_OK;
  }
  RuxRemoteInterface* asRemote() override { return this; }
  const RuxUuid& interfaceId() const override { return iid_; }
  // The newer interfaces this object offers (another reference each).
  Status query(CallCtx*, const RuxUuid& iid, RuxRemoteInterface** out, uint32_t) override {
    *out = nullptr;
    for (auto& [offered, reference] : newer) {
      if (!(offered == iid)) continue;
      reference->uses.fetch_add(1);
      *out = reference;
      return HQ_OK;
    }
    return HQ_E_RUX_NO_INTERFACE;
  }
  Status call(CallCtx*, uint16_t, RuxRemoteValue* values, uint32_t count, uint32_t,
              RuxRemoteFault* fault) override {
    std::lock_guard lock(mutex_);
    if (count == 1 && values[0].kind == RUX_ARG_STRING_OUT) {
      values[0].text = id_;
      return HQ_OK;
    }
    if (count >= 1 && values[count - 1].kind == RUX_ARG_INTERFACE) {
      ++joins;
      if (fault) *fault = redirect;
      return joinAnswer;
    }
    if (count == 1) messages.push_back(values[0].text);
    return HQ_OK;
  }

  // The answer to AddLoadBalancer: a redirect is HQ_E_PROCESS_SHUTDOWN with `redirect` raised.
  void redirectTo(std::u16string name) {
    joinAnswer = HQ_E_PROCESS_SHUTDOWN;
    redirect.exceptionId = kRuxProcessShutdownException;
    redirect.text = std::move(name);
    redirect.nullText = false;
  }

  std::atomic<int32_t> uses{0};  // net uses taken through this reference
  std::vector<std::pair<RuxUuid, RemotePeer*>> newer;
  Status joinAnswer = HQ_OK;
  RuxRemoteFault redirect;
  int joins = 0;
  std::vector<std::u16string> messages;

 private:
  RuxUuid iid_;
  std::u16string id_;
  std::mutex mutex_;
};

// The Server Hatcher component as a child's event subscription sees it: every advise is taken.
class EventSource final : public PlainClassObject {
 public:
  Status advise(CompRef*, CallCtx*, const RuxUuid&, RuxEventSink* sink, uint32_t* cookie) override {
    std::lock_guard lock(mutex_);
    *cookie = ++last_;
    sinks_[*cookie] = sink;
    return HQ_OK;
  }
  Status unadvise(CompRef*, CallCtx*, const RuxUuid&, uint32_t cookie) override {
    RuxEventSink* sink = nullptr;
    {
      std::lock_guard lock(mutex_);
      sink = sinks_[cookie];
      sinks_.erase(cookie);
    }
    if (sink) sink->release();
    return HQ_OK;
  }

 private:
  std::mutex mutex_;
  uint32_t last_ = 0;
  std::map<uint32_t, RuxEventSink*> sinks_;
};

// The core's object for peer events: the peer ids and is-parent bytes of the CONNECT notices.
class PeerEvents final : public LbPeerEventSink {
 public:
  Status connect(CallCtx*, const LbPeerNode* node) override {
    connects.emplace_back(std::u16string(node->peerId.text, node->peerId.length), node->isParent);
    return HQ_OK;
  }
  Status disconnect(CallCtx*, const LbPeerNode* node) override {
    disconnects.emplace_back(node->peerId.text, node->peerId.length);
    return HQ_OK;
  }
  std::vector<std::pair<std::u16string, uint8_t>> connects;
  std::vector<std::u16string> disconnects;
};

}  // namespace hq::testing
