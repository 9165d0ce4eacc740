// A Bridge client that no server of its cluster can take yet waits on the cluster's wait list with
// no thread held: the listener keeps its conversation, and the wake asks the listener to run the
// entry again, which asks the balancer again with the deadline of the client's first look.
#include "balancer/model/records/lb_waiter.h"
#include "hatcher/core/bridge/bridge_entry.h"
#include "hq/hqruxsam.h"

namespace hq {
namespace {

// Holds a reference of the connection from before the park until its wake, so the conversation
// outlives the park whatever ends the connection meanwhile. The wake comes once, on whichever
// thread freed capacity or expired the deadline: it only hands the conversation to the listener.
class ParkedClient final : public LbWaiter {
 public:
  explicit ParkedClient(BridgeConversation* conversation) : conversation_(conversation) {
    conversation_->connection->addRef();
  }
  ~ParkedClient() { conversation_->connection->release(); }
  ParkedClient(const ParkedClient&) = delete;
  ParkedClient& operator=(const ParkedClient&) = delete;

  void wake(LbWakeReason) override {
    conversation_->resume(conversation_);
    delete this;
  }

 private:
  BridgeConversation* conversation_;
};

}  // namespace

Status shtcBridgeAskBalancerOrPark(BridgeConversation* conversation, CallCtx* ctx, ServerDef* server,
                                   const char16_t* key, uint32_t keyLength, BridgeChoice* choice) {
  if (!conversation->resume || !conversation->connection)
    return shtcBridgeAskBalancer(conversation, ctx, server, key, keyLength, nullptr, choice);
  auto* parked = new ParkedClient(conversation);
  LbClientWait wait{parked, conversation->parkedUntil};
  Status status = shtcBridgeAskBalancer(conversation, ctx, server, key, keyLength, &wait, choice);
  conversation->parkedUntil = wait.deadline;
  // Parked, the client belongs to the wait list: its wake may have come already.
  if (status == LB_E_WAIT_FOR_CAPACITY) return HQ_E_BRIDGE_PARKED;
  delete parked;
  return status;
}

}  // namespace hq
